// The news of a source's pipeline as the driver acts on it: the next route for a stream the
// route taken cannot read, a picture above the bound, and the bus messages (the end, an error
// and its cause in the user's words).

#include "detector/sources/source_driver.h"

#include "detector/sources/source_errors.h"
#include "detector/sources/source_pipeline.h"
#include "detector/sources/source_wording.h"
#include "detector/sources/stream_limits.h"

#include <gst/pbutils/missing-plugins.h>

#include <mutex>
#include <vector>

namespace torv {

void SourceDriver::onNews(std::uint64_t from)
{
    if (!isCurrent(from))
        return;
    m_pipeline->newsPending = false; // news from now on wakes this again
    // Not a stream the route taken reads: the next route tries it, from now until the next
    // start. The program's RTSP source hands another codec than H.264 on to its RTP route; the
    // HTTP source hands what is not multipart JPEG on to the general decoder. A picture above the
    // bound ends the attempt first.
    if (m_pipeline->tooLarge.load()) {
        // Said once: a new attempt that meets it again while lost says nothing more.
        fail(sourceText("SrcPictureTooLarge")
                 .arg(m_pipeline->tooLargeWidth.load())
                 .arg(m_pipeline->tooLargeHeight.load())
                 .arg(kMaxPictureSide));
        return;
    }
    bool *const nextRoute = m_pipeline->otherRtspRoute.load() && !m_rtpRoute   ? &m_rtpRoute
                            : m_pipeline->fallBack.load() && !m_generalDecoder ? &m_generalDecoder
                                                                               : nullptr;
    if (nextRoute) {
        *nextRoute = true;
        if (nextRoute == &m_generalDecoder) {
            const std::lock_guard lock(m_pipeline->messagesMutex);
            m_decoderUri = m_pipeline->decoderUri;
        }
        const bool hadFrame = m_hadFrame;
        openPipeline();
        m_hadFrame = hadFrame;
        if (!m_pipeline)
            fail(QString());
        return;
    }
    // Frames that came before an error or the end: the source played, and what follows is a
    // loss, not a failure to open it.
    notePlaying();
    if (!isCurrent(from))
        return;
    const std::vector<GstMessage *> messages = m_pipeline->takeMessages();
    for (GstMessage *msg : messages) {
        // After a failure or on a new pipeline the older messages say nothing more.
        if (!isCurrent(from)) {
            gst_message_unref(msg);
            continue;
        }
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ELEMENT:
            if (gst_is_missing_plugin_message(msg)) {
                gchar *what = gst_missing_plugin_message_get_description(msg);
                m_missingPlugin = QString::fromUtf8(what);
                g_free(what);
            }
            break;
        case GST_MESSAGE_EOS:
            if (isFile()) {
                // A file starts again at its end: not a loss.
                if (!gst_element_seek_simple(m_pipeline->pipeline, GST_FORMAT_TIME,
                                             GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0)) {
                    const bool hadFrame = m_hadFrame;
                    openPipeline();
                    m_hadFrame = hadFrame;
                }
            } else {
                fail(sourceText("SrcEnded"));
            }
            break;
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(msg, &error, nullptr);
            // The HTTP status, where the source gives it (curlhttpsrc says 401 as "not found").
            const GstStructure *details = nullptr;
            gst_message_parse_error_details(msg, &details);
            guint httpStatus = 0;
            if (details)
                gst_structure_get_uint(details, "http-status-code", &httpStatus);
            QString cause;
            const gchar *named = details ? gst_structure_get_string(details, kCauseField) : nullptr;
            const gchar *detail = details ? gst_structure_get_string(details, kDetailField) : nullptr;
            if (named)
                cause = sourceCauseText(named, QString::fromUtf8(detail ? detail : ""));
            else if (httpStatus == 401 || httpStatus == 403)
                cause = sourceText("SrcRefused");
            else if (!m_missingPlugin.isEmpty() ||
                     g_error_matches(error, GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) ||
                     g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND))
                cause = sourceText("SrcNoDecoder")
                            .arg(m_missingPlugin.isEmpty() ? sourceText("SrcItsFormat") : m_missingPlugin);
            else if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED))
                cause = sourceText("SrcRefused");
            else if (g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_TYPE_NOT_FOUND) ||
                     g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE) ||
                     g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_DEMUX) ||
                     g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE))
                cause = sourceText("SrcNotVideo");
            else if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND) && isFile())
                cause = sourceText("SrcFileNotFound");
            else if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND))
                cause = sourceText("SrcNotFound");
            // Otherwise the network is asked what went wrong (fail() does).
            g_error_free(error);
            fail(cause);
            break;
        }
        default:
            break;
        }
        gst_message_unref(msg);
    }
}

} // namespace torv
