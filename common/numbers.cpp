#include "numbers.h"

#include "runtime_error.h"

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace torv {

namespace {

bool isSkipped(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads a radix number after &H or &O; values that fit in 16 or 32 bits are read as signed
// values of that width, as the classic rule does (&HFFFF is -1).
double readRadix(std::string_view t, std::size_t i, int radix)
{
    std::uint64_t v = 0;
    bool any = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        // Blanks between the digits are passed over, so "&H F F" reads as &HFF.
        if (isSkipped(c))
            continue;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (radix == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        else
            break;
        // An '8' or a '9' ends an octal number like any other non-digit, and the digits read so
        // far stand.
        if (d >= radix)
            break;
        // The check comes before the multiplication: v above 2^60-1 could overflow after a step of
        // 4 bits, the widest one radix 16 takes.
        if (v > (std::numeric_limits<std::uint64_t>::max() >> 4))
            throw RuntimeError(6);
        v = v * radix + d;
        any = true;
    }
    // &H or &O without any digit gives 0, not an error.
    if (!any)
        return 0;
    // &HFFFF gives v = 65535, which is read as int16 -1. &H10000 = 65536 does not fit 16 bits and
    // stays 65536 as an int32, and &HFFFFFFFF gives -1.
    if (v <= 0xFFFF)
        return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
    if (v <= 0xFFFFFFFFull)
        return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    throw RuntimeError(6);
}

} // namespace

double nearest(double v)
{
    // std::nearbyint rounds in the current mode; the default mode is to nearest, ties to even.
    const int mode = std::fegetround();
    // The caller's rounding mode is restored afterwards. nearest(2.5) is 2 and nearest(3.5) is 4.
    if (mode != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    if (mode != FE_TONEAREST)
        std::fesetround(mode);
    return r;
}

std::int16_t int16(double v)
{
    const double r = nearest(v);
    // The negated range test also throws for a NaN, which fails every comparison.
    if (!(r >= -32768.0 && r <= 32767.0))
        throw RuntimeError(6);
    return static_cast<std::int16_t>(r);
}

std::int32_t int32(double v)
{
    const double r = nearest(v);
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        throw RuntimeError(6);
    return static_cast<std::int32_t>(r);
}

double number(std::string_view t)
{
    std::size_t i = 0;
    auto skip = [&] {
        while (i < t.size() && isSkipped(t[i]))
            ++i;
    };
    skip();
    // A "&" followed by anything but H or O gives 0. A lone "&" at the end falls to the decimal
    // path, which also gives 0.
    if (i + 1 < t.size() && t[i] == '&') {
        const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i + 1])));
        if (k == 'H')
            return readRadix(t, i + 2, 16);
        if (k == 'O')
            return readRadix(t, i + 2, 8);
        return 0;
    }
    // Collect the characters of the number without the skipped ones, then convert them.
    std::string s;
    // Appends the digits from position j on, passing over skipped characters; false when none.
    auto digitsFrom = [&t](std::size_t &j, std::string &out) {
        bool any = false;
        for (; j < t.size(); ++j) {
            if (std::isdigit(static_cast<unsigned char>(t[j]))) {
                out += t[j];
                any = true;
            } else if (!isSkipped(t[j])) {
                break;
            }
        }
        return any;
    };
    // Blanks may follow the sign, and digitsFrom passes blanks between digits, so "- 12" reads as
    // -12 and "1 2" as 12.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        s += t[i++];
        skip();
    }
    bool digits = digitsFrom(i, s);
    if (i < t.size() && t[i] == '.') {
        s += '.';
        ++i;
        // A number may start or end at the point, so ".5" and "5." both count, while "." alone has
        // no digit and gives 0.
        digits = digitsFrom(i, s) || digits;
    }
    if (!digits)
        return 0;
    // D is taken as an exponent mark and rewritten as "e" for strtod. An exponent without digits
    // is left out, so "12E" reads as 12.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
        std::size_t j = i + 1;
        std::string e = "e";
        while (j < t.size() && isSkipped(t[j]))
            ++j;
        if (j < t.size() && (t[j] == '+' || t[j] == '-'))
            e += t[j++];
        if (digitsFrom(j, e))
            s += e;
    }
    // An exponent that pushes the value past the range of double makes strtod return infinity,
    // which throws here.
    const double v = std::strtod(s.c_str(), nullptr);
    if (!std::isfinite(v))
        throw RuntimeError(6);
    return v;
}

std::string text(double v)
{
    // Zero, -0 included, is written "0".
    if (v == 0)
        return "0";
    char buf[64];
    // %.15g keeps 15 significant digits: 0.1 prints as 0.1, and 1/3 as 0.333333333333333.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s = buf;
    // C writes "1e+15" and "1e-05"; the shortest form of the number rules is "1E+15", "1E-05".
    const auto e = s.find('e');
    if (e != std::string::npos)
        s[e] = 'E';
    return s;
}

double toDouble(std::string_view t)
{
    std::size_t b = 0, e = t.size();
    while (b < e && isSkipped(t[b]))
        ++b;
    while (e > b && isSkipped(t[e - 1]))
        --e;
    const std::string s(t.substr(b, e - b));
    if (s.empty())
        throw RuntimeError(13);
    // A radix form must be "&", then H or O, then only digits of that radix, so inner blanks throw
    // here even though number would pass over them. "&H" alone has size 2 and reaches the decimal
    // check, which throws.
    if (s.size() > 2 && s[0] == '&') {
        const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(s[1])));
        const int radix = k == 'H' ? 16 : k == 'O' ? 8 : 0;
        if (radix == 0)
            throw RuntimeError(13);
        for (std::size_t i = 2; i < s.size(); ++i) {
            const char c = s[i];
            const bool ok =
                radix == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '7');
            if (!ok)
                throw RuntimeError(13);
        }
        return number(s);
    }
    // A decimal number: sign, digits with an optional ".", an optional exponent, nothing else.
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-')
        ++i;
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        throw RuntimeError(13);
    // Unlike in number, an exponent mark here needs digits, so "12E" throws.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        bool expDigits = false;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            expDigits = true;
        }
        if (!expDigits)
            throw RuntimeError(13);
    }
    // Any text left after the number throws, as in "12abc".
    if (i != s.size())
        throw RuntimeError(13);
    return number(s);
}

std::int16_t toInt16(std::string_view t)
{
    return int16(toDouble(t));
}

bool toBoolean(std::string_view t)
{
    std::size_t b = 0, e = t.size();
    while (b < e && isSkipped(t[b]))
        ++b;
    while (e > b && isSkipped(t[e - 1]))
        --e;
    std::string s(t.substr(b, e - b));
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "true")
        return true;
    if (s == "false")
        return false;
    return toDouble(s) != 0;
}

std::int16_t add16(std::int16_t a, std::int16_t b)
{
    // The result is computed in int, which holds any sum, difference or product of two int16
    // values, and then range-checked.
    const int r = int(a) + int(b);
    if (r < -32768 || r > 32767)
        throw RuntimeError(6);
    return static_cast<std::int16_t>(r);
}

std::int16_t sub16(std::int16_t a, std::int16_t b)
{
    const int r = int(a) - int(b);
    if (r < -32768 || r > 32767)
        throw RuntimeError(6);
    return static_cast<std::int16_t>(r);
}

std::int16_t mul16(std::int16_t a, std::int16_t b)
{
    const int r = int(a) * int(b);
    if (r < -32768 || r > 32767)
        throw RuntimeError(6);
    return static_cast<std::int16_t>(r);
}

std::int16_t idiv16(std::int16_t a, std::int16_t b)
{
    if (b == 0)
        throw RuntimeError(11);
    // Division truncates toward zero, so 7 / -2 is -3. Only -32768 / -1 = 32768 leaves the range,
    // and the single upper check catches it.
    const int r = int(a) / int(b);
    if (r > 32767)
        throw RuntimeError(6);
    return static_cast<std::int16_t>(r);
}

double divide(double a, double b)
{
    // A zero divisor, -0 included, throws RuntimeError(11) instead of giving infinity or NaN.
    if (b == 0)
        throw RuntimeError(11);
    return a / b;
}

} // namespace torv
