#pragma once

// The causes that the program's own network sources give with an error, for the driver to word:
// an error message's details hold "torv-cause" (one of the names below) and "torv-detail" (the
// host and port, the target of a redirect, a size ...; never a password).

#include <gst/gst.h>

#include <string>

namespace torv {

inline constexpr const char *kCauseField = "torv-cause";
inline constexpr const char *kDetailField = "torv-detail";

namespace cause {
inline constexpr const char *kNoAnswer = "no-answer";          // detail: host:port
inline constexpr const char *kRedirect = "redirect";           // detail: the target
inline constexpr const char *kRedirectLoop = "redirect-loop";  // detail: the target
inline constexpr const char *kHeadersTooLarge = "headers";     // detail: the bound in KiB
inline constexpr const char *kPartTooLarge = "part-too-large"; // detail: the bound in MiB
inline constexpr const char *kNoVideo = "no-video";
inline constexpr const char *kNoTcp = "no-tcp";
inline constexpr const char *kUnreadable = "unreadable";
inline constexpr const char *kStatus = "status"; // detail: the status of the server's answer
inline constexpr const char *kClosed = "closed"; // detail: host:port
// TLS (rtsps://, https://): the certificate is not signed by a trusted CA, or names another host, or the
// handshake failed otherwise; the CA file given for the source cannot be read.
inline constexpr const char *kTlsUntrusted = "tls-untrusted"; // detail: host:port
inline constexpr const char *kTlsName = "tls-name";           // detail: the host
inline constexpr const char *kTlsHandshake = "tls-handshake"; // detail: host:port
inline constexpr const char *kTlsCaFile = "tls-ca-file";      // detail: the file
} // namespace cause

// Posts an error of the given domain and code on the bus, with the cause and its detail.
inline void postCause(GstElement *element, GQuark domain, int code, const char *causeName,
                      const std::string &detail, const char *debug)
{
    gst_element_message_full_with_details(element, GST_MESSAGE_ERROR, domain, code, g_strdup(causeName),
                                          g_strdup(debug), __FILE__, GST_FUNCTION, __LINE__,
                                          gst_structure_new("details", kCauseField, G_TYPE_STRING, causeName,
                                                            kDetailField, G_TYPE_STRING, detail.c_str(),
                                                            nullptr));
}

} // namespace torv
