#pragma once

#include "detector/analysis/zone_mask.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>

namespace torv {

// The mask drawn over the zones view, and edited there: a click on a zone, or a drag over
// several, masks them; the same on masked zones clears them (the first zone pressed decides which).
// Masked zones are hatched at the grid's current resolution. While the pointer is over the view,
// the camera's current picture shows faintly under the grid, so that the user sees what to mask.
class MaskOverlay : public QWidget {
  public:
    MaskOverlay(ZoneMask &mask, QWidget *view);

    std::function<int()> resolution;  // zones per side of the grid
    std::function<QImage()> backdrop; // the current picture, or none
    std::function<void()> edited;     // after each change by the user
    QString clearAllText;             // the context menu's entry that clears the whole mask

    ZoneGeometry grid() const;
    // The zones from one zone to another (both included) masked or cleared, as a drag does.
    void markZones(int col1, int row1, int col2, int row2, bool masked);
    void clearAll();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    ZoneMask &m_mask;
    bool m_dragging = false;
    bool m_masking = true;
    QPoint m_from; // zones
    QPoint m_to;
    QImage m_backdrop;
};

} // namespace torv
