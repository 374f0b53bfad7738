#pragma once
// The conversions between the window's texts and the operations' strings, for the files that
// hold the parts of the main window.

#include <QString>

#include <string>

namespace torv {
namespace {

inline QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}
inline std::string ss(const QString &s)
{
    return s.toStdString();
}

} // namespace
} // namespace torv
