// Start-up: from launch to the window shown (mapped on the X server), TorvDetect against a minimal
// Qt Widgets window built with the benchmark, on an Xvfb of the benchmark's own. One warm-up
// launch of each, then rounds that launch both, the order swapped every round; each round gives
// the ratio of the two times. Figures: min / median / max over the rounds. Goal: at most 1.5.
//
// Usage: bench_startup [rounds] [program folder]   (defaults: 11 rounds, the built program folder)
#include <xcb/xcb.h>

#include "../support/rounds.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            posix_spawn_file_actions_t *actions = nullptr)
{
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// An Xvfb on a free display, stopped by its own id at the end.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    Xvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            std::exit(2);
        pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp"},
                    {});
        ::close(fds[1]);
        char buf[32] = {};
        std::size_t got = 0;
        while (got < sizeof buf - 1) {
            const ssize_t n = ::read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0 || std::strchr(buf, '\n'))
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fds[0]);
        if (pid <= 0 || !std::strchr(buf, '\n')) {
            std::fprintf(stderr, "Xvfb did not start\n");
            std::exit(2);
        }
        display = ":" + std::string(buf, std::strcspn(buf, "\n"));
    }
    ~Xvfb() { stop(pid); }
};

} // namespace

int main(int argc, char **argv)
{
    using torv::bench::at;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const std::string programDir = argc > 2 ? argv[2] : TORV_PROGRAM_DIR;
    const Xvfb x;

    // A home of the benchmark's own: settings, caches (kept from launch to launch, as a user's are).
    char tmpl[] = "/tmp/torv-startup-XXXXXX";
    const std::string home = ::mkdtemp(tmpl);
    const std::string config = home + "/config";
    std::filesystem::create_directories(config + "/Torv Duruvoziruda");
    std::ofstream(config + "/Torv Duruvoziruda/TorvDetect v2.ini")
        << "[Torv - TorvDetect v2.0 - Config]\r\nLangue=Francais\r\nUpdateAtStart=False\r\nAlarme=True\r\n"
           "CAR=10\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n";
    std::vector<std::string> env = {"DISPLAY=" + x.display,      "HOME=" + home,
                                    "XDG_CONFIG_HOME=" + config, "XDG_CACHE_HOME=" + home + "/cache",
                                    "XDG_RUNTIME_DIR=" + home,   "QT_QPA_PLATFORM=xcb"};
    if (const char *path = std::getenv("PATH"))
        env.push_back(std::string("PATH=") + path);

    xcb_connection_t *c = xcb_connect(x.display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot connect to %s\n", x.display.c_str());
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

    // Ends the run with a message; std::exit runs no destructor, so the Xvfb is stopped here.
    const auto fail = [&](const std::string &message, int code) {
        std::fprintf(stderr, "%s\n", message.c_str());
        stop(x.pid);
        std::filesystem::remove_all(home);
        std::exit(code);
    };

    // Launch to the first top-level window mapped (menus and tips are override-redirect: not it).
    const auto launch = [&](const std::string &program) {
        const auto t0 = Clock::now();
        const pid_t pid = spawn({program}, env, &quiet);
        if (pid <= 0)
            fail("cannot start " + program, 2);
        // Waits for the map, but not for ever: a program that ends or hangs before its window
        // shows ends the benchmark with a message.
        double seconds = -1;
        pollfd x{xcb_get_file_descriptor(c), POLLIN, 0};
        bool ended = false;
        while (seconds < 0 && Clock::now() - t0 < std::chrono::seconds(60)) {
            xcb_generic_event_t *e = xcb_poll_for_event(c);
            if (!e) {
                ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
                if (ended || xcb_connection_has_error(c))
                    break;
                ::poll(&x, 1, 100);
                continue;
            }
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t *>(e)->override_redirect)
                seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            std::free(e);
        }
        if (!ended)
            stop(pid);
        xcb_generic_event_t *e = nullptr;
        while ((e = xcb_poll_for_event(c)))
            std::free(e);
        if (seconds < 0)
            fail(program + " showed no window", 1);
        return seconds;
    };

    const std::string detector = programDir + "/TorvDetect", minimal = MINIMAL_WINDOW;
    launch(detector); // warm-up: page cache, font cache, the media framework's registry
    launch(minimal);
    std::vector<double> ratios, ours, theirs;
    torv::bench::interleaved(
        rounds, [&](int) { return launch(detector); }, [&](int) { return launch(minimal); },
        [&](int r, double d, double m) {
            ours.push_back(d * 1000);
            theirs.push_back(m * 1000);
            ratios.push_back(d / m);
            std::printf("round %2d: TorvDetect %6.1f ms, minimal window %6.1f ms, ratio %.2f\n", r + 1,
                        d * 1000, m * 1000, d / m);
        });
    xcb_disconnect(c);
    std::filesystem::remove_all(home);
    std::printf("launch to window shown, %d rounds (min / median / max):\n", rounds);
    std::printf("  TorvDetect      %6.1f / %6.1f / %6.1f ms\n", at(ours, 0), at(ours, 0.5), at(ours, 1));
    std::printf("  minimal window  %6.1f / %6.1f / %6.1f ms\n", at(theirs, 0), at(theirs, 0.5),
                at(theirs, 1));
    std::printf("  ratio, round by round: %.2f / %.2f / %.2f (goal: at most 1.5)\n", at(ratios, 0),
                at(ratios, 0.5), at(ratios, 1));
    return at(ratios, 0.5) <= 1.5 ? 0 : 1;
}
