/*
 * Builds the About dialog by hand as a fixed-size tool window: a picture, three text labels and
 * three clickable LinkLabels placed from a table of design coordinates. Form_Load then fills the
 * texts from the shared ProgramRecord and the language file and widens the links to fit them. A
 * click on a link reaches its handler through LinkLabel::clicked, and the handler opens the
 * record's address with the desktop's handler inside trap.
 */
#include "frm_about.h"

#include "common/runtime_error.h"
#include "detector/settings/icons.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"
#include "detector/update/report_error.h"
#include "torv/version.h"

#include <QDesktopServices>
#include <QFont>
#include <QMouseEvent>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QUrl>

#include <initializer_list>

namespace torv {

namespace {
// Integer division by 15, truncating: a 5325 × 2625 design gives a 355 × 175 pixel window.
constexpr int twips(int t)
{
    return t / 15;
}

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// Widens a label that its text does not fit, around its centre when it is centred, so that the
// design's narrow link labels show their whole text in any font.
void fitWidth(QLabel *label)
{
    // Example: Label14 is 375/15 = 25 pixels wide; with a size hint of 41 it grows to 41 and,
    // being centred, moves left by (41 − 25)/2 = 8.
    const int need = label->sizeHint().width();
    if (need <= label->width())
        return;
    QRect r = label->geometry();
    if (label->alignment() & Qt::AlignHCenter)
        r.moveLeft(r.left() - (need - r.width()) / 2);
    r.setWidth(need);
    label->setGeometry(r);
}

// Opens an address with the desktop's handler (web browser, e-mail program).
void openAddress(const std::string &address)
{
    if (!QDesktopServices::openUrl(QUrl(qs(address))))
        throw RuntimeError(75, "Cannot open " + address);
}
} // namespace

const ProgramRecord &ProgramRecord::detector()
{
    // Built on the first call and shared afterwards; the values follow ProgramRecord's member
    // order, so reordering its fields reorders these.
    static const ProgramRecord record{
        "Torv Detect",
        "Détecter les intrus grâce à une webcam ou une carte d'acquisition vidéo!!!",
        "Velmora",
        "Copyright © Velmora. Tous droits réservés.",
        "velmora.example",
        "https://velmora.example/",
        "velmora.example/torv",
        "https://velmora.example/torv/",
        "mailto:contact@velmora.example",
    };
    return record;
}

std::string aboutVersionText()
{
    return std::string("Version ") + version::text;
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // Emits only for a left-button release inside the label, so a press dragged off the label
    // before release does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// Each child takes this as its parent, so Qt deletes them with the dialog; Label14 keeps its
// "Email" text, since Form_Load sets none on it.
frmAbout::frmAbout(QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), Image1(new QLabel(this)),
      Label9(new QLabel(this)), Label11(new QLabel(this)), Label12(new QLabel(this)),
      Label4(new LinkLabel(this)), Label13(new LinkLabel(this)),
      Label14(new LinkLabel(QStringLiteral("Email"), this))
{
    setObjectName(QStringLiteral("frmAbout"));
    // The dialog frees itself when closed, so a pointer to it kept past the close dangles.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("A propos de Velmora"));
    setFixedSize(twips(5325), twips(2625));

    // A palette whose text colour is the highlight colour, given to every label of the table
    // below.
    QPalette highlight = palette();
    highlight.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));

    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(twips(120), twips(120), twips(2250), twips(1680));
    Image1->setScaledContents(true);
    Image1->setPixmap(aboutPicture());

    struct Place {
        QLabel *label;
        const char *name;
        int left, top, width, height;
        double points;
        Qt::Alignment align;
    };
    // Positions are in design units for twips(); points 0 keeps the label's own font size.
    const Place places[] = {
        {Label9, "Label9", 2400, 120, 2775, 495, 18, Qt::AlignHCenter | Qt::AlignTop},
        {Label11, "Label11", 2520, 480, 2535, 255, 12, Qt::AlignHCenter | Qt::AlignTop},
        {Label12, "Label12", 2520, 840, 2535, 1695, 0, Qt::AlignHCenter | Qt::AlignTop},
        {Label4, "Label4", 480, 1800, 1575, 255, 8.25, Qt::AlignLeft | Qt::AlignTop},
        {Label13, "Label13", 240, 2040, 2055, 255, 8.25, Qt::AlignLeft | Qt::AlignTop},
        {Label14, "Label14", 1080, 2280, 375, 255, 8.25, Qt::AlignHCenter | Qt::AlignTop},
    };
    for (const Place &p : places) {
        p.label->setObjectName(QString::fromLatin1(p.name));
        p.label->setGeometry(twips(p.left), twips(p.top), twips(p.width), twips(p.height));
        p.label->setAlignment(p.align);
        p.label->setPalette(highlight);
        if (p.points > 0) {
            QFont f = p.label->font();
            f.setPointSizeF(p.points);
            p.label->setFont(f);
        }
    }
    Label12->setWordWrap(true);
    for (LinkLabel *link : {Label4, Label13, Label14}) {
        QFont f = link->font();
        f.setUnderline(true);
        link->setFont(f);
        link->setCursor(Qt::PointingHandCursor);
    }
    connect(Label4, &LinkLabel::clicked, this, &frmAbout::Label4_Click);
    connect(Label13, &LinkLabel::clicked, this, &frmAbout::Label13_Click);
    connect(Label14, &LinkLabel::clicked, this, &frmAbout::Label14_Click);

    // Runs last, since it sets texts on labels that must already exist and then measures them.
    Form_Load();
}

void frmAbout::Form_Load()
{
    trap(ErrorId::frmAbout_Load, [&] {
        const ProgramRecord &record = ProgramRecord::detector();
        // LanguageText is empty while no language file is set, and the title is then only the
        // literal suffix.
        setWindowTitle(qs(LanguageText(kAboutSection, "Titre") + " de Kiplar v2"));
        Label9->setText(qs(record.title));
        Label11->setText(qs(aboutVersionText()));
        Label12->setText(qs(record.description + "\n\n" + record.legalNotice));
        Label4->setText(qs(record.siteText));
        Label13->setText(qs(record.productText));
    });
    // Outside trap, so the links are measured against whatever text they hold even when the lambda
    // left early.
    for (QLabel *link : std::initializer_list<QLabel *>{Label4, Label13, Label14})
        fitWidth(link);
}

void frmAbout::Label4_Click()
{
    // Each click reads its address from the shared record; failing to open it throws inside trap
    // under this handler's ErrorId.
    trap(ErrorId::Label4_Click, [] { openAddress(ProgramRecord::detector().siteUrl); });
}

void frmAbout::Label13_Click()
{
    trap(ErrorId::Label13_Click, [] { openAddress(ProgramRecord::detector().productUrl); });
}

void frmAbout::Label14_Click()
{
    trap(ErrorId::Label14_Click, [] { openAddress(ProgramRecord::detector().mailUrl); });
}

} // namespace torv
