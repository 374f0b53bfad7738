/*
 * Tests the numeric helpers and RuntimeError. Each check either compares a result or uses errorOf
 * to compare the number carried by the RuntimeError a call throws. The tests cover rounding of
 * halves to even, the 16-bit range (error 6 outside it), reading the leading number of a text, the
 * shortest text of a double, strict conversions (error 13 on text that is not a number), checked
 * 16-bit arithmetic (error 11 on a zero divisor) and the number, description and source an error
 * carries.
 */
#include "common/numbers.h"
#include "common/runtime_error.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace torv;

namespace {
// Returns 0 when f throws nothing, so a call that wrongly succeeds never matches an expected
// number; exceptions of other types propagate and fail the test.
int errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const RuntimeError &e) {
        return e.number();
    }
    return 0;
}
} // namespace

TEST(Numbers, NearestHalvesToEven)
{
    const struct {
        double in, out;
    } cases[] = {{2.5, 2}, {3.5, 4},   {-2.5, -2}, {-3.5, -4}, {0.5, 0},
                 {1.5, 2}, {12.5, 12}, {13.5, 14}, {0.4, 0},   {2.6, 3}};
    for (const auto &c : cases)
        EXPECT_EQ(nearest(c.in), c.out) << c.in;
}

TEST(Numbers, Int16RangeAndOverflow)
{
    EXPECT_EQ(int16(32767), 32767);
    EXPECT_EQ(int16(-32768), -32768);
    EXPECT_EQ(int16(32767.4), 32767);
    // -32768.5 rounds to the even -32768 and stays in range, while 32767.5 below rounds to 32768
    // and gives error 6.
    EXPECT_EQ(int16(-32768.5), -32768); // halves to even stays in range
    EXPECT_EQ(errorOf([] { int16(32767.5); }), 6);
    EXPECT_EQ(errorOf([] { int16(40000); }), 6);
    EXPECT_EQ(errorOf([] { int16(9e99); }), 6);
    // NaN gives the same error 6 as a value beyond the range.
    EXPECT_EQ(errorOf([] { int16(NAN); }), 6);
}

TEST(Numbers, LeadingNumberOfText)
{
    // Blanks are skipped anywhere, so "1 2 3" reads as 123; "d" is an exponent like "e"; "&HFFFF"
    // reads as a 16-bit pattern, giving -1; "&O8" gives 0 because 8 is not an octal digit; reading
    // stops at the first character that cannot continue the number, as in "1.2.3".
    const struct {
        const char *in;
        double out;
    } cases[] = {
        {"12abc", 12}, {" 7", 7},     {"2,5", 2},      {"", 0},        {"abc", 0},     {"-5", -5},
        {"+5", 5},     {"1.5", 1.5},  {".5", 0.5},     {"0.4", 0.4},   {"1 2 3", 123}, {"\t\n 4\n2", 42},
        {"- 5", -5},   {"--5", 0},    {"1e5", 100000}, {"1E-2", 0.01}, {"2d3", 2000},  {"12e", 12},
        {"&HFF", 255}, {"&hff", 255}, {"&HFFFF", -1},  {"&O17", 15},   {"&O8", 0},     {"&Hxyz", 0},
        {"045", 45},   {"07", 7},     {"1.2.3", 1.2},  {"3 . 5", 3.5}, {"-", 0},       {".", 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(number(c.in), c.out) << '"' << c.in << '"';
    // The text has the form of a number, but 1e999 exceeds a double, so the result is error 6
    // rather than 0.
    EXPECT_EQ(errorOf([] { number("1e999"); }), 6);
}

// At most 15 significant digits (1/3 gives fifteen 3s), with E notation and a two-digit exponent
// for 1e15 and 0.00001.
TEST(Numbers, ShortestText)
{
    const struct {
        double in;
        const char *out;
    } cases[] = {{45, "45"},
                 {2.5, "2.5"},
                 {0, "0"},
                 {-7, "-7"},
                 {100000, "100000"},
                 {0.1, "0.1"},
                 {1.0 / 3, "0.333333333333333"},
                 {1e15, "1E+15"},
                 {0.00001, "1E-05"},
                 {123456789012345.0, "123456789012345"},
                 {-0.5, "-0.5"}};
    for (const auto &c : cases)
        EXPECT_EQ(text(c.in), c.out) << c.in;
}

TEST(Numbers, StrictConversions)
{
    EXPECT_EQ(toInt16("25"), 25);
    EXPECT_EQ(toInt16(" 25 "), 25);
    // Halves round to even here too: 12.5 gives 12 and 13.5 gives 14.
    EXPECT_EQ(toInt16("12.5"), 12);
    EXPECT_EQ(toInt16("13.5"), 14);
    EXPECT_EQ(toInt16("-3"), -3);
    EXPECT_EQ(toInt16("&H10"), 16);
    EXPECT_EQ(errorOf([] { toInt16(""); }), 13);
    // Unlike number(), trailing text is an error (13) rather than being ignored.
    EXPECT_EQ(errorOf([] { toInt16("12abc"); }), 13);
    EXPECT_EQ(errorOf([] { toInt16("oui"); }), 13);
    EXPECT_EQ(errorOf([] { toInt16("40000"); }), 6);
    // "1e5" is a valid number, so it fails on range (6), not on form (13).
    EXPECT_EQ(errorOf([] { toInt16("1e5"); }), 6);

    EXPECT_TRUE(toBoolean("True"));
    EXPECT_TRUE(toBoolean("TRUE"));
    EXPECT_FALSE(toBoolean("false"));
    EXPECT_TRUE(toBoolean("1"));
    // Any nonzero number counts as true, -1 included.
    EXPECT_TRUE(toBoolean("-1"));
    EXPECT_FALSE(toBoolean("0"));
    EXPECT_EQ(errorOf([] { toBoolean("oui"); }), 13);
    EXPECT_EQ(errorOf([] { toBoolean(""); }), 13);
}

TEST(Numbers, CheckedArithmetic)
{
    EXPECT_EQ(add16(32000, 767), 32767);
    EXPECT_EQ(errorOf([] { add16(32000, 768); }), 6);
    EXPECT_EQ(errorOf([] { sub16(-32768, 1); }), 6);
    EXPECT_EQ(errorOf([] { mul16(200, 200); }), 6);
    EXPECT_EQ(idiv16(7, 2), 3);
    EXPECT_EQ(errorOf([] { idiv16(7, 0); }), 11);
    // -32768 / -1 would be 32768, out of range, so it gives 6 and not 11.
    EXPECT_EQ(errorOf([] { idiv16(-32768, -1); }), 6);
    EXPECT_EQ(errorOf([] { divide(1, 0); }), 11);
}

TEST(RuntimeErrors, CarryNumberDescriptionAndSource)
{
    const RuntimeError e(11);
    EXPECT_EQ(e.number(), 11);
    EXPECT_EQ(e.description(), "Division by zero");
    // Without an explicit source, the error takes errorSource().
    EXPECT_EQ(e.source(), errorSource());
    const RuntimeError f(75, "custom", "Module");
    EXPECT_EQ(f.description(), "custom");
    EXPECT_EQ(f.source(), "Module");
}
