#include "activity_strip_box.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include <algorithm>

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
    m_count = count;
    m_alignRight = alignRight;
    // Only the text line changes; a box nobody sees is not drawn at all.
    if (isVisible() && !(window()->windowState() & Qt::WindowMinimized))
        update(textGeometry().clip);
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

void ActivityStripBox::paintEvent(QPaintEvent *)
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

    // Where a line edit puts its text: aligned while it fits, else scrolled so that its end
    // (where the cursor stands) shows.
    const Geometry &g = textGeometry();
    const int width = textWidth(m_count);
    const int used = width + 1;
    if (used <= g.line.width())
        m_hscroll = m_alignRight ? used - g.line.width() + 1 : 0;
    else if (width - m_hscroll >= g.line.width())
        m_hscroll = width - g.line.width() + 1;
    else if (width - m_hscroll < 0 && m_hscroll < used)
        m_hscroll = width;
    else if (used - m_hscroll < g.line.width())
        m_hscroll = used - g.line.width() + 1;
    else
        m_hscroll = std::max(0, m_hscroll);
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
    QWidget::resizeEvent(event);
}

} // namespace torv
