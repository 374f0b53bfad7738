#pragma once

// FakeCapture: the test double of the Capture seam. Drivers are a table of descriptions; every
// call is recorded; grabs hand out prepared frames.

#include "detector/analysis/view_image.h"
#include "detector/capture/capture.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace torv::test {

class FakeCapture : public Capture {
  public:
    struct OpenCall {
        ViewWidget *view;
        std::int32_t period, width, height;
        int driverIndex;
    };

    // The description each index answers with; indexes 9 and above exist only to check that
    // they are never asked.
    std::array<std::optional<DriverDescription>, 12> drivers{};
    std::vector<int> askedIndexes;
    bool openSucceeds = true;
    std::vector<OpenCall> opens;
    int disconnects = 0;
    std::vector<std::string> dialogs; // "Format", "Source", "Display", "Compression"
    std::deque<QImage> frames;        // handed out one per grab; the last one again when empty
    QImage lastFrame;
    int grabs = 0;

    std::optional<DriverDescription> GetDriverDescription(int index) override
    {
        askedIndexes.push_back(index);
        if (index < 0 || index >= static_cast<int>(drivers.size()))
            return std::nullopt;
        return drivers[static_cast<size_t>(index)];
    }
    bool OpenCapture(ViewWidget &view, std::int32_t period, std::int32_t width, std::int32_t height,
                     int driverIndex = 0) override
    {
        opens.push_back({&view, period, width, height, driverIndex});
        return openSucceeds;
    }
    void DisconnectDriver() override { ++disconnects; }
    bool ShowFormatDialog() override { return dialog("Format"); }
    bool ShowSourceDialog() override { return dialog("Source"); }
    bool ShowDisplayDialog() override { return dialog("Display"); }
    bool ShowCompressionDialog() override { return dialog("Compression"); }
    void GrabFrame(ViewImage &view) override
    {
        ++grabs;
        if (!frames.empty()) {
            lastFrame = frames.front();
            frames.pop_front();
        }
        view.setPicture(lastFrame);
    }

  private:
    bool dialog(const char *name)
    {
        dialogs.emplace_back(name);
        return true;
    }
};

} // namespace torv::test
