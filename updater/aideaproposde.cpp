#include "aideaproposde.h"

#include "torv/license.h"
#include "torv/version.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace torv::updater {

namespace {
constexpr const char *kCopyright = "Copyright \u00a9 Pellam Ruredu. All rights reserved.";
// This text uses CR LF line ends; the constructor turns them into plain newlines before the label
// shows it.
constexpr const char *kThanks = "Thanks to all those who took part closely or by far in the development of "
                                "Pellam Ruredu Update.\r\n\r\nBeta Testers :\r\nAnselm Varga, Ilse Dormund, "
                                "Teodor Quill, Marit Sandvang";
} // namespace

QString Aideaproposde::productName()
{
#ifdef Q_OS_WIN
    return QString::fromUtf8("Pellam Ruredu Update for Microsoft\u00ae Windows\u00ae");
#else
    return QStringLiteral("Pellam Ruredu Update");
#endif
}

QString Aideaproposde::versionText()
{
    return QStringLiteral("Version : ") + QString::fromLatin1(torv::version::text);
}

Aideaproposde::Aideaproposde(const std::string &caption, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QString::fromStdString(caption));
    setModal(true);

    auto *image1 = new QLabel(this);
    image1->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(48, 48));
    auto *image2 = new QLabel(this);
    image2->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(24, 24));
    auto *image3 = new QLabel(this);
    image3->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));

    m_productName = new QLabel(productName(), this);
    QFont bold = m_productName->font();
    bold.setBold(true);
    // The product name is bold and 1.3 times the label's default size, e.g. 9 pt becomes 11.7 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    m_productName->setFont(bold);
    m_version = new QLabel(versionText(), this);
    auto *thanks =
        new QLabel(QString::fromUtf8(kThanks).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
    thanks->setWordWrap(true);
    auto *license = new QPlainTextEdit(QString::fromUtf8(torv::kLicenseText), this);
    license->setReadOnly(true);
    // The license box is capped at 110 pixels high and scrolls, so a long license text does not
    // grow the window.
    license->setMaximumHeight(110);
    auto *copyright = new QLabel(QString::fromUtf8(kCopyright), this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *head = new QGridLayout;
    head->addWidget(image1, 0, 0, 2, 1, Qt::AlignTop);
    head->addWidget(m_productName, 0, 1);
    head->addWidget(m_version, 1, 1);
    // Column 1 takes all the spare width, so the icon column stays as narrow as its 48-pixel
    // image.
    head->setColumnStretch(1, 1);
    auto *foot = new QHBoxLayout;
    foot->addWidget(image2);
    foot->addWidget(image3);
    foot->addWidget(copyright, 1);
    foot->addWidget(m_ok);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(thanks);
    layout->addWidget(license);
    layout->addLayout(foot);
    resize(460, 360);
}

} // namespace torv::updater
