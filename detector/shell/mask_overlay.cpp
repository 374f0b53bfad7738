/*
 * Lets the user mask zones of a detection grid by drawing over a view, and shows the mask there. A
 * left press on a zone starts a drag, moves follow it, and the release applies it to the shared
 * ZoneMask through markZones, which repaints and calls edited. The grid's size comes from the
 * widget's size and the resolution callback. The backdrop is fetched when the pointer enters and
 * dropped when it leaves.
 */
#include "mask_overlay.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace torv {

MaskOverlay::MaskOverlay(ZoneMask &mask, QWidget *view) : QWidget(view), m_mask(mask)
{
    // The view under the overlay stays visible wherever nothing is painted.
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(false);
    setCursor(Qt::CrossCursor);
    setGeometry(view->rect());
}

ZoneGeometry MaskOverlay::grid() const
{
    // With no resolution callback the grid has 20 zones per side.
    return ZoneGeometry::of(width(), height(), resolution ? resolution() : 20);
}

void MaskOverlay::markZones(int col1, int row1, int col2, int row2, bool masked)
{
    const ZoneGeometry g = grid();
    // min and max make any drag direction cover the same rectangle: (5,3) to (2,1) marks columns
    // 2–5 and rows 1–3.
    for (int c = std::min(col1, col2); c <= std::max(col1, col2); ++c)
        for (int r = std::min(row1, row2); r <= std::max(row1, row2); ++r)
            m_mask.set(g.cell(c, r), masked);
    update();
    if (edited)
        edited();
}

void MaskOverlay::clearAll()
{
    m_mask.clear();
    update();
    if (edited)
        edited();
}

void MaskOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!m_backdrop.isNull()) {
        p.setOpacity(0.45);
        p.drawImage(0, 0, m_backdrop);
        p.setOpacity(1);
    }
    const ZoneGeometry g = grid();
    if (!m_mask.isEmpty()) {
        const QColor edge(255, 170, 0);
        p.setPen(Qt::NoPen);
        for (int c = 0; c < g.cols; ++c)
            for (int r = 0; r < g.rows; ++r)
                if (m_mask.masksZone(g, c, r)) {
                    const QRect cell = g.cell(c, r);
                    p.fillRect(cell, QColor(255, 170, 0, 60));
                    p.fillRect(cell, QBrush(edge, Qt::BDiagPattern));
                }
    }
    if (m_dragging) {
        const QRect from = g.cell(m_from.x(), m_from.y());
        const QRect to = g.cell(m_to.x(), m_to.y());
        p.setPen(QPen(m_masking ? QColor(255, 220, 0) : QColor(0, 220, 255), 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // Shrinking by one pixel keeps the 2-pixel pen inside the zones.
        p.drawRect(from.united(to).adjusted(1, 1, -1, -1));
    }
}

void MaskOverlay::mousePressEvent(QMouseEvent *event)
{
    int col = 0, row = 0;
    // A press with another button, or outside the grid, starts no drag.
    if (event->button() != Qt::LeftButton || !grid().zoneAt(event->position().toPoint(), col, row))
        return;
    m_dragging = true;
    // The first zone decides the whole drag: pressing a masked zone clears, an unmasked one masks.
    m_masking = !m_mask.masksZone(grid(), col, row);
    m_from = m_to = QPoint(col, row);
    update();
}

void MaskOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const ZoneGeometry g = grid();
    // Past the grid's edge, the drag holds to the last zone.
    const QPoint p = event->position().toPoint();
    // With stepX 16, x = 50 gives column 3; a point past the edge clamps to the last column.
    const QPoint to(std::clamp(p.x() / std::max(1, g.stepX), 0, std::max(0, g.cols - 1)),
                    std::clamp(p.y() / std::max(1, g.stepY), 0, std::max(0, g.rows - 1)));
    if (to != m_to) {
        m_to = to;
        update();
    }
}

void MaskOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    markZones(m_from.x(), m_from.y(), m_to.x(), m_to.y(), m_masking);
}

void MaskOverlay::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *clear = menu.addAction(clearAllText);
    clear->setEnabled(!m_mask.isEmpty());
    if (menu.exec(event->globalPos()) == clear)
        clearAll();
}

void MaskOverlay::enterEvent(QEnterEvent *)
{
    // Fetched once per entry, so the backdrop does not follow the camera while the pointer stays
    // inside.
    m_backdrop = backdrop ? backdrop() : QImage();
    update();
}

void MaskOverlay::leaveEvent(QEvent *)
{
    m_backdrop = QImage();
    update();
}

} // namespace torv
