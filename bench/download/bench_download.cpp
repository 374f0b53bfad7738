// DownloadFile against the curl command line: the same 256 MiB file from the same local server,
// alternating, several rounds. Prints each rate and the ratio of the medians (goal: >= 0.8).
#include "common/download.h"
#include "tests/support/test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    const long long size = (argc > 1 ? std::atoll(argv[1]) : 256) * 1024 * 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    torv::test::TempDir root;
    {
        std::ofstream out(root.file("big.bin"), std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7);
        for (long long written = 0; written < size; written += static_cast<long long>(block.size()))
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    torv::test::TestHttpServer server(root.path());
    torv::test::TempDir out;
    const std::string url = server.url("/big.bin");
    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);

    std::vector<double> curlRates, ourRates;
    for (int r = 0; r < rounds; ++r) {
        const std::string target = out.file("curl.bin");
        const std::string cmd = "curl -s -f -o '" + target + "' '" + url + "'";
        auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        const double curlSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        std::filesystem::remove(target);

        const std::string ours = out.file("ours.bin");
        t0 = Clock::now();
        if (!torv::DownloadFile(url, ours)) {
            std::fprintf(stderr, "DownloadFile failed\n");
            return 1;
        }
        const double ourSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (std::filesystem::file_size(ours) != static_cast<std::uintmax_t>(size)) {
            std::fprintf(stderr, "DownloadFile stored a file of the wrong size\n");
            return 1;
        }
        std::filesystem::remove(ours);
        curlRates.push_back(mib / curlSeconds);
        ourRates.push_back(mib / ourSeconds);
        std::printf("round %d: curl %.0f MiB/s, DownloadFile %.0f MiB/s\n", r + 1, curlRates.back(),
                    ourRates.back());
    }
    const double c = median(curlRates), o = median(ourRates);
    std::printf("median over %d rounds of %.0f MiB: curl %.0f MiB/s, DownloadFile %.0f MiB/s, ratio %.2f "
                "(goal >= 0.80)\n",
                rounds, mib, c, o, o / c);
    return 0;
}
