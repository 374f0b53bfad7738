#pragma once

// The program's own RTSP source for H.264 cameras: a GStreamer live source that speaks RTSP over
// one TCP connection (RTP interleaved), reads it in bursts (one read takes all that has come),
// and gives whole H.264 access units in the byte-stream format, straight to the decoder in the
// thread that reads. rtspsrc with rtpbin costs several reads and a poll per packet and a session
// and demultiplexers per packet; a camera's stream needs none of that.
//
// Properties: "location" (rtsp://, rtspt:// or rtspu://, all read over TCP; rtsps:// for TLS;
// without credentials), "user-id", "user-pw", "timeout" (ms: connecting, the TLS handshake and
// each answer of the server, 5000 by default), "ca-file" (rtsps: a PEM file of CAs, or of the
// camera's own certificate, trusted besides the system's), "rtp" (give the video's RTP packets).
//
// All the network work runs in the streaming thread: connecting, over TLS the handshake (TLS 1.2
// at least, the certificate checked against the system's CAs and the CA file, and against the
// host name or address of the location), OPTIONS, DESCRIBE (with Basic or Digest
// authentication), SETUP over TCP, PLAY, then the stream, with GET_PARAMETER (or OPTIONS) keeping
// the session alive, and TEARDOWN when stopped. Every wait, the handshake's included, is bounded
// by its deadline and ends at once when the element is unlocked (a stop).
//
// What it says on the bus:
// - errors: GST_RESOURCE_ERROR_NOT_AUTHORIZED (wrong or missing credentials),
//   GST_RESOURCE_ERROR_NOT_FOUND (404), GST_RESOURCE_ERROR_OPEN_READ (cannot connect, no answer),
//   GST_RESOURCE_ERROR_READ (the connection broke or the server said the session is gone), and
//   errors with a cause of source_errors.h (a refused certificate, a redirect, a bound ...);
// - the end of the stream when the server closes the connection;
// - an element message named kRtspOtherRoute when the stream is H.264 it does not read (another
//   codec or packetization): the same source, with "rtp" set, should then read the URL. It then
//   waits, giving nothing, until stopped.

#include <gst/gst.h>

namespace torv {

inline constexpr const char *kRtspOtherRoute = "torv-rtsp-other-route";

// A new element (floating reference), or nullptr when GStreamer's base classes are missing.
GstElement *makeRtspH264Source();

} // namespace torv
