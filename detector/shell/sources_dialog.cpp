/*
 * Edits a working copy of the source entries, keeping the list rows and the boxes below in step.
 * Selecting a row fills the boxes through showSelected(), and New, Add, Modify and Remove change
 * m_sources and then rebuild the list through fillList(). The password stays out of the address
 * box: splitPassword() takes it out when a row is shown, joinPassword() puts it back when the
 * boxes become an entry, and m_passwordOwner ties a shown password to its scheme, user, host and
 * port so it is dropped if the address moves elsewhere. Each source's mask is stored as a line in
 * its entry, changed only by the mask row and summed up by showMask().
 */
#include "detector/shell/sources_dialog.h"

#include "common/dialogs.h"
#include "detector/settings/language.h"
#include "detector/shell/analysis_box.h"
#include "detector/shell/texts.h"
#include "detector/sources/source_wording.h"
#include "detector/analysis/zone_mask.h"
#include "detector/events/option_problems.h"
#include "detector/settings/language_keys.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>
#include <string>

namespace torv {

SourcesDialog::SourcesDialog(std::vector<SourceEntry> sources, QWidget *parent)
    : QDialog(parent), m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("SourcesDialog"));
    setWindowTitle(sourcesText("Titre"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(sourcesText("Intro"), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sourceList"));
    layout->addWidget(m_list);

    auto *form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("sourceName"));
    form->addRow(sourcesText("Nom"), m_name);
    auto *addressRow = new QHBoxLayout;
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("sourceAddress"));
    m_address->setPlaceholderText(sourcesText("Exemple"));
    auto *browse = new QPushButton(sourcesText("Fichier"), this);
    browse->setObjectName(QStringLiteral("sourceBrowse"));
    addressRow->addWidget(m_address);
    addressRow->addWidget(browse);
    form->addRow(sourcesText("Adresse"), addressRow);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("sourcePassword"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(sourcesText("MotDePasse"), m_password);
    m_caFile = new QLineEdit(this);
    m_caFile->setObjectName(QStringLiteral("sourceCaFile"));
    m_caFile->setPlaceholderText(sourceText("SrcCaFileHint"));
    form->addRow(sourceText("SrcCaFile"), m_caFile);
    // Robust is also what New puts back for a fresh entry.
    m_analysis = makeAnalysisBox(this, AnalysisMode::Robust);
    m_analysis->setObjectName(QStringLiteral("sourceAnalysis"));
    form->addRow(QString::fromStdString(LanguageTextOrFallback(kAnalysisSection, "SourceAnalysis")), m_analysis);
    layout->addLayout(form);
    addMaskRow(layout);

    auto *row = new QHBoxLayout;
    m_new = new QPushButton(sourcesText("Nouveau"), this);
    m_new->setObjectName(QStringLiteral("sourceNew"));
    m_add = new QPushButton(sourcesText("Ajouter"), this);
    m_add->setObjectName(QStringLiteral("sourceAdd"));
    m_replace = new QPushButton(sourcesText("Modifier"), this);
    m_replace->setObjectName(QStringLiteral("sourceReplace"));
    m_remove = new QPushButton(sourcesText("Supprimer"), this);
    m_remove->setObjectName(QStringLiteral("sourceRemove"));
    for (QPushButton *b : {m_new, m_add, m_replace, m_remove}) {
        // With autoDefault off these buttons never become the dialog's default, so Enter in a box
        // goes to OK instead.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(sourcesText("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(sourcesText("Annuler"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &SourcesDialog::chooseFile);
    // The signal also fires with -1 when the list is cleared or deselected, and showSelected()
    // ignores that.
    connect(m_list, &QListWidget::currentRowChanged, this, &SourcesDialog::showSelected);
    // A password shown for a row belongs to that row's user and host: an address typed for
    // another one empties the box once typed (not at every key, while it is being typed), and
    // typing a password makes it the user's own.
    connect(m_address, &QLineEdit::editingFinished, this, [this] {
        if (!m_passwordOwner.isEmpty() && credentialOwner(m_address->text()) != m_passwordOwner)
            clearPassword();
    });
    // textEdited fires only for user typing, not for setText(), so filling the boxes from a row
    // keeps the owner.
    connect(m_password, &QLineEdit::textEdited, this, [this] { m_passwordOwner.clear(); });
    connect(m_new, &QPushButton::clicked, this, [this] {
        // Deselecting does not clear the boxes, because showSelected() returns on -1, so they are
        // cleared here.
        m_list->setCurrentRow(-1);
        m_name->clear();
        m_address->clear();
        clearPassword();
        m_caFile->clear();
        m_analysis->setCurrentIndex(m_analysis->findData(static_cast<int>(AnalysisMode::Robust)));
        m_name->setFocus();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        SourceEntry entry;
        // entryFromBoxes() has already shown its own warning when it returns false.
        if (!entryFromBoxes(entry))
            return;
        m_sources.push_back(entry);
        fillList();
        // Selecting the new last row reloads the boxes from the stored entry, splitting the
        // password off again.
        m_list->setCurrentRow(m_list->count() - 1);
    });
    connect(m_replace, &QPushButton::clicked, this, [this] {
        const int row = m_list->currentRow();
        SourceEntry entry;
        if (row < 0 || !entryFromBoxes(entry))
            return;
        entry.mask = m_sources[static_cast<size_t>(row)].mask; // the mask stays with the source
        m_sources[static_cast<size_t>(row)] = entry;
        fillList();
        m_list->setCurrentRow(row);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        const int row = m_list->currentRow();
        if (row < 0)
            return;
        m_sources.erase(m_sources.begin() + row);
        fillList();
        // Selects the entry that took the removed one's place, or the new last one. For example,
        // removing row 2 of 3 leaves 2 rows, and min(2, 1) selects row 1.
        m_list->setCurrentRow(std::min(row, m_list->count() - 1));
        // An empty list leaves no row selected, and New then clears the boxes.
        if (m_list->currentRow() < 0)
            m_new->click();
    });
    fillList();
    resize(520, 360);
}

QString SourcesDialog::credentialOwner(const QString &address)
{
    const QString a = address.trimmed();
    // A file source or an empty address has no owner, so a password shown with it is never cleared
    // by address edits.
    if (a.isEmpty() || isFileSource(a))
        return {};
    const QUrl url(a);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    // Scheme, user, host and port: the one place a saved password may go.
    return url.scheme().toLower() + QStringLiteral("://") + url.userName(QUrl::FullyEncoded) +
           QLatin1Char('@') + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':') +
           QString::number(url.port(-1));
}

void SourcesDialog::clearPassword()
{
    m_password->clear();
    m_passwordOwner.clear();
}

QString SourcesDialog::joinPassword(const QString &address, const QString &password)
{
    const QString a = address.trimmed();
    // An empty password, a file or an address without a host gives back the trimmed address
    // unchanged.
    if (password.isEmpty() || isFileSource(a))
        return a;
    QUrl url(a);
    if (!url.isValid() || url.host().isEmpty())
        return a;
    // DecodedMode takes the password's characters literally, and FullyEncoded output
    // percent-encodes them where needed, for example '@' as %40.
    url.setPassword(password, QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

void SourcesDialog::splitPassword(const QString &url, QString &address, QString &password)
{
    address = url;
    password.clear();
    if (isFileSource(url))
        return;
    // Split where the driver splits it: the password may hold any character.
    const std::string text = url.toStdString();
    const std::optional<UrlCredentials> c = findUrlCredentials(text);
    // With no credentials, no password or an empty one (':' directly before '@', so at == userEnd
    // + 1), the whole URL stays the address.
    if (!c || !c->hasPassword || c->at == c->userEnd + 1)
        return;
    password = QString::fromStdString(splitCredentials(text).password);
    address = QString::fromStdString(text.substr(0, c->userEnd) + text.substr(c->at));
}

void SourcesDialog::fillList()
{
    // Clearing drops the selection, and showSelected() ignores the resulting -1.
    m_list->clear();
    for (const SourceEntry &s : m_sources)
        m_list->addItem(sourceLabel(s));
    // Enabled whenever any source exists; their handlers still return when no row is selected.
    m_replace->setEnabled(!m_sources.empty());
    m_remove->setEnabled(!m_sources.empty());
    // The selection is gone after clear(), so the mask row is shown for no source.
    showMask();
}

void SourcesDialog::showSelected()
{
    const int row = m_list->currentRow();
    // Guards against -1 during list rebuilds and deselection.
    if (row < 0 || row >= static_cast<int>(m_sources.size()))
        return;
    const SourceEntry &s = m_sources[static_cast<size_t>(row)];
    QString address, password;
    splitPassword(s.url, address, password);
    m_name->setText(s.name);
    m_address->setText(address);
    m_password->setText(password);
    m_caFile->setText(s.caFile);
    m_analysis->setCurrentIndex(m_analysis->findData(static_cast<int>(s.analysis)));
    // An owner is recorded only when the row had a password, so with none, address edits clear
    // nothing.
    m_passwordOwner = password.isEmpty() ? QString() : credentialOwner(address);
    showMask();
}

bool SourcesDialog::entryFromBoxes(SourceEntry &entry)
{
    // The rule above, for an address still being typed or set without typing.
    if (!m_passwordOwner.isEmpty() && credentialOwner(m_address->text()) != m_passwordOwner)
        clearPassword();
    entry.name = m_name->text().trimmed();
    // The password box goes into the stored URL; a file, or an address without a host, keeps no
    // password.
    entry.url = joinPassword(m_address->text(), m_password->text());
    entry.analysis = static_cast<AnalysisMode>(m_analysis->currentData().toInt());
    entry.caFile = m_caFile->text().trimmed();
    // The whole URL is judged; an empty sentence means it fits.
    const QString problem = sourceProblem(entry.url);
    if (problem.isEmpty())
        return true;
    // The warning shows the URL through hidePassword(). The entry is still filled, but callers
    // discard it on false.
    Dialogs::current().messageBox(sourceFailureText(hidePassword(entry.url), problem).toStdString(),
                                  windowTitle().toStdString(), Dialogs::Icon::Warning, Dialogs::Buttons::Ok,
                                  Dialogs::Answer::Ok);
    return false;
}

void SourcesDialog::chooseFile()
{
    const QString file = QFileDialog::getOpenFileName(this, sourcesText("ChoixFichier"), QString(),
                                                      sourcesText("FiltreFichier"));
    if (file.isEmpty())
        return;
    m_address->setText(file);
    // A file address carries no credentials, so any shown password is dropped with its owner.
    clearPassword();
    if (m_name->text().trimmed().isEmpty())
        m_name->setText(QFileInfo(file).completeBaseName());
}

} // namespace torv

namespace torv {

// The mask of the selected source.

void SourcesDialog::addMaskRow(QVBoxLayout *layout)
{
    auto text = [](const char *key) { return QString::fromStdString(MaskText(key)); };
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(text("MaskOfSource"), this));
    m_maskLabel = new QLabel(this);
    m_maskLabel->setObjectName(QStringLiteral("sourceMask"));
    m_maskLabel->setToolTip(text("MaskHint"));
    row->addWidget(m_maskLabel, 1);
    m_maskClear = new QPushButton(text("MaskClear"), this);
    m_maskClear->setObjectName(QStringLiteral("sourceMaskClear"));
    m_maskLoad = new QPushButton(text("MaskLoad"), this);
    m_maskLoad->setObjectName(QStringLiteral("sourceMaskLoad"));
    for (QPushButton *b : {m_maskClear, m_maskLoad}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    layout->addLayout(row);
    // Acts on the selected entry only; with no selection it does nothing.
    connect(m_maskClear, &QPushButton::clicked, this, [this] {
        const int selected = m_list->currentRow();
        if (selected < 0 || selected >= static_cast<int>(m_sources.size()))
            return;
        m_sources[static_cast<size_t>(selected)].mask.clear();
        showMask();
    });
    connect(m_maskLoad, &QPushButton::clicked, this, [this, text] {
        // The filter offers text and picture masks first, then any file.
        const QString file = QFileDialog::getOpenFileName(this, text("MaskLoadTitle"), QString(),
                                                          QStringLiteral("*.txt *.png;;* (*)"));
        if (!file.isEmpty())
            loadMask(file);
    });
}

bool SourcesDialog::loadMask(const QString &file)
{
    const int selected = m_list->currentRow();
    if (selected < 0 || selected >= static_cast<int>(m_sources.size()))
        return false;
    ZoneMask mask;
    MaskReadError error;
    // On a failed read the entry's mask stays as it was and a warning names the file and the
    // error.
    if (!mask.fromFile(file.toStdString(), error)) {
        Dialogs::current().messageBox(MaskText("MaskLoadFailed") + " " + maskReadErrorText(file.toStdString(), error),
                                      windowTitle().toStdString(),
                                      Dialogs::Icon::Warning, Dialogs::Buttons::Ok, Dialogs::Answer::Ok);
        return false;
    }
    // Stored in its line form, which showMask() reads back with fromLine().
    m_sources[static_cast<size_t>(selected)].mask = mask.toLine();
    showMask();
    return true;
}

void SourcesDialog::showMask()
{
    // Returns until addMaskRow() has built the row.
    if (!m_maskLabel)
        return;
    const int selected = m_list->currentRow();
    const bool any = selected >= 0 && selected < static_cast<int>(m_sources.size());
    ZoneMask mask;
    // With no selection the mask stays empty, which reads as "none".
    if (any)
        mask.fromLine(m_sources[static_cast<size_t>(selected)].mask);
    // Rounded to the nearest percent by adding half the cell count before dividing. For a grid of
    // 1000 cells, 15 masked gives (1500 + 500) / 1000 = 2; 4 masked gives 0, which max() then
    // shows as 1, so a non-empty mask never reads as 0%.
    const int percent = (mask.maskedPixels() * 100 + ZoneMask::Width * ZoneMask::Height / 2) /
                        (ZoneMask::Width * ZoneMask::Height);
    m_maskLabel->setText(mask.isEmpty()
                             ? QString::fromStdString(MaskText("MaskNone"))
                             : QString::fromStdString(MaskText("MaskShare")).arg(std::max(percent, 1)));
    // Clear is offered only for a selected source whose mask is not empty; Load only needs a
    // selection.
    m_maskClear->setEnabled(any && !mask.isEmpty());
    m_maskLoad->setEnabled(any);
}

} // namespace torv
