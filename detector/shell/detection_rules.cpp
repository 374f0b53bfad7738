#include "detection_rules.h"

#include "common/numbers.h"
#include "common/runtime_error.h"

#include <algorithm>

namespace torv {

namespace {

// True when the leading number of a text carries an exponent ("1e5", "2 E-1").
bool hasExponent(const std::string &text)
{
    bool digits = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == 'e' || c == 'E' || c == 'd' || c == 'D')
            return digits;
        else if (c != '.' && c != '+' && c != '-' && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return false;
}

} // namespace

double startDelayLimit(const std::string &delayText)
{
    // The longest delay the box holds in plain digits, 9999 s.
    constexpr double longest = 9999 * 100.0;
    try {
        // With an exponent the two zeros would go to the exponent (1e2 would wait 1e200 ticks):
        // such a text counts the seconds it says.
        const double ticks = hasExponent(delayText) ? number(delayText) * 100 : number(delayText + "00");
        return std::min(ticks, longest);
    } catch (const RuntimeError &) {
        // A number beyond the range of numbers: as long as the box allows, or none when negative.
        const auto first = delayText.find_first_not_of(" \t\r\n");
        return first != std::string::npos && delayText[first] == '-' ? 0 : longest;
    }
}

std::int32_t previewPeriod(const std::string &rateText)
{
    return int32(number(rateText));
}

ParameterValue checkStartDelay(const std::string &text)
{
    ParameterValue v{text, int16(number(text))};
    if (v.value < 1) {
        v.text = "1";
        v.value = 1;
    }
    return v;
}

ParameterValue checkResolution(const std::string &text)
{
    const std::int16_t r = std::clamp<std::int16_t>(int16(number(text)), 5, 40);
    return {std::to_string(r), r};
}

ParameterValue checkThreshold(const std::string &text)
{
    std::string t = text;
    if (number(t) > 50)
        t = "50";
    else if (number(t) < 1)
        t = "1";
    t = torv::text(number(t));
    return {t, toInt16(t)};
}

std::string frameRateText(const std::string &text)
{
    std::string t = text;
    if (number(t) < 1)
        t = "1";
    return torv::text(number(t));
}

void stepActivityStrip(ActivityStrip &strip, std::size_t maxLength)
{
    if (strip.text.size() == maxLength) {
        strip.alignRight = !strip.alignRight;
        strip.text.clear();
    } else {
        strip.text += 'I';
    }
}

} // namespace torv
