/*
 * Runs posted tasks one at a time, in order, on a thread started by the constructor, and carries
 * their results back to the thread that made the writer. post() appends under m_mutex and wakes
 * work(). A task calls hand(), which queues a result; the first of a run also asks m_context's
 * event loop to call deliver(). finish() waits on m_idle for an empty queue with no task running,
 * then delivers at once.
 */
#include "picture_writer.h"

#include <QMetaObject>

#include <utility>

namespace torv {

PictureWriter::PictureWriter() : m_context(std::make_unique<QObject>())
{
    m_thread = std::thread([this] { work(); });
}

PictureWriter::~PictureWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // work() checks the queue before m_stop, so tasks still queued run before the thread
        // returns.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Queued deliveries die with the context.
    m_context.reset();
}

bool PictureWriter::post(std::function<void()> task, bool picture)
{
    {
        std::lock_guard lock(m_mutex);
        // m_pictures counts the picture being written too, because work() lowers it only after the
        // task returns. With Capacity 3, a fourth picture is refused until one is done; other
        // tasks are never refused.
        if (picture && m_pictures >= Capacity)
            return false;
        m_pictures += picture ? 1 : 0;
        m_tasks.push_back({std::move(task), picture});
    }
    m_wake.notify_one();
    return true;
}

void PictureWriter::hand(std::function<void()> result)
{
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        first = m_results.empty();
        m_results.push_back(std::move(result));
    }
    // One wake for a run of results: deliver() takes them all.
    if (first)
        QMetaObject::invokeMethod(m_context.get(), [this] { deliver(); }, Qt::QueuedConnection);
}

void PictureWriter::deliver()
{
    for (;;) {
        std::function<void()> result;
        {
            std::lock_guard lock(m_mutex);
            if (m_results.empty())
                return;
            result = std::move(m_results.front());
            m_results.pop_front();
        }
        result();
    }
}

void PictureWriter::finish()
{
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
    }
    deliver();
}

std::size_t PictureWriter::picturesWaiting() const
{
    std::lock_guard lock(m_mutex);
    return m_pictures;
}

void PictureWriter::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
        if (m_tasks.empty())
            return; // stopping, and everything queued has run
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_busy = true;
        lock.unlock();
        task.run();
        lock.lock();
        m_busy = false;
        m_pictures -= task.picture ? 1 : 0;
        if (m_tasks.empty())
            m_idle.notify_all();
    }
}

} // namespace torv
