#include "activity_strip_box.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace torv {

namespace {

// The text margins of a line edit inside its contents rectangle.
constexpr int HorizontalMargin = 2;

// The panel as a read-only line edit draws it.
QStyleOptionFrame panelOption(const QWidget *w)
{
    QStyleOptionFrame o;
    o.initFrom(w);
    o.rect = w->contentsRect();
    o.lineWidth = w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, w);
    o.midLineWidth = 0;
    o.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
    o.features = QStyleOptionFrame::None;
    return o;
}

} // namespace

ActivityStripBox::ActivityStripBox(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::Base);
}

void ActivityStripBox::setMaxLength(int length)
{
    m_maxLength = std::max(0, length);
    m_glyphs = QGlyphRun();
    m_count = std::min(m_count, static_cast<std::size_t>(m_maxLength));
    m_onScreen = false;
    update();
}

Qt::Alignment ActivityStripBox::alignment() const
{
    return (m_alignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

void ActivityStripBox::setStrip(std::size_t count, bool alignRight)
{
    count = std::min(count, static_cast<std::size_t>(m_maxLength));
    if (count == m_count && alignRight == m_alignRight)
        return;
    // A box nobody sees is not drawn at all; what it shows then is redrawn whole.
    if (!isVisible() || (window()->windowState() & Qt::WindowMinimized)) {
        m_count = count;
        m_alignRight = alignRight;
        m_onScreen = false;
        return;
    }
    if (m_glyphs.isEmpty() && m_maxLength > 0)
        prepareGlyphs();
    const bool wasOnScreen = m_onScreen;
    m_alignRight = alignRight;
    const int scroll = scrollFor(count, m_hscroll);
    const QRegion changed = wasOnScreen ? changedArea(count, scroll) : QRegion(textGeometry().clip);
    m_count = count;
    m_hscroll = scroll;
    m_onScreen = true;
    update(changed);
}

void ActivityStripBox::prepareGlyphs()
{
    QTextLayout layout(QString(m_maxLength, QLatin1Char('I')), font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    m_glyphs = runs.isEmpty() ? QGlyphRun() : runs.first();
    m_indexes = m_glyphs.glyphIndexes();
    m_positions = m_glyphs.positions();
    m_baselineShift = qRound(line.ascent()) - QFontMetrics(font()).ascent();
    // The end of the whole text closes the list: position n is the width of n glyphs.
    m_positions.append(QPointF(line.naturalTextWidth(), m_positions.isEmpty() ? 0 : m_positions.last().y()));

    // Where a glyph's ink lies from its position (rounded either way when drawn).
    m_ink = QFontMetrics(font()).boundingRect(QLatin1Char('I'));
}

int ActivityStripBox::textWidth(std::size_t count) const
{
    return qRound(m_positions.value(static_cast<qsizetype>(count)).x());
}

const ActivityStripBox::Geometry &ActivityStripBox::textGeometry()
{
    if (m_geometry)
        return *m_geometry;
    const QStyleOptionFrame o = panelOption(this);
    Geometry &g = m_geometry.emplace();
    g.clip = style()->subElementRect(QStyle::SE_LineEditContents, &o, this);
    const QFontMetrics fm = fontMetrics();
    const int height = std::max(fm.boundingRect(QStringLiteral("I")).height(), fm.height());
    const int top = g.clip.y() + (g.clip.height() - height + 1) / 2;
    g.line = QRect(g.clip.x() + HorizontalMargin, top, g.clip.width() - 2 * HorizontalMargin, height);
    return g;
}

// Where a line edit puts its text: aligned while it fits, else scrolled so that its end (where
// the cursor stands) shows. Asked again with its own answer, it gives the same.
int ActivityStripBox::scrollFor(std::size_t count, int previous)
{
    const Geometry &g = textGeometry();
    const int width = textWidth(count);
    const int used = width + 1;
    if (used <= g.line.width())
        return m_alignRight ? used - g.line.width() + 1 : 0;
    if (width - previous >= g.line.width())
        return width - g.line.width() + 1;
    if (width - previous < 0 && previous < used)
        return width;
    if (used - previous < g.line.width())
        return used - g.line.width() + 1;
    return std::max(0, previous);
}

QRegion ActivityStripBox::changedArea(std::size_t count, int scroll)
{
    const Geometry &g = textGeometry();
    const int oldStart = g.line.x() - m_hscroll, newStart = g.line.x() - scroll;
    const auto oldCount = static_cast<qsizetype>(m_count), newCount = static_cast<qsizetype>(count);
    // The ink of glyphs from..to - 1 of a text drawn from start.
    const auto glyphs = [&](int start, qsizetype from, qsizetype to) {
        const int left = static_cast<int>(std::floor(start + m_positions.value(from).x())) + m_ink.left();
        const int right = static_cast<int>(std::ceil(start + m_positions.value(to - 1).x())) + m_ink.right();
        return QRect(QPoint(left, g.clip.top()), QPoint(right, g.clip.bottom())) & g.clip;
    };
    if (oldCount == 0)
        return newCount == 0 ? QRegion() : QRegion(glyphs(newStart, 0, newCount));
    if (newCount == 0)
        return glyphs(oldStart, 0, oldCount);
    // The text grew or shrank at its end and the rest stayed where it was: only the glyphs
    // that came or went. Any other move redraws the whole line.
    if (oldStart != newStart)
        return g.clip;
    return glyphs(newStart, std::min(oldCount, newCount), std::max(oldCount, newCount));
}

void ActivityStripBox::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    if (m_panel.size() != size() * devicePixelRatio()) {
        m_panel = QPixmap(size() * devicePixelRatio());
        m_panel.setDevicePixelRatio(devicePixelRatio());
        m_panel.fill(Qt::transparent);
        QPainter panel(&m_panel);
        const QStyleOptionFrame o = panelOption(this);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &o, &panel, this);
    }
    p.drawPixmap(0, 0, m_panel);
    if (m_glyphs.isEmpty() && m_maxLength > 0)
        prepareGlyphs();

    const Geometry &g = textGeometry();
    m_hscroll = scrollFor(m_count, m_hscroll);
    if (event->rect().contains(rect()))
        m_onScreen = true;
    if (m_count == 0)
        return;

    p.setClipRect(g.clip);
    p.setPen(palette().text().color());
    QGlyphRun run = m_glyphs;
    run.setRawData(m_indexes.constData(), m_positions.constData(), static_cast<int>(m_count));
    p.drawGlyphRun(QPointF(g.line.x() - m_hscroll, g.line.y() - m_baselineShift), run);
}

void ActivityStripBox::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        m_onScreen = false;
        m_glyphs = QGlyphRun();
        m_geometry.reset();
        m_panel = QPixmap();
        break;
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
        m_panel = QPixmap();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void ActivityStripBox::resizeEvent(QResizeEvent *event)
{
    m_panel = QPixmap();
    m_geometry.reset();
    m_onScreen = false;
    QWidget::resizeEvent(event);
}

} // namespace torv
