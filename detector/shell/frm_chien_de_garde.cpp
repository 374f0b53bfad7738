// The main window: its construction, its design, the texts of its controls, start-up and shutdown.
// Its other parts: frm_capture.cpp, frm_detection.cpp, frm_parameters.cpp, frm_menus.cpp,
// frm_sources.cpp and window_masks.cpp.
#include "frm_chien_de_garde.h"

#include "common/paths.h"
#include "common/runtime_error.h"
#include "date_time_source.h"
#include "detector/capture/capture.h"
#include "detector/capture/view_widget.h"
#include "detector/settings/files.h"
#include "detector/settings/icons.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"
#include "detector/update/report_error.h"
#include "sound.h"
#include "texts.h"
#include "twips.h"
#include "window_events.h"
#include "window_painted.h"
#include "window_strings.h"

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

namespace torv {

namespace {

// A language text as a caption: CR LF becomes the line feed that Qt shows as a line break.
QString captionText(const std::string &key)
{
    // Only the CR LF pair is replaced. Access-key marks stay in the text, and langues keeps or
    // strips them depending on the kind of control.
    return qs(MainText(key)).replace(QStringLiteral("\r\n"), "\n");
}

// Every control gets its object name, because langues finds controls by that name through
// findChild.
QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QString &tip,
                        QRect r)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    b->setGeometry(r);
    b->setAutoDefault(false);
    return b;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption, QRect r)
{
    auto *l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setGeometry(r);
    return l;
}

QLineEdit *makeBox(QWidget *parent, const char *name, const QString &text, int maxLength, QRect r)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // QLineEdit holds its text to maxLength, so a longer text given here, or later through
    // setText, is cut to that length.
    e->setMaxLength(maxLength);
    e->setText(text);
    e->setGeometry(r);
    return e;
}

QAction *makeItem(QMenu *menu, const char *name, const QString &caption)
{
    auto *a = menu->addAction(caption);
    // The action keeps an object name so that langues can reach it through findChild.
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// The picture that shows that detection is active, 45 by 34 pixels: a red lamp. The design puts
// its box 5 pixels past the window's right edge, so the lamp keeps to the visible 40 pixels.
QPixmap actionPicture()
{
    QPixmap pm(45, 34);
    // The pixmap is filled transparent first, so the corners outside the rounded case let the
    // window show through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(70, 70, 70));
    // The half-pixel origin puts the 1-pixel outline on pixel centres. The case spans x 2.5 to
    // 37.5 and y 0.5 to 33.5, inside the 40 visible columns and the 34 rows.
    p.drawRoundedRect(QRectF(2.5, 0.5, 35, 33), 6, 6);
    // The gradient's focus at (18, 14) lies up and to the left of the lamp's centre at (20, 17),
    // so the pale spot shows toward the upper left of the 11-pixel lamp.
    QRadialGradient g(QPointF(18, 14), 13);
    g.setColorAt(0, QColor(255, 170, 170));
    g.setColorAt(0.5, QColor(230, 20, 20));
    g.setColorAt(1, QColor(120, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(20, 17), 11, 11);
    return pm;
}

// A caption as it shows: the access-key marks removed.
QString shownText(QString text)
{
    // A doubled ampersand is a literal one. It is parked as the control character 0x01 while
    // single marks are removed, then put back, so "R&&D &Save" shows as "R&D Save".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// The controls keep the design's places and sizes whatever the desktop's font and the
// language: a group of controls whose captions do not all fit gets one smaller font, down to
// 8 pixels. room gives the width a control leaves to its caption.
struct Captioned {
    QWidget *widget;
    // The caption as set, with its access-key marks and line feeds; each of its lines is measured
    // as it shows.
    QString caption;
    // The pixels the widest line of the caption may take.
    int room;
};

void fitCaptions(QWidget *window, const std::vector<Captioned> &group)
{
    // The search starts from the window's pixel size, 11 after buildDesign, so a group whose
    // captions fit again after a language change grows back to it. A font sized in points has
    // pixelSize -1; the loop then does not run, and the group takes the window font unchanged.
    QFont f = window->font();
    // When no size fits, the loop ends after setting 8 pixels, and the group gets that size. For
    // example, a caption too wide at 11 is tried at 10, then 9, and so on down to 8, until every
    // line is within its room.
    for (int px = f.pixelSize(); px >= 8; --px) {
        f.setPixelSize(px);
        const QFontMetrics fm(f);
        bool fits = true;
        for (const Captioned &c : group)
            for (const QString &line : shownText(c.caption).split(QLatin1Char('\n')))
                fits = fits && fm.horizontalAdvance(line) <= c.room;
        if (fits)
            break;
    }
    // Every widget of the group gets the same font, even those whose captions already fit, so the
    // group keeps one look.
    for (const Captioned &c : group)
        c.widget->setFont(f);
}

} // namespace

frmChien_de_garde::frmChien_de_garde(ShellServices services, QWidget *parent)
    : QMainWindow(parent), m_services(services), m_settingsFile(settingsFilePath())
{
    setObjectName(QStringLiteral("frmChien_de_garde"));
    // Each service is optional. The analysis gets a stamp clock and a grab function only from the
    // services present, and these lambdas hold the service pointer, not this.
    if (m_services.dateTime)
        m_analysis.setStampClock([dateTime = m_services.dateTime] { return dateTime->now(); });
    if (m_services.capture)
        m_analysis.setGrabFunction(
            [capture = m_services.capture](ViewImage &view) { capture->GrabFrame(view); });
    // connectHandlers connects controls, menus and timers that buildDesign creates, so it must
    // come after it.
    buildDesign();
    connectHandlers();
    buildMasks();
    // Last, so that the icon, being read on a thread of its own, is ready. Its largest size, a
    // quarter of a megabyte for the window system, is added once the window is on the screen
    // (see showCentred).
    setWindowIcon(programIcon(64));
    // makeWindowEvents takes the teller, so the teller is built first. The ring, command and frame
    // callbacks are then set on the events it returns.
    m_teller = std::make_unique<WindowEventTeller>(this, m_services.tray);
    m_events = makeWindowEvents(*m_teller);
    m_events->ring = [this] {
        // Without a sound service the ring does nothing.
        if (m_services.sound)
            m_services.sound->play(Paths::current().programFolder + "Son/Torv.mp3");
    };
    m_events->command = [this](bool on) { MqttCommand(on); };
    // The teller reports MQTT news as a line and a state; the status takes them the other way
    // round, state first.
    m_teller->onMqttNews = [this](const std::string &line, const std::string &state) {
        showMqttStatus(qs(state), qs(line));
    };
    if (m_services.capture)
        m_events->fullSizeFrame = [capture = m_services.capture] { return capture->GrabbedFullSizeFrame(); };
}

frmChien_de_garde::~frmChien_de_garde()
{
    // The sound and tray callbacks set in connectHandlers capture this. Clearing them keeps those
    // services from calling into a destroyed window.
    if (m_services.sound)
        m_services.sound->onFailure = nullptr;
    if (m_services.tray)
        m_services.tray->onEvent = nullptr;
}

void frmChien_de_garde::showCentred()
{
    // adjustSize comes first, so the frame rectangle centred on the screen's free area has the
    // window's final size.
    adjustSize();
    if (const QScreen *screen = QApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    show();
    // The full-size icon waits until the window has painted once.
    afterFirstPaint(*this, [this] { setWindowIcon(programIcon()); });
    // The drivers Form_Load held back are listed after the first paint as well.
    if (m_driversPending)
        afterFirstPaint(*this, [this] { listPendingDrivers(); });
}

// ---------------------------------------------------------------------------------------------
// The window design

void frmChien_de_garde::buildDesign()
{
    // Fixed single border, a minimise box and no maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // langues replaces this title with the same prefix followed by the language's text.
    setWindowTitle(QStringLiteral("Torv Detect - Détection de mouvement"));

    // The 11-pixel size is the largest that fitCaptions tries; captions only shrink from here.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    setFont(font);

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // The client area has a fixed size. With the layout's fixed-size constraint set later, the
    // window cannot be resized, and every control keeps its design place.
    client->setFixedSize(twips(10440), twips(5790));
    setCentralWidget(client);
    // Frames with their caption on the border line, as the design draws them.
    client->setStyleSheet(
        QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: "
                       "6px; padding: 0 2px; }"));

    // The French captions and tips stand until langues sets the language's texts. The & marks give
    // access keys.
    cmdCapture = makeButton(client, "cmdCapture", QStringLiteral("&Start Video"),
                            QStringLiteral("Démarrage de la capture Vidéo"), twipsRect(240, 120, 975, 375));
    cmdStop = makeButton(client, "cmdStop", QStringLiteral("&Stop Video"),
                         QStringLiteral("Arret de la capture Vidéo"), twipsRect(240, 480, 975, 375));
    CmdDetection = makeButton(client, "CmdDetection", QStringLiteral("&Démarrage détection"),
                              QStringLiteral("Démarrage de la détection"), twipsRect(1200, 120, 1695, 375));

    Combo1 = new QComboBox(client);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    // The placeholder shows while no entry is chosen; langues adds the two entries.
    Combo1->setPlaceholderText(QStringLiteral("Mode?"));
    Combo1->setGeometry(twipsRect(1380, 510, 1335, 315));

    Label7 =
        makeLabel(client, "Label7", QStringLiteral("Début détection dans"), twipsRect(3000, 210, 1575, 195));
    // Four characters hold at most 9999, the longest plain delay that startDelayLimit allows.
    TxtDelai = makeBox(client, "TxtDelai", QStringLiteral("10"), 4, twipsRect(4680, 165, 375, 285));
    Label6 = makeLabel(client, "Label6", QStringLiteral("Résolution"), twipsRect(5160, 210, 765, 195));
    // Two characters are enough for the resolution's bounds of 5 to 40. The threshold box below
    // likewise holds 1 to 50, and the rate box takes three digits.
    txtResolution = makeBox(client, "txtResolution", QStringLiteral("20"), 2, twipsRect(6000, 165, 495, 285));
    Label10 =
        makeLabel(client, "Label10", QStringLiteral("Seuil déclenchement"), twipsRect(6600, 210, 1515, 195));
    TxtSeuilDeclanchement =
        makeBox(client, "TxtSeuilDeclanchement", QStringLiteral("30"), 2, twipsRect(8160, 165, 495, 285));
    Label9 = makeLabel(client, "Label9", QStringLiteral("Frame Rate"), twipsRect(8760, 210, 855, 195));
    TxtRate = makeBox(client, "TxtRate", QStringLiteral("30"), 3, twipsRect(9720, 165, 495, 285));

    Frame1 = new QGroupBox(QStringLiteral("Voir"), client);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(3600, 600, 3255, 615));
    // The three option buttons lie over the frame, not inside it.
    Option1 = new QRadioButton(QStringLiteral("Vidéo"), client);
    Option1->setObjectName(QStringLiteral("Option1"));
    Option1->setGeometry(twipsRect(3840, 840, 735, 255));
    // Video is checked at start, matching the video panel that buildPanels leaves in front.
    Option1->setChecked(true);
    Option2 = new QRadioButton(QStringLiteral("Analyse"), client);
    Option2->setObjectName(QStringLiteral("Option2"));
    Option2->setGeometry(twipsRect(4680, 840, 855, 255));
    Option3 = new QRadioButton(QStringLiteral("Detection"), client);
    Option3->setObjectName(QStringLiteral("Option3"));
    Option3->setGeometry(twipsRect(5640, 840, 1095, 255));

    CmdRAZImage = makeButton(client, "CmdRAZImage", QStringLiteral("&RAZ Image intrus"),
                             QStringLiteral("Efface l'image Intrus"), twipsRect(7800, 600, 1695, 375));

    PictureAction = new QLabel(client);
    PictureAction->setObjectName(QStringLiteral("PictureAction"));
    PictureAction->setGeometry(twipsRect(9840, 480, 675, 495));
    PictureAction->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PictureAction->setPixmap(actionPicture());
    // Hidden at start; StopVideo hides it again.
    PictureAction->hide();

    buildPanels(client);

    Text1 = new ActivityStripBox(client);
    Text1->setObjectName(QStringLiteral("Text1"));
    // The strip fills to 102 "I", then empties and starts again from the other side.
    Text1->setMaxLength(102);
    Text1->setGeometry(twipsRect(2940, 5400, 4575, 285));
    {
        // The strip draws highlight-coloured text on the button colour, not on the base colour of
        // an input box.
        QPalette pal = Text1->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        pal.setColor(QPalette::Text, pal.color(QPalette::Highlight));
        Text1->setPalette(pal);
    }
    // Hidden at start; StopVideo hides it again.
    Text1->hide();
    buildSourceStatus(client);
    buildMqttStatus(client);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(25);
    // Window timers never tick faster than 10 ms: N in the start-delay box is N seconds.
    Retardateur = new QTimer(this);
    Retardateur->setObjectName(QStringLiteral("Retardateur"));
    Retardateur->setInterval(10);
    // A precise timer keeps each tick near 10 ms, and the start delay's count of seconds relies on
    // that. A coarse timer may stretch its ticks.
    Retardateur->setTimerType(Qt::PreciseTimer);
    TimerAnalyse = new QTimer(this);
    TimerAnalyse->setObjectName(QStringLiteral("TimerAnalyse"));
    TimerAnalyse->setInterval(500);

    buildMenus();
    // Once the menu bar exists, the main window's own layout fixes the window to its size hint:
    // the client's fixed size plus the menu bar.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Capture starts Stopped; the design itself holds that state so that a start-up that stops
    // early never leaves detection reachable without a zone grid.
    cmdStop->setEnabled(false);
    CmdDetection->setEnabled(false);

    // The panel frames, made later in buildPanels, overlap the lower edge of the option buttons
    // and stack above them; raising puts the buttons back on top.
    Option1->raise();
    Option2->raise();
    Option3->raise();
    // The captions are fitted once the design's captions are in place; langues fits them again
    // after each change of texts.
    fitCaptions();
}

void frmChien_de_garde::buildPanels(QWidget *client)
{
    // Each entry names the members to fill and the analysis image each view shows, so one loop
    // builds all three panels.
    struct PanelDesign {
        QGroupBox **frame;
        const char *name;
        QString caption;
        QLabel **leftLabel;
        const char *leftLabelName;
        QString leftCaption;
        QWidget **leftView;
        const char *leftViewName;
        ViewImage &leftImage;
        QLabel **rightLabel;
        const char *rightLabelName;
        QString rightCaption;
        QWidget **rightView;
        const char *rightViewName;
        ViewImage &rightImage;
    };
    const PanelDesign panels[] = {
        {&FrameVideo, "FrameVideo", QStringLiteral("Video"), &Label1, "Label1",
         QStringLiteral("Image Actuelle"), &PictImageActuelle, "PictImageActuelle",
         m_analysis.PictImageActuelle, &Label2, "Label2", QStringLiteral("Image Précédente"),
         &PictImagePrecedente, "PictImagePrecedente", m_analysis.PictImagePrecedente},
        {&FrameAnalyse, "FrameAnalyse", QStringLiteral("Analyse"), &Label3, "Label3", QStringLiteral("Cible"),
         &PictImageAnalyse, "PictImageAnalyse", m_analysis.PictImageAnalyse, &Label4, "Label4",
         QStringLiteral("Zones de mouvements"), &PictImageZones, "PictImageZones", m_analysis.PictImageZones},
        {&FrameDetection, "FrameDetection", QStringLiteral("Detection"), &Label8, "Label8",
         QStringLiteral("Image Intrus"), &ImageIntrus, "ImageIntrus", m_analysis.ImageIntrus, &Label5,
         "Label5", QStringLiteral("Zoom Détail"), &picFovea, "picFovea", m_analysis.picFovea},
    };
    for (const auto &d : panels) {
        auto *frame = new QGroupBox(d.caption, client);
        frame->setObjectName(QString::fromLatin1(d.name));
        // The three frames share one place; the hides at the end leave the video frame in front.
        frame->setGeometry(twipsRect(120, 960, 10215, 4335));
        *d.frame = frame;
        *d.leftLabel = makeLabel(frame, d.leftLabelName, d.leftCaption, twipsRect(120, 120, 4935, 255));
        *d.rightLabel = makeLabel(frame, d.rightLabelName, d.rightCaption, twipsRect(5160, 120, 4935, 255));
        // The design's white fill colour of the detection views only matters for filled shapes,
        // which the views never draw.
        *d.leftView = makeView(frame, d.leftViewName, d.leftImage, twipsRect(120, 360, 4935, 3735));
        *d.rightView = makeView(frame, d.rightViewName, d.rightImage, twipsRect(5160, 360, 4935, 3735));
    }
    // A child of the analysis frame, so the grid box shows only with that panel.
    OptGrille = new QCheckBox(QStringLiteral("Grille"), FrameAnalyse);
    OptGrille->setObjectName(QStringLiteral("OptGrille"));
    OptGrille->setGeometry(twipsRect(9000, 120, 1095, 255));
    // The video panel is the one in front at start.
    FrameDetection->hide();
    FrameAnalyse->hide();
}

QWidget *frmChien_de_garde::makeView(QWidget *parent, const char *name, ViewImage &image, QRect place)
{
    // The view keeps the image it is given, which imageOf later gets back through qobject_cast.
    auto *view = new ViewWidget(image, parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setGeometry(place);
    return view;
}

void frmChien_de_garde::buildMenus()
{
    QMenuBar *bar = menuBar();

    fichier = bar->addMenu(QStringLiteral("&Fichier"));
    fichier->setObjectName(QStringLiteral("fichier"));
    mnumin = makeItem(fichier, "mnumin", QStringLiteral("&Minimiser"));
    mnumax = makeItem(fichier, "mnumax", QStringLiteral("&Agrandir"));
    mnumax->setVisible(false);
    fichier->addSeparator();
    mnuFin = makeItem(fichier, "mnuFin", QStringLiteral("&Quitter"));
    mnuFin->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    mnuFonctions = bar->addMenu(QStringLiteral("&Fonctions"));
    mnuFonctions->setObjectName(QStringLiteral("mnuFonctions"));
    mnuFormat = makeItem(mnuFonctions, "mnuFormat", QStringLiteral("&Réglages Vidéo"));
    mnuSource = makeItem(mnuFonctions, "mnuSource", QStringLiteral("S&ource"));
    mnuDisplay = makeItem(mnuFonctions, "mnuDisplay", QStringLiteral("&Display"));
    mnuFonctions->addSeparator();
    mnuCompression = makeItem(mnuFonctions, "mnuCompression", QStringLiteral("&Compression"));
    mnuFonctions->addSeparator();
    mnuSources = makeItem(mnuFonctions, "mnuSources", sourcesText("Menu"));
    mnuFonctions->addSeparator();
    // This runs only after the four capture-dialog items exist, since it sets each of them; they
    // stay off until the video starts.
    setDialogItemsEnabled(false);
    // Entry 0 is the first item of the driver list. connectHandlers connects it, and
    // enumerateDrivers connects the entries it adds from 1 on.
    mnuDriver.push_back(makeItem(mnuFonctions, "mnuDriver0", QStringLiteral("<rien>")));

    options = bar->addMenu(QStringLiteral("&Option"));
    options->setObjectName(QStringLiteral("options"));
    mnuLangues = makeItem(options, "mnuLangues", QStringLiteral("&Langues"));
    mnuOptUpdate = makeItem(options, "mnuOptUpdate", QStringLiteral("Update au lancement"));
    mnuOptUpdate->setCheckable(true);
    mnuOptions = makeItem(options, "mnuOptions", optionsText("Menu"));
    options->addSeparator();
    sonnerie = makeItem(options, "sonnerie", QStringLiteral("Mode &Sonnerie"));
    // Ring mode is checked in the design; Form_Load then enters the mode the settings name.
    sonnerie->setCheckable(true);
    sonnerie->setChecked(true);
    alarme = makeItem(options, "alarme", QStringLiteral("Mode &Alarme"));
    alarme->setCheckable(true);

    help = bar->addMenu(QStringLiteral("&Aide"));
    help->setObjectName(QStringLiteral("help"));
    mnuHelp = makeItem(help, "mnuHelp", QStringLiteral("&Aide"));
    help->addSeparator();
    mnuUpdate = makeItem(help, "mnuUpdate", QStringLiteral("&Mettre à jour"));
    help->addSeparator();
    cmdAPropos = makeItem(help, "cmdAPropos", QStringLiteral("A &propos"));
}

void frmChien_de_garde::connectHandlers()
{
    connect(cmdCapture, &QPushButton::clicked, this, &frmChien_de_garde::cmdCapture_Click);
    // A driver menu still to be filled is filled before it shows.
    connect(mnuFonctions, &QMenu::aboutToShow, this, &frmChien_de_garde::listPendingDrivers);
    connect(cmdStop, &QPushButton::clicked, this, &frmChien_de_garde::cmdStop_Click);
    connect(CmdDetection, &QPushButton::clicked, this, &frmChien_de_garde::CmdDetection_Click);
    connect(CmdRAZImage, &QPushButton::clicked, this, &frmChien_de_garde::CmdRAZImage_Click);
    // activated comes only from the user, so the entries that langues adds and selects do not run
    // Combo1_Click.
    connect(Combo1, &QComboBox::activated, this, &frmChien_de_garde::Combo1_Click);
    connect(alarme, &QAction::triggered, this, &frmChien_de_garde::alarme_Click);
    connect(sonnerie, &QAction::triggered, this, &frmChien_de_garde::sonnerie_Click);
    // Only entry 0 exists now; enumerateDrivers connects the rest as it adds them.
    connect(mnuDriver[0], &QAction::triggered, this, [this] { mnuDriver_Click(0); });
    connect(mnuFormat, &QAction::triggered, this, &frmChien_de_garde::mnuFormat_Click);
    connect(mnuSource, &QAction::triggered, this, &frmChien_de_garde::mnuSource_Click);
    connect(mnuDisplay, &QAction::triggered, this, &frmChien_de_garde::mnuDisplay_Click);
    connect(mnuCompression, &QAction::triggered, this, &frmChien_de_garde::mnuCompression_Click);
    connect(mnuSources, &QAction::triggered, this, &frmChien_de_garde::mnuSources_Click);
    if (m_services.capture)
        m_services.capture->setSignalHandler(
            [this](Capture::SignalEvent event, const QString &text) { CaptureSignal(event, text); });
    connect(Timer1, &QTimer::timeout, this, &frmChien_de_garde::Timer1_Timer);
    connect(Retardateur, &QTimer::timeout, this, &frmChien_de_garde::Retardateur_Timer);
    connect(TimerAnalyse, &QTimer::timeout, this, &frmChien_de_garde::TimerAnalyse_Timer);
    connect(OptGrille, &QCheckBox::clicked, this, &frmChien_de_garde::OptGrille_Click);
    connect(Option1, &QRadioButton::clicked, this, &frmChien_de_garde::Option1_Click);
    connect(Option2, &QRadioButton::clicked, this, &frmChien_de_garde::Option2_Click);
    connect(Option3, &QRadioButton::clicked, this, &frmChien_de_garde::Option3_Click);
    connect(mnumin, &QAction::triggered, this, &frmChien_de_garde::mnumin_Click);
    connect(mnumax, &QAction::triggered, this, &frmChien_de_garde::mnumax_Click);
    connect(mnuFin, &QAction::triggered, this, &frmChien_de_garde::mnuFin_Click);
    connect(mnuLangues, &QAction::triggered, this, &frmChien_de_garde::mnuLangues_Click);
    connect(mnuOptUpdate, &QAction::triggered, this, &frmChien_de_garde::mnuOptUpdate_Click);
    connect(mnuHelp, &QAction::triggered, this, &frmChien_de_garde::mnuHelp_Click);
    connect(mnuUpdate, &QAction::triggered, this, &frmChien_de_garde::mnuUpdate_Click);
    connect(cmdAPropos, &QAction::triggered, this, &frmChien_de_garde::cmdAPropos_Click);
    connect(mnuOptions, &QAction::triggered, this, &frmChien_de_garde::mnuOptions_Click);
    // The default item of the icon's pop-up menu holds only while it shows.
    connect(fichier, &QMenu::aboutToHide, this, [this] { fichier->setDefaultAction(nullptr); });

    // The window's own event filter sees the events of these four boxes.
    for (QLineEdit *box : {TxtDelai, txtResolution, TxtSeuilDeclanchement, TxtRate})
        box->installEventFilter(this);

    // Both callbacks capture this, and the destructor clears them.
    if (m_services.sound)
        m_services.sound->onFailure = [this](const std::string &message) { showAlarmSoundFailure(message); };
    if (m_services.tray)
        m_services.tray->onEvent = [this](TrayIcon::Event e) { Pichook_MouseDown(e); };
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

frmChien_de_garde::StartUp frmChien_de_garde::Form_Load()
{
    // Trap A: the settings file.
    if (m_settingsFile.readable()) {
        // A settings file that fails to load ends the start-up here. Nothing below runs, so the
        // design's state stands, with Stop and detection off.
        if (!trap(ErrorId::Form_Load, [&] { m_settingsFile.load(m_settings); }))
            return StartUp::Running;
    } else {
        // With no readable file, the start-up goes on from the defaults.
        m_settings = DetectorSettings::defaults();
    }

    // Trap B: the rest of the start-up.
    StartUp result = StartUp::Running;
    // A failure inside this trap leaves result at Running, with whatever steps ran before the
    // failure.
    trap(ErrorId::Form_Load, [&] {
        // The language file is chosen before langues reads the texts from it.
        LanguageFile() = languageFileFor(m_settings.Langue);
        if (m_settings.UpdateAtStart) {
            mnuOptUpdate->setChecked(true);
            // Accepting the update at start ends the start-up with Ended; langues and the rest do
            // not run.
            if (offerUpdateAtStart()) {
                result = StartUp::Ended;
                return;
            }
        }
        langues();
        applyWindowOptions(*m_events, *m_teller, readWindowOptions(*m_teller));

        // Resolution and threshold get the bounds of their boxes, so that an edited settings
        // file cannot give the analysis a grid it cannot work with.
        m_settings.Resolution = std::clamp<std::int16_t>(m_settings.Resolution, 5, 40);
        m_settings.Seuil = std::clamp<std::int16_t>(m_settings.Seuil, 1, 50);
        // The boxes cut these numbers to their lengths: a CAR of 12345 would show as 1234.
        TxtDelai->setText(QString::number(m_settings.CAR));
        TxtRate->setText(QString::number(m_settings.FrameRate));
        txtResolution->setText(QString::number(m_settings.Resolution));
        // The grid and the threshold get the clamped values, the same ones the boxes show.
        setGridResolution(m_settings.Resolution);
        TxtSeuilDeclanchement->setText(QString::number(m_settings.Seuil));
        setThreshold(m_settings.Seuil);

        if (m_settings.Alarme)
            EnterAlarmMode();
        else
            EnterRingMode();
        // The zone grid was made when the resolution was set above.
        cmdStop->setEnabled(false);
        CmdDetection->setEnabled(false);

        m_driversPending = true;
        // The drivers are listed now, unless m_listDriversAfterShow is set. In that case they are
        // listed after the first paint in showCentred, or when the Fonctions menu is about to
        // show.
        if (!m_listDriversAfterShow)
            listPendingDrivers();
    });
    return result;
}

void frmChien_de_garde::Form_QueryUnload()
{
    trap(ErrorId::Form_QueryUnload, [] {});
}

void frmChien_de_garde::Form_Unload()
{
    // mnuFin_Click calls this and then close(), whose closeEvent calls it again; the flag makes
    // that second call return at once.
    if (m_unloaded)
        return;
    m_unloaded = true;
    // The tray icon is removed outside the trap, so it goes even when stopping or writing fails.
    if (m_services.tray)
        m_services.tray->remove();
    trap(ErrorId::Form_Unload, [&] {
        // The video stops and the dialogs close before the settings are written.
        StopVideo();
        for (QPointer<QWidget> *w : {&m_langueform, &m_about})
            if (*w)
                (*w)->close();
        m_settingsFile.write(m_settings);
    });
    // Emitted once, whether or not the trap caught an error.
    emit unloaded();
}

void frmChien_de_garde::closeEvent(QCloseEvent *event)
{
    Form_QueryUnload();
    Form_Unload();
    // The event is accepted whatever Form_Unload did, so the window closes.
    event->accept();
}

void frmChien_de_garde::mnuFin_Click()
{
    trap(ErrorId::mnuFin_Click, [&] {
        Form_Unload();
        close();
    });
}

void frmChien_de_garde::langues()
{
    // The mode box holds exactly two entries; the shown entry stays the mode's.
    const int shownMode = Combo1->currentIndex();
    // The entries are cleared because the loop below adds the two mode entries again in the new
    // language.
    Combo1->clear();
    for (const MainWindowText &t : kMainWindowTexts) {
        const QString text = captionText(t.key);
        // A text names either the window itself, by its object name, or a child found by name.
        QObject *control = objectName() == QLatin1String(t.control)
                               ? static_cast<QObject *>(this)
                               : findChild<QObject *>(QString::fromLatin1(t.control));
        if (control == this)
            setWindowTitle(QStringLiteral("Torv Detect - ") + text);
        else if (auto *menu = qobject_cast<QMenu *>(control))
            menu->setTitle(text);
        else if (auto *item = qobject_cast<QAction *>(control))
            item->setText(text);
        else if (auto *frame = qobject_cast<QGroupBox *>(control))
            frame->setTitle(text);
        else if (auto *label = qobject_cast<QLabel *>(control))
            label->setText(shownText(text));
        else if (auto *button = qobject_cast<QAbstractButton *>(control))
            button->setText(text);
        else if (auto *box = qobject_cast<QComboBox *>(control))
            box->addItem(text);
        else
            throw RuntimeError(51, std::string("No control named ") + t.control);
        // The option button that chooses a panel shows the panel's caption.
        if (t.alsoControl) {
            auto *option = findChild<QAbstractButton *>(QString::fromLatin1(t.alsoControl));
            if (!option)
                throw RuntimeError(51, std::string("No control named ") + t.alsoControl);
            option->setText(text);
        }
    }
    // An index of -1, when no entry was chosen before, brings back the placeholder.
    Combo1->setCurrentIndex(shownMode);
    // The entries added to the design's menus, from sections of their own.
    mnuSources->setText(sourcesText("Menu"));
    mnuOptions->setText(optionsText("Menu"));
    // The new captions may be wider or narrower, so each group is fitted again, starting from the
    // window's size.
    fitCaptions();
    masksLangues();
    // The toolkit's own dialogs and the MQTT status speak the language too.
    applyToolkitLanguage();
    refreshMqttStatus();
}

void frmChien_de_garde::fitCaptions()
{
    std::vector<Captioned> buttons;
    for (QPushButton *b : {cmdCapture, cmdStop, CmdDetection, CmdRAZImage})
        buttons.push_back({b, b->text(), b->width() - 6});
    std::vector<Captioned> fieldLabels;
    for (QLabel *l : {Label6, Label7, Label9, Label10})
        fieldLabels.push_back({l, l->text(), l->width()});
    std::vector<Captioned> viewLabels;
    for (QLabel *l : {Label1, Label2, Label3, Label4, Label5, Label8})
        viewLabels.push_back({l, l->text(), l->width()});
    // Option and check boxes leave their caption the width past the indicator and its spacing, as
    // the style gives them.
    const int radioText = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                          style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    const int checkText = style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                          style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    std::vector<Captioned> options;
    for (QRadioButton *r : {Option1, Option2, Option3})
        options.push_back({r, r->text(), r->width() - radioText});
    options.push_back({OptGrille, OptGrille->text(), OptGrille->width() - checkText});
    // Each group is fitted on its own, so the buttons may shrink while the labels keep 11 pixels.
    for (const auto *group : {&buttons, &fieldLabels, &viewLabels, &options})
        torv::fitCaptions(this, *group);
}

} // namespace torv
