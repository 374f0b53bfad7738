/*
 * Routes every program start through one replaceable launcher. slot() holds a pointer that starts
 * at a function-local static ProcessLauncher, and setCurrent swaps it, with null bringing back
 * that process launcher. ProcessLauncher converts the strings to Qt types and hands them to
 * QProcess::startDetached.
 */
#include "launcher.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace torv {

namespace {
ProcessLauncher &processLauncher()
{
    static ProcessLauncher processes;
    return processes;
}

Launcher *&slot()
{
    static Launcher *l = &processLauncher();
    return l;
}
} // namespace

Launcher &Launcher::current()
{
    return *slot();
}

void Launcher::setCurrent(Launcher *launcher)
{
    slot() = launcher ? launcher : &processLauncher();
}

bool ProcessLauncher::startDetached(const std::string &program, const std::vector<std::string> &arguments,
                                    const std::string &workingFolder)
{
    QStringList args;
    for (const auto &a : arguments)
        args << QString::fromStdString(a);
    return QProcess::startDetached(QString::fromStdString(program), args,
                                   QString::fromStdString(workingFolder));
}

} // namespace torv
