#pragma once

// A module of a program: a shared library laid beside the program file, opened the first time
// one of its functions is needed, so that the libraries it brings (a media framework, a network
// client ...) are not loaded before the program's window shows. It stays open for the rest of
// the run.

#include <string>

namespace torv {

using ModuleFunction = void (*)();

// The entry point `entry` of the module `name` (a file name without its suffix: "Name" is
// Name.so beside the program, Name.dll on Windows), the module opened at the first call with
// every symbol resolved. Nothing, with the reason in *error, when the module is missing or
// cannot be opened, or has no such entry point; the next call tries again.
ModuleFunction programModuleEntry(const std::string &name, const char *entry, std::string *error = nullptr);

// Programs that link a module's code themselves (tests) give its entry point here, before the
// first programModuleEntry(); no file is opened then.
void linkProgramModule(const std::string &name, ModuleFunction entry);

} // namespace torv
