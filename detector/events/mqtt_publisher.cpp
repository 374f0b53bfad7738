/*
 * Provides the free functions around MqttPublisher: deriving the device id and base topic, loading
 * a publisher through the media module, and ending publishers in the background.
 * endMqttPublisher() silences a publisher and hands it to a new thread that destroys it, and
 * records that thread in a process-wide list guarded by endingsMutex. waitForMqttEnds() later
 * empties that list, joining or detaching each thread.
 */
#include "mqtt_publisher.h"

#include "detector/media/media_module.h"

#include <cctype>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace torv {

namespace {

// One background ending: its thread, the future it makes ready, and the deadline waitForMqttEnds()
// allows it.
struct Ending {
    std::thread thread;
    std::shared_future<void> done;
    std::chrono::steady_clock::time_point waitUntil;
};

std::mutex endingsMutex;

std::vector<Ending> &endings()
{
    // A program that ends without waitForMqttEnds() leaves the endings to the process's end.
    static struct Endings {
        std::vector<Ending> list;
        ~Endings()
        {
            for (Ending &e : list)
                e.thread.detach();
        }
    } endings;
    return endings.list;
}

std::string hostName()
{
    char name[256] = {};
    // Falls back to "torvdetect" when the host name cannot be read or is empty. The last byte is
    // kept zero, so a truncated name stays terminated.
    if (::gethostname(name, sizeof name - 1) != 0 || !*name)
        return "torvdetect";
    return name;
}

} // namespace

std::string mqttDeviceId(const std::string &id)
{
    const std::string given = id.empty() ? hostName() : id;
    std::string out;
    // Each character that is not allowed becomes "_", so "front door.1" gives "front_door_1".
    for (char c : given)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    return out.empty() ? "torvdetect" : out;
}

std::string mqttBaseTopic(const MqttOptions &options)
{
    std::string base = options.topic.empty() ? "torvdetect/" + mqttDeviceId(options.id) : options.topic;
    // Trailing slashes are removed, so "home/cam//" gives "home/cam". A topic made only of slashes
    // becomes empty, which start() refuses.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::shared_future<void> endMqttPublisher(std::unique_ptr<MqttPublisher> publisher)
{
    std::promise<void> ended;
    std::shared_future<void> done = ended.get_future().share();
    if (!publisher) {
        ended.set_value();
        return done;
    }
    publisher->silence();
    const auto now = std::chrono::steady_clock::now();
    // Only a connected publisher gets 5 s at the program's end; an unconnected one has nothing to
    // send.
    const auto waitUntil = now + (publisher->connected() ? std::chrono::seconds(5) : std::chrono::seconds(0));
    std::lock_guard lock(endingsMutex);
    // The endings done by now are let go.
    auto &list = endings();
    // Threads whose ending is ready are joined and removed, so the list does not grow with each
    // replaced publisher.
    for (auto it = list.begin(); it != list.end();) {
        if (it->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            it->thread.join();
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    try {
        std::thread thread([p = std::move(publisher), ended = std::move(ended)]() mutable {
            p.reset();
            ended.set_value();
        });
        list.push_back({std::move(thread), done, waitUntil});
    } catch (const std::system_error &) {
        // No thread to be had: the publisher was ended here, with the callable that held it.
    }
    return done;
}

void waitForMqttEnds()
{
    std::vector<Ending> list;
    {
        std::lock_guard lock(endingsMutex);
        list.swap(endings());
    }
    for (Ending &e : list) {
        // Each thread is joined if it ends by its deadline and detached otherwise; a deadline
        // already past is checked without waiting.
        if (e.done.wait_until(e.waitUntil) == std::future_status::ready)
            e.thread.join();
        else
            e.thread.detach();
    }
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
