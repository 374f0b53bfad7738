/*
 * Shows the pending run-time error in a Yes/No box built from the language texts and, on Yes,
 * requests a report URL from the server named in BugReport.ini, saving the answer as erreur.txt in
 * the program folder. ReportError reads PendingError, uses g_reportOpen to refuse a second box
 * while one is open, and clears the pending error on every path that found one. bugReportUrl
 * assembles the request from the error and the build version, percentEncode escapes each value,
 * and BugReportServer::load tidies the server text.
 */
#include "report_error.h"

#include "common/dialogs.h"
#include "common/download.h"
#include "common/ini.h"
#include "common/paths.h"
#include "detector/settings/language.h"
#include "torv/version.h"

#include <cstdio>

namespace torv {

namespace {

// Keeps only the unreserved characters of RFC 3986 and writes every other byte as % with two
// uppercase hex digits, working on unsigned bytes so multi-byte characters are escaped byte by
// byte; a space gives "%20", "<" gives "%3C".
std::string percentEncode(const std::string &value)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // The worst case is every byte escaped, three characters each.
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Set while a report box is open: a handler failing again meanwhile is not shown again.
bool g_reportOpen = false;

} // namespace

BugReportServer BugReportServer::load()
{
    const std::string file = Paths::current().programFolder + "BugReport.ini";
    BugReportServer s;
    s.server = ReadIniValue(file, "BugReport", "Server");
    s.access = ReadIniValue(file, "BugReport", "Access");
    while (!s.server.empty() && s.server.back() == '/')
        s.server.pop_back();
    if (!s.server.empty() && s.server.find("://") == std::string::npos)
        s.server = "https://" + s.server;
    return s;
}

std::string bugReportUrl(const BugReportServer &server, std::int32_t number, const std::string &description,
                         const std::string &source, std::int16_t id)
{
    const std::string bug = "Erreur n°" + std::to_string(number) + "<br />Description : " + description +
                            "<br />Source : " + source + "<br />ID : " + std::to_string(id) +
                            "<br />Version : " + std::to_string(version::major) + "." +
                            std::to_string(version::minor) + ".0." + std::to_string(version::revision);
    return server.server + "/bug.php?acces=" + percentEncode(server.access) +
           "&prog=" + percentEncode("Torv Detect v2") + "&bug=" + percentEncode(bug);
}

void ReportError(std::int16_t id)
{
    PendingError &pending = PendingError::current();
    // Number 0 means no error is pending, so nothing is shown and nothing is cleared.
    if (pending.number == 0)
        return;
    // Copies, because a handler failing while the box is open runs this function again, which
    // overwrites and clears the pending error; the box and the report keep this error's values.
    const std::int32_t number = pending.number;
    const std::string description = pending.description;
    const std::string source = pending.source;
    // A nested failure is only written to stderr and cleared, so it cannot reach the next report.
    if (g_reportOpen) {
        std::fprintf(stderr, "TorvDetect: error %d (%s) in %s, ID %d, while a report is open\n", number,
                     description.c_str(), source.c_str(), id);
        pending.clear();
        return;
    }
    g_reportOpen = true;
    // The destructor lowers the flag on every way out, including an exception from the box or the
    // download, so later errors are shown again.
    struct Reset {
        ~Reset() { g_reportOpen = false; }
    } reset;

    // The box asks a question: its texts are never left empty, even before the language is set.
    const std::string bug1 = MainTextOrFallback("Bug1"), bug2 = MainTextOrFallback("Bug2");
    const std::string bug3 = MainTextOrFallback("Bug3"), bug4 = MainTextOrFallback("Bug4");
    const std::string bug5 = MainTextOrFallback("Bug5");
    const std::string caption = MainTextOrFallback("MsgErreur") + " [BUG]";
    const std::string crlf = "\r\n";
    const std::string message = bug1 + std::to_string(number) + crlf + bug2 + description + crlf + bug3 +
                                source + crlf + "ID : " + std::to_string(id) + crlf + bug4 + crlf + crlf +
                                bug5;
    const auto answer = Dialogs::current().messageBox(message, caption, Dialogs::Icon::Error,
                                                      Dialogs::Buttons::YesNo, Dialogs::Answer::Yes);
    if (answer == Dialogs::Answer::Yes) {
        const BugReportServer server = BugReportServer::load();
        // With no server configured, Yes sends nothing; the error is still cleared below.
        if (!server.server.empty()) {
            DownloadOptions options;
            options.agent = "Velmora";
            DownloadFile(bugReportUrl(server, number, description, source, id),
                         Paths::current().programFolder + "erreur.txt", options);
        }
    }
    pending.clear();
}

} // namespace torv
