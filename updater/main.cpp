/*
 * Answers --help or --version on standard output, and otherwise opens the updater window for the
 * configuration and language files named after the program file. The Qt dialog provider becomes
 * current before the window is built, because loading may show messages. A failed load exits with
 * 1; otherwise the exit code is the event loop's.
 */
#include "updater/fenetre.h"

#include "common/dialogs.h"
#include "common/paths.h"
#include "common/runtime_error.h"
#include "common/widgets/qt_dialogs.h"

#include "torv/version.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // --help and --version answer before any window exists, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: Update [--help | --version]\n\n"
                        "Without arguments, opens the updater's window. It reads Update.cfg and\n"
                        "Update.lng beside the program; its Update button looks for a new version\n"
                        "of Torv Detect and installs it when it carries the maker's signature.\n\n"
                        "  --help     shows this text\n"
                        "  --version  shows the version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Update %s\n", torv::version::text);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // The configuration and language files are named after the program file.
    const std::string programName =
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
    QApplication::setApplicationName(QString::fromStdString(programName));
    torv::setErrorSource(programName);
    torv::QtDialogs dialogs;
    torv::Dialogs::setCurrent(&dialogs);

    torv::updater::Fenetre window(torv::Paths::current().programFolder, programName);
    if (!window.loaded())
        return 1;
    window.show();
    const int rc = app.exec();
    // The current provider points to a local of main, so it is cleared before main returns.
    torv::Dialogs::setCurrent(nullptr);
    return rc;
}
