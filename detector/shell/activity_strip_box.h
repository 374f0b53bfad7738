#pragma once

// ActivityStripBox: the activity strip's box along the bottom of the main window. It shows a run
// of "I" exactly as a read-only line edit of the same size, font and palette shows that text, but
// a step costs no text layout: the glyphs are shaped once per font, the box's panel is drawn once
// per size, palette and style, and a step repaints only the glyph that came or went (the whole
// text line when the text moves), painted at once. The text is drawn by an opaque child that
// covers the inside of the frame, so that a step repaints that child alone, not the window's
// widgets below the box; it copies the glyphs from the whole run drawn once. Nothing is drawn
// while the box is not seen (a hidden or minimised window).

#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>

class QPainter;

namespace torv {

class ActivityStripBox : public QWidget {
    Q_OBJECT

  public:
    explicit ActivityStripBox(QWidget *parent = nullptr);

    // At most this many "I" (the strip empties and swaps sides when full).
    void setMaxLength(int length);
    int maxLength() const { return m_maxLength; }

    // count "I", from the left edge or from the right edge.
    void setStrip(std::size_t count, bool alignRight);
    QString text() const { return QString(static_cast<qsizetype>(m_count), QLatin1Char('I')); }
    Qt::Alignment alignment() const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    class Line;
    friend class Line;

    struct Geometry {
        QRect clip; // the contents inside the frame
        QRect line; // the text line
    };
    // Worked out once per size, font and style.
    const Geometry &textGeometry();
    void prepareGlyphs();
    int textWidth(std::size_t count) const;
    // How far a line edit scrolls count glyphs, given how far it scrolled before.
    int scrollFor(std::size_t count, int previous);
    // What differs on screen between the strip shown and count glyphs scrolled by scroll.
    QRegion changedArea(std::size_t count, int scroll);
    // The box without text, drawn once per size, palette and style.
    const QPixmap &panel();
    // The text line's child: where it lies, and what it draws of area (in its own coordinates).
    void placeLine();
    void paintLine(QPainter &p, const QRect &area);
    // The whole run drawn once (from the line's row top) on the line's background, or null where
    // a part of it would not show exactly what drawing fewer glyphs shows.
    const QImage *textRun(int top);

    int m_maxLength = 32767;
    std::size_t m_count = 0;
    bool m_alignRight = false;
    int m_hscroll = 0;       // how far the text line is scrolled left, kept from paint to paint
    bool m_onScreen = false; // the box on screen shows m_count glyphs scrolled by m_hscroll
    QRect m_ink;             // a glyph's ink from its position
    QGlyphRun m_glyphs;      // maxLength "I", shaped once per font
    QList<quint32> m_indexes;
    QList<QPointF> m_positions; // one more than the glyphs: the last is the end of the text
    int m_baselineShift = 0;    // the text line's ascent less the font's
    QPixmap m_panel;            // the box without text
    bool m_panelOpaque = false; // the panel covers the text line's child with opaque pixels
    // maxLength glyphs on the panel's colour, in the rows of their ink (from the line's row
    // m_runTop), the run's origin at column m_runMargin: n glyphs are the columns before
    // m_runColumns[n].
    QImage m_run;
    bool m_runTried = false;
    int m_runTop = 0;
    int m_runMargin = 0;
    QList<int> m_runColumns;
    Line *m_line = nullptr;
    std::optional<Geometry> m_geometry;
};

} // namespace torv
