/*
 * Shows a message box of the Dialogs interface as a modal QMessageBox: the icon maps to a
 * QMessageBox icon, the buttons are either Yes and No or Ok alone, and the result of exec() maps
 * back to an Answer.
 */
#include "qt_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace torv {

Dialogs::Answer QtDialogs::messageBox(const std::string &text, const std::string &caption, Icon icon,
                                      Buttons buttons, Answer defaultAnswer)
{
    // With no active window the box has no parent and shows as a window of its own.
    QMessageBox box(QApplication::activeWindow());
    // Texts carry CR LF line breaks; a box shows plain line feeds.
    box.setText(QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    box.setWindowTitle(QString::fromStdString(caption));
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    }
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Yes is the default button unless No is asked for.
        box.setDefaultButton(defaultAnswer == Answer::No ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    // Kept on top, raised and activated so that the box is not hidden behind other windows.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.raise();
    box.activateWindow();
    const int r = box.exec();
    if (buttons == Buttons::YesNo)
        return r == QMessageBox::Yes ? Answer::Yes : Answer::No;
    return Answer::Ok;
}

} // namespace torv
