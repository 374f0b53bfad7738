// The shipped language files against the keys the detector reads, and the detector's sources
// against the list of those keys.
#include "common/ini.h"
#include "common/text_encoding.h"
#include "detector/settings/language_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace torv;

namespace {

// Root of the source tree, fixed at build time by the TORV_SOURCE_DIR macro. Every path in these
// tests is built from it, so they read the checked-in files and not installed copies.
const fs::path kSources = TORV_SOURCE_DIR;

// Collects the .lng files that sit directly in assets/program/Langues; subfolders are not
// searched. The directory iterator gives no fixed order, and callers only test each file on its
// own or build a set of names.
std::vector<fs::path> shippedLanguageFiles()
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(kSources / "assets/program/Langues"))
        if (entry.is_regular_file() && entry.path().extension() == ".lng")
            files.push_back(entry.path());
    return files;
}

// Tells whether a section/key pair is one the detector reads. Both parts are compared through
// lowerAscii, so a difference in ASCII case alone still matches. kMasksKeys entries carry no
// section of their own, so they match only when the section equals kMasksSection.
bool listed(const std::string &section, const std::string &key)
{
    for (const auto &k : kLanguageKeys)
        if (lowerAscii(k.section) == lowerAscii(section) && lowerAscii(k.key) == lowerAscii(key))
            return true;
    for (const char *k : kMasksKeys)
        if (lowerAscii(kMasksSection) == lowerAscii(section) && lowerAscii(k) == lowerAscii(key))
            return true;
    return false;
}

// Reads the whole file in binary mode, so isValidUtf8 and the regexes see the bytes without
// newline translation. A file that fails to open yields an empty string rather than an error.
std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

TEST(LanguageKeys, TheListHoldsTheKeysOfEverySection)
{
    // perSection counts entries by their exact section string. seen holds "section/key", so a key
    // repeated in one section fails, while the same key in two sections is allowed.
    std::map<std::string, int> perSection;
    std::set<std::string> seen;
    for (const auto &k : kLanguageKeys) {
        ++perSection[k.section];
        // insert(...).second is false when the pair was already present, which marks the
        // duplicate.
        EXPECT_TRUE(seen.insert(std::string(k.section) + "/" + k.key).second) << "listed twice: " << k.key;
    }
    // These counts pin the list's size per section, so adding or dropping a key in one of these
    // sections means updating the number here.
    EXPECT_EQ(perSection[kMainSection], 55);
    EXPECT_EQ(perSection[kAboutSection], 1);
    EXPECT_EQ(perSection[kLangueSection], 3); // with the toolkit's locale
    // Pins the first and last entries of kMainWindowTexts, so reordering that array fails here.
    EXPECT_EQ(std::string(kMainWindowTexts.front().key), "Fichier");
    EXPECT_EQ(std::string(kMainWindowTexts.back().key), "Sonnerie");
}

TEST(ShippedLanguageFiles, HoldEveryKeyWithAText)
{
    const auto files = shippedLanguageFiles();
    std::set<std::string> names;
    for (const auto &f : files)
        names.insert(f.filename().string());
    // Only these two files must exist. The loop below checks every .lng found, including any extra
    // ones.
    EXPECT_TRUE(names.count("Francais.lng"));
    EXPECT_TRUE(names.count("Anglais.lng"));
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_TRUE(isValidUtf8(readText(file)));
        // ReadIniValue's result is only tested for emptiness, so a key that is present with no
        // text fails just like an absent key.
        for (const auto &k : kLanguageKeys)
            EXPECT_FALSE(ReadIniValue(file.string(), k.section, k.key).empty())
                << k.section << " / " << k.key;
        for (const char *k : kMasksKeys)
            EXPECT_FALSE(ReadIniValue(file.string(), kMasksSection, k).empty())
                << kMasksSection << " / " << k;
        // The error report puts a value right after these texts: each carries its own separator.
        for (const char *key : {"Bug1", "Bug2", "Bug3"}) {
            const std::string text = ReadIniValue(file.string(), kMainSection, key);
            // The !text.empty() guard fails an empty text and also keeps text.back() from being
            // called on an empty string.
            EXPECT_TRUE(!text.empty() && (text.back() == ' ' || text.back() == ':')) << key << ": " << text;
        }
        // The main window's caption and the About caption are different texts.
        EXPECT_NE(ReadIniValue(file.string(), kMainSection, "Titre"),
                  ReadIniValue(file.string(), kAboutSection, "Titre"));
    }
}

TEST(ShippedLanguageFiles, TheFrenchFileSpeaksTheDesignCaptions)
{
    // Only the French file is compared with fixed captions, and the comparison is exact, including
    // every '&'.
    const std::string file = (kSources / "assets/program/Langues/Francais.lng").string();
    const std::pair<const char *, const char *> captions[] = {
        {"Fichier", "&Fichier"},
        {"Format", "&Réglages Vidéo"},
        {"UpdateAtStart", "Update au lancement"},
        {"Update", "&Mettre à jour"},
        {"About", "A &propos"},
        {"StartDetection", "&Démarrage détection"},
        {"ImPrecedente", "Image Précédente"},
        {"Zoom", "Zoom Détail"},
        {"Seuil", "Seuil déclenchement"},
        {"Titre", "Détection de mouvement"},
    };
    // On a mismatch the key is streamed, naming the caption that differed.
    for (const auto &[key, caption] : captions)
        EXPECT_EQ(ReadIniValue(file, kMainSection, key), caption) << key;
}

TEST(DetectorSources, ReadOnlyListedKeys)
{
    // MainText("Key"), MainTextOrFallback("Key"), LanguageText(<section>, "Key") and
    // LanguageTextOrFallback(<section>, "Key") with a literal key, and the shell's helpers of the
    // sections added to the window.
    const std::regex mainText(R"(\bMainText(?:OrFallback)?\s*\(\s*"([^"]*)\")");
    // Group 1 is the section argument, taken lazily up to the comma and free of parentheses and
    // commas. A call whose section is itself a call, such as LanguageText(f(x), "Key"), is not
    // matched.
    const std::regex languageText(R"(\bLanguageText(?:OrFallback)?\s*\(\s*([^,()]+?)\s*,\s*"([^"]*)\")");
    // Each helper takes the key as its first argument, and helperSections gives the section it
    // reads.
    const std::regex helperText(
        R"(\b(sourcesText|optionsText|messageText|cameraDialogText|headlessText)\s*\(\s*"([^"]*)\")");
    const std::map<std::string, std::string> helperSections = {{"sourcesText", kSourcesSection},
                                                               {"optionsText", kOptionsSection},
                                                               {"messageText", kMessagesSection},
                                                               {"cameraDialogText", kCameraDialogsSection},
                                                               {"headlessText", kHeadlessSection}};
    // Identifiers accepted as the section argument, some also with the torv:: prefix, mapped to
    // their values. Any other identifier is reported below.
    const std::map<std::string, std::string> sectionNames = {
        {"kMainSection", kMainSection},         {"torv::kMainSection", kMainSection},
        {"kAboutSection", kAboutSection},       {"torv::kAboutSection", kAboutSection},
        {"kLangueSection", kLangueSection},     {"torv::kLangueSection", kLangueSection},
        {"kSourcesSection", kSourcesSection},   {"kOptionsSection", kOptionsSection},
        {"kMessagesSection", kMessagesSection}, {"kAnalysisSection", kAnalysisSection},
        {"kMasksSection", kMasksSection},       {"torv::kMasksSection", kMasksSection},
    };
    // MaskText takes only a key; its pairs are recorded and checked under kMasksSection.
    const std::regex maskText(R"(\bMaskText\s*\(\s*"([^"]*)\")");
    std::set<std::string> found;
    // Walks every .cpp and .h under detector recursively. Each matched pair is checked and also
    // recorded in found for the final check of known keys.
    for (const auto &entry : fs::recursive_directory_iterator(kSources / "detector")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        const std::string text = readText(entry.path());
        // A path relative to the source root, used only in failure messages.
        const std::string where = fs::relative(entry.path(), kSources).string();
        for (std::sregex_iterator m(text.begin(), text.end(), mainText), end; m != end; ++m) {
            found.insert(std::string(kMainSection) + "/" + std::string((*m)[1]));
            EXPECT_TRUE(listed(kMainSection, (*m)[1])) << where << ": MainText(\"" << (*m)[1] << "\")";
        }
        for (std::sregex_iterator m(text.begin(), text.end(), maskText), end; m != end; ++m) {
            found.insert(std::string(kMasksSection) + "/" + std::string((*m)[1]));
            EXPECT_TRUE(listed(kMasksSection, (*m)[1])) << where << ": MaskText(\"" << (*m)[1] << "\")";
        }
        for (std::sregex_iterator m(text.begin(), text.end(), languageText), end; m != end; ++m) {
            // A quoted literal loses its quotes and a known name becomes its value. An unknown
            // name is reported but still recorded and checked under its raw text.
            std::string section = (*m)[1];
            if (section.size() >= 2 && section.front() == '"' && section.back() == '"')
                section = section.substr(1, section.size() - 2);
            else if (auto s = sectionNames.find(section); s != sectionNames.end())
                section = s->second;
            else
                ADD_FAILURE() << where << ": section " << section << " is neither a literal nor a known name";
            found.insert(section + "/" + std::string((*m)[2]));
            EXPECT_TRUE(listed(section, (*m)[2]))
                << where << ": LanguageText(" << section << ", \"" << (*m)[2] << "\")";
        }
        for (std::sregex_iterator m(text.begin(), text.end(), helperText), end; m != end; ++m) {
            // at() finds every name, because the regex alternation only captures names that
            // helperSections holds.
            const std::string section = helperSections.at((*m)[1]);
            found.insert(section + "/" + std::string((*m)[2]));
            EXPECT_TRUE(listed(section, (*m)[2])) << where << ": " << (*m)[1] << "(\"" << (*m)[2] << "\")";
        }
    }
    // The scan sees the literal keys of the About window, the chooser and the update offer.
    for (const char *known : {"Torv - TorvDetect - About/Titre", "Torv - TorvDetect - Langue/SelLangue",
                              "Torv - TorvDetect - Main/UpdateMess1", "Torv - TorvDetect - Masks/MaskHint",
                              "Torv - TorvDetect - Camera dialogs/DemoObject"})
        EXPECT_TRUE(found.count(known)) << known;
}

TEST(ShippedHelpPages, LinkEachOtherAndFindEveryLocalFile)
{
    const fs::path help = kSources / "assets/program/Aide";
    // Captures relative targets only. A value holding ':' (a scheme) or starting with '#' never
    // matches, since the class excludes both and needs at least one character. A trailing fragment
    // goes to group 2 and is ignored, so href="a.html#top" checks a.html.
    const std::regex reference(R"re(\b(?:href|src)="([^"#:]+)(#[^"]*)?")re");
    const std::regex anchor(R"re(\bid="([^"]+)")re");
    const std::regex inPageLink(R"re(\bhref="#([^"]+)")re");
    for (const auto &[page, other] :
         {std::pair{"index.html", "index-en.html"}, {"index-en.html", "index.html"}}) {
        SCOPED_TRACE(page);
        const std::string text = readText(help / page);
        EXPECT_TRUE(isValidUtf8(text));
        EXPECT_NE(text.find(std::string("href=\"") + other + "\""), std::string::npos);
        std::set<std::string> ids;
        for (std::sregex_iterator m(text.begin(), text.end(), anchor), end; m != end; ++m)
            ids.insert((*m)[1]);
        // Every in-page link "#x" must name an id defined on the same page; ids on the other page
        // don't count.
        for (std::sregex_iterator m(text.begin(), text.end(), inPageLink), end; m != end; ++m)
            EXPECT_TRUE(ids.count((*m)[1])) << "#" << (*m)[1];
        // Targets are resolved against the help folder and must be regular files; a directory
        // fails.
        for (std::sregex_iterator m(text.begin(), text.end(), reference), end; m != end; ++m)
            EXPECT_TRUE(fs::is_regular_file(help / std::string((*m)[1]))) << (*m)[1];
    }
}
