// A bounded fuzzing loop for a libFuzzer entry point, for machines and builds without libFuzzer
// (the test command builds it with the usual compiler, under AddressSanitizer and UBSan):
//   fuzz_rtsp_loop CORPUS_DIR SECONDS [SEED]
// Runs every file of the corpus, then mutations of them (bits, bytes, insertions, deletions,
// copies, splices, tokens of the protocols) until SECONDS have passed. The seed is printed; an
// input that crashes is written to ./fuzz-crash-<seed> before the process dies.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Defined by the fuzz target this loop is linked with; each call receives one whole input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// Caps a mutated input at 64 KiB so that copies and splices cannot grow it without end.
constexpr std::size_t kMaxInput = 64 * 1024;

// Whole protocol fragments that random byte changes would rarely build; the last case of mutate
// inserts one of them at a random place.
const char *const kTokens[] = {
    "\r\n",
    "\r\n\r\n",
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\n",
    "Content-Length: 4294967296\r\n",
    "Content-Length: 12\r\n",
    "Session: 1;timeout=8589936\r\n",
    "$\x00\x05\xdc",
    "\x80\x60",
    "\x7c\x85",
    "\x7c\x45",
    "--b\r\n",
    "Content-Type: image/jpeg\r\n",
    "\xff\xd8\xff\xc0\x00\x11\x08\x20\x00\x20\x00",
    "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n",
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
};

// The input being run, kept global so that the signal handler can write it out.
std::vector<std::uint8_t> g_current;
// Filled once before the handlers are installed, so the handler builds no string.
char g_crashFile[256];

// Uses only open, write and close to save the input, then puts back the default action and raises
// the same signal again, so the process still dies of it and the handler does not run twice.
void onCrash(int sig)
{
    const int fd = ::open(g_crashFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, g_current.data(), g_current.size());
        ::close(fd);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void mutate(std::vector<std::uint8_t> &in, const std::vector<std::vector<std::uint8_t>> &corpus,
            std::mt19937_64 &rng)
{
    // Returns a draw in 0 to n-1 and 0 for n 0, so no draw divides by zero.
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    // Stacks 1 to 8 mutations on one input.
    const int rounds = 1 + static_cast<int>(rng() % 8);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 7) {
        case 0: // flip a bit
            if (!in.empty())
                in[pick(in.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1: // a random byte, often a boundary value
            if (!in.empty()) {
                static const std::uint8_t interesting[] = {0, 1, 0x7f, 0x80, 0xff, '\r', '\n', '$', ':', ';'};
                in[pick(in.size())] =
                    rng() % 2 ? interesting[pick(std::size(interesting))] : static_cast<std::uint8_t>(rng());
            }
            break;
        case 2: { // insert random bytes
            const std::size_t at = pick(in.size() + 1);
            const std::size_t n = 1 + pick(16);
            std::vector<std::uint8_t> bytes(n);
            for (auto &b : bytes)
                b = static_cast<std::uint8_t>(rng());
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
            break;
        }
        case 3: // delete a range
            if (!in.empty()) {
                const std::size_t at = pick(in.size());
                // n runs from 1 to the bytes left after at, at most 64, so the erased range stays
                // inside: size 10, at 7 gives n from 1 to 3.
                const std::size_t n = 1 + pick(std::min<std::size_t>(in.size() - at, 64));
                in.erase(in.begin() + static_cast<std::ptrdiff_t>(at),
                         in.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            break;
        case 4: // copy a range elsewhere (grows what repeats)
            if (!in.empty()) {
                const std::size_t from = pick(in.size());
                const std::size_t n = 1 + pick(std::min<std::size_t>(in.size() - from, 512));
                // The range is copied first, because inserting a vector's own elements through its
                // own iterators is not allowed.
                const std::vector<std::uint8_t> part(in.begin() + static_cast<std::ptrdiff_t>(from),
                                                     in.begin() + static_cast<std::ptrdiff_t>(from + n));
                in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), part.begin(),
                          part.end());
            }
            break;
        case 5: { // splice with another input
            // main never leaves the corpus empty, but the chosen input may be; then nothing
            // changes.
            const auto &other = corpus[pick(corpus.size())];
            if (!other.empty()) {
                const std::size_t from = pick(other.size());
                // Keeps a random prefix of 0 to size bytes, then appends the other input from a
                // random offset to its end.
                in.resize(pick(in.size() + 1));
                in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
            break;
        }
        default: { // a token of the protocols
            const std::string token = kTokens[pick(std::size(kTokens))];
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), token.begin(),
                      token.end());
            break;
        }
        }
    }
    if (in.size() > kMaxInput)
        in.resize(kMaxInput);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR SECONDS [SEED]\n", argv[0]);
        return 2;
    }
    // A text that is not a number gives 0, so only the corpus files run.
    const double seconds = std::atof(argv[2]);
    // A given seed repeats a run; otherwise a random_device draw shifted into the high 32 bits is
    // XORed with the clock.
    const std::uint64_t seed =
        argc > 3
            ? std::strtoull(argv[3], nullptr, 10)
            : static_cast<std::uint64_t>(std::random_device{}()) << 32 ^
                  static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::snprintf(g_crashFile, sizeof g_crashFile, "fuzz-crash-%llu", static_cast<unsigned long long>(seed));
    for (int sig : {SIGSEGV, SIGILL, SIGABRT, SIGBUS, SIGFPE})
        std::signal(sig, &onCrash);

    std::vector<std::vector<std::uint8_t>> corpus;
    for (const auto &entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream f(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // One empty input keeps every draw over the corpus defined and lets mutations start from
    // nothing.
    if (corpus.empty())
        corpus.emplace_back();
    std::printf("seed %llu, %zu inputs in the corpus\n", static_cast<unsigned long long>(seed),
                corpus.size());
    std::fflush(stdout);
    // Runs each corpus file once unchanged before any mutation.
    for (const auto &input : corpus) {
        g_current = input;
        LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
    }

    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        // The clock is read once per 64 runs, so a run can pass SECONDS by up to 63 inputs.
        for (int i = 0; i < 64; ++i, ++runs) {
            g_current = corpus[static_cast<std::size_t>(rng() % corpus.size())];
            mutate(g_current, corpus, rng);
            LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
            // Some mutants join the corpus, so that mutations add up.
            if (rng() % 32 == 0) {
                if (corpus.size() < 512)
                    corpus.push_back(g_current);
                else
                    corpus[static_cast<std::size_t>(rng() % corpus.size())] = g_current;
            }
        }
    }
    // Reached only when no handled signal ended the process; the time printed is the requested
    // SECONDS, not the measured one.
    std::printf("%llu runs in %.0f s, no fault\n", static_cast<unsigned long long>(runs), seconds);
    return 0;
}
