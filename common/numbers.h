#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The number rules of both programs: every conversion of a real number to an integer rounds to
// the nearest integer with halves going to the even neighbour, and 16-bit overflow is run-time
// error 6.
namespace torv {

// Nearest integer, halves to even (2.5 gives 2, 3.5 gives 4).
double nearest(double v);

// v rounded by nearest() as a 16-bit signed value; throws RuntimeError 6 outside -32768..32767.
std::int16_t int16(double v);

// The same for 32-bit counters.
std::int32_t int32(double v);

// The leading number of a text: blanks, tabs and line feeds are skipped wherever they stand,
// then an optional sign, digits, "." and digits, an exponent (E or D); &H and &O read
// hexadecimal and octal. A text without a leading number reads as 0. Throws RuntimeError 6
// when the number is too large for a double.
double number(std::string_view t);

// The shortest text of v: no leading zeros, no trailing zeros, at most 15 significant digits,
// "." as decimal separator (45 gives "45", 2.5 gives "2.5", 1e15 gives "1E+15").
std::string text(double v);

// A whole text that must be a number (blanks around it allowed), like a conversion of a text
// to a number: throws RuntimeError 13 when it is not one.
double toDouble(std::string_view t);

// toDouble(t) through int16(): RuntimeError 13 for a text that is not a number, 6 on overflow.
std::int16_t toInt16(std::string_view t);

// "True" or "False" in any letter case, or a number (0 is false); else RuntimeError 13.
bool toBoolean(std::string_view t);

// Checked 16-bit arithmetic: RuntimeError 6 on overflow, 11 on division by zero.
std::int16_t add16(std::int16_t a, std::int16_t b);
std::int16_t sub16(std::int16_t a, std::int16_t b);
std::int16_t mul16(std::int16_t a, std::int16_t b);
// Integer division (truncating, like "\"): RuntimeError 11 when b is 0.
std::int16_t idiv16(std::int16_t a, std::int16_t b);
// Real division: RuntimeError 11 when b is 0.
double divide(double a, double b);

} // namespace torv
