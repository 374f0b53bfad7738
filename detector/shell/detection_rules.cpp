#include "detection_rules.h"

#include "common/numbers.h"

#include <algorithm>

namespace torv {

double startDelayLimit(const std::string &delayText)
{
    return number(delayText + "00");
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
