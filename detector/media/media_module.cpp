/*
 * Fills the media module's table of factories, each wrapping a concrete camera, source, MQTT,
 * sound or clip class behind the interface the detector calls. torvMediaModule builds that table
 * once and returns the same static instance on every call.
 */
#include "detector/media/media_module.h"

#include "detector/capture/camera_driver.h"
#include "detector/events/mosquitto_publisher.h"
#include "detector/media/play_sound.h"
#include "detector/recording/picture_recorder.h"
#include "detector/sources/source_driver.h"

#include <QCameraDevice>
#include <QMediaDevices>

namespace {

using namespace torv;

std::vector<std::unique_ptr<CaptureDriver>> cameraDrivers()
{
    std::vector<std::unique_ptr<CaptureDriver>> drivers;
    // One driver per video input present at the time of the call; an empty vector when there is
    // none.
    for (const QCameraDevice &device : QMediaDevices::videoInputs())
        drivers.push_back(std::make_unique<CameraDriver>(device));
    return drivers;
}

std::unique_ptr<CaptureDriver> sourceDriver(const SourceEntry &source)
{
    return std::make_unique<SourceDriver>(source);
}

std::unique_ptr<MqttPublisher> mqttPublisher(const MqttOptions &options,
                                             std::function<void(const MqttNews &)> tell)
{
    return std::make_unique<MosquittoPublisher>(options, std::move(tell));
}

std::shared_ptr<PictureClips> pictureClips()
{
    // The clip writer's pipelines need the framework, which a camera's driver does not start.
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
    return ready ? std::make_shared<PictureRecorder>() : nullptr;
}

} // namespace

extern "C" const torv::MediaModule *torvMediaModule()
{
    // Built on the first call; the function pointers stay valid for the life of the program.
    static const MediaModule module = [] {
        MediaModule m;
        m.cameraDrivers = &cameraDrivers;
        m.sourceDriver = &sourceDriver;
        m.mqttPublisher = &mqttPublisher;
        m.playSoundToEnd = &playSoundToEnd;
        m.pictureClips = &pictureClips;
        return m;
    }();
    return &module;
}
