/*
 * Builds a fixed-size tool dialog that lists the language files of the program's "Langues" folder;
 * picking one stores it in the settings, points LanguageFile() at its file, runs the owner's
 * callback and closes the dialog. The constructor lays out the label and list, fills them through
 * Form_Load, and only then watches the selection. Failures while loading or choosing go to trap
 * under their own ErrorId.
 */
#include "langueform.h"

#include "common/paths.h"
#include "common/runtime_error.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"
#include "detector/settings/settings.h"
#include "detector/update/report_error.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QModelIndex>
#include <QString>

namespace torv {

namespace {
// Sizes are given in twips, 15 to a pixel, truncated: 1620 gives 108 pixels, 2670 gives 178.
constexpr int twips(int t)
{
    return t / 15;
}
} // namespace

std::vector<std::string> listLanguages(const std::string &folder)
{
    const QDir dir(QString::fromStdString(folder));
    if (!dir.exists())
        throw RuntimeError(76, "Path not found: " + folder);
    std::vector<std::string> names;
    // Files only (no folders, no hidden files), sorted by name without regard to case.
    const auto files = dir.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        if (name.endsWith(QStringLiteral("lng"), Qt::CaseSensitive))
            names.push_back(name.left(name.size() - 4).toStdString());
    }
    return names;
}

Langueform::Langueform(DetectorSettings &settings, std::function<void()> onLanguageApplied, QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_settings(settings),
      m_onLanguageApplied(std::move(onLanguageApplied)), Label1(new QLabel(QStringLiteral("Label1"), this)),
      List1(new QListWidget(this))
{
    setObjectName(QStringLiteral("Langueform"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(twips(1620), twips(2670));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips(120), twips(120), twips(1335), twips(495));
    Label1->setWordWrap(true);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(twips(120), twips(720), twips(1335), twips(1815));
    List1->setSortingEnabled(false);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);

    Form_Load();
    // No entry is current until the user picks one: the first arrow key reaches the first entry.
    List1->setCurrentIndex(QModelIndex());
    // Connected after Form_Load, so clearing and filling the list never count as a choice.
    connect(List1, &QListWidget::itemSelectionChanged, this, &Langueform::List1_Click);
}

void Langueform::Form_Load()
{
    trap(ErrorId::Langueform_Load, [&] {
        setWindowTitle(QString::fromStdString(LanguageText(kLangueSection, "Langue")));
        Label1->setText(QString::fromStdString(LanguageText(kLangueSection, "SelLangue")));
        List1->clear();
        for (const auto &name : listLanguages(Paths::current().programFolder + "Langues/"))
            List1->addItem(QString::fromStdString(name));
    });
}

void Langueform::List1_Click()
{
    const auto selected = List1->selectedItems();
    // Clearing the selection also emits the signal; then there is nothing to apply.
    if (selected.isEmpty())
        return;
    const std::string langue = selected.first()->text().toStdString();
    trap(ErrorId::List1_Click, [&] {
        m_settings.Langue = langue;
        LanguageFile() = languageFileFor(langue);
        if (m_onLanguageApplied)
            m_onLanguageApplied();
        // Last step: a failure in any earlier step skips it, so the chooser stays open.
        close();
    });
}

} // namespace torv
