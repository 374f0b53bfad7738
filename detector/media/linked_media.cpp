// Compiled into each program that links the media code itself (tests, benchmarks): the
// detector's code finds the module's factories in the program instead of loading the module.
#include "detector/media/media_module.h"

namespace {

const bool linked = [] {
    torv::linkProgramModule(torv::MediaModuleName, reinterpret_cast<torv::ModuleFunction>(&torvMediaModule));
    return true;
}();

} // namespace
