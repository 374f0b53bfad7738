#pragma once

#include "detector/events/picture_store.h" // datedFolderName, intruderFileName

#include <cstdint>
#include <string>

// The rules of the detection cycle and of the parameter boxes, on plain values.
namespace torv {

// The number of start-delay ticks to count: the box's text followed by "00", read as its leading
// number. With one tick every 10 ms, N in the box is N seconds ("10" gives 1000, "1.5" gives 1.5).
// A text with an exponent counts its seconds ("1e2" gives 10000), and the limit is held to the
// box's longest plain value, 9999 s (999900 ticks), also for a number too large to read: it never
// fails, so a tick reading the box never reports an error.
double startDelayLimit(const std::string &delayText);

// The preview period of Start Video: the leading number of the rate box, nearest, 32-bit.
std::int32_t previewPeriod(const std::string &rateText);

// What a parameter box shows and stores after losing the focus.
struct ParameterValue {
    std::string text;
    std::int16_t value = 0;
};

// Start delay: below 1 the text becomes "1"; otherwise the text stays as typed. Throws
// RuntimeError 6 when the number does not fit 16 bits.
ParameterValue checkStartDelay(const std::string &text);

// Resolution: nearest, bounded to 5..40, written back in decimal.
ParameterValue checkResolution(const std::string &text);

// Threshold: above 50 becomes "50", below 1 becomes "1", then written in its shortest form.
ParameterValue checkThreshold(const std::string &text);

// Frame rate, first step: below 1 becomes "1", then the shortest form of the number. The box
// takes this text before its 16-bit conversion (toInt16), which may fail.
std::string frameRateText(const std::string &text);

// One step of the activity strip: fills with "I" up to maxLength, then empties and swaps sides.
struct ActivityStrip {
    std::string text;
    bool alignRight = false;
};
void stepActivityStrip(ActivityStrip &strip, std::size_t maxLength);

} // namespace torv
