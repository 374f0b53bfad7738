#pragma once

#include <string>
#include <vector>

namespace torv {

// Starting another program, behind one seam: the production form starts a process, tests record
// the call.
class Launcher {
  public:
    virtual ~Launcher() = default;

    // Starts program with these arguments as a new process, without a shell and without waiting
    // for it, in workingFolder. False when the process cannot be started.
    virtual bool startDetached(const std::string &program, const std::vector<std::string> &arguments,
                               const std::string &workingFolder) = 0;

    // The launcher of this process: a process launcher unless a test sets another.
    static Launcher &current();
    static void setCurrent(Launcher *launcher);
};

// The production launcher (QProcess::startDetached).
class ProcessLauncher : public Launcher {
  public:
    bool startDetached(const std::string &program, const std::vector<std::string> &arguments,
                       const std::string &workingFolder) override;
};

} // namespace torv
