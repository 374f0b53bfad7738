#include "detector/shell/sources_dialog.h"

#include "common/dialogs.h"
#include "detector/settings/language.h"
#include "detector/shell/analysis_box.h"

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

namespace torv {

SourcesDialog::SourcesDialog(std::vector<SourceEntry> sources, QWidget *parent)
    : QDialog(parent), m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("SourcesDialog"));
    setWindowTitle(QStringLiteral("Sources réseau et fichiers"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Caméras réseau (rtsp://, http://, https://) et fichiers vidéo, "
                                  "listés dans le menu Fonctions après les caméras :"),
                   this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sourceList"));
    layout->addWidget(m_list);

    auto *form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("sourceName"));
    form->addRow(QStringLiteral("Nom"), m_name);
    auto *addressRow = new QHBoxLayout;
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("sourceAddress"));
    m_address->setPlaceholderText(QStringLiteral("rtsp://utilisateur@192.168.1.20:554/stream1"));
    auto *browse = new QPushButton(QStringLiteral("Fichier..."), this);
    browse->setObjectName(QStringLiteral("sourceBrowse"));
    addressRow->addWidget(m_address);
    addressRow->addWidget(browse);
    form->addRow(QStringLiteral("Adresse ou fichier"), addressRow);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("sourcePassword"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Mot de passe"), m_password);
    m_analysis = makeAnalysisBox(this, AnalysisMode::Robust);
    m_analysis->setObjectName(QStringLiteral("sourceAnalysis"));
    form->addRow(QString::fromStdString(LanguageTextOrFrench(kAnalysisSection, "SourceAnalysis")), m_analysis);
    layout->addLayout(form);

    auto *row = new QHBoxLayout;
    m_add = new QPushButton(QStringLiteral("&Ajouter"), this);
    m_add->setObjectName(QStringLiteral("sourceAdd"));
    m_replace = new QPushButton(QStringLiteral("&Modifier"), this);
    m_replace->setObjectName(QStringLiteral("sourceReplace"));
    m_remove = new QPushButton(QStringLiteral("&Supprimer"), this);
    m_remove->setObjectName(QStringLiteral("sourceRemove"));
    for (QPushButton *b : {m_add, m_replace, m_remove}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &SourcesDialog::chooseFile);
    connect(m_list, &QListWidget::currentRowChanged, this, &SourcesDialog::showSelected);
    connect(m_add, &QPushButton::clicked, this, [this] {
        SourceEntry entry;
        if (!entryFromBoxes(entry))
            return;
        m_sources.push_back(entry);
        fillList();
        m_list->setCurrentRow(m_list->count() - 1);
    });
    connect(m_replace, &QPushButton::clicked, this, [this] {
        const int row = m_list->currentRow();
        SourceEntry entry;
        if (row < 0 || !entryFromBoxes(entry))
            return;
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
        m_list->setCurrentRow(std::min(row, m_list->count() - 1));
    });
    fillList();
    resize(520, 360);
}

QString SourcesDialog::joinPassword(const QString &address, const QString &password)
{
    const QString a = address.trimmed();
    if (password.isEmpty() || isFileSource(a))
        return a;
    QUrl url(a);
    if (!url.isValid() || url.host().isEmpty())
        return a;
    url.setPassword(password, QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

void SourcesDialog::splitPassword(const QString &url, QString &address, QString &password)
{
    address = url;
    password.clear();
    if (isFileSource(url))
        return;
    QUrl u(url);
    if (!u.isValid() || u.password().isEmpty())
        return;
    password = u.password(QUrl::FullyDecoded);
    u.setPassword(QString());
    address = u.toString(QUrl::FullyEncoded);
}

void SourcesDialog::fillList()
{
    m_list->clear();
    for (const SourceEntry &s : m_sources)
        m_list->addItem(sourceLabel(s));
    m_replace->setEnabled(!m_sources.empty());
    m_remove->setEnabled(!m_sources.empty());
}

void SourcesDialog::showSelected()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= static_cast<int>(m_sources.size()))
        return;
    const SourceEntry &s = m_sources[static_cast<size_t>(row)];
    QString address, password;
    splitPassword(s.url, address, password);
    m_name->setText(s.name);
    m_address->setText(address);
    m_password->setText(password);
    m_analysis->setCurrentIndex(m_analysis->findData(static_cast<int>(s.analysis)));
}

bool SourcesDialog::entryFromBoxes(SourceEntry &entry)
{
    entry.name = m_name->text().trimmed();
    entry.url = joinPassword(m_address->text(), m_password->text());
    entry.analysis = static_cast<AnalysisMode>(m_analysis->currentData().toInt());
    const QString problem = sourceProblem(entry.url);
    if (problem.isEmpty())
        return true;
    Dialogs::current().messageBox((hidePassword(entry.url) + QStringLiteral(" : ") + problem).toStdString(),
                                  windowTitle().toStdString(), Dialogs::Icon::Warning, Dialogs::Buttons::Ok,
                                  Dialogs::Answer::Ok);
    return false;
}

void SourcesDialog::chooseFile()
{
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Fichier vidéo"), QString(),
        QStringLiteral(
            "Vidéos (*.mp4 *.mkv *.avi *.mov *.webm *.ogv *.mjpg *.mjpeg);;Tous les fichiers (*)"));
    if (file.isEmpty())
        return;
    m_address->setText(file);
    m_password->clear();
    if (m_name->text().trimmed().isEmpty())
        m_name->setText(QFileInfo(file).completeBaseName());
}

} // namespace torv
