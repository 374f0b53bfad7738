#pragma once

// The program's own source for MJPEG over HTTP: a GStreamer live source that reads the camera's
// multipart stream with libcurl and gives its JPEG pictures (image/jpeg), the newest only when
// several come at once. Every bound is its own:
// - the answer's headers at most kMaxHttpHeaderBytes, a part's headers kMaxPartHeaderBytes, a
//   part's body kMaxPictureBytes (stream_limits.h): what goes beyond is an error, never a buffer
//   that grows;
// - no redirect is followed by libcurl: a redirect to the same scheme, host and port is followed
//   here at most kMaxRedirects times and never to an address already visited; any other is
//   refused. The credentials go only to the host and port of the location given;
// - a server that does not answer within "timeout" ms (3000 by default) is "no answer".
//
// Properties: "location" (http:// or https://, without credentials), "user-id", "user-pw",
// "timeout" (ms), "ca-file" (https: a PEM file of CAs, or of the camera's own certificate,
// trusted besides the system's).
// https as rtsps: TLS 1.2 at least, the certificate checked against the system's CAs and the CA
// file, and against the host of the location; a failure is said with its TLS cause.
//
// What it says on the bus: errors with a cause (source_errors.h) or, for the driver to find
// one, GST_RESOURCE_ERROR_OPEN_READ (cannot connect), NOT_AUTHORIZED (401, 403), NOT_FOUND (404);
// the end of the stream when the server ends it; an element message named kHttpOtherRoute when
// the answer is not a multipart stream of JPEG pictures (a clip on a web server): another
// source should read the URL, at the address the message gives in kHttpFinalLocation (where the
// redirects it followed ended; without credentials). It then waits, giving nothing, until
// stopped.

#include <gst/gst.h>

namespace torv {

inline constexpr const char *kHttpOtherRoute = "torv-http-other-route";
inline constexpr const char *kHttpFinalLocation = "location";

// A new element (floating reference).
GstElement *makeHttpJpegSource();

} // namespace torv
