/*
 * Words the problems of option values and of the files named by the MQTT options, using the
 * language files' options, messages and masks sections. optionValueProblem asks optionValueFits
 * whether a value fits. If it does not, it picks a sentence by the option's rule from
 * optionRules() and adds what the option expects, from optionExpectedText. The password and CA
 * checks return an empty string for a usable file, so mqttOptionsProblems gathers only real
 * problems.
 */
#include "detector/events/option_problems.h"

#include "common/ini.h"
#include "detector/settings/files.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace torv {

namespace {

std::string optionsText(const char *key, std::initializer_list<std::string> args = {})
{
    return languageTextWith(kOptionsSection, key, args);
}

std::string messageText(const char *key, std::initializer_list<std::string> args = {})
{
    return languageTextWith(kMessagesSection, key, args);
}

// Linear search of optionRules() by exact key. Null means the key has no rule, which sends callers
// on to their text fallbacks.
const OptionRule *ruleOf(const std::string &key)
{
    for (const OptionRule &r : optionRules())
        if (key == r.key)
            return &r;
    return nullptr;
}

// True for an optional leading minus followed by at least one digit: "" and "-" are false, and so
// are "+5" and "1.5". It does no range check, so it separates out-of-range numbers from
// non-numbers.
bool isWholeNumber(const std::string &text)
{
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

std::string optionExpectedText(const std::string &key)
{
    // rfind at position 0 is a prefix test: only keys that start with "Mask" match.
    if (key.rfind("Mask", 0) == 0)
        return optionsText("AttenduMask");
    if (const OptionRule *rule = ruleOf(key)) {
        switch (rule->kind) {
        case OptionRule::Kind::Integer:
            // A rule with low 1 and high 65535 fills the Plage text with "1" and "65535".
            return optionsText("Plage", {std::to_string(rule->low), std::to_string(rule->high)});
        case OptionRule::Kind::Switch:
            return optionsText("Attendu01");
        case OptionRule::Kind::Text:
            break;
        }
    }
    // The options of words: each has its own; a folder or a name takes any text.
    for (const char *k : {"CameraAnalysis", "MqttTopic", "MqttCommands", "Schedule"})
        if (key == k)
            return optionsText(("Attendu" + key).c_str());
    // Every other key ends here, including keys with no rule and Text rules not in the list above.
    return optionsText("AttenduValeur");
}

std::string optionValueProblem(const std::string &label, const std::string &key, const std::string &value)
{
    if (optionValueFits(key, value))
        return {};
    const OptionRule *rule = ruleOf(key);
    // For an integer option the sentence tells a number outside the range from no number at all:
    // "70000" gives HorsPlage, "abc" gives PasUnNombre.
    if (rule && rule->kind == OptionRule::Kind::Integer)
        return optionsText(isWholeNumber(value) ? "HorsPlage" : "PasUnNombre",
                           {label, value, optionExpectedText(key)});
    return optionsText("NonValide", {label, value, optionExpectedText(key)});
}

std::string passwordFileProblem(const std::string &path)
{
    const PasswordFileCheck check = checkPasswordFile(path);
    switch (check.state) {
    case PasswordFileCheck::State::Ok:
        return {};
    case PasswordFileCheck::State::Missing:
        return messageText("MdpAbsent", {path});
    case PasswordFileCheck::State::Folder:
        return messageText("MdpDossier", {path});
    case PasswordFileCheck::State::Unreadable:
        return messageText("MdpIlisible", {path, check.reason});
    case PasswordFileCheck::State::Shared: {
        char mode[8];
        // The mode is printed as at least four octal digits, e.g. 0644; the 8-byte buffer holds
        // them and the terminator.
        std::snprintf(mode, sizeof mode, "%04o", check.mode);
        return messageText("MdpPartage", {path, mode});
    }
    }
    return {};
}

std::string caFileProblem(const std::string &path)
{
    struct stat st {};
    // A missing path, or a path part that is not a folder, counts as absent; any other stat error
    // counts as unreadable, with the system's words.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? messageText("CaAbsent", {path})
                                                   : messageText("CaIlisible", {path, std::strerror(errno)});
    if (S_ISDIR(st.st_mode))
        return messageText("CaDossier", {path});
    std::string content;
    // errno can be zero after a failed read, so EIO supplies the words then.
    if (!readFileBytes(path, content))
        return messageText("CaIlisible", {path, std::strerror(errno ? errno : EIO)});
    // The file only has to contain one PEM certificate header somewhere; nothing else in it is
    // checked.
    if (content.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return messageText("CaPasPem", {path});
    return {};
}

std::vector<std::string> mqttOptionsProblems(const MqttOptions &mqtt)
{
    std::vector<std::string> found;
    // Nothing is checked when MQTT is not enabled, and an empty path is not checked either.
    if (!mqtt.enabled())
        return found;
    if (!mqtt.passwordFile.empty())
        if (std::string p = passwordFileProblem(mqtt.passwordFile); !p.empty())
            found.push_back(std::move(p));
    if (!mqtt.caFile.empty())
        if (std::string p = caFileProblem(mqtt.caFile); !p.empty())
            found.push_back(std::move(p));
    return found;
}

std::string maskReadErrorText(const std::string &path, const MaskReadError &error)
{
    // The line number is formatted up front, though only NotFourNumbers and EmptySide use it.
    const std::string line = std::to_string(error.line);
    switch (error.kind) {
    case MaskReadError::Kind::None:
        break;
    case MaskReadError::Kind::Unreadable:
        return languageTextWith(kMasksSection, "MaskFileUnreadable", {path});
    case MaskReadError::Kind::Picture:
        return languageTextWith(kMasksSection, "MaskFilePicture", {path, error.detail});
    case MaskReadError::Kind::NotFourNumbers:
        return languageTextWith(kMasksSection, "MaskFileNotFour", {path, line});
    case MaskReadError::Kind::EmptySide:
        return languageTextWith(kMasksSection, "MaskFileEmptySide", {path, line});
    }
    return {};
}

bool optionProblemStopsWatch(const std::string &key)
{
    // Prefix matches on "Mqtt" and "Mask", and an exact match on "Schedule".
    return key.rfind("Mqtt", 0) == 0 || key == "Schedule" || key.rfind("Mask", 0) == 0;
}

} // namespace torv
