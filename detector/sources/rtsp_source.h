#pragma once

// The program's own RTSP source for H.264 cameras: a GStreamer live source that speaks RTSP over
// one TCP connection (RTP interleaved), reads it in bursts (one read takes all that has come),
// and gives whole H.264 access units in the byte-stream format, straight to the decoder in the
// thread that reads. rtspsrc with rtpbin costs several reads and a poll per packet and a session
// and demultiplexers per packet; a camera's stream needs none of that.
//
// Properties: "location" (rtsp:// or rtspt://, without credentials), "user-id", "user-pw",
// "timeout" (ms: connecting and each answer of the server, 5000 by default).
//
// All the network work runs in the streaming thread: connecting, OPTIONS, DESCRIBE (with Basic
// or Digest authentication), SETUP over TCP, PLAY, then the stream, with GET_PARAMETER (or
// OPTIONS) keeping the session alive, and TEARDOWN when stopped.
//
// What it says on the bus:
// - errors: GST_RESOURCE_ERROR_NOT_AUTHORIZED (wrong or missing credentials),
//   GST_RESOURCE_ERROR_NOT_FOUND (404), GST_RESOURCE_ERROR_OPEN_READ (cannot connect, no answer),
//   GST_RESOURCE_ERROR_READ (the connection broke or the server said the session is gone);
// - the end of the stream when the server closes the connection;
// - an element message named kRtspOtherRoute when the stream is one it does not read (another
//   codec or packetization, no video, TLS, a redirect, a server that refuses RTP over TCP, any
//   other answer it does not know): another source should then read the URL. It then waits,
//   giving nothing, until stopped.

#include <gst/gst.h>

namespace torv {

inline constexpr const char *kRtspOtherRoute = "torv-rtsp-other-route";

// A new element (floating reference), or nullptr when GStreamer's base classes are missing.
GstElement *makeRtspH264Source();

} // namespace torv
