#pragma once

// FontConfigurationReader: reads the system's font configuration on a thread of its own while the
// application starts. The window needs fonts to lay itself out before it shows, and reading that
// configuration (fontconfig's files and caches) is most of the first font's cost; done beside the
// application's own start, it is ready when the window is made. Where Qt's fonts do not come from
// fontconfig it does nothing.

#include <thread>

namespace torv {

class FontConfigurationReader {
  public:
    FontConfigurationReader();
    ~FontConfigurationReader();
    FontConfigurationReader(const FontConfigurationReader &) = delete;
    FontConfigurationReader &operator=(const FontConfigurationReader &) = delete;

    // Waits until the configuration is read.
    void wait();

  private:
    std::thread m_thread;
};

} // namespace torv
