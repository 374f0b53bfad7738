#pragma once

#include <QDateTime>

namespace torv {

// The current date and time: the dated folder of the intrusion pictures and their stamp.
class DateTimeSource {
  public:
    virtual ~DateTimeSource() = default;
    virtual QDateTime now() const = 0;
};

// The system's local time.
class SystemDateTime : public DateTimeSource {
  public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace torv
