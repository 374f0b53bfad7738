#pragma once

// Network cameras and video files kept by the user: their list, the file that keeps it, and how
// a source is named on screen and in logs (the password of a URL never shows).
//
// The sources file is an INI file of its own beside the settings file:
//   [Sources]
//   Count=2
//   [Source1]
//   Name=Porch
//   Url=rtsp://user:secret@192.168.1.20:554/stream1
//   Analysis=robust
//   [Source2]
//   Name=Test clip
//   Url=/home/me/clip.mp4
//   Mask=0,0,120,240;200,0,40,60
//   [Source3]
//   Name=Garage
//   Url=rtsps://admin:secret@192.168.1.30/stream1
//   CaFile=/home/me/garage-camera.pem
// It holds passwords: it is written whole (a temporary file, then a rename) and readable by its
// owner only.

#include "detector/analysis/analysis_mode.h"
#include "detector/sources/url_credentials.h"

#include <QString>

#include <string>
#include <vector>

namespace torv {

struct SourceEntry {
    QString name;
    QString url; // a URL (rtsp, http, https, any scheme GStreamer reads) or a local file path
    // How its frames are analysed: robust unless the user chose classic (its cameras flicker and
    // send large frames, unlike the cameras the classic analysis was made for).
    AnalysisMode analysis = AnalysisMode::Robust;
    std::string mask{}; // the parts of its picture to ignore: ZoneMask's one-line form, empty for none
    // rtsps:// and https://: a PEM file of the CA that signed the camera's certificate, or of the certificate
    // itself (a self-signed one), trusted besides the system's CAs; empty for the system's only.
    QString caFile{};
};

// The URL or path as it may be shown: "rtsp://user:***@host/path" when it carries a password.
QString hidePassword(const QString &url);

// "name (url with the password hidden)", or the hidden URL alone when the name is empty.
QString sourceLabel(const SourceEntry &source);

// Whether the text names a local file (a path, or a file: URL) rather than a network stream.
bool isFileSource(const QString &url);

// Why a source's text cannot be used as it is, in plain words; empty when it can.
QString sourceProblem(const QString &url);

// The sources file of this user: "<configuration folder>/Torv Duruvoziruda/TorvDetect sources.ini".
std::string sourcesFilePath();

// The sources of the file, in its order; entries without a URL are skipped. A missing file is
// an empty list.
std::vector<SourceEntry> readSources(const std::string &path);

// Writes the whole list (mode 0600, through a temporary file renamed over the old one); the
// folder is created when missing. RuntimeError 75 when it cannot be written.
void writeSources(const std::string &path, const std::vector<SourceEntry> &sources);

// Saves one source's mask (ZoneMask's one-line form, empty for none): only the Mask= lines of the
// section of that source (its name and URL) change; every other line of the file is kept as it
// is, keys this program does not know included (mode 0600, through a temporary file). RuntimeError
// 75 when the file cannot be read or written or no longer holds that source.
void writeSourceMask(const std::string &path, const SourceEntry &source, const std::string &mask);

} // namespace torv
