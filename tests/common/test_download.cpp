#include "common/download.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

using namespace torv;
using torv::test::readFile;
using torv::test::TempDir;
using torv::test::TestHttpServer;
using torv::test::writeFile;

namespace {

struct Recorded {
    std::vector<double> maxima;
    std::vector<double> values;
    DownloadOptions options()
    {
        DownloadOptions o;
        o.progress.setMaximum = [this](double m) { maxima.push_back(m); };
        o.progress.setValue = [this](double v) { values.push_back(v); };
        return o;
    }
};

// Only the target may remain in the folder: no temporary or partial files.
std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

class Download : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server = new TestHttpServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static TestHttpServer *server;
    TempDir dir;
};
TestHttpServer *Download::server = nullptr;

} // namespace

TEST_F(Download, StatusAndLengthRules)
{
    const struct {
        const char *path;
        bool ok;
        const char *body; // stored body when ok
    } cases[] = {
        {"/_t/ok", true, "hello world"},
        {"/_t/500", true, "<html>server error page</html>"}, // every status but 404 is stored
        {"/_t/empty", true, ""},
        {"/_t/404", false, nullptr},      // whatever its body
        {"/_t/nolength", false, nullptr}, // no Content-Length: nothing is stored
        {"/_t/cut", false, nullptr},      // connection cut mid-body
        {"/no/such/file", false, nullptr},
    };
    for (const auto &c : cases) {
        TempDir d;
        const std::string target = d.file("target.bin");
        EXPECT_EQ(DownloadFile(server->url(c.path), target), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(readFile(target), c.body) << c.path;
            EXPECT_EQ(filesIn(d.path()), std::vector<std::string>{"target.bin"}) << c.path;
        } else {
            EXPECT_TRUE(filesIn(d.path()).empty()) << c.path << ": a failed download leaves no file";
        }
    }
}

TEST_F(Download, FailureNeverSpoilsAnEarlierFile)
{
    const std::string target = dir.file("Update.exe");
    writeFile(target, "the installed program");
    for (const char *path : {"/_t/404", "/_t/nolength", "/_t/cut"}) {
        EXPECT_FALSE(DownloadFile(server->url(path), target)) << path;
        EXPECT_EQ(readFile(target), "the installed program") << path;
        EXPECT_EQ(filesIn(dir.path()).size(), 1u) << path;
    }
    // A shorter new body replaces a longer old file completely.
    EXPECT_TRUE(DownloadFile(server->url("/_t/ok"), target));
    EXPECT_EQ(readFile(target), "hello world");
}

TEST_F(Download, BodyIsStoredByteForByteWithProgress)
{
    Recorded rec;
    const std::string target = dir.file("b.bin");
    ASSERT_TRUE(DownloadFile(server->url("/_t/bytes/2048"), target, rec.options()));
    const std::string body = readFile(target);
    ASSERT_EQ(body.size(), 2048u);
    for (std::size_t i = 0; i < body.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 256) << i;
    ASSERT_EQ(rec.maxima, std::vector<double>{2048});
    ASSERT_GE(rec.values.size(), 3u); // reset, at least one read, back to 0
    EXPECT_EQ(rec.values.front(), 0);
    EXPECT_EQ(rec.values[rec.values.size() - 2], 2048);
    EXPECT_EQ(rec.values.back(), 0);
    for (std::size_t i = 1; i + 1 < rec.values.size(); ++i)
        EXPECT_LE(rec.values[i - 1], rec.values[i]);

    // A larger body arrives in several reads, each moving the bar.
    Recorded big;
    ASSERT_TRUE(DownloadFile(server->url("/_t/bytes/300000"), target, big.options()));
    EXPECT_EQ(readFile(target).size(), 300000u);
    EXPECT_GT(big.values.size(), 4u);
    EXPECT_EQ(big.values.back(), 0);
}

TEST_F(Download, ProgressIsResetOnEveryPath)
{
    for (const char *path : {"/_t/empty", "/_t/404", "/_t/cut", "/_t/nolength"}) {
        Recorded rec;
        DownloadFile(server->url(path), dir.file("p.bin"), rec.options());
        ASSERT_FALSE(rec.values.empty()) << path;
        EXPECT_EQ(rec.values.back(), 0) << path;
        if (std::string(path) == "/_t/empty") {
            EXPECT_TRUE(rec.maxima.empty()) << "a zero length does not move the bar";
        }
    }
}

TEST_F(Download, NeverServedFromACacheAndSendsTheAgent)
{
    const std::string target = dir.file("v.txt");
    ASSERT_TRUE(DownloadFile(server->url("/_t/ok?twice"), target));
    ASSERT_TRUE(DownloadFile(server->url("/_t/ok?twice"), target));
    EXPECT_EQ(server->hits("/_t/ok?twice"), 2);

    DownloadOptions o;
    o.agent = "Pellam Ruredu Update";
    ASSERT_TRUE(DownloadFile(server->url("/_t/echo"), target, o));
    EXPECT_NE(readFile(target).find("User-Agent: Pellam Ruredu Update"), std::string::npos);
    ASSERT_TRUE(DownloadFile(server->url("/_t/echo"), target));
    EXPECT_NE(readFile(target).find("User-Agent: Velmora"), std::string::npos);
}

TEST_F(Download, BadAddressesAndTargetsFailPromptly)
{
    const std::string target = dir.file("x");
    DownloadOptions o;
    o.connectTimeoutSeconds = 5;
    EXPECT_FALSE(DownloadFile("not a url", target, o));
    EXPECT_FALSE(DownloadFile("file:///etc/hostname", target, o)); // only HTTP and HTTPS
    EXPECT_FALSE(DownloadFile("http://127.0.0.1:1/", target, o));  // connection refused
    EXPECT_FALSE(DownloadFile("http://no-such-host.invalid/", target, o));
    EXPECT_FALSE(DownloadFile(server->url("/_t/ok"), dir.file("missing-folder/x"), o));
    EXPECT_TRUE(filesIn(dir.path()).empty());
}
