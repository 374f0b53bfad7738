#pragma once

// The media module, TorvDetectMedia.so beside the program: the code that needs Qt Multimedia,
// GStreamer, Qt Network or libmosquitto, with every library these bring (sound servers, codecs,
// TLS ...). The detector opens it the first time one of these is needed (the cameras listed once
// the window shows, Start Video on a network source, MQTT events, the sound's player, the headless
// watch), so its window shows without them. Its one entry point hands out the factories below.
//
// When it is missing or cannot be opened, the detector still runs on its demo camera: the
// cameras are not listed, a network source fails with the reason, MQTT and the sound say it.

#include "common/program_module.h"
#include "torv/version.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torv {

class CaptureDriver;
class MqttPublisher;
class PictureClips;
struct MqttNews;
struct MqttOptions;
struct SourceEntry;

struct MediaModule {
    // The module of another build of the program is not used.
    const char *programVersion = version::text;
    static constexpr int CurrentLayout = 3; // of this structure
    int layout = CurrentLayout;
    // The cameras of the system, in the order the media framework lists them.
    std::vector<std::unique_ptr<CaptureDriver>> (*cameraDrivers)() = nullptr;
    // A network camera or a video file (source_driver.h).
    std::unique_ptr<CaptureDriver> (*sourceDriver)(const SourceEntry &source) = nullptr;
    // The MQTT publisher of detection events (mqtt_publisher.h); not started.
    std::unique_ptr<MqttPublisher> (*mqttPublisher)(const MqttOptions &options,
                                                    std::function<void(const MqttNews &)> tell) = nullptr;
    // The sound player's process (TorvDetect --play-sound FILE): plays the file to its end in an
    // event loop of its own, without a window; the exit code (sound.h).
    int (*playSoundToEnd)(int argc, char **argv, const std::string &file) = nullptr;
    // The clips of a camera or of the demo camera, fed with their pictures (picture_clips.h).
    std::shared_ptr<PictureClips> (*pictureClips)() = nullptr;
};

} // namespace torv

// The module's entry point.
extern "C" const torv::MediaModule *torvMediaModule();

namespace torv {

inline constexpr char MediaModuleName[] = "TorvDetectMedia";

// The factories of the module, which is opened at the first call; nothing, with the reason in
// *error, when it cannot be.
inline const MediaModule *mediaModule(std::string *error = nullptr)
{
    const auto entry = reinterpret_cast<decltype(&torvMediaModule)>(
        programModuleEntry(MediaModuleName, "torvMediaModule", error));
    const MediaModule *module = entry ? entry() : nullptr;
    if (module && (module->layout != MediaModule::CurrentLayout ||
                   std::string_view(module->programVersion) != version::text)) {
        if (error)
            *error = std::string("the module ") + MediaModuleName + " belongs to Torv Detect " +
                     module->programVersion + ", not to this " + version::text;
        return nullptr;
    }
    return module;
}

} // namespace torv
