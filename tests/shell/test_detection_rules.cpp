/*
 * Unit tests of the detection rules' text and number functions. They cover how the start-delay,
 * rate, resolution and threshold boxes turn typed text into tick counts, periods and shown values,
 * how the activity strip cycles, and how intruder folders and picture files are named. Each test
 * feeds literal inputs and checks exact outputs.
 */
#include "common/runtime_error.h"
#include "detector/shell/detection_rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace torv;

TEST(StartDelayLimit, TextFollowedByTwoZeros)
{
    // The typed text gets two zeros appended and is read as ticks. "10" becomes "1000", so a
    // 10-second delay is 1000 ticks. "1.5" becomes "1.500", still 1.5. Empty or unreadable text
    // gives 0.
    EXPECT_EQ(startDelayLimit("10"), 1000);
    EXPECT_EQ(startDelayLimit("1.5"), 1.5);
    EXPECT_EQ(startDelayLimit("0"), 0);
    EXPECT_EQ(startDelayLimit(""), 0);
    EXPECT_EQ(startDelayLimit("abc"), 0);
    // 9999 is the longest plain value the box takes; its 999900 ticks are the cap that the
    // exponent cases below are held to.
    EXPECT_EQ(startDelayLimit("9999"), 999900);
    // An exponent: the seconds it says, held to the box's longest plain value, never an error.
    const std::pair<const char *, double> exponents[] = {
        {"1e2", 10000},    {"1e3", 100000}, {"1e5", 999900}, {"9e99", 999900},
        {"1e999", 999900}, {"-1e999", 0},   {"2e0", 200},
    };
    // An exponent is read as seconds at 100 ticks each. "1e2" is 100 s, so 10000 ticks, and "2e0"
    // gives 200. "1e5" would be 10000000 and is held to 999900. A huge negative gives 0.
    for (const auto &[text, ticks] : exponents)
        EXPECT_EQ(startDelayLimit(text), ticks) << text;
    // A fraction of a second stays fractional: 0.01 s times 100 is 1 tick, compared as a double.
    EXPECT_DOUBLE_EQ(startDelayLimit("1e-2"), 1);
    EXPECT_EQ(startDelayLimit("&H1E"), 0x1E00); // a hexadecimal E is no exponent: "&H1E" "00"
}

TEST(PreviewPeriod, LeadingNumberHalvesToEven)
{
    // Halves round to the even neighbour, so 4.5 gives 4 and 5.5 gives 6; text that is not a
    // number gives 0.
    EXPECT_EQ(previewPeriod("0"), 0);
    EXPECT_EQ(previewPeriod("4.5"), 4);
    EXPECT_EQ(previewPeriod("5.5"), 6);
    EXPECT_EQ(previewPeriod("30"), 30);
    EXPECT_EQ(previewPeriod("x"), 0);
}

TEST(CheckStartDelay, OverflowIsError6)
{
    // Both texts exceed the delay's range. checkStartDelay throws RuntimeError number 6 rather
    // than clamping, so reaching ADD_FAILURE means nothing was thrown.
    for (const char *typed : {"9e99", "1e5"}) {
        try {
            checkStartDelay(typed);
            ADD_FAILURE() << typed;
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), 6) << typed;
        }
    }
}

TEST(ParameterBoxes, Table)
{
    using Check = ParameterValue (*)(const std::string &);
    struct Case {
        Check check;
        const char *typed;
        const char *shown;
        int value;
    };
    // Each row gives the checker, the typed text, the text the box then shows and the stored
    // integer. The delay shows at least 1 and stores the half-even rounding, so 1.5 and 2.5 both
    // store 2. Resolution is held to 5..40, with 7.5 rounding to 8 and 8.5 also to 8. Threshold is
    // held to 1..50 and loses leading zeros.
    const Case cases[] = {
        {checkStartDelay, "0", "1", 1},     {checkStartDelay, "", "1", 1},
        {checkStartDelay, "abc", "1", 1},   {checkStartDelay, "-5", "1", 1},
        {checkStartDelay, "0.4", "1", 1},   {checkStartDelay, "1.5", "1.5", 2},
        {checkStartDelay, "2.5", "2.5", 2}, {checkStartDelay, "10", "10", 10},
        {checkResolution, "3", "5", 5},     {checkResolution, "99", "40", 40},
        {checkResolution, "7.5", "8", 8},   {checkResolution, "", "5", 5},
        {checkResolution, "20", "20", 20},  {checkResolution, "8.5", "8", 8},
        {checkThreshold, "75", "50", 50},   {checkThreshold, "0", "1", 1},
        {checkThreshold, "07", "7", 7},     {checkThreshold, "", "1", 1},
        {checkThreshold, "x", "1", 1},      {checkThreshold, "50", "50", 50},
        {checkThreshold, "1", "1", 1},
    };
    for (const auto &c : cases) {
        const ParameterValue v = c.check(c.typed);
        EXPECT_EQ(v.text, c.shown) << c.typed;
        EXPECT_EQ(v.value, c.value) << c.typed;
    }
}

TEST(FrameRateText, Table)
{
    // A rate below 1 or unreadable shows as 1, leading zeros go, and an exponent is written out in
    // full.
    EXPECT_EQ(frameRateText("0"), "1");
    EXPECT_EQ(frameRateText("045"), "45");
    EXPECT_EQ(frameRateText("abc"), "1");
    EXPECT_EQ(frameRateText("2.5"), "2.5");
    EXPECT_EQ(frameRateText("1e5"), "100000");
}

TEST(ActivityStrip, FillsEmptiesAndSwapsSides)
{
    ActivityStrip strip;
    // Each step adds one 'I' until the strip is as long as the width, 102 here. The next step
    // empties it and flips the side it is aligned to.
    for (int i = 0; i < 102; ++i)
        stepActivityStrip(strip, 102);
    EXPECT_EQ(strip.text, std::string(102, 'I'));
    EXPECT_FALSE(strip.alignRight);
    stepActivityStrip(strip, 102);
    EXPECT_EQ(strip.text, "");
    EXPECT_TRUE(strip.alignRight);
    for (int i = 0; i < 102; ++i)
        stepActivityStrip(strip, 102);
    stepActivityStrip(strip, 102);
    EXPECT_EQ(strip.text, "");
    EXPECT_FALSE(strip.alignRight);
}

TEST(IntruderNames, DatedFolderAndNumberedFile)
{
    // Month and day are padded to two digits and come before the four-digit year; picture files
    // append the plain number to "Intrus".
    EXPECT_EQ(datedFolderName(2005, 6, 14), "06-14-2005");
    EXPECT_EQ(datedFolderName(2026, 12, 1), "12-01-2026");
    EXPECT_EQ(intruderFileName(0), "Intrus0.bmp");
    EXPECT_EQ(intruderFileName(40000), "Intrus40000.bmp");
}
