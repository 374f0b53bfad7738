/*
 * picture() queues offers under m_mutex and starts the worker thread on the first one. work()
 * takes them in order, makes each picture outside the lock, compresses it to JPEG and hands it to
 * the recorder as a keyframe. lost() queues an empty offer so the recorder hears of the loss after
 * the pictures before it. drain waits on m_idle; the destructor sets m_quit and joins, leaving
 * queued offers unmade.
 */
#include "picture_recorder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

namespace torv {

namespace {

// A JPEG of the picture; empty when it cannot be made.
QByteArray jpegOf(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(PictureRecorder::JpegQuality);
    if (!writer.write(picture))
        return {};
    return bytes;
}

// A GstBuffer that owns the bytes (no copy).
GstBuffer *bufferOf(QByteArray bytes)
{
    // The buffer's memory points into this heap QByteArray, which the destroy callback deletes
    // when the buffer is freed.
    auto *owned = new QByteArray(std::move(bytes));
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, owned->data(), std::size_t(owned->size()), 0,
                                       std::size_t(owned->size()), owned,
                                       [](gpointer p) { delete static_cast<QByteArray *>(p); });
}

} // namespace

PictureRecorder::PictureRecorder() = default;

PictureRecorder::~PictureRecorder()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

void PictureRecorder::picture(std::function<QImage()> make, std::int64_t ns)
{
    if (!wanted() || !make)
        return;
    {
        std::lock_guard lock(m_mutex);
        // With 32 offers waiting, the 33rd is counted in m_leftOut and dropped.
        if (m_offers.size() >= MaxWaiting) {
            ++m_leftOut;
            return;
        }
        m_offers.push_back({std::move(make), ns});
        // Started under the lock, so two callers cannot both start a worker.
        if (!m_worker.joinable())
            m_worker = std::thread([this] { work(); });
    }
    m_wake.notify_one();
}

void PictureRecorder::lost()
{
    {
        std::lock_guard lock(m_mutex);
        // With no worker, no offer was ever queued, so the loss can go to the recorder at once.
        if (m_worker.joinable()) {
            // After the pictures offered before it.
            m_offers.push_back({{}, 0});
            m_wake.notify_one();
            return;
        }
    }
    m_recorder.lost();
}

std::uint64_t PictureRecorder::leftOut() const
{
    std::lock_guard lock(m_mutex);
    return m_leftOut;
}

void PictureRecorder::drain()
{
    {
        std::unique_lock lock(m_mutex);
        // m_busy matters because the worker pops an offer before making it: the queue is empty
        // while the last picture is still on its way.
        m_idle.wait(lock, [this] { return m_offers.empty() && !m_busy; });
    }
    m_recorder.drain();
}

void PictureRecorder::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_offers.empty(); });
        if (m_quit)
            return;
        Offer offer = std::move(m_offers.front());
        m_offers.pop_front();
        m_busy = true;
        lock.unlock();
        if (!offer.make) {
            m_recorder.lost();
        } else if (m_recorder.wanted()) {
            const QImage picture = offer.make();
            QByteArray jpeg = picture.isNull() ? QByteArray() : jpegOf(picture);
            // A null picture or a failed JPEG is dropped without being counted in m_leftOut.
            if (!jpeg.isEmpty()) {
                EncodedFrame frame;
                frame.format = EncodedFrame::Format::Jpeg;
                frame.buffer = BufferRef::adopt(bufferOf(std::move(jpeg)));
                frame.pts = offer.ns;
                frame.keyframe = true;
                frame.width = picture.width();
                frame.height = picture.height();
                m_recorder.frame(std::move(frame));
            }
        }
        lock.lock();
        m_busy = false;
        if (m_offers.empty())
            m_idle.notify_all();
    }
}

} // namespace torv
