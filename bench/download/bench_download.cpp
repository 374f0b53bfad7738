// DownloadFile against the curl command line: the same file from the same lighttpd, which the
// benchmark starts on 127.0.0.1 with a configuration of its own and stops at the end. The event
// loop runs as it does in Update: an application object, a shown progress bar fed by the
// download's progress, the loop served from inside the download. After one warm-up pair, each
// round downloads once with each, the order swapped every round, and gives the ratio of the two
// rates; the figures are min / median / max over the rounds. Goal: at least 0.95.
//
// Usage: bench_download [MiB] [rounds]   (defaults: 256 MiB, 11 rounds)
#include "common/download.h"
#include "tests/support/test_server.h"

#include <QApplication>
#include <QProgressBar>

#include "../support/rounds.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        std::perror("free port");
        std::exit(2);
    }
    ::close(s);
    return ntohs(a.sin_port);
}

bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// lighttpd in the foreground, serving one folder on 127.0.0.1; stopped (by its own id) when this
// ends.
class Lighttpd {
  public:
    Lighttpd(const std::string &root, const std::string &configPath) : m_port(freePort())
    {
        std::ofstream conf(configPath);
        conf << "server.document-root = \"" << root << "\"\n"
             << "server.bind = \"127.0.0.1\"\n"
             << "server.port = " << m_port << "\n"
             << "server.errorlog = \"" << configPath << ".log\"\n"
             << "server.modules = ( )\n"
             << "mimetype.assign = ( \"\" => \"application/octet-stream\" )\n";
        conf.close();
        m_pid = spawn({"lighttpd", "-D", "-f", configPath});
        for (int i = 0; i < 500 && m_pid > 0 && !accepts(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (m_pid <= 0 || !accepts(m_port)) {
            std::fprintf(stderr, "lighttpd did not start\n");
            std::exit(2);
        }
    }
    ~Lighttpd()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

  private:
    int m_port;
    pid_t m_pid = -1;
};

} // namespace

int main(int argc, char **argv)
{
    using torv::bench::at;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long mib = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const long long size = mib * 1024 * 1024;

    torv::test::TempDir root, work;
    {
        std::ofstream out(root.file("big.bin"), std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7);
        for (long long written = 0; written < size; written += static_cast<long long>(block.size()))
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const Lighttpd server(root.path(), work.file("lighttpd.conf"));
    const std::string url = server.url("/big.bin");

    // Update's window: a progress bar that follows the download.
    QProgressBar bar;
    bar.setRange(0, 1000);
    bar.show();
    double maximum = 0;
    torv::DownloadOptions options;
    options.progress.setMaximum = [&](double m) { maximum = m; };
    options.progress.setValue = [&](double v) {
        bar.setValue(maximum > 0 ? static_cast<int>(std::min(1.0, v / maximum) * 1000) : 0);
    };

    const std::string curlTarget = work.file("curl.bin"), ourTarget = work.file("ours.bin");
    const auto curlSeconds = [&] {
        const auto t0 = Clock::now();
        const pid_t pid = spawn({"curl", "-s", "-f", "-o", curlTarget, url});
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "curl failed\n");
            std::exit(1);
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::filesystem::remove(curlTarget);
        return s;
    };
    const auto ourSeconds = [&] {
        const auto t0 = Clock::now();
        const bool ok = torv::DownloadFile(url, ourTarget, options);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok || std::filesystem::file_size(ourTarget) != static_cast<std::uintmax_t>(size)) {
            std::fprintf(stderr, "DownloadFile failed\n");
            std::exit(1);
        }
        std::filesystem::remove(ourTarget);
        return s;
    };

    curlSeconds(); // warm-up: the file in the page cache, both programs loaded
    ourSeconds();
    std::vector<double> ratios, curlRates, ourRates;
    torv::bench::interleaved(
        rounds, [&](int) { return curlSeconds(); }, [&](int) { return ourSeconds(); },
        [&](int r, double c, double o) {
            curlRates.push_back(static_cast<double>(mib) / c);
            ourRates.push_back(static_cast<double>(mib) / o);
            ratios.push_back(c / o);
            std::printf("round %2d (%s first): curl %6.0f MiB/s, DownloadFile %6.0f MiB/s, ratio %.3f\n",
                        r + 1, r % 2 == 0 ? "curl" : "DownloadFile", curlRates.back(), ourRates.back(),
                        ratios.back());
        });
    std::printf("%lld MiB from lighttpd, %d rounds (min / median / max):\n", mib, rounds);
    std::printf("  curl          %6.0f / %6.0f / %6.0f MiB/s\n", at(curlRates, 0), at(curlRates, 0.5),
                at(curlRates, 1));
    std::printf("  DownloadFile  %6.0f / %6.0f / %6.0f MiB/s\n", at(ourRates, 0), at(ourRates, 0.5),
                at(ourRates, 1));
    std::printf("  ratio DownloadFile / curl, pair by pair: %.3f / %.3f / %.3f (goal: at least 0.95)\n",
                at(ratios, 0), at(ratios, 0.5), at(ratios, 1));
    return at(ratios, 0.5) >= 0.95 ? 0 : 1;
}
