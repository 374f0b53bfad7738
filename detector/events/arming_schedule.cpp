/*
 * Reads and writes the text form of an arming schedule, and decides whether a given moment falls
 * inside its window. fromText splits the text into a time pair and an optional day list. The
 * helpers above parse these into a scratch schedule, which replaces this one only when every part
 * reads. toText writes the same form back. armedAt checks a moment against the window and looks
 * back to the previous day for windows that cross midnight. ScheduleFollower keeps the last state
 * it reported, so repeated ticks give a value only when the state changes.
 */
#include "detector/events/arming_schedule.h"

#include <array>
#include <cctype>
#include <sstream>

namespace torv {

namespace {

// Indexed by day number minus one, so Monday is index 0; this matches bit 0 of the days mask and
// QDate::dayOfWeek's 1 for Monday.
constexpr std::array<const char *, 7> kDayNames = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// Returns 1 for "mon" through 7 for "sun", ignoring case. Any other name, the empty one included,
// gives 0, which callers treat as a failure.
int dayNumber(const std::string &name)
{
    std::string lower;
    for (const char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < kDayNames.size(); ++i)
        if (lower == kDayNames[i])
            return static_cast<int>(i) + 1;
    return 0;
}

// The H:mm format takes one- or two-digit hours, so 7:00 and 07:00 both read; out is left
// untouched when the text does not read.
bool readTime(const std::string &text, QTime &out)
{
    const QTime t = QTime::fromString(QString::fromStdString(text), QStringLiteral("H:mm"));
    if (!t.isValid())
        return false;
    out = t;
    return true;
}

bool readDays(const std::string &text, std::uint8_t &out)
{
    std::uint8_t days = 0;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const std::size_t dash = item.find('-');
        const int first = dayNumber(item.substr(0, dash));
        // Without a dash the single day is both ends. "mon-" leaves an empty last name, which
        // gives 0 and a failure.
        const int last = dash == std::string::npos ? first : dayNumber(item.substr(dash + 1));
        if (!first || !last)
            return false;
        // A range may wrap past Sunday ("fri-mon").
        for (int d = first;; d = d % 7 + 1) {
            // Example: fri-mon walks d through 5, 6, 7, 1 and sets bits 4, 5, 6 and 0.
            days |= static_cast<std::uint8_t>(1u << (d - 1));
            if (d == last)
                break;
        }
    }
    // No bit is set only when the text yields no item at all, so a schedule never ends up with an
    // empty day set.
    if (!days)
        return false;
    out = days;
    return true;
}

} // namespace

bool ArmingSchedule::armedAt(const QDateTime &when) const
{
    if (always)
        return true;
    const QTime t = when.time();
    const int today = when.date().dayOfWeek();
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so Monday's yesterday wraps to Sunday.
    const int yesterday = today == 1 ? 7 : today - 1;
    // Example: 09:00-17:00 at 12:00 on a Tuesday is armed only when Tuesday's bit is set.
    if (start < end)
        return onDay(today) && t >= start && t < end;
    // Across midnight (or the whole day from start when the times are equal).
    return (onDay(today) && t >= start) || (onDay(yesterday) && t < end);
}

std::string ArmingSchedule::toText() const
{
    if (always)
        return "always";
    std::string text = start.toString(QStringLiteral("HH:mm")).toStdString() + "-" +
                       end.toString(QStringLiteral("HH:mm")).toStdString();
    // With every day the list is left out, and reading the text back restores the default
    // EveryDay.
    if (days != EveryDay) {
        std::string list;
        for (int d = 1; d <= 7; ++d)
            if (onDay(d))
                list += std::string(list.empty() ? "" : ",") + kDayNames[static_cast<size_t>(d - 1)];
        text += " " + list;
    }
    return text;
}

bool ArmingSchedule::fromText(const std::string &text, std::string &error)
{
    std::stringstream in(text);
    std::string times, dayList, extra;
    in >> times >> dayList >> extra;
    ArmingSchedule read;
    // Empty text or "always" gives the default schedule, which is always armed.
    if (times.empty() || times == "always") {
        if (!dayList.empty()) {
            error = "always takes no days";
            return false;
        }
        *this = read;
        return true;
    }
    read.always = false;
    const std::size_t dash = times.find('-');
    if (dash == std::string::npos || !readTime(times.substr(0, dash), read.start) ||
        !readTime(times.substr(dash + 1), read.end)) {
        error = "the times are HH:MM-HH:MM (22:00-07:00)";
        return false;
    }
    // A third word is rejected, and so is a day list that does not read; with no day list,
    // read.days stays EveryDay.
    if (!extra.empty() || (!dayList.empty() && !readDays(dayList, read.days))) {
        error = "the days are mon,tue,wed,thu,fri,sat,sun or ranges such as mon-fri";
        return false;
    }
    *this = read;
    return true;
}

std::optional<bool> ScheduleFollower::change(const ArmingSchedule &schedule, const QDateTime &when)
{
    const bool armed = schedule.armedAt(when);
    // The first call always reports, since m_last starts empty; after reset() the next call
    // reports again.
    if (m_last && *m_last == armed)
        return std::nullopt;
    m_last = armed;
    return armed;
}

} // namespace torv
