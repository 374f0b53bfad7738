/*
 * Tests the text helpers. decodeText keeps valid UTF-8, otherwise reads the bytes as Windows-1252
 * and returns UTF-8, and drops a leading byte-order mark. The other tests cover splitting on CR,
 * LF or CRLF, expanding the capital %CRLF% marker and counting UTF-8 characters rather than bytes.
 */
#include "common/text_encoding.h"

#include <gtest/gtest.h>

using namespace torv;

TEST(Text, DecodesUtf8AndWindows1252)
{
    EXPECT_EQ(decodeText("R\xC3\xA9solution"), "R\xC3\xA9solution"); // valid UTF-8 stays
    EXPECT_EQ(decodeText("R\xE9solution"), "R\xC3\xA9solution");     // Windows-1252 é
    EXPECT_EQ(decodeText("\x80 5"), "\xE2\x82\xAC 5");               // Windows-1252 euro sign
    EXPECT_EQ(decodeText("\xEF\xBB\xBFplain"), "plain");             // byte-order mark dropped
    EXPECT_EQ(decodeText("n\xB0 3"), "n\xC2\xB0 3");                 // degree sign
    EXPECT_FALSE(isValidUtf8("\xC3"));                               // cut sequence
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));                           // overlong
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80"));
}

TEST(Text, SplitsLinesOnEveryLineEnd)
{
    const std::vector<std::string> want = {"a", "b", "c", "", "d"};
    // A lone CR ends a line, so "\r\r" leaves an empty line between c and d.
    EXPECT_EQ(splitLines("a\r\nb\nc\r\rd"), want);
    // A final line end adds no empty line; a second one adds exactly one.
    EXPECT_EQ(splitLines("a\r\n"), std::vector<std::string>{"a"});
    EXPECT_EQ(splitLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_TRUE(splitLines("").empty());
}

TEST(Text, CrlfRuleIsForCapitalsOnly)
{
    EXPECT_EQ(expandCrlf("a%CRLF%b"), "a\r\nb");
    EXPECT_EQ(expandCrlf("%CRLF%%CRLF%"), "\r\n\r\n");
    EXPECT_EQ(expandCrlf("a%crlf%b"), "a%crlf%b");
    EXPECT_EQ(expandCrlf("Francais%CRLF%"), "Francais\r\n");
    // An unclosed marker is left as it stands.
    EXPECT_EQ(expandCrlf("%CRLF"), "%CRLF");
}

TEST(Text, LeftCharsCountsCharactersNotBytes)
{
    // The two-byte é counts as one character, so two characters take three bytes.
    EXPECT_EQ(leftChars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
    EXPECT_EQ(leftChars("abc", 10), "abc");
}
