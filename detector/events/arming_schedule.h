#pragma once

// When detection is armed: always, or only between two times on chosen days (22:00 to 07:00
// every day, say). A window whose end is not after its start runs across midnight and belongs to
// the day it starts on: "22:00-07:00 fri" arms from Friday 22:00 to Saturday 07:00. Equal times
// arm the whole 24 hours from that time. The start is armed, the end is not.
//
// Its text (options file, command line): "always", or "HH:MM-HH:MM" followed, when not every
// day, by days as "mon,wed,fri", ranges "mon-fri", or both ("mon-wed,sat").

#include <QDateTime>
#include <QTime>

#include <cstdint>
#include <optional>
#include <string>

namespace torv {

struct ArmingSchedule {
    static constexpr std::uint8_t EveryDay = 0x7f;

    bool always = true;
    QTime start{22, 0};
    QTime end{7, 0};
    std::uint8_t days = EveryDay; // bit 0 Monday ... bit 6 Sunday

    bool armedAt(const QDateTime &when) const;
    bool onDay(int dayOfWeek) const { return days & (1u << (dayOfWeek - 1)); } // 1 Monday ... 7 Sunday

    std::string toText() const;
    // False with the reason for a text that does not read; the schedule is then left as it was.
    bool fromText(const std::string &text, std::string &error);

    bool operator==(const ArmingSchedule &o) const
    {
        return always == o.always && (always || (start == o.start && end == o.end && days == o.days));
    }
};

// Follows a schedule over time: tells the first state, then each change.
class ScheduleFollower {
  public:
    // The state at `when` when it is the first or differs from the last one told; else nothing.
    std::optional<bool> change(const ArmingSchedule &schedule, const QDateTime &when);
    void reset() { m_last.reset(); }

  private:
    std::optional<bool> m_last;
};

} // namespace torv
