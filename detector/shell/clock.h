#pragma once

#include <QDateTime>

namespace torv {

// The current date and time: the dated folder of the intrusion pictures and their stamp.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The system's local time.
class SystemClock : public Clock {
  public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace torv
