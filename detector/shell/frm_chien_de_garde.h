#pragma once

#include "activity_strip_box.h"
#include "detection_rules.h"
#include "detector/analysis/motion_analysis.h"
#include "detector/capture/capture.h"
#include "detector/events/arming_schedule.h"
#include "detector/settings/settings.h"
#include "tray_icon.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;

namespace torv {

class Capture;
class DateTimeSource;
class DetectionEvents;
class MaskOverlay;
class Sound;
class WindowEventTeller;

// What the main window works with besides its own controls; each has a test double.
struct ShellServices {
    Capture *capture = nullptr;
    DateTimeSource *dateTime = nullptr;
    Sound *sound = nullptr;
    TrayIcon *tray = nullptr;
};

// The detector's main window: capture control, the detection cycle and its alarms, the
// parameter boxes, the three panels and the notification-area icon. Creating it builds the
// window design; Form_Load() is the start-up and Form_Unload() the shutdown.
class frmChien_de_garde : public QMainWindow {
    Q_OBJECT

  public:
    explicit frmChien_de_garde(ShellServices services, QWidget *parent = nullptr);
    ~frmChien_de_garde() override;

    enum class StartUp { Running, Ended };

    // Start-up: settings, language file, the update offer, texts, fields, mode, zone grid and
    // driver list. Ended when the user accepted the update offer: the program ends at once,
    // without its shutdown.
    StartUp Form_Load();
    // Shutdown, once whichever way it is asked: stop the video, close the other windows,
    // remove the tray icon, write the settings.
    void Form_Unload();
    bool isUnloaded() const { return m_unloaded; }

    // Shows the window centred on the screen.
    void showCentred();
    // The program's own start: the driver menu is filled once the window has been painted, or
    // when the Fonctions menu opens before that, instead of at the end of Form_Load (listing
    // the cameras takes a noticeable time). Asked before Form_Load.
    void listDriversAfterShow() { m_listDriversAfterShow = true; }

    // Puts the current language's texts on the window's controls.
    void langues();

    // Handlers, named after their control and event; each runs under its error trap.
    void cmdCapture_Click();
    void cmdStop_Click();
    void CmdDetection_Click();
    void CmdRAZImage_Click();
    void Combo1_Click(int index);
    void alarme_Click();
    void sonnerie_Click();
    void mnuDriver_Click(int index);
    void mnuFormat_Click();
    void mnuSource_Click();
    void mnuDisplay_Click();
    void mnuCompression_Click();
    void mnuSources_Click();
    // A network or file source's signal lost, back, or the source failed to open.
    void CaptureSignal(Capture::SignalEvent event, const QString &text);
    void Timer1_Timer();
    void Retardateur_Timer();
    void TimerAnalyse_Timer();
    void TxtDelai_LostFocus();
    void TxtRate_LostFocus();
    void txtResolution_GotFocus();
    void txtResolution_LostFocus();
    void TxtSeuilDeclanchement_LostFocus();
    void OptGrille_Click();
    void Option1_Click();
    void Option2_Click();
    void Option3_Click();
    void mnumin_Click();
    void mnumax_Click();
    void Pichook_MouseDown(TrayIcon::Event event);
    void mnuFin_Click();
    void mnuLangues_Click();
    void mnuOptUpdate_Click();
    void mnuHelp_Click();
    void mnuUpdate_Click();
    void cmdAPropos_Click();
    void mnuOptions_Click();
    // ON or OFF from the MQTT broker: arms detection as the detection button does (starting
    // the video first when it is stopped), or disarms it and leaves the video running.
    void MqttCommand(bool on);

    // Operations of the handlers; errors go to the caller's trap.
    void StartVideo(int driverIndex);
    void StopVideo();
    void EnterAlarmMode();
    void EnterRingMode();
    void HideToTray();
    void RestoreFromTray();
    void ShowPanel(int option);

    DetectorSettings &settings() { return m_settings; }
    std::int32_t DelayTicks() const { return m_delayTicks; }
    // Pictures saved in this run, and the folder of the next one.
    std::int64_t PictureCounter() const;
    const std::string &IntruderFolder() const;
    // The detection-event path: pictures, sound, MQTT, notification.
    DetectionEvents &events() { return *m_events; }
    bool isRunning() const { return m_running; }
    // Read when first asked for: it only shows while detection runs.
    const QIcon &detectionIcon() const;
    MotionAnalysis &analysis() { return m_analysis; }

    // Controls, named as in the window design.
    QPushButton *cmdCapture = nullptr;
    QPushButton *cmdStop = nullptr;
    QPushButton *CmdDetection = nullptr;
    QPushButton *CmdRAZImage = nullptr;
    QComboBox *Combo1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label10 = nullptr;
    QLineEdit *TxtDelai = nullptr;
    QLineEdit *txtResolution = nullptr;
    QLineEdit *TxtSeuilDeclanchement = nullptr;
    QLineEdit *TxtRate = nullptr;
    QGroupBox *Frame1 = nullptr;
    QRadioButton *Option1 = nullptr;
    QRadioButton *Option2 = nullptr;
    QRadioButton *Option3 = nullptr;
    QLabel *PictureAction = nullptr;
    QGroupBox *FrameVideo = nullptr;
    QGroupBox *FrameAnalyse = nullptr;
    QGroupBox *FrameDetection = nullptr;
    QCheckBox *OptGrille = nullptr;
    ActivityStripBox *Text1 = nullptr;
    QWidget *PictImageActuelle = nullptr;
    QWidget *PictImagePrecedente = nullptr;
    QWidget *PictImageAnalyse = nullptr;
    QWidget *PictImageZones = nullptr;
    QWidget *ImageIntrus = nullptr;
    QWidget *picFovea = nullptr;
    QTimer *Timer1 = nullptr;
    QTimer *Retardateur = nullptr;
    QTimer *TimerAnalyse = nullptr;

    QMenu *fichier = nullptr;
    QAction *mnumin = nullptr;
    QAction *mnumax = nullptr;
    QAction *mnuFin = nullptr;
    QMenu *mnuFonctions = nullptr;
    QAction *mnuFormat = nullptr;
    QAction *mnuSource = nullptr;
    QAction *mnuDisplay = nullptr;
    QAction *mnuCompression = nullptr;
    QAction *mnuSources = nullptr;
    std::vector<QAction *> mnuDriver; // element i stands for driver index i; gaps are null
    QAction *mnuUnlisted = nullptr;   // names the drivers beyond the ninth, when there are some
    QAction *mnuNoCameras = nullptr;  // why there are no cameras, when the media module cannot load
    QLabel *lblSignal = nullptr;      // what a network or file source says about its signal
    QLabel *lblMqtt = nullptr;        // the MQTT client's state, and a disarm by the broker
    QMenu *options = nullptr;
    QAction *mnuLangues = nullptr;
    QAction *mnuOptUpdate = nullptr;
    QAction *mnuOptions = nullptr;
    QAction *sonnerie = nullptr;
    QAction *alarme = nullptr;
    QMenu *help = nullptr;
    QAction *mnuHelp = nullptr;
    QAction *mnuUpdate = nullptr;
    QAction *cmdAPropos = nullptr;

    // Masks and the arming schedule (window_masks.cpp).
    MaskOverlay *ZonesMask = nullptr; // the mask over the zones view, where the user edits it
    QTimer *TimerSchedule = nullptr;  // follows the arming schedule, every second
    void TimerSchedule_Timer();
    // The user changed the mask: it is saved for the current driver.
    void ZonesMask_Edited();
    // Detection armed: the start delay counting or the analysis running.
    bool isArmed() const;
    // Ends detection, the video going on (the schedule's and MQTT's disarming).
    void StopDetection();
    // Arms or disarms at the schedule's edges (and at the start of the video inside its window).
    void followSchedule();
    // Reads the mask of a driver (a source's from the sources file, a camera's from the options).
    void loadMaskFor(int driverIndex);

  signals:
    // The shutdown has run: the program may end.
    void unloaded();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    enum class CaptureDialog { Format, Source, Display, Compression };

    void buildDesign();
    QWidget *makeView(QWidget *parent, const char *name, ViewImage &image, QRect place);
    void fitCaptions();
    void buildMenus();
    void buildPanels(QWidget *client);
    void connectHandlers();
    void setDriverEntriesEnabled(bool enabled);
    void setDialogItemsEnabled(bool enabled);
    void showAlarmSoundFailure(const std::string &message);
    QString trayTip() const;
    void updateTrayTip();
    void releaseSound();
    void Form_Resize();
    bool offerUpdateAtStart();
    void enumerateDrivers();
    void listPendingDrivers();
    void refreshDriverMenu();
    void showUnlistedDrivers();
    void buildSourceStatus(QWidget *client);
    void showSourceStatus(const QString &text);
    void buildMqttStatus(QWidget *client);
    void showMqttStatus(const QString &state, const QString &line);
    // The status again from the client's last state, in the language of now; hidden while MQTT is off.
    void refreshMqttStatus();
    bool openCapture(int driverIndex, std::int32_t period);
    // The analysis mode of the driver opened: its own for a source, the options' for a camera.
    void applyAnalysisMode();
    void disconnectDriver();
    void showCaptureDialog(CaptureDialog dialog);
    void clearView(QWidget *view);
    void setGridResolution(std::int16_t resolution);
    void setThreshold(std::int16_t threshold);
    void setShowGrid(bool show);
    bool analysisTick();
    void clearIntruder();
    ViewImage &imageOf(QWidget *view);
    void Form_QueryUnload();

    ShellServices m_services;
    MotionAnalysis m_analysis;
    int m_driverIndex = 0;
    int m_shownDriver = -1; // the driver whose pictures the views show; -1: none, or the list changed
    DetectorSettings m_settings;
    SettingsFile m_settingsFile;
    std::int32_t m_delayTicks = 0;
    std::unique_ptr<WindowEventTeller> m_teller;
    std::unique_ptr<DetectionEvents> m_events;
    std::optional<AnalysisMode> m_sourceAnalysis; // of the source opened; none for a camera
    ActivityStrip m_strip;
    bool m_running = false;
    bool m_unloaded = false;
    bool m_listDriversAfterShow = false;
    bool m_driversPending = false; // start-up left the driver menu to be filled after show
    bool m_soundFailureShown = false;
    void buildMasks();
    void masksLangues();
    QImage currentFrame();
    ScheduleFollower m_scheduleFollower;
    ArmingSchedule m_followedSchedule;
    mutable QIcon m_image1Icon;
    QPointer<QWidget> m_langueform;
    QPointer<QWidget> m_about;
};

} // namespace torv
