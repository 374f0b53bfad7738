#include "updater/fenetre.h"

#include "common/dialogs.h"
#include "common/paths.h"
#include "common/runtime_error.h"
#include "common/widgets/qt_dialogs.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char *argv[])
{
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
    torv::Dialogs::setCurrent(nullptr);
    return rc;
}
