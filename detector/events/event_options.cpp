/*
 * Defines every event option once, as a table entry holding its INI key, its command-line name and
 * value placeholder, a setter that checks and applies text, and a getter that writes the value
 * back. makeOptions builds the table once and options() shares it. The table drives reading the
 * options file, writing it, checking a single value, listing the command-line arguments and
 * applying one of them. Reading tries each value on a copy, so a value that does not fit keeps the
 * default and is reported as a problem. Per-camera masks live in a separate [Masks] section
 * written after the options. The file is written to a temporary file, synced, renamed over the
 * target, and its folder is synced last.
 */
#include "event_options.h"

#include "common/ini.h"
#include "common/whole_file.h"
#include "detector/analysis/zone_mask.h"
#include "detector/settings/files.h"
#include "detector/settings/settings.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

namespace {

// The INI section that holds every option of the table.
constexpr const char *kSection = "Options";

// Parses the whole text as a base-10 integer within [low, high]. Empty text, trailing characters,
// a leading plus sign or space, overflow and out-of-range values all fail and leave out unchanged.
bool readInt(const std::string &text, std::int64_t low, std::int64_t high, std::int64_t &out)
{
    std::int64_t v = 0;
    const char *end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || v < low || v > high)
        return false;
    out = v;
    return true;
}

// Only these exact spellings are accepted; anything else, such as "TRUE" or "on", fails and leaves
// out unchanged.
bool readBool(const std::string &text, bool &out)
{
    if (text == "1" || text == "True" || text == "true" || text == "yes") {
        out = true;
        return true;
    }
    if (text == "0" || text == "False" || text == "false" || text == "no") {
        out = false;
        return true;
    }
    return false;
}

// One option: its key in the file, its name on the command line, and how it reads and writes.
struct Option {
    const char *key;
    const char *argument;
    const char *value; // what the command line takes; empty for a switch that sets the value "0"
    std::function<bool(EventOptions &, const std::string &)> set; // false: the value does not fit
    std::function<std::string(const EventOptions &)> get;
    // The wording used in messages after "is not" (file problems) or "takes" (command-line
    // errors).
    const char *expected;
    // Built in makeOptions from the key, the argument and the kind, and handed out through
    // optionRules().
    OptionRule rule;
};

// Setter and getter for a plain string member; every value fits, the empty one included.
auto text(std::string EventOptions::*m)
{
    return std::pair{[m](EventOptions &o, const std::string &v) {
                         o.*m = v;
                         return true;
                     },
                     [m](const EventOptions &o) { return o.*m; }};
}
// A topic to publish under: no wildcard, which would make the command topic a pattern.
auto mqttTopic()
{
    // Rejects + or # anywhere and any embedded NUL; an empty topic is accepted.
    return std::pair{[](EventOptions &o, const std::string &v) {
                         if (v.find_first_of("+#") != std::string::npos || v.find('\0') != std::string::npos)
                             return false;
                         o.mqtt.topic = v;
                         return true;
                     },
                     [](const EventOptions &o) { return o.mqtt.topic; }};
}
// Accepts auto, on, off and every readBool spelling, so 1, yes and true mean On; the getter writes
// only auto, on or off.
auto mqttCommands()
{
    using C = MqttOptions::Commands;
    return std::pair{
        [](EventOptions &o, const std::string &v) {
            bool b = false;
            if (v == "auto")
                o.mqtt.commands = C::Auto;
            else if (v == "on" || v == "off")
                o.mqtt.commands = v == "on" ? C::On : C::Off;
            else if (readBool(v, b))
                o.mqtt.commands = b ? C::On : C::Off;
            else
                return false;
            return true;
        },
        [](const EventOptions &o) {
            return std::string(o.mqtt.commands == C::Auto ? "auto" : o.mqtt.commands == C::On ? "on" : "off");
        }};
}
// A switch that the command line sets either way: on or off (the file's 1 and 0 too).
auto onOff(bool &(*field)(EventOptions &))
{
    // on and off are tried before the readBool spellings. The getter writes 1 or 0, which readBool
    // reads back from the file.
    return std::pair{[field](EventOptions &o, const std::string &v) {
                         if (v == "on" || v == "off") {
                             field(o) = v == "on";
                             return true;
                         }
                         return readBool(v, field(o));
                     },
                     [field](const EventOptions &o) {
                         // The accessor takes a non-const reference, so the const options are cast
                         // to reach it; the getter only reads the field.
                         return std::string(field(const_cast<EventOptions &>(o)) ? "1" : "0");
                     }};
}
auto mqttText(std::string MqttOptions::*m)
{
    return std::pair{[m](EventOptions &o, const std::string &v) {
                         o.mqtt.*m = v;
                         return true;
                     },
                     [m](const EventOptions &o) { return o.mqtt.*m; }};
}
// Returns a pair-like struct whose extra low and high members let makeOptions detect an integer
// option and record its range in the rule.
template <typename T> auto integer(T &(*field)(EventOptions &), std::int64_t low, std::int64_t high)
{
    struct Integer {
        std::function<bool(EventOptions &, const std::string &)> first;
        std::function<std::string(const EventOptions &)> second;
        std::int64_t low, high;
    };
    return Integer{
        [field, low, high](EventOptions &o, const std::string &v) {
            std::int64_t n = 0;
            if (!readInt(v, low, high, n))
                return false;
            // readInt has already bounded n to [low, high], and every call's bounds fit the target
            // type, so the cast keeps the value.
            field(o) = static_cast<T>(n);
            return true;
        },
        [field](const EventOptions &o) { return std::to_string(field(const_cast<EventOptions &>(o))); }, low,
        high};
}
// Reads only the readBool spellings; used for the switches whose command-line form takes no value.
auto flag(bool &(*field)(EventOptions &))
{
    return std::pair{[field](EventOptions &o, const std::string &v) { return readBool(v, field(o)); },
                     [field](const EventOptions &o) {
                         return std::string(field(const_cast<EventOptions &>(o)) ? "1" : "0");
                     }};
}

std::vector<Option> makeOptions()
{
    std::vector<Option> list;
    auto add = [&](const char *key, const char *argument, const char *value, auto access,
                   const char *expected) {
        // An empty value placeholder makes the option a switch; any other makes it a text option.
        OptionRule rule{key, argument, *value ? OptionRule::Kind::Text : OptionRule::Kind::Switch};
        // Only integer() gives its access object low and high members, so this requires clause
        // picks out integer options at compile time.
        if constexpr (requires { access.low; }) {
            rule.kind = OptionRule::Kind::Integer;
            rule.low = access.low;
            rule.high = access.high;
        }
        // access.first and access.second are the setter and the getter, whether access is a
        // std::pair or the Integer struct.
        list.push_back({key, argument, value, access.first, access.second, expected, rule});
    };
    add("PicturesFolder", "pictures", "DIR",
        text(&EventOptions::picturesFolder), "a folder");
    add("ReserveMiB", "reserve-mib", "N",
        integer<std::int64_t>([](EventOptions &o) -> std::int64_t & { return o.reserveMiB; }, 0, 1 << 30),
        "a number of MiB, 0 or more");
    add("KeepDays", "keep-days", "N",
        integer<int>([](EventOptions &o) -> int & { return o.keepDays; }, 0, 100000),
        "a number of days, 0 or more");
    add("QuietSeconds", "quiet-seconds", "S",
        integer<int>([](EventOptions &o) -> int & { return o.quietSeconds; }, 1, 86400),
        "a number of seconds from 1 to 86400");
    // A switch without a value: applyOptionArgument sets it with "0", so --no-notify turns
    // notification off.
    add("Notify", "no-notify", "",
        flag([](EventOptions &o) -> bool & { return o.notify; }), "0 or 1");
    add("CameraAnalysis", "analysis", "MODE",
        std::pair{[](EventOptions &o, const std::string &v) {
                      return parseAnalysisMode(QString::fromStdString(v), o.cameraAnalysis);
                  },
                  [](const EventOptions &o) { return std::string(analysisModeName(o.cameraAnalysis)); }},
        "classic or robust");
    add("FullSizePictures", "no-full-size", "",
        flag([](EventOptions &o) -> bool & { return o.fullSizePictures; }), "0 or 1");
    // Clips takes a value on the command line, so it can be turned either way there, unlike the
    // no- switches.
    add("Clips", "clips", "on|off",
        onOff([](EventOptions &o) -> bool & { return o.clips; }), "on or off (1 or 0)");
    add("ClipPreRoll", "pre-roll", "S",
        integer<int>([](EventOptions &o) -> int & { return o.clipPreRollS; }, 0, 30),
        "a number of seconds from 0 to 30");
    add("ClipPostRoll", "post-roll", "S",
        integer<int>([](EventOptions &o) -> int & { return o.clipPostRollS; }, 0, 60),
        "a number of seconds from 0 to 60");
    add("ClipMaxLength", "clip-max", "S",
        integer<int>([](EventOptions &o) -> int & { return o.clipMaxLengthS; }, 10, 3600),
        "a number of seconds from 10 to 3600");
    add("TotalSizeCapMB", "total-cap", "MB",
        integer<int>([](EventOptions &o) -> int & { return o.totalSizeCapMB; }, 0, 1 << 30),
        "a number of megabytes, 0 or more");
    add("MqttHost", "mqtt-host", "HOST",
        mqttText(&MqttOptions::host), "a host name");
    add("MqttPort", "mqtt-port", "PORT",
        integer<int>([](EventOptions &o) -> int & { return o.mqtt.port; }, 1, 65535),
        "a port from 1 to 65535");
    add("MqttUser", "mqtt-user", "USER", mqttText(&MqttOptions::user),
        "a name");
    add("MqttPasswordFile", "mqtt-password-file", "FILE", mqttText(&MqttOptions::passwordFile),
        "a file");
    add("MqttCaFile", "mqtt-cafile", "FILE",
        mqttText(&MqttOptions::caFile), "a file");
    add("MqttId", "mqtt-id", "ID",
        mqttText(&MqttOptions::id), "a name");
    add("MqttTopic", "mqtt-topic", "TOPIC", mqttTopic(),
        "a topic without + or #");
    add("MqttDiscovery", "no-discovery", "",
        flag([](EventOptions &o) -> bool & { return o.mqtt.discovery; }), "0 or 1");
    add("MqttCommands", "mqtt-commands", "WHEN",
        mqttCommands(), "on, off or auto");
    add("MqttKeepalive", "mqtt-keepalive", "S",
        integer<int>([](EventOptions &o) -> int & { return o.mqtt.keepalive; }, 5, 3600),
        "a number of seconds from 5 to 3600");
    // Masks and schedule.
    add("Schedule", "schedule", "WHEN",
        std::pair{[](EventOptions &o, const std::string &v) {
                      // The reason fromText gives is dropped; messages use the option's expected
                      // text instead.
                      std::string unused;
                      return o.schedule.fromText(v, unused);
                  },
                  [](const EventOptions &o) { return o.schedule.toText(); }},
        "a schedule such as 22:00-07:00, 22:00-07:00 mon-fri, or always");
    return list;
}

const std::vector<Option> &options()
{
    // Built on first use; a function-local static is initialised only once, even when several
    // threads call.
    static const std::vector<Option> list = makeOptions();
    return list;
}

constexpr const char *kMasksSection = "Masks";
// The [Masks] section is read up to this many numbered pairs.
constexpr int kMaxCameraMasks = 1000;

} // namespace

// Returns the first mask stored for the camera, or an empty string when it has none.
std::string cameraMask(const EventOptions &options, const std::string &camera)
{
    for (const EventOptions::CameraMask &m : options.cameraMasks)
        if (m.camera == camera)
            return m.mask;
    return {};
}

void setCameraMask(EventOptions &options, const std::string &camera, const std::string &mask)
{
    auto &list = options.cameraMasks;
    // Removes every earlier entry for the camera, so at most one remains; an empty mask only
    // removes it.
    std::erase_if(list, [&](const EventOptions::CameraMask &m) { return m.camera == camera; });
    if (!mask.empty())
        list.push_back({camera, mask});
}

std::string optionsFilePath()
{
    return GetSpecialFolderPath(kAppDataFolder) + kSettingsFolderName + "/TorvDetect v2 options.ini";
}

// Copies each option's rule, in table order, once on first use.
const std::vector<OptionRule> &optionRules()
{
    static const std::vector<OptionRule> list = [] {
        std::vector<OptionRule> l;
        for (const Option &o : options())
            l.push_back(o.rule);
        return l;
    }();
    return list;
}

// Tries the value on a default EventOptions so no real options change; an unknown key never fits.
bool optionValueFits(const std::string &key, const std::string &value)
{
    for (const Option &option : options()) {
        if (key != option.key)
            continue;
        EventOptions tried;
        return option.set(tried, value);
    }
    return false;
}

// Sorts a password file into missing, a folder, open to group or others, or unreadable; when none
// applies, check is returned as default-constructed.
PasswordFileCheck checkPasswordFile(const std::string &path)
{
    PasswordFileCheck check;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOENT and ENOTDIR both mean there is no file at the path; any other stat failure counts
        // as unreadable.
        check.state = errno == ENOENT || errno == ENOTDIR ? PasswordFileCheck::State::Missing
                                                          : PasswordFileCheck::State::Unreadable;
        check.reason = std::strerror(errno);
        return check;
    }
    if (S_ISDIR(st.st_mode)) {
        check.state = PasswordFileCheck::State::Folder;
        return check;
    }
    // Any group or other permission bit, even execute alone, marks the file as shared; mode keeps
    // the permission and special bits for the message.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        check.state = PasswordFileCheck::State::Shared;
        check.mode = st.st_mode & 07777;
        return check;
    }
    // Opened as the program will open it: the owner may still lack the right to read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        check.state = PasswordFileCheck::State::Unreadable;
        check.reason = std::strerror(errno);
        return check;
    }
    ::close(fd);
    return check;
}

EventOptions readOptionsFile(const std::string &path, std::vector<OptionProblem> &problems)
{
    EventOptions o;
    std::string content;
    // A file that cannot be read gives the defaults and reports no problem.
    if (!readFileBytes(path, content))
        return o;
    for (const Option &option : options()) {
        const std::string value = iniValueInText(content, kSection, option.key);
        // An empty or absent value keeps the default and is not a problem.
        if (value.empty())
            continue;
        // The setter runs on a copy, so a value that fails partway through leaves o untouched.
        EventOptions tried = o;
        if (option.set(tried, value))
            o = tried;
        else
            problems.push_back({option.key, value});
    }
    // [Masks]: Camera1= and Mask1=, Camera2= and Mask2= ... up to the first missing camera.
    for (int i = 1; i <= kMaxCameraMasks; ++i) {
        const std::string n = std::to_string(i);
        const std::string camera = iniValueInText(content, kMasksSection, "Camera" + n);
        // Numbering stops at the first missing CameraN, so a gap hides every later pair.
        if (camera.empty())
            break;
        const std::string line = ZoneMask::readIniLines(content, kMasksSection, "Mask" + n);
        ZoneMask mask;
        // The mask is stored in the form toLine writes, not as read. A mask that does not read is
        // reported under MaskN, with the camera name as its value.
        if (mask.fromLine(line))
            setCameraMask(o, camera, mask.toLine());
        else
            problems.push_back({"Mask" + n, camera});
    }
    return o;
}

// Turns each problem into a sentence that starts with the path; problems may be null, in which
// case they are dropped.
EventOptions readOptionsFile(const std::string &path, std::vector<std::string> *problems)
{
    std::vector<OptionProblem> found;
    const EventOptions o = readOptionsFile(path, found);
    if (problems)
        for (const OptionProblem &p : found) {
            // Mask problems are recognised by the key prefix; no table key starts with "Mask", so
            // they get only the mask sentence.
            if (p.key.rfind("Mask", 0) == 0)
                problems->push_back(path + ": the mask of " + p.value + " does not read; it is not applied");
            for (const Option &option : options())
                if (p.key == option.key)
                    problems->push_back(path + ": " + p.key + "=" + p.value + " is not " + option.expected +
                                        "; the default applies");
        }
    return o;
}

bool writeOptionsFile(const std::string &path, const EventOptions &o, std::string &error)
{
    // Every option is written in table order, defaults included, so the file lists each key.
    std::string content = std::string("[") + kSection + "]\n";
    for (const Option &option : options())
        content += std::string(option.key) + "=" + option.get(o) + "\n";
    if (!o.cameraMasks.empty()) {
        content += std::string("\n[") + kMasksSection + "]\n";
        int i = 0;
        for (const EventOptions::CameraMask &m : o.cameraMasks) {
            const std::string n = std::to_string(++i);
            std::string camera = m.camera;
            // Line breaks are removed from the camera name so that it cannot start a new INI line.
            std::erase_if(camera, [](char c) { return c == '\n' || c == '\r'; });
            content += "Camera" + n + "=" + camera + "\n" + ZoneMask::iniLines("Mask" + n, m.mask);
        }
    }
    const std::filesystem::path target(path);
    std::error_code ec;
    // A failure to create the folders is not reported here; mkostemp then fails and its error is
    // the one given.
    std::filesystem::create_directories(target.parent_path(), ec);
    // The temporary file sits in the target's folder, so the rename stays within one file system.
    std::string temp = target.parent_path().string() + "/.options-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    // Loops over short writes and retries on EINTR; a write of 0 bytes or any other error stops
    // the loop with ok false.
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // errno may be 0 after a write that returned 0, in which case EIO gives the reason.
    if (!ok)
        error = std::strerror(errno ? errno : EIO);
    // A close error counts only when every earlier step succeeded, so the first error is the one
    // kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is on the disk only once the folder is.
    if (!syncFolderOf(path)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

const std::vector<OptionArgument> &optionArguments()
{
    // Argument names and value placeholders in table order, built once.
    static const std::vector<OptionArgument> list = [] {
        std::vector<OptionArgument> l;
        for (const Option &o : options())
            l.push_back({o.argument, o.value});
        return l;
    }();
    return list;
}

bool applyOptionArgument(EventOptions &o, const std::string &name, const std::string &value,
                         std::string &error)
{
    for (const Option &option : options()) {
        if (name != option.argument)
            continue;
        // A switch ignores any value given and is set with "0", so each no- option turns its
        // feature off.
        if (!*option.value)
            return option.set(o, "0");
        if (option.set(o, value))
            return true;
        error = "--" + name + " takes " + option.expected;
        return false;
    }
    // Reached when no table entry has this argument name.
    error = "unknown option --" + name;
    return false;
}

} // namespace torv
