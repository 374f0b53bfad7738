#include "activity_strip_box.h"

#include <QEvent>
#include <QFontMetrics>
#include <QImage>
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

// The colour that every pixel of area in image has, if they share one; with opaqueOnly, the first
// pixel's if every pixel is opaque (whatever its colour).
std::optional<QRgb> oneColour(const QImage &image, const QRect &area, bool opaqueOnly = false)
{
    if (area.isEmpty() || !image.rect().contains(area))
        return std::nullopt;
    const QRgb first = image.pixel(area.topLeft());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            if (opaqueOnly ? qAlpha(row[x]) != 255 : row[x] != first)
                return std::nullopt;
    }
    return first;
}

} // namespace

// The text line over the inside of the frame. Opaque where the panel is (it draws the panel's
// pixels itself), so that the repaint manager paints nothing below it at a step.
class ActivityStripBox::Line : public QWidget {
  public:
    explicit Line(ActivityStripBox *box) : QWidget(box), m_box(box)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        m_box->paintLine(p, event->rect());
    }

  private:
    ActivityStripBox *m_box;
};

ActivityStripBox::ActivityStripBox(QWidget *parent) : QWidget(parent), m_line(new Line(this))
{
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::Base);
    placeLine();
}

void ActivityStripBox::placeLine()
{
    m_line->setGeometry(textGeometry().clip);
}

void ActivityStripBox::setMaxLength(int length)
{
    m_maxLength = std::max(0, length);
    m_glyphs = QGlyphRun();
    m_run = QImage();
    m_runTried = false;
    m_count = std::min(m_count, static_cast<std::size_t>(m_maxLength));
    m_onScreen = false;
    m_line->update();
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
    m_line->repaint(changed.translated(-textGeometry().clip.topLeft()));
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

const QPixmap &ActivityStripBox::panel()
{
    if (m_panel.size() == size() * devicePixelRatio())
        return m_panel;
    m_panel = QPixmap(size() * devicePixelRatio());
    m_panel.setDevicePixelRatio(devicePixelRatio());
    m_run = QImage();
    m_runTried = false;
    m_panel.fill(Qt::transparent);
    {
        QPainter panel(&m_panel);
        const QStyleOptionFrame o = panelOption(this);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &o, &panel, this);
    }
    // Where the style leaves the inside of the frame see-through, the line lets the widgets
    // below show, as the box does.
    const QImage image = m_panel.toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect inside =
        QRect(m_line->geometry().topLeft() * devicePixelRatio(), m_line->size() * devicePixelRatio()) &
        image.rect();
    const bool opaque = oneColour(image, inside, true).has_value();
    // The paint under way was planned with the line opaque: the whole box again, planned anew.
    if (m_line->testAttribute(Qt::WA_OpaquePaintEvent) && !opaque)
        update();
    m_panelOpaque = opaque;
    m_line->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    return m_panel;
}

void ActivityStripBox::paintEvent(QPaintEvent *)
{
    // The panel, with the text line's place below the line (which draws the text).
    QPainter p(this);
    p.drawPixmap(0, 0, panel());
}

void ActivityStripBox::paintLine(QPainter &p, const QRect &area)
{
    const Geometry &g = textGeometry();
    const QPixmap &box = panel();
    if (m_glyphs.isEmpty() && m_maxLength > 0)
        prepareGlyphs();
    m_hscroll = scrollFor(m_count, m_hscroll);
    if (area.contains(m_line->rect()))
        m_onScreen = true;
    const QPointF origin(g.line.x() - m_hscroll - g.clip.x(), g.line.y() - g.clip.y() - m_baselineShift);

    if (m_panelOpaque) {
        const qreal ratio = box.devicePixelRatio();
        const QRect from = area.translated(g.clip.topLeft());
        p.drawPixmap(area, box, QRectF(QPointF(from.topLeft()) * ratio, QSizeF(from.size()) * ratio));
    }
    if (m_count == 0)
        return;
    if (const QImage *run = textRun(static_cast<int>(origin.y()))) {
        // The first m_count glyphs of the run, with the run's origin at origin.
        const int shift = static_cast<int>(origin.x()) - m_runMargin;
        const QRect text =
            QRect(shift, m_runTop, m_runColumns.value(static_cast<qsizetype>(m_count)), run->height()) & area;
        if (!text.isEmpty())
            p.drawImage(text.topLeft(), *run, text.translated(-shift, -m_runTop));
        return;
    }

    // Only the glyphs whose ink can meet area, and one more either side: each glyph is drawn at
    // its own place in the whole run, so a part of the run draws the same pixels.
    const auto begin = m_positions.cbegin(), end = begin + static_cast<qsizetype>(m_count);
    auto first = std::partition_point(
        begin, end, [&](const QPointF &at) { return origin.x() + at.x() + m_ink.right() < area.left(); });
    auto last = std::partition_point(
        first, end, [&](const QPointF &at) { return origin.x() + at.x() + m_ink.left() <= area.right(); });
    first = first == begin ? begin : first - 1;
    last = last == end ? end : last + 1;
    if (first == last)
        return;
    const qsizetype from = first - begin;
    p.setPen(palette().text().color());
    QGlyphRun run = m_glyphs;
    run.setRawData(m_indexes.constData() + from, m_positions.constData() + from,
                   static_cast<int>(last - first));
    p.drawGlyphRun(origin, run);
}

const QImage *ActivityStripBox::textRun(int top)
{
    if (m_runTried)
        return m_run.isNull() ? nullptr : &m_run;
    m_runTried = true;
    // Whole pixels only, the rows of the glyphs' ink (with one more above, two below) of one
    // colour on the panel, each glyph's ink in columns of its own: then the first n glyphs of the
    // run are exactly its columns before the end of glyph n - 1's ink.
    if (!m_panelOpaque || devicePixelRatio() != 1 || m_maxLength == 0 || m_glyphs.isEmpty())
        return nullptr;
    const int baseline = static_cast<int>(std::floor(top + m_positions.value(0).y()));
    const QRect band =
        QRect(0, baseline + m_ink.top() - 1, m_line->width(), m_ink.height() + 3) & m_line->rect();
    const std::optional<QRgb> background =
        oneColour(m_panel.toImage().convertToFormat(QImage::Format_ARGB32), band.translated(m_line->pos()));
    if (!background)
        return nullptr;
    m_runMargin = std::max(0, -m_ink.left()) + 1;
    const auto inkLeft = [&](qsizetype i) {
        return static_cast<int>(std::floor(m_runMargin + m_positions.value(i).x())) + m_ink.left();
    };
    const auto inkEnd = [&](qsizetype i) {
        return static_cast<int>(std::ceil(m_runMargin + m_positions.value(i).x())) + m_ink.right() + 1;
    };
    m_runColumns = {0};
    for (qsizetype n = 1; n <= m_maxLength; ++n) {
        if (n < m_maxLength && inkLeft(n) < inkEnd(n - 1))
            return nullptr;
        m_runColumns.append(inkEnd(n - 1));
    }
    QImage run(m_runColumns.last(), band.height(), QImage::Format_ARGB32_Premultiplied);
    run.fill(QColor::fromRgb(*background));
    QPainter p(&run);
    p.setPen(palette().text().color());
    QGlyphRun glyphs = m_glyphs;
    glyphs.setRawData(m_indexes.constData(), m_positions.constData(), m_maxLength);
    p.drawGlyphRun(QPointF(m_runMargin, top - band.top()), glyphs);
    p.end();
    m_run = run;
    m_runTop = band.top();
    return &m_run;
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
        placeLine();
        m_line->update();
        break;
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
        // The box's own repaint leaves out the opaque line: it draws the new panel below its text.
        m_panel = QPixmap();
        m_line->update();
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
    placeLine();
    QWidget::resizeEvent(event);
}

} // namespace torv
