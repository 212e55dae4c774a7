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
    // Takes what width its row gives, up to its text's, and ends a text too long for it
    // in "…" (the whole text is the tooltip), so that the text never widens the window.
    void setElided(bool elided);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void layOut();
    void fit(const QString &text);

    // The text is laid out with every digit as 0: a count that changes keeps its layout,
    // and only the digits' glyphs are put in when it is drawn (the digits of a font
    // are equally wide). Fonts whose digits are not are laid out for every text.
    QString m_laidOutText;
    QFont m_laidOutFont;
    QString m_fittedShape;
    QTextLayout m_layout;
    QList<QGlyphRun> m_runs;
    struct Digits
    {
        quint32 glyphs[10];
    };
    QList<Digits> m_digits; // per run
    bool m_tabular = true;
    bool m_elided = false;
    qreal m_height = 0;
};
