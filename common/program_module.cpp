#include "program_module.h"

#include "paths.h"

#include <QFileInfo>
#include <QLibrary>
#include <QString>

#include <map>
#include <mutex>

namespace torv {

namespace {

struct Modules {
    std::mutex mutex;
    std::map<std::string, ModuleFunction> entries; // given by linkProgramModule, or found in an opened module
};

Modules &modules()
{
    static Modules m;
    return m;
}

} // namespace

void linkProgramModule(const std::string &name, ModuleFunction entry)
{
    Modules &m = modules();
    const std::lock_guard lock(m.mutex);
    m.entries[name] = entry;
}

ModuleFunction programModuleEntry(const std::string &name, const char *entry, std::string *error)
{
    Modules &m = modules();
    const std::lock_guard lock(m.mutex);
    if (const auto linked = m.entries.find(name); linked != m.entries.end())
        return linked->second;

        // Beside the running program file, wherever the program folder was moved; never looked up
        // through the library path.
#ifdef Q_OS_WIN
    const char *suffix = ".dll";
#else
    const char *suffix = ".so";
#endif
    const std::string path = Paths::detect().programFolder + name + suffix;
    if (!QFileInfo::exists(QString::fromStdString(path))) {
        if (error)
            *error = path + " is missing";
        return nullptr;
    }
    QLibrary library(QString::fromStdString(path));
    // Every symbol now: a module that does not fit this program fails here, with a reason, rather
    // than at its first call.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        if (error)
            *error = library.errorString().toStdString();
        return nullptr;
    }
    const ModuleFunction function = library.resolve(entry);
    if (!function) {
        if (error)
            *error = path + " is not a module of this program (it has no " + entry + ")";
        return nullptr;
    }
    // The library is never unloaded (a QLibrary going out of scope leaves it loaded): objects made
    // by its code live on.
    m.entries[name] = function;
    return function;
}

} // namespace torv
