#pragma once

#include "common/dialogs.h"
#include "detector/analysis/view_image.h"
#include "detector/capture/capture.h"
#include "detector/shell/date_time_source.h"
#include "detector/shell/sound.h"
#include "detector/shell/tray_icon.h"
#include "detector/update/launcher.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace torv::test {

// Answers message boxes from a script and records them; Yes/No boxes answer No when the script
// is empty (an error report then sends nothing).
class RecordingDialogs : public Dialogs {
  public:
    struct Box {
        std::string text, caption;
        Icon icon;
        Buttons buttons;
    };
    std::vector<Box> shown;
    std::deque<Answer> answers;

    Answer messageBox(const std::string &text, const std::string &caption, Icon icon, Buttons buttons,
                      Answer) override
    {
        shown.push_back({text, caption, icon, buttons});
        if (!answers.empty()) {
            const Answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }

    // The error reports shown, by their "ID : " line.
    int reportsWithId(int id) const
    {
        int n = 0;
        for (const auto &b : shown)
            if (b.text.find("ID : " + std::to_string(id) + "\r\n") != std::string::npos)
                ++n;
        return n;
    }
};

class FixedDateTime : public DateTimeSource {
  public:
    QDateTime when = QDateTime(QDate(2005, 6, 14), QTime(12, 0, 0));
    QDateTime now() const override { return when; }
};

class RecordingSound : public Sound {
  public:
    std::vector<std::string> played;
    bool fails = false;
    void play(const std::string &file) override
    {
        played.push_back(file);
        if (fails && onFailure)
            onFailure("cannot play " + file);
    }
};

class FakeTray : public TrayIcon {
  public:
    bool available = true;
    bool shown = false;
    QIcon icon;
    QString tip;
    int adds = 0;
    int removes = 0;
    bool isAvailable() const override { return available; }
    void add(const QIcon &i, const QString &t) override
    {
        icon = i;
        tip = t;
        shown = true;
        ++adds;
    }
    void setToolTip(const QString &t) override { tip = t; }
    void remove() override
    {
        shown = false;
        ++removes;
    }
    bool isShown() const override { return shown; }
    std::vector<std::pair<QString, QString>> messages; // title, text
    void showMessage(const QString &title, const QString &text) override
    {
        messages.emplace_back(title, text);
    }
};

class RecordingLauncher : public Launcher {
  public:
    std::vector<std::string> started;
    bool startDetached(const std::string &program, const std::vector<std::string> &,
                       const std::string &) override
    {
        started.push_back(program);
        return true;
    }
};

// A capture service with drivers at chosen indexes; it records what it is asked and grabs its
// frames from a function.
class TestCapture : public Capture {
  public:
    std::vector<int> driverIndexes = {0};
    bool opens = true;
    std::vector<std::pair<int, std::int32_t>> opened; // driver index, period
    int disconnects = 0;
    int dialogs[4] = {0, 0, 0, 0}; // format, source, display, compression
    std::function<void()> onDisconnect;
    std::function<void(ViewImage &)> grab;
    QString camerasUnavailable; // what CamerasUnavailable() says

    QString CamerasUnavailable() const override { return camerasUnavailable; }
    std::optional<DriverDescription> GetDriverDescription(int index) override
    {
        for (int i : driverIndexes)
            if (i == index)
                return DriverDescription{QStringLiteral("Test camera %1").arg(index), QStringLiteral("1.0"), std::nullopt};
        return std::nullopt;
    }
    bool OpenCapture(ViewWidget &, std::int32_t period, std::int32_t, std::int32_t, int driverIndex) override
    {
        opened.emplace_back(driverIndex, period);
        return opens;
    }
    void DisconnectDriver() override
    {
        ++disconnects;
        if (onDisconnect)
            onDisconnect();
    }
    bool ShowFormatDialog() override { return ++dialogs[0] > 0; }
    bool ShowSourceDialog() override { return ++dialogs[1] > 0; }
    bool ShowDisplayDialog() override { return ++dialogs[2] > 0; }
    bool ShowCompressionDialog() override { return ++dialogs[3] > 0; }
    void GrabFrame(ViewImage &view) override
    {
        if (grab)
            grab(view);
    }
};

// One analysis tick of the window, then its picture writer done with what the tick handed it, as
// it is by the next tick on a disk that keeps up (and what it did told).
template <typename Window> void analysisTick(Window &w)
{
    w.TimerAnalyse_Timer();
    w.events().finish();
}

} // namespace torv::test
