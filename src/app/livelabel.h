#pragma once

#include <QLabel>
#include <QTextLayout>

// A one-line label for text that changes many times a second (counts, rates). Colour
// emoji come from bitmap fonts whose glyphs the text renderer decodes from PNG again
// on every paint; here each emoji run is drawn once into a pixmap and reused, and the
// rest of the text is drawn as usual. Looks as a QLabel with the same text, font and
// colour (left aligned, centred vertically).
//
// Its size is fixed and changes only when a text no longer fits or leaves much room:
// a label whose size may follow its text makes the window lay out its row again on
// every change.
class LiveLabel : public QLabel
{
public:
    explicit LiveLabel(const QString &text = QString(), QWidget *parent = nullptr);
    // Hides QLabel::setText: call it through a LiveLabel.
    void setText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void layOut();
    void fit(const QString &text);

    QString m_laidOutText;
    QFont m_laidOutFont;
    QTextLayout m_layout;
    QList<QGlyphRun> m_runs;
    qreal m_height = 0;
};
