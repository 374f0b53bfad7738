/*
 * Checks the texts of the MQTT side. Every key of kMqttTextKeys must have a value in both the
 * French and the English language file, with the same %1 .. %9 markers. The news and watch lines
 * must come out as expected in English. A key missing from the chosen language comes from the
 * French file, and one missing everywhere shows its name. Device ids and topics are made fit for
 * topics. The language is chosen by assigning a file's path to LanguageFile(), which the English
 * fixture does for one test.
 */
#include "common/ini.h"
#include "common/paths.h"
#include "detector/events/mqtt_texts.h"
#include "detector/settings/language.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace torv;

namespace {

const std::string kLanguages = std::string(TORV_SOURCE_DIR) + "/assets/program/Langues/";

// The distinct markers %1 to %9 in text, so their order and repeats do not count: "%2 of %1 %1"
// gives {%1, %2}.
std::set<std::string> placeholders(const std::string &text)
{
    std::set<std::string> found;
    const std::regex marker("%[1-9]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// Makes English the language for the life of the object and clears the choice when it goes, so
// later tests do not inherit it.
struct English {
    English()
    {
        Paths::current().programFolder = std::string(TORV_SOURCE_DIR) + "/assets/program/";
        LanguageFile() = kLanguages + "Anglais.lng";
    }
    ~English() { LanguageFile().clear(); }
};

} // namespace

TEST(MqttTexts, EveryKeyIsInBothLanguagesWithTheSamePlaceholders)
{
    for (const char *key : kMqttTextKeys) {
        const std::string fr = ReadIniValue(kLanguages + "Francais.lng", kMqttSection, key);
        const std::string en = ReadIniValue(kLanguages + "Anglais.lng", kMqttSection, key);
        EXPECT_FALSE(fr.empty()) << key;
        EXPECT_FALSE(en.empty()) << key;
        EXPECT_EQ(placeholders(fr), placeholders(en)) << key;
    }
}

TEST(MqttTexts, NewsSayTheStateAndItsCauseInTheChosenLanguage)
{
    English english;
    MqttOptions o;
    o.host = "broker.lan";
    o.port = 1884;
    o.id = "porch";
    MqttNews failed{MqttNews::Kind::Failed, MqttCause::NoAnswer};
    failed.seconds = 7;
    EXPECT_EQ(mqttNewsText(failed, o),
              "MQTT: cannot connect to broker.lan:1884: no answer after 7 s; trying again in the background");
    MqttNews connected{MqttNews::Kind::Connected};
    // Each count of dropped messages adds its own clause to the connected line.
    connected.droppedNotConnected = 3;
    connected.droppedBusy = 2;
    EXPECT_EQ(mqttNewsText(connected, o),
              "MQTT: connected to broker.lan:1884, topics under torvdetect/porch/, read-only (no commands); "
              "3 messages dropped while the broker could not be reached; "
              "2 messages dropped while the broker did not acknowledge them");
    o.commands = MqttOptions::Commands::On;
    EXPECT_NE(
        mqttNewsText(MqttNews{MqttNews::Kind::Connected}, o).find("commands on torvdetect/porch/armed/set"),
        std::string::npos);

    // The watch's first line: commands on only with a password file, or when turned on.
    EXPECT_EQ(mqttWatchText(o), "MQTT to broker.lan:1884, commands from the broker on torvdetect/porch/armed/set");
    // With Auto, a user name and a CA file are not enough; commands wait for a password file.
    o.commands = MqttOptions::Commands::Auto;
    o.user = "cam";
    o.caFile = "/etc/ca.pem";
    EXPECT_EQ(mqttWatchText(o), "MQTT to broker.lan:1884, read-only: commands need a password file");
    o.passwordFile = "/etc/pw";
    EXPECT_EQ(mqttWatchText(o), "MQTT to broker.lan:1884, commands from the broker on torvdetect/porch/armed/set");
    o.commands = MqttOptions::Commands::Off;
    EXPECT_EQ(mqttWatchText(o), "MQTT to broker.lan:1884, read-only: commands turned off");

    // A key the current language lacks comes from the French file; one nobody has shows its name.
    LanguageFile() = kLanguages + "missing.lng";
    // With that language file set, this key's text comes from the French file.
    EXPECT_EQ(mqttText("MqttCauseNameNotFound"), "nom introuvable");
    EXPECT_EQ(mqttText("NoSuchKey"), "NoSuchKey");
}

TEST(MqttTexts, BaseTopicAndDeviceIdAreSafeInTopics)
{
    MqttOptions o;
    o.id = "porte d'entrée/1";
    // Every character not fit for a topic becomes an underscore; é gives two.
    EXPECT_EQ(mqttDeviceId(o.id), "porte_d_entr__e_1");
    EXPECT_EQ(mqttBaseTopic(o), "torvdetect/porte_d_entr__e_1");
    // A topic given replaces the default torvdetect/<id>, with its trailing slashes taken off.
    o.topic = "home/porch///";
    EXPECT_EQ(mqttBaseTopic(o), "home/porch");
}
