#pragma once

#include <QLabel>
#include <QTextLayout>

// A one-line label for text that changes many times a second (counts, rates). Colour
// emoji come from bitmap fonts whose glyphs the text renderer decodes from PNG again
// on every paint; here each emoji run is drawn once into a pixmap and reused, and the
// rest of the text is drawn as usual. Looks as a QLabel with the same text, font and
// colour (left aligned, centred vertically).
class LiveLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void layOut();

    QString m_laidOutText;
    QFont m_laidOutFont;
    QTextLayout m_layout;
    QList<QGlyphRun> m_runs;
    qreal m_height = 0;
};
