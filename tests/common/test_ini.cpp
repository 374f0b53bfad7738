#include "common/ini.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

using namespace torv;
using torv::test::TempDir;
using torv::test::writeFile;

TEST(ReadIniValue, PrivateProfileRules)
{
    TempDir dir;
    const std::string f = dir.file("a.ini");
    writeFile(f, "Orphan=before any section\r\n"
                 "[Torv - TorvDetect v2.0 - Config]\r\n"
                 "Seuil = 25 \r\n"
                 "Langue=Francais\r\n"
                 "langue=second\r\n"
                 "Quoted=\"  in quotes  \"\r\n"
                 "Single='x'\r\n"
                 "Mixed=\"x'\r\n"
                 "TwoPairs=\"\"a\"\"\r\n"
                 "Empty=\r\n"
                 "Eq=a=b\r\n"
                 "Tabbed\t=\tv\t\n"
                 "[Other]\r\n"
                 "Seuil=99\r\n"
                 "[torv - torvdetect V2.0 - config]\r\n"
                 "Late=in the second copy of the section\r\n");
    const struct {
        const char *section, *key, *want;
    } cases[] = {
        {"Torv - TorvDetect v2.0 - Config", "Seuil", "25"},             // blanks around "=" and the value
        {"TORV - TORVDETECT V2.0 - CONFIG", "SEUIL", "25"},             // names in any case
        {"Torv - TorvDetect v2.0 - Config", "Langue", "Francais"},      // first match wins
        {"Torv - TorvDetect v2.0 - Config", "Quoted", "  in quotes  "}, // one pair of quotes
        {"Torv - TorvDetect v2.0 - Config", "Single", "x"},
        {"Torv - TorvDetect v2.0 - Config", "Mixed", "\"x'"},
        {"Torv - TorvDetect v2.0 - Config", "TwoPairs", "\"a\""},
        {"Torv - TorvDetect v2.0 - Config", "Empty", ""},
        {"Torv - TorvDetect v2.0 - Config", "Eq", "a=b"},
        {"Torv - TorvDetect v2.0 - Config", "Tabbed", "v"},
        {"Torv - TorvDetect v2.0 - Config", "Missing", ""},
        {"Torv - TorvDetect v2.0 - Config", "Orphan", ""}, // lines before the first section belong to none
        {"Torv - TorvDetect v2.0 - Config", "Late", ""},   // only the first matching section counts
        {"Other", "Seuil", "99"},
        {"Nowhere", "Seuil", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadIniValue(f, c.section, c.key), c.want) << c.section << " / " << c.key;
}

TEST(ReadIniValue, SectionHeadersAndBlanksOfThePlatformReader)
{
    TempDir dir;
    const std::string f = dir.file("b.lng");
    writeFile(f, "[Main]\r\n"
                 "A=1\r\n"
                 "[unclosed line of the section\r\n"
                 "[odd=5\r\n"
                 "B=2\r\n"
                 "[a]b] comment\r\n"
                 "C=3\r\n"
                 "[ Spaced ]\r\n"
                 "\x0B D \x0C= \x1A v \t\r\n"
                 "E=\x1A\r\n"
                 "F=a\x0B b\r\n"
                 "\x1A[Last]\x1A\r\n"
                 "G=end\x1A");
    const struct {
        const char *section, *key, *want;
    } cases[] = {
        {"Main", "A", "1"},
        {"Main", "B", "2"},    // a "[" line without "]" does not end the section
        {"Main", "[odd", "5"}, // ... it is an ordinary line, here a key
        {"unclosed line of the section", "B", ""},
        {"a]b", "C", "3"}, // the name runs to the last "]" of its line
        {"a", "C", ""},
        {"Spaced", "D", "v"}, // vertical tab, form feed, 0x1A and tab are blanks
        {" Spaced\x0B", "D", "v"},
        {"Spaced", "E", ""},
        {"Spaced", "F", "a\x0B b"}, // inside a value they stay
        {"Last", "G", "end"},       // the end-of-file mark after the last value
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadIniValue(f, c.section, c.key), c.want) << c.section << " / " << c.key;
}

TEST(ReadIniValue, MissingFileFolderAndLongValues)
{
    TempDir dir;
    EXPECT_EQ(ReadIniValue(dir.file("none.ini"), "S", "K"), "");
    EXPECT_EQ(ReadIniValue(dir.path(), "S", "K"), "");
    const std::string f = dir.file("long.ini");
    writeFile(f, "[S]\nK=" + std::string(3000, 'v') + "\nU=\xE9t\xE9\n");
    EXPECT_EQ(ReadIniValue(f, "S", "K"), std::string(1023, 'v'));
    EXPECT_EQ(ReadIniValue(f, "s", "u"), "\xC3\xA9t\xC3\xA9"); // Windows-1252 file read as such
}
