#include "detector/sources/sources.h"

#include "common/ini.h"
#include "common/paths.h"
#include "common/runtime_error.h"
#include "common/whole_file.h"
#include "detector/analysis/zone_mask.h"
#include "detector/settings/settings.h"
#include "detector/sources/source_wording.h"

#include <QFileInfo>
#include <QUrl>

#include <cstdlib>
#include <filesystem>

namespace torv {

namespace {

constexpr int kMaxSources = 1000;

// Values are written on one line; a line break would start another key.
std::string oneLine(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t.trimmed().toStdString();
}

} // namespace

bool isFileSource(const QString &url)
{
    const QString t = url.trimmed();
    if (t.startsWith(QLatin1Char('/')) || t.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return true;
    // No scheme at all ("clip.mp4", "videos/clip.mp4"): a path.
    return !t.contains(QLatin1String("://"));
}

QString hidePassword(const QString &url)
{
    const QString t = url.trimmed();
    if (isFileSource(t))
        return t;
    return QString::fromStdString(hidePasswordIn(t.toStdString()));
}

QString sourceLabel(const SourceEntry &source)
{
    const QString shown = hidePassword(source.url);
    if (source.name.trimmed().isEmpty())
        return shown;
    return source.name.trimmed() + QStringLiteral(" (") + shown + QLatin1Char(')');
}

QString sourceProblem(const QString &url)
{
    const QString t = url.trimmed();
    if (t.isEmpty())
        return sourceText("SrcNoUrl");
    if (isFileSource(t)) {
        const QString path =
            t.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? QUrl(t).toLocalFile() : t;
        const QFileInfo info(path);
        if (!info.exists())
            return sourceText("SrcFileNotFound");
        if (info.isDir())
            return sourceText("SrcFolder");
        if (!info.isReadable())
            return sourceText("SrcFileUnreadable");
        return {};
    }
    // The credentials may hold any character: the rest of the URL is what must parse.
    const QUrl u(QString::fromStdString(splitCredentials(t.toStdString()).bare), QUrl::StrictMode);
    if (!u.isValid() || u.scheme().isEmpty())
        return sourceText("SrcMalformed");
    if (u.host().isEmpty())
        return sourceText("SrcNoHost");
    return {};
}

std::string sourcesFilePath()
{
    return Paths::current().configFolder + kSettingsFolderName + "/TorvDetect sources.ini";
}

std::vector<SourceEntry> readSources(const std::string &path)
{
    std::string text;
    std::vector<SourceEntry> sources;
    if (!readFileBytes(path, text))
        return sources;
    const int count = std::atoi(iniValueInText(text, "Sources", "Count").c_str());
    for (int i = 1; i <= count && i <= kMaxSources; ++i) {
        const std::string section = "Source" + std::to_string(i);
        SourceEntry entry{QString::fromStdString(iniValueInText(text, section, "Name")),
                          QString::fromStdString(iniValueInText(text, section, "Url"))};
        // A missing or unknown mode keeps the default.
        parseAnalysisMode(QString::fromStdString(iniValueInText(text, section, "Analysis")), entry.analysis);
        entry.mask = ZoneMask::readIniLines(text, section, "Mask");
        entry.caFile = QString::fromStdString(iniValueInText(text, section, "CaFile")).trimmed();
        if (!entry.url.trimmed().isEmpty())
            sources.push_back(entry);
    }
    return sources;
}

void writeSources(const std::string &path, const std::vector<SourceEntry> &sources)
{
    std::string content = "[Sources]\nCount=" + std::to_string(sources.size()) + "\n";
    int i = 0;
    for (const SourceEntry &s : sources) {
        content += "\n[Source" + std::to_string(++i) + "]\nName=" + oneLine(s.name) +
                   "\nUrl=" + oneLine(s.url) + "\nAnalysis=" + analysisModeName(s.analysis) + "\n";
        if (!s.mask.empty())
            content += ZoneMask::iniLines("Mask", s.mask);
        if (!s.caFile.trimmed().isEmpty())
            content += "CaFile=" + oneLine(s.caFile) + "\n";
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Readable by its owner only: the URLs may hold passwords.
    if (!writeWholeFile(path, content, 0600))
        throw RuntimeError(75);
}

void writeSourceMask(const std::string &path, const SourceEntry &source, const std::string &mask)
{
    std::string text;
    if (!readFileBytes(path, text))
        throw RuntimeError(75);
    // The section of the first entry of that name and URL, as readSources() found it.
    const int count = std::atoi(iniValueInText(text, "Sources", "Count").c_str());
    std::string section;
    for (int i = 1; i <= count && i <= kMaxSources && section.empty(); ++i) {
        const std::string candidate = "Source" + std::to_string(i);
        if (QString::fromStdString(iniValueInText(text, candidate, "Name")) == source.name &&
            QString::fromStdString(iniValueInText(text, candidate, "Url")) == source.url)
            section = candidate;
    }
    // Mask=, and the Mask_2=, Mask_3= ... of a long mask.
    const auto isMaskKey = [](const std::string &key) {
        return key == "mask" || (key.rfind("mask_", 0) == 0 && key.size() > 5 &&
                                 key.find_first_not_of("0123456789", 5) == std::string::npos);
    };
    if (section.empty() ||
        !replaceIniLines(text, section, isMaskKey, mask.empty() ? std::string() : ZoneMask::iniLines("Mask", mask)))
        throw RuntimeError(75);
    if (!writeWholeFile(path, text, 0600))
        throw RuntimeError(75);
}

} // namespace torv
