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

// What a hostile server sends is bounded: an announced length beyond the limit is refused before
// one byte of the body is stored, a body that grows past it is cut off, and a length beyond 64
// bits is no length at all.
TEST_F(Download, LimitsAndLengthsAreHeldAgainstTheServer)
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const struct {
        const char *path;
        std::uint64_t limit;
        bool ok;
        bool bodyRead; // some of the body reached the file before the refusal
    } cases[] = {
        {"/_t/bytes/1048576", kMiB, true, true},   // exactly the limit
        {"/_t/bytes/2000000", kMiB, false, false}, // announced beyond it
        {"/_t/endless", kMiB, false, true},        // small length announced, chunked body without end
        {"/_t/length/18446744073709551616", 0, false, false}, // 2^64
        {"/_t/length/99999999999999999999999999999", 0, false, false},
        {"/_t/length/+100", 0, false, false},
        {"/_t/length/100", 0, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TempDir d;
        Recorded rec;
        DownloadOptions o = rec.options();
        o.maxBytes = c.limit;
        o.totalTimeoutSeconds = 60;
        std::uint64_t received = 0;
        o.received = [&received](const char *, std::size_t n) { received += n; };
        EXPECT_EQ(DownloadFile(server->url(c.path), d.file("t.bin"), o), c.ok);
        EXPECT_EQ(received > 0, c.bodyRead);
        if (c.limit > 0) {
            EXPECT_LE(received, c.limit);
        }
        if (!c.ok) {
            EXPECT_TRUE(filesIn(d.path()).empty());
            EXPECT_EQ(rec.values.back(), 0);
        }
        if (!c.bodyRead) {
            EXPECT_TRUE(rec.maxima.empty()) << "the bar never learns a refused length";
        }
    }
}

// The blocks handed over on the way are the stored body, in order.
TEST_F(Download, EveryStoredBlockIsHandedOverInOrder)
{
    std::string seen;
    DownloadOptions o;
    o.received = [&seen](const char *data, std::size_t n) { seen.append(data, n); };
    const std::string target = dir.file("r.bin");
    ASSERT_TRUE(DownloadFile(server->url("/_t/bytes/3000000"), target, o));
    EXPECT_EQ(seen.size(), 3000000u);
    EXPECT_TRUE(seen == readFile(target));
}

// A server that keeps sending a byte now and then never trips the stall rule: the overall
// deadline ends it, and a cancel ends it at once. Meanwhile the event loop keeps its turns
// (the cancel question is asked after each), although almost nothing arrives.
TEST_F(Download, DeadlineAndCancelEndATransferThatNeverEnds)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "deadline");
        TempDir d;
        DownloadOptions o;
        o.totalTimeoutSeconds = cancel ? 300 : 2;
        int turns = 0;
        o.cancelled = [&] { return ++turns >= 50 && cancel; };
        EXPECT_FALSE(DownloadFile(server->url("/_t/trickle/100000"), d.file("t.bin"), o));
        EXPECT_TRUE(filesIn(d.path()).empty());
        // 2 s at one turn each 20 ms would be 100; a loop that waited on the network alone would
        // turn about once a second.
        EXPECT_GE(turns, cancel ? 50 : 10);
    }
}
