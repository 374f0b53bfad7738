#include "mqtt_publisher.h"

#include "detector/media/media_module.h"

namespace torv {

std::unique_ptr<MqttPublisher> makeMqttPublisher(const MqttOptions &options,
                                                 std::function<void(const std::string &)> tell,
                                                 std::string &error)
{
    std::string why;
    const MediaModule *media = mediaModule(&why);
    if (!media) {
        error = "the MQTT client cannot be loaded: " + why;
        return nullptr;
    }
    return media->mqttPublisher(options, std::move(tell));
}

} // namespace torv
