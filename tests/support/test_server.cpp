/*
 * Provides test helpers: a child process that runs the Python HTTP server, a temporary folder, and
 * whole-file reads and writes. The server constructor forks and points the child's standard output
 * at a pipe. It runs the script in the child, then reads one line from the pipe. That line must be
 * "PORT n", and url() builds addresses on that port. hits() asks the same server for its request
 * counters over HTTP. The destructors kill and reap the child, and remove the folder tree after
 * giving write access back.
 */
#include "test_server.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TORV_HTTP_SERVER_SCRIPT
#error "TORV_HTTP_SERVER_SCRIPT must name tests/support/http_server.py"
#endif

namespace torv::test {

TestHttpServer::TestHttpServer(const std::string &root)
{
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    // The child writes to the pipe as its standard output; 127 is its exit status if python3
    // cannot be run.
    if (m_pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("python3", "python3", TORV_HTTP_SERVER_SCRIPT, "--root", root.c_str(),
                 static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    // Reads one byte at a time up to the first newline, so nothing after the port line is read; if
    // the child exits first, read returns 0 and the check below shows what arrived.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    if (line.rfind("PORT ", 0) != 0)
        throw std::runtime_error("the test HTTP server did not start: " + line);
    // Skips the five characters of "PORT ", so "PORT 8123" gives 8123.
    m_port = std::atoi(line.c_str() + 5);
}

TestHttpServer::~TestHttpServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string TestHttpServer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int TestHttpServer::hits(const std::string &path) const
{
    // Read the counters through a plain socket-free route: ask the server itself.
    const std::string tmp =
        std::filesystem::temp_directory_path() / ("torv-hits-" + std::to_string(::getpid()));
    const std::string cmd = "curl -s -o '" + tmp + "' '" + url("/_t/hits") + "'";
    if (std::system(cmd.c_str()) != 0)
        return -1;
    std::istringstream in(readFile(tmp));
    std::remove(tmp.c_str());
    std::string p;
    int n;
    // Reads pairs of path and count separated by blanks, such as "/info.txt 2"; a path not listed
    // gives 0, while a failed request gave -1 above.
    while (in >> p >> n)
        if (p == path)
            return n;
    return 0;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "torv-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why the pattern is a writable string.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern + "/";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind: give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // Errors go to ec so the destructor never throws, even when the folder is already gone.
    std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

} // namespace torv::test
