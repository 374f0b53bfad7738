#include "detector/capture/qt_capture.h"
#include "detector/settings/language.h"
#include "tests/support/test_server.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    torv::useGStreamerMedia();
    QApplication app(argc, argv);
    // The sources' messages in English, from the shipped language file.
    torv::LanguageFile() = std::string(TORV_SOURCE_DIR) + "/assets/program/Langues/Anglais.lng";
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
