#include "window_painted.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace torv {

namespace {

// Watches the platform window for its first exposure. The widget paints its exposed region
// while that event is handled, so a call queued then runs after the paint.
class FirstPaintWatch : public QObject {
  public:
    FirstPaintWatch(QWidget &window, std::function<void()> call)
        : QObject(&window), m_window(window), m_call(std::move(call))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, &m_window, std::move(m_call));
            deleteLater();
        }
        return false;
    }

  private:
    QWidget &m_window;
    std::function<void()> m_call;
};

} // namespace

void afterFirstPaint(QWidget &window, std::function<void()> call)
{
    QWindow *handle = window.windowHandle();
    if (!handle || handle->isExposed()) {
        QTimer::singleShot(0, &window, std::move(call));
        return;
    }
    handle->installEventFilter(new FirstPaintWatch(window, std::move(call)));
}

} // namespace torv
