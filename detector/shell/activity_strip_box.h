#pragma once

// ActivityStripBox: the activity strip's box along the bottom of the main window. It shows a run
// of "I" exactly as a read-only line edit of the same size, font and palette shows that text, but
// a step costs no text layout: the glyphs are shaped once per font, the box's panel is drawn once
// per size, palette and style, and a step repaints only the glyph that came or went (the whole
// text line when the text moves). Nothing is drawn while the box is not seen (a hidden or
// minimised window).

#include <QGlyphRun>
#include <QPixmap>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>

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
    std::optional<Geometry> m_geometry;
};

} // namespace torv
