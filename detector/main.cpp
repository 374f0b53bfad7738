#include "common/widgets/qt_dialogs.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    torv::QtDialogs dialogs;
    torv::Dialogs::setCurrent(&dialogs);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Torv Detect"));
    window.show();
    return app.exec();
}
