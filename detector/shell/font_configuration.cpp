#include "font_configuration.h"

#include <dlfcn.h>

namespace torv {

namespace {
using FcInitFunction = int (*)();
}

// fontconfig is already loaded with Qt's GUI library when Qt uses it: its entry point is looked up
// rather than linked, so that nothing more is loaded and nothing is needed to build.
FontConfigurationReader::FontConfigurationReader()
{
    if (auto *init = reinterpret_cast<FcInitFunction>(::dlsym(RTLD_DEFAULT, "FcInit")))
        m_thread = std::thread([init] { init(); });
}

FontConfigurationReader::~FontConfigurationReader()
{
    wait();
}

void FontConfigurationReader::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace torv
