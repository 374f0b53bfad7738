#pragma once

// PictureWriter: the disk work of the detection events (encoding and writing the pictures, making
// the day's folder, removing old days) done in order on a thread of its own, so that the thread
// that runs the window and the analysis ticks never waits on a disk.
//
// Its queue is small and bounded for pictures: when Capacity pictures already wait (a disk that
// has gone to sleep, a card that syncs slowly), a new picture is refused and the caller counts it
// as dropped; the tick goes on. Other tasks (a folder, a day's retention) are few and always
// queued. A task hands its results back with hand(); they are run in order on the thread that
// made the writer, by deliver(): woken through that thread's event loop, and at finish().

#include <QObject>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace torv {

class PictureWriter {
  public:
    // Pictures queued or being written at most.
    static constexpr std::size_t Capacity = 3;

    PictureWriter();
    // Runs every task still queued (nothing queued is lost), then ends the thread. Results not
    // delivered by then are dropped.
    ~PictureWriter();
    PictureWriter(const PictureWriter &) = delete;
    PictureWriter &operator=(const PictureWriter &) = delete;

    // Queues a task. A picture is refused (false) while Capacity pictures wait or are written.
    bool post(std::function<void()> task, bool picture);
    // From a task: a result to run on the thread that made the writer, after those handed before.
    void hand(std::function<void()> result);
    // Runs the results handed back so far (on the thread that made the writer).
    void deliver();
    // Waits until every task queued so far has run, then delivers their results.
    void finish();

    // Pictures queued or being written now.
    std::size_t picturesWaiting() const;

  private:
    struct Task {
        std::function<void()> run;
        bool picture = false;
    };
    void work();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // a task or the end
    std::condition_variable m_idle; // the queue emptied
    std::deque<Task> m_tasks;
    std::size_t m_pictures = 0; // queued or being written
    bool m_busy = false;        // a task is running
    bool m_stop = false;
    std::deque<std::function<void()>> m_results;
    std::unique_ptr<QObject> m_context; // on the maker's thread: deliver() is queued to it
    std::thread m_thread;
};

} // namespace torv
