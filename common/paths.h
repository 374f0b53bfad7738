#pragma once

#include <string>

namespace torv {

// Where the programs find their files. Both folders end with a directory separator.
struct Paths {
    // The folder of the running program file: language files, sounds, help, Update.cfg,
    // dated picture folders, erreur.txt.
    std::string programFolder;
    // The user's configuration folder ($XDG_CONFIG_HOME, or ~/.config).
    std::string configFolder;

    // The paths of this process; tests replace them with folders of their own.
    static Paths &current();
    // The paths found from the running program and the environment.
    static Paths detect();
};

// The folder with a separator appended when it lacks one.
std::string withSeparator(std::string folder);

// A path read from a file or script: "\" becomes the directory separator.
std::string nativeSeparators(std::string path);

} // namespace torv
