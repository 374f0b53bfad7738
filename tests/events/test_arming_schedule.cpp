// Arming by schedule: the window of times and days, its edges, midnight, its text; the options
// file's schedule and masks of cameras.
#include "detector/analysis/zone_mask.h"
#include "detector/events/arming_schedule.h"
#include "detector/events/event_options.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

using namespace torv;
using namespace torv::test;

namespace {

// Reads text into a new schedule. A text that does not read fails the running test with the
// parser's error, yet the schedule is still returned, so the caller goes on and its own check
// reports as well.
ArmingSchedule schedule(const std::string &text)
{
    ArmingSchedule s;
    std::string error;
    EXPECT_TRUE(s.fromText(text, error)) << text << ": " << error;
    return s;
}

// 2026-03-02 is a Monday.
QDateTime at(int day, const char *time)
{
    // Day is the day of March 2026, from 2 (Monday) to 8 (Sunday). The time must give seconds, as
    // "21:59:59", since the format asks for them.
    return QDateTime(QDate(2026, 3, day),
                     QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss")));
}

} // namespace

TEST(ArmingSchedule, ArmedFromTheStartUpToTheEndAcrossMidnightOnChosenDays)
{
    // One check: a schedule text, the day and time to ask about, and whether the schedule is armed
    // then.
    struct Case {
        const char *schedule;
        int day; // 2 Monday ... 8 Sunday
        const char *time;
        bool armed;
    } cases[] = {
        {"always", 4, "12:00:00", true},
        // Every night, across midnight: the edges.
        {"22:00-07:00", 2, "21:59:59", false},
        {"22:00-07:00", 2, "22:00:00", true},
        {"22:00-07:00", 2, "23:59:59", true},
        {"22:00-07:00", 3, "00:00:00", true},
        {"22:00-07:00", 3, "06:59:59", true},
        {"22:00-07:00", 3, "07:00:00", false},
        {"22:00-07:00", 3, "12:00:00", false},
        // Within one day.
        {"08:30-17:15", 4, "08:29:59", false},
        {"08:30-17:15", 4, "08:30:00", true},
        {"08:30-17:15", 4, "17:14:59", true},
        {"08:30-17:15", 4, "17:15:00", false},
        // A night belongs to the day it starts on: Friday night runs into Saturday morning, and
        // Sunday morning (Saturday's night) is not armed.
        {"22:00-07:00 fri", 6, "21:59:00", false},
        {"22:00-07:00 fri", 6, "23:00:00", true},
        {"22:00-07:00 fri", 7, "06:00:00", true},
        {"22:00-07:00 fri", 7, "23:00:00", false},
        {"22:00-07:00 fri", 8, "06:00:00", false},
        {"22:00-07:00 mon-fri", 2, "06:00:00", false}, // Sunday's night
        {"22:00-07:00 mon-fri", 2, "22:00:00", true},
        {"22:00-07:00 sat,sun", 2, "06:00:00", true}, // Sunday's night into Monday
        {"00:00-08:00 sat-sun", 8, "07:59:00", true},
        {"00:00-08:00 sat-sun", 2, "07:59:00", false},
        // Equal times: the 24 hours from that time.
        {"12:00-12:00 wed", 4, "11:59:59", false},
        {"12:00-12:00 wed", 4, "12:00:00", true},
        {"12:00-12:00 wed", 5, "11:59:59", true},
        {"12:00-12:00 wed", 5, "12:00:00", false},
    };
    // Every row reads its schedule anew, so no row depends on another; the message names the row
    // that failed.
    for (const Case &c : cases)
        EXPECT_EQ(schedule(c.schedule).armedAt(at(c.day, c.time)), c.armed)
            << c.schedule << " on day " << c.day << " at " << c.time;
}

TEST(ArmingSchedule, TextsReadAndWriteBack)
{
    // A text and what toText() writes after reading it. The rows show the written form: two-digit
    // hours, days in order from mon to sun, a range spread into a list, a whole week dropped, and
    // an empty text read as always.
    struct Case {
        const char *text;
        const char *written; // nullptr: does not read
    } cases[] = {
        {"always", "always"},
        {"", "always"},
        {"22:00-07:00", "22:00-07:00"},
        {"7:05-9:00", "07:05-09:00"},
        {"22:00-07:00 mon-fri", "22:00-07:00 mon,tue,wed,thu,fri"},
        {"22:00-07:00 Fri-Mon", "22:00-07:00 mon,fri,sat,sun"},
        {"22:00-07:00 mon,tue,mon-sun", "22:00-07:00"},
        {"22:00", nullptr},
        {"25:00-07:00", nullptr},
        {"22:00-07:60", nullptr},
        {"22:00-07:00 someday", nullptr},
        {"22:00-07:00 mon tue", nullptr},
        {"always mon", nullptr},
    };
    for (const Case &c : cases) {
        // Every row starts from a schedule unlike any written text, so a text that fails to read
        // can be seen to leave it unchanged.
        ArmingSchedule s = schedule("01:00-02:00 sun");
        std::string error;
        const bool ok = s.fromText(c.text, error);
        EXPECT_EQ(ok, c.written != nullptr) << c.text;
        if (ok) {
            EXPECT_EQ(s.toText(), c.written) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
            EXPECT_EQ(s.toText(), "01:00-02:00 sun") << c.text; // left as it was
        }
    }
}

TEST(ArmingSchedule, TheFollowerTellsTheFirstStateThenOnlyChanges)
{
    const ArmingSchedule night = schedule("22:00-07:00");
    ScheduleFollower follower;
    // Each time and what change() should say. It gives the state at the first call and at each
    // edge of the night, and nothing while the state stays as last told.
    std::vector<std::pair<const char *, std::optional<bool>>> steps = {
        {"21:59:58", false},        {"21:59:59", std::nullopt}, {"22:00:00", true},
        {"23:30:00", std::nullopt}, {"06:59:59", std::nullopt}, {"07:00:00", false},
    };
    int day = 2;
    for (const auto &[time, told] : steps) {
        // The night runs past midnight, so the morning steps fall on Tuesday 3; the times stay in
        // order.
        if (std::string(time) == "06:59:59")
            day = 3;
        EXPECT_EQ(follower.change(night, at(day, time)), told) << time;
    }
    // After reset() the follower has told nothing, so its next call tells the state even though it
    // equals the last one told.
    follower.reset();
    EXPECT_EQ(follower.change(night, at(3, "07:00:01")), std::optional<bool>(false));
}

TEST(Options, ScheduleAndCameraMasksInTheOptionsFile)
{
    TempDir dir;
    const std::string path = dir.path() + "options.ini";
    EventOptions o;
    o.schedule = schedule("22:30-06:45 mon-fri");
    ZoneMask big; // long enough to take several keys
    for (int x = 0; x < 320; x += 2)
        big.set(QRect(x, 0, 1, 240 - x / 2), true);
    setCameraMask(o, "Torv Demo Camera", big.toLine());
    setCameraMask(o, "USB Camera", "0,0,10,10");
    setCameraMask(o, "Gone", "0,0,1,1");
    // Giving a camera an empty mask takes it off the list. That is why only two masks are read
    // back and "Gone" reads as empty.
    setCameraMask(o, "Gone", "");
    std::string error;
    ASSERT_TRUE(writeOptionsFile(path, o, error)) << error;
    const EventOptions read = readOptionsFile(path);
    EXPECT_EQ(read, o);
    EXPECT_EQ(read.cameraMasks.size(), 2u);
    EXPECT_EQ(cameraMask(read, "Torv Demo Camera"), big.toLine());
    EXPECT_EQ(cameraMask(read, "Gone"), "");

    // An hour of 31 and a mask of two numbers count as one problem each. The schedule falls back
    // to always, the bad mask is left out, and the other camera's mask still reads.
    writeFile(path,
              "[Options]\nSchedule=22:00-31:00\n[Masks]\nCamera1=A\nMask1=1,2\nCamera2=B\nMask2=0,0,5,5\n");
    std::vector<std::string> problems;
    const EventOptions bad = readOptionsFile(path, &problems);
    EXPECT_TRUE(bad.schedule.always);
    EXPECT_EQ(cameraMask(bad, "A"), "");
    EXPECT_EQ(cameraMask(bad, "B"), "0,0,5,5");
    EXPECT_EQ(problems.size(), 2u);

    EventOptions fromArgs;
    // The same schedule text comes from the command line through "schedule"; a text that does not
    // read leaves an error naming --schedule.
    EXPECT_TRUE(applyOptionArgument(fromArgs, "schedule", "22:00-07:00 sat,sun", error));
    EXPECT_EQ(fromArgs.schedule.toText(), "22:00-07:00 sat,sun");
    EXPECT_FALSE(applyOptionArgument(fromArgs, "schedule", "tonight", error));
    EXPECT_NE(error.find("--schedule takes a schedule"), std::string::npos);
}
