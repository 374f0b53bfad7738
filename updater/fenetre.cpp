/*
 * Builds the updater's main window and ties it to an Updater, which drives the window only through
 * the hooks set in the constructor: log text, button enabling, closing and progress. The
 * constructor lays out the controls, creates the Updater with those hooks, then calls Form_Load,
 * which fills the captions from the language texts and sets m_loaded only when the Updater's load
 * succeeds. Update starts a check. Close and the window's close box both go through closeEvent,
 * which cancels a running check instead of closing. The About entry is in both context menus and
 * on the help shortcut.
 */
#include "fenetre.h"

#include "updater/aideaproposde.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>

namespace torv::updater {

namespace {
// The progress bar's steps: a download's length may exceed the range of the bar's integers.
constexpr int kProgressSteps = 10000;

// The log uses CR LF; the edit control gets plain newlines so that no stray carriage returns show.
QString fromLog(const std::string &text)
{
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
} // namespace

Fenetre::Fenetre(const std::string &programFolder, const std::string &programName, QWidget *parent)
    : QWidget(parent)
{
    m_text2 = new QPlainTextEdit(this);
    m_text2->setReadOnly(true);
    m_text2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text2->setContextMenuPolicy(Qt::CustomContextMenu);
    m_progressBar1 = new QProgressBar(this);
    // The bar counts in shares of kProgressSteps rather than bytes; setProgressValue maps the
    // download onto 0..10000.
    m_progressBar1->setRange(0, kProgressSteps);
    m_progressBar1->setValue(0);
    m_progressBar1->setTextVisible(false);
    auto *image1 = new QFrame(this);
    image1->setFrameShape(QFrame::HLine);
    image1->setFrameShadow(QFrame::Sunken);
    m_command1 = new QPushButton(this);
    m_command2 = new QPushButton(this);
    m_command1->setMinimumWidth(100);
    m_command2->setMinimumWidth(100);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_command1);
    buttons->addWidget(m_command2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text2, 1);
    layout->addWidget(m_progressBar1);
    layout->addWidget(image1);
    layout->addLayout(buttons);
    resize(520, 380);

    connect(m_command1, &QPushButton::clicked, this, &Fenetre::Command1_Click);
    connect(m_command2, &QPushButton::clicked, this, &Fenetre::Command2_Click);
    connect(m_text2, &QPlainTextEdit::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The menu is owned here and deleted once exec returns.
        std::unique_ptr<QMenu> menu(m_text2->createStandardContextMenu(pos));
        addAboutEntry(menu.get());
        menu->exec(m_text2->mapToGlobal(pos));
    });
    auto *help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &Fenetre::showAbout);

    Updater::Hooks hooks;
    hooks.logChanged = [this](const std::string &log) { Text2_Change(log); };
    hooks.setButtonsEnabled = [this](bool enabled) {
        m_command1->setEnabled(enabled);
        m_command2->setEnabled(enabled);
    };
    hooks.closeWindow = [this] { close(); };
    hooks.progress.setMaximum = [this](double maximum) { setProgressMaximum(maximum); };
    hooks.progress.setValue = [this](double value) { setProgressValue(value); };
    // The hooks capture this, so the Updater must not outlive the window; as a member it is
    // destroyed with it.
    m_updater = std::make_unique<Updater>(programFolder, programName, std::move(hooks));
    Form_Load();
}

Fenetre::~Fenetre() = default;

void Fenetre::Form_Load()
{
    // On a failed load the captions stay empty and m_loaded stays false, so main exits without
    // showing the window.
    if (!m_updater->load())
        return;
    Updater &u = *m_updater;
    const std::string &title = u.state().UpdateTitle;
    setWindowTitle(QString::fromStdString(replaceAll(u.UpdaterText("WindowsCaption"), "%TITLE%", title)));
    u.setLog(replaceAll(replaceAll(u.UpdaterText("WelcomeMessage"), "%CRLF%", "\r\n"), "%TITLE%", title));
    m_command1->setText(QString::fromStdString(u.UpdaterText("ButtonUpdate")));
    m_command2->setText(QString::fromStdString(u.UpdaterText("ButtonClose")));
    m_progressBar1->setToolTip(QString::fromStdString(u.UpdaterText("ProgressionBar")));
    m_loaded = true;
}

void Fenetre::addAboutEntry(QMenu *menu)
{
    // A separator goes in only after standard entries, so the window's own menu holds the About
    // entry alone.
    if (!menu->isEmpty())
        menu->addSeparator();
    QAction *about = menu->addAction(QString::fromStdString(m_updater->UpdaterText("SystemMenu.HelpAbout")));
    connect(about, &QAction::triggered, this, &Fenetre::showAbout);
}

void Fenetre::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    addAboutEntry(&menu);
    menu.exec(event->globalPos());
}

void Fenetre::showAbout()
{
    Aideaproposde about(m_updater->UpdaterText("HelpAbout.Title"), this);
    // Queued so that aboutShown is emitted from the event loop that about.exec() runs, once the
    // modal dialog is open; a direct call would come before the dialog shows.
    QMetaObject::invokeMethod(this, &Fenetre::aboutShown, Qt::QueuedConnection);
    about.exec();
}

void Fenetre::Command1_Click()
{
    m_updater->updateCheck();
}

void Fenetre::Command2_Click()
{
    close();
}

void Fenetre::closeEvent(QCloseEvent *event)
{
    // Closing waits for the end of a check; while the update information is still being fetched
    // it cancels the check, which then closes the window.
    if (!m_updater->state().CloseAllowed) {
        m_updater->requestCancel();
        event->ignore();
        return;
    }
    event->accept();
}

void Fenetre::Text2_Change(const std::string &log)
{
    m_text2->setPlainText(fromLog(log));
    // The newest line stays in view.
    m_text2->moveCursor(QTextCursor::End);
    m_text2->ensureCursorVisible();
    m_text2->verticalScrollBar()->setValue(m_text2->verticalScrollBar()->maximum());
}

void Fenetre::setProgressMaximum(double maximum)
{
    m_progressMaximum = maximum;
}

void Fenetre::setProgressValue(double value)
{
    if (m_progressMaximum <= 0 || value <= 0) {
        m_progressBar1->setValue(0);
        return;
    }
    // Example: with a maximum of 2,000,000 and a value of 500,000 the share is 0.25 and the bar
    // shows 2500 of 10000; a value at or over the maximum fills the bar, and a zero maximum leaves
    // it empty.
    const double share = value >= m_progressMaximum ? 1.0 : value / m_progressMaximum;
    m_progressBar1->setValue(static_cast<int>(share * kProgressSteps));
}

} // namespace torv::updater
