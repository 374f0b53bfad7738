#pragma once

#include <string>
#include <sys/types.h>

namespace torv::test {

// Starts tests/support/http_server.py on 127.0.0.1 with a free port for the life of the object.
class TestHttpServer {
  public:
    explicit TestHttpServer(const std::string &root = ".");
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    std::string url(const std::string &path) const;
    // How many requests the server saw for path (query included).
    int hits(const std::string &path) const;

  private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // The folder, ending with "/".
    const std::string &path() const { return m_path; }
    // path() + name.
    std::string file(const std::string &name) const { return m_path + name; }

  private:
    std::string m_path;
};

// Whole-file helpers for tests.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
bool exists(const std::string &path);

} // namespace torv::test
