#pragma once

#include "tests/support/scripted_dialogs.h"

#include <QObject>
#include <QUrl>

#include <string>
#include <vector>

namespace torv::test {

// The identifiers of the error reports shown, from their "ID : " line.
inline std::vector<int> reportedIds(const ScriptedDialogs &dialogs)
{
    std::vector<int> ids;
    for (const auto &b : dialogs.shown) {
        const auto at = b.text.find("\r\nID : ");
        if (b.icon == Dialogs::Icon::Error && at != std::string::npos)
            ids.push_back(std::stoi(b.text.substr(at + 7)));
    }
    return ids;
}

// Stands for the desktop's handler of URL schemes (QDesktopServices::setUrlHandler) and keeps
// what it was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> opened;
  public slots:
    void open(const QUrl &url) { opened.push_back(url); }
};

} // namespace torv::test
