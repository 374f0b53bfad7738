#pragma once

#include "updater/updater.h"

#include <QWidget>

#include <memory>
#include <string>

class QCloseEvent;
class QContextMenuEvent;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace torv::updater {

// The updater's main window: the log, the download progress bar, Update and Close, and the
// About entry (in the window's context menus and on F1).
class Fenetre : public QWidget {
    Q_OBJECT
  public:
    // Loads the language and configuration files of programName in programFolder. When one is
    // missing, its message has been shown and loaded() is false: the window must not be shown.
    Fenetre(const std::string &programFolder, const std::string &programName, QWidget *parent = nullptr);
    ~Fenetre() override;

    bool loaded() const { return m_loaded; }
    Updater &updater() { return *m_updater; }
    void InterpreteScript() { m_updater->InterpreteScript(); }

    // The controls, for tests.
    QPlainTextEdit *Text2() const { return m_text2; }
    QProgressBar *ProgressBar1() const { return m_progressBar1; }
    QPushButton *Command1() const { return m_command1; }
    QPushButton *Command2() const { return m_command2; }

    // Opens the About window (modal).
    void showAbout();

  signals:
    // The About window opened (for tests: it is modal).
    void aboutShown();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    void Form_Load();
    void Command1_Click();
    void Command2_Click();
    void Text2_Change(const std::string &log);
    void addAboutEntry(QMenu *menu);
    void setProgressMaximum(double maximum);
    void setProgressValue(double value);

    std::unique_ptr<Updater> m_updater;
    QPlainTextEdit *m_text2 = nullptr;
    QProgressBar *m_progressBar1 = nullptr;
    QPushButton *m_command1 = nullptr;
    QPushButton *m_command2 = nullptr;
    double m_progressMaximum = 0;
    bool m_loaded = false;
};

} // namespace torv::updater
