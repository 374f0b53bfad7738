/*
 * Turns the detector's arguments into a CommandLine: its mode, its overrides of the settings, the
 * options of unattended watching and at most one error. parseCommandLine reads the arguments left
 * to right, and the first argument that does not read ends parsing with Mode::Error.
 * commandLineErrorText and commandLineErrorStatus then turn that error into one translated line
 * and an exit status. usageText builds the --help text from the language file's help section,
 * wrapped to 80 characters with the option words in a column of their own.
 */
#include "detector/headless/command_line.h"

#include "common/numbers.h"
#include "common/runtime_error.h"
#include "detector/events/event_options.h"
#include "detector/events/option_problems.h"
#include "detector/headless/headless_texts.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace torv {

namespace {

bool parseNumber(const std::string &text, double &out)
{
    try {
        out = toDouble(text);
        return true;
    } catch (const RuntimeError &) {
        return false;
    }
}

// The option of unattended watching that an argument names ("--name" or "--name=value").
const OptionArgument *eventOption(const std::string &argument)
{
    // The "--name=value" form is matched only for options that take a value, so "--flag=x" for a
    // bare flag is not taken as that option.
    for (const OptionArgument &o : optionArguments()) {
        const std::string name = std::string("--") + o.name;
        if (argument == name || (*o.value && argument.rfind(name + "=", 0) == 0))
            return &o;
    }
    return nullptr;
}

// The options file's key of a watching option's command-line name.
std::string optionKeyOfArgument(const std::string &argument)
{
    // Matched against the bare name without "--"; an empty key when no rule names it, which makes
    // the error text fall back to the generic wording.
    for (const OptionRule &r : optionRules())
        if (argument == r.argument)
            return r.key;
    return {};
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string> &args)
{
    using Kind = CommandLine::Error::Kind;
    CommandLine c;
    bool headless = false, help = false, version = false, list = false, write = false, driverGiven = false,
         watchGiven = false, sourceGiven = false;
    // Sets the error on c through the reference and also answers a copy of c, so callers either
    // return its result or return c afterwards; key is left empty.
    auto fail = [&c](Kind kind, std::string option, std::string value = {}, std::string expected = {}) {
        c.mode = CommandLine::Mode::Error;
        c.error = {kind, std::move(option), std::move(value), {}, std::move(expected)};
        return c;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto named = [&a](const char *name) { return a == name || a.rfind(std::string(name) + "=", 0) == 0; };
        // "--name=value" gives the text after "="; otherwise the next argument is consumed as the
        // value (i advances), so "--delay 5" reads 5 and skips it.
        auto value = [&](const char *name) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) == 0)
                return a.substr(prefix.size());
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        // A whole number from low to high for an option of the settings.
        auto whole = [&](const char *name, int low, int high, const char *expected,
                         std::optional<int> &out) -> bool {
            const auto v = value(name);
            double d = 0;
            if (!v) {
                fail(Kind::NoValue, name);
                return false;
            }
            // Rejects text that is not a number, fractions and values out of range. For example,
            // "--threshold=51" is above 50 and "--delay 2.5" is not whole; both give BadValue with
            // the expected key as the hint.
            if (!parseNumber(*v, d) || d != static_cast<int>(d) || d < low || d > high) {
                fail(Kind::BadValue, name, *v, expected);
                return false;
            }
            out = static_cast<int>(d);
            watchGiven = true;
            return true;
        };
        if (a == "--headless") {
            headless = true;
        } else if (a == "--write-settings") {
            write = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--list-drivers") {
            list = true;
        } else if (named("--driver")) {
            std::optional<int> d;
            // --driver goes through whole() for its range check, which also sets watchGiven;
            // driverGiven is kept apart for the DriverAndSource check.
            if (!whole("--driver", 0, 8, "ExpectDriver", d))
                return c;
            c.driver = *d;
            driverGiven = true;
        } else if (named("--delay")) {
            if (!whole("--delay", 0, 32767, "ExpectDelay", c.delay))
                return c;
        } else if (named("--threshold")) {
            if (!whole("--threshold", 1, 50, "ExpectThreshold", c.threshold))
                return c;
        } else if (named("--resolution")) {
            if (!whole("--resolution", 5, 40, "ExpectResolution", c.resolution))
                return c;
        } else if (named("--source") || named("--mask") || named("--ca-file") || named("--language") ||
                   named("--save-source")) {
            // The name is cut at "=", so "--mask=a.png" and "--mask a.png" both read as "--mask".
            const std::string name = a.substr(0, a.find('='));
            const auto v = value(name.c_str());
            if (!v)
                return fail(Kind::NoValue, name);
            // An empty value ("--source=" or "--source ''") is refused here. --ca-file, --language
            // and --save-source share the ExpectName hint.
            if (v->empty())
                return fail(Kind::BadValue, name, *v,
                            name == "--source" ? "ExpectSource"
                            : name == "--mask" ? "ExpectMask"
                                               : "ExpectName");
            if (name == "--source") {
                c.source = *v;
                sourceGiven = true;
            } else if (name == "--mask") {
                c.maskFile = *v;
            } else if (name == "--ca-file") {
                c.caFile = *v;
            } else if (name == "--language") {
                c.language = *v;
                continue; // the language goes with anything
            } else {
                c.saveSource = *v;
            }
            watchGiven = true;
        } else if (named("--seconds")) {
            const auto v = value("--seconds");
            double s = 0;
            if (!v)
                return fail(Kind::NoValue, "--seconds");
            // The run time must be above 0 and at most 1e7 seconds; fractions such as 2.5 are
            // allowed.
            if (!parseNumber(*v, s) || s <= 0 || s > 1e7)
                return fail(Kind::BadValue, "--seconds", *v, "ExpectSeconds");
            c.seconds = s;
            watchGiven = true;
        } else if (named("--mode")) {
            const auto v = value("--mode");
            if (!v)
                return fail(Kind::NoValue, "--mode");
            if (*v == "alarm")
                c.alarmMode = CommandLine::ModeChoice::Alarm;
            else if (*v == "ring")
                c.alarmMode = CommandLine::ModeChoice::Ring;
            else
                return fail(Kind::BadValue, "--mode", *v, "ExpectMode");
            watchGiven = true;
        } else if (const auto option = eventOption(a)) {
            const std::string name = option->name;
            // A bare flag gets the empty string as its value, so it follows the same
            // check-and-store path as a valued option.
            const auto v = *option->value ? value(("--" + name).c_str()) : std::optional<std::string>("");
            if (!v)
                return fail(Kind::NoValue, "--" + name);
            // The value is only tested on a scratch EventOptions here. The pair is kept and
            // applied later over the options file, in command-line order.
            EventOptions checked;
            std::string unused;
            if (!applyOptionArgument(checked, name, *v, unused)) {
                fail(Kind::BadValue, "--" + name, *v);
                // The options-file key lets commandLineErrorText use the options dialog's words
                // for the refusal.
                c.error.key = optionKeyOfArgument(name);
                return c;
            }
            c.eventOptions.emplace_back(name, *v);
            watchGiven = true;
        } else if (a.rfind("--", 0) == 0) {
            return fail(Kind::Unknown, a);
        }
    }
    // When several modes are given, the first in this order wins: help, version, list-drivers,
    // write-settings, headless. Watching options or --driver without any of them is NotHeadless;
    // --language alone still opens the window.
    if (help)
        c.mode = CommandLine::Mode::Help;
    else if (version)
        c.mode = CommandLine::Mode::Version;
    else if (list)
        c.mode = CommandLine::Mode::ListDrivers;
    else if (write)
        c.mode = CommandLine::Mode::WriteSettings;
    else if (headless)
        c.mode = CommandLine::Mode::Headless;
    else if (watchGiven || driverGiven)
        return fail(Kind::NotHeadless, {});
    // Checked only for Headless, so --write-settings may take both --driver and --source.
    if (c.mode == CommandLine::Mode::Headless && driverGiven && sourceGiven)
        return fail(Kind::DriverAndSource, {});
    // --save-source needs --write-settings and a --source to save; it is checked after the mode is
    // settled.
    if (!c.saveSource.empty() && (c.mode != CommandLine::Mode::WriteSettings || !sourceGiven))
        return fail(Kind::SaveSourceAlone, "--save-source");
    return c;
}

std::string commandLineErrorText(const CommandLine &commandLine)
{
    using Kind = CommandLine::Error::Kind;
    const CommandLine::Error &e = commandLine.error;
    switch (e.kind) {
    case Kind::None:
        break;
    case Kind::Unknown:
        return headlessText("SeeHelp", {headlessText("UnknownOption", {e.option})});
    case Kind::NoValue:
        return headlessText("SeeHelp", {headlessText("NeedsValue", {e.option})});
    case Kind::BadValue:
        // Watching options with a known key use optionValueProblem. Other options use the
        // "NonValide" text with the option, the value as given and the translated hint.
        if (!e.key.empty())
            return optionValueProblem(e.option, e.key, e.value);
        return languageTextWith(kOptionsSection, "NonValide",
                                {e.option, e.value, headlessText(e.expected.c_str())});
    case Kind::NotHeadless:
        return headlessText("SeeHelp", {headlessText("NeedsHeadless")});
    case Kind::DriverAndSource:
        return headlessText("SeeHelp", {headlessText("DriverAndSource")});
    case Kind::SaveSourceAlone:
        return headlessText("SeeHelp", {headlessText("SaveSourceAlone")});
    }
    return {};
}

int commandLineErrorStatus(const CommandLine &commandLine)
{
    // Only a refused value is a configuration error (78); every other kind, None included, answers
    // the usage status 2.
    return commandLine.error.kind == CommandLine::Error::Kind::BadValue ? kExitConfiguration : kExitUsage;
}

namespace {

constexpr const char *kHelpSection = "Torv - TorvDetect - Help";
constexpr std::size_t kHelpIndent = 26;
constexpr std::size_t kHelpWidth = 80; // the characters of a line, at the most where words allow

std::string helpText(const std::string &key, std::initializer_list<std::string> args = {})
{
    return languageTextWith(kHelpSection, key, args);
}

// The characters of a UTF-8 text (its bytes but those that go on a character).
std::size_t characters(const std::string &text)
{
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx). For example, "é" is two bytes
    // and counts 1, so columns match what a terminal shows.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The words of text after head, in lines of kHelpWidth characters at the most where the words
// allow: the first from the column head ends at, the others from indent.
std::string wrapped(const std::string &head, const std::string &text, std::size_t indent)
{
    std::size_t column = characters(head);
    std::string out = head, line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // A word goes on a new line only if the line already holds one. A word longer than the
        // width therefore still goes on a line of its own, beyond 80 characters. For example, with
        // column 26, a 50-character line and a 5-character word, 26+50+1+5=82 breaks the line.
        if (!line.empty() && column + characters(line) + 1 + characters(word) > kHelpWidth) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
            column = indent;
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

// One option of the usage text: "  --name VALUE" in a column of its own, the language file's
// words beside it.
std::string optionHelp(const std::string &name, bool takesValue, std::initializer_list<std::string> args = {})
{
    std::string head = "  --" + name + (takesValue ? " " + helpText("Arg-" + name) : "");
    // Pads the head to max(its characters + 2, 26). "  --headless" (12) becomes 26 wide, while a
    // 25-character head becomes 27, keeping a gap of two; continuation lines still start at 26.
    head.resize(head.size() + std::max(characters(head) + 2, kHelpIndent) - characters(head), ' ');
    return wrapped(head, helpText("Opt-" + name, args), kHelpIndent);
}

std::string paragraph(const std::string &text)
{
    return wrapped({}, text, 0);
}

// A text in the language file's own lines (the synopsis, a heading that names a path).
std::string asWritten(const std::string &key, std::initializer_list<std::string> args = {})
{
    std::string text = helpText(key, args);
    // Carriage returns of a CRLF language file are removed; the file's own line breaks are kept
    // rather than rewrapped.
    std::erase(text, '\r');
    return text + "\n";
}

} // namespace

std::string usageText()
{
    std::string languages;
    // The shipped language names, joined with ", ", fill the --language help text.
    for (const std::string &name : shippedLanguages())
        languages += (languages.empty() ? "" : ", ") + name;
    std::string text = asWritten("Usage") + "\n" + paragraph(helpText("Window")) + "\n";
    // The options are listed in this order, which is the order --help prints them.
    for (const auto &[name, takesValue] : std::initializer_list<std::pair<const char *, bool>>{
             {"headless", false},
             {"driver", true},
             {"source", true},
             {"ca-file", true},
             {"mode", true},
             {"seconds", true},
             {"mask", true},
             {"write-settings", false},
             {"list-drivers", false},
             {"version", false},
             {"help", false}})
        text += optionHelp(name, takesValue);
    // The settings options follow their own heading, and the options-file section names the file's
    // path in its heading; the watching options come from the same table parseCommandLine reads.
    text += "\n" + paragraph(helpText("SettingsHead")) + optionHelp("language", true, {languages});
    for (const char *name : {"delay", "threshold", "resolution"})
        text += optionHelp(name, true);
    text += "\n" + paragraph(helpText("Stops")) + "\n" + asWritten("OptionsHead", {optionsFilePath()});
    for (const OptionArgument &o : optionArguments())
        text += optionHelp(o.name, *o.value);
    return text + "\n" + paragraph(helpText("Pictures"));
}

} // namespace torv
