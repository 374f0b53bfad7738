/*
 * Finds the folders the programs read and write: the program folder from the link /proc/self/exe,
 * falling back to the current folder, and the configuration folder from the environment, each
 * ended by withSeparator(); current() keeps one set for the process.
 */
#include "paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace torv {

std::string withSeparator(std::string folder)
{
    // An empty folder becomes "/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string nativeSeparators(std::string path)
{
    for (auto &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

Paths Paths::detect()
{
    Paths p;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    p.programFolder =
        withSeparator(ec ? std::filesystem::current_path().string() : exe.parent_path().string());
    // XDG_CONFIG_HOME counts only when it is an absolute path; with neither variable usable,
    // configFolder stays empty.
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        p.configFolder = withSeparator(xdg);
    } else if (const char *home = std::getenv("HOME"); home && *home) {
        p.configFolder = withSeparator(std::string(home) + "/.config");
    }
    return p;
}

Paths &Paths::current()
{
    static Paths p = detect();
    return p;
}

} // namespace torv
