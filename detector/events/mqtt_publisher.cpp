#include "mqtt_publisher.h"

#include "detector/media/media_module.h"

#include <cctype>
#include <unistd.h>

namespace torv {

namespace {

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name)
        return "torvdetect";
    return name;
}

} // namespace

std::string mqttDeviceId(const std::string &id)
{
    const std::string given = id.empty() ? hostName() : id;
    std::string out;
    for (char c : given)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    return out.empty() ? "torvdetect" : out;
}

std::string mqttBaseTopic(const MqttOptions &options)
{
    std::string base = options.topic.empty() ? "torvdetect/" + mqttDeviceId(options.id) : options.topic;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::unique_ptr<MqttPublisher> makeMqttPublisher(const MqttOptions &options,
                                                 std::function<void(const MqttNews &)> tell,
                                                 MqttStartError &error)
{
    std::string why;
    const MediaModule *media = mediaModule(&why);
    if (!media) {
        error = {MqttStartError::Kind::NoModule, {}, why};
        return nullptr;
    }
    return media->mqttPublisher(options, std::move(tell));
}

} // namespace torv
