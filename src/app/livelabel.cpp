/*
 * Shows one line of often changing text while avoiding new layouts, both of the window and of the
 * glyphs. setText resizes the label through fit only when the pattern of digits and other
 * characters changes, or when the font's digits differ in width. paintEvent calls layOut when the
 * laid-out text or font is out of date, then puts the real digits in place of the zeros and draws
 * run by run. Both steps compare texts through digitShape, and m_tabular decides whether that
 * shortcut applies.
 */
#include "app/livelabel.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QStyle>
#include <QPixmap>
#include <QRawFont>
#include <QTextLine>

#include <cmath>

namespace {

// Goes by the family name alone; the glyph format is not looked at.
bool isColourEmoji(const QRawFont &font)
{
    return font.familyName().contains(QLatin1String("Emoji"), Qt::CaseInsensitive);
}

// A run of emoji drawn once: the same glyphs in the same font at the same size and
// scale look the same wherever they are.
const QPixmap &emojiPixmap(const QGlyphRun &run, qreal dpr, QRectF &bounds)
{
    // Shared by all labels. The returned reference points into this hash, so it must be used
    // before the next call, which may insert or clear.
    static QHash<QString, QPair<QPixmap, QRectF>> cache;
    const QRawFont font = run.rawFont();
    // Glyph indexes mean something only within one font, so family, size and scale are part of the
    // key.
    QString key = QStringLiteral("%1|%2|%3|").arg(font.familyName()).arg(font.pixelSize()).arg(dpr);
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (int i = 0; i < glyphs.size(); ++i)
        key += QStringLiteral("%1@%2,").arg(glyphs[i]).arg(positions[i].x() - positions[0].x());
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Bounds the memory: emptied whole once it holds more than 256 runs, and refilled as
        // labels are painted.
        if (cache.size() > 256)
            cache.clear();
        // Rounded outwards to whole units so that no edge is cut off; at a scale of 2 a box of 20
        // by 20 becomes a pixmap of 40 by 40.
        const QRectF box = run.boundingRect().toAlignedRect();
        QPixmap pixmap((box.size() * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.drawGlyphRun(-box.topLeft(), run);
        p.end();
        it = cache.insert(key, {pixmap, box});
    }
    bounds = it->second;
    return it->first;
}

// Replaces each ASCII digit by 0, so "12.5 kB" and "98.7 kB" both give "00.0 kB", while going from
// 99 to 100 changes the shape.
QString digitShape(const QString &text)
{
    QString shape = text;
    for (QChar &c : shape) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            c = QLatin1Char('0');
    }
    return shape;
}

} // namespace

LiveLabel::LiveLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    // Never rich text: spares the check of every new text for markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void LiveLabel::setText(const QString &text)
{
    if (text == QLabel::text())
        return;
    // Must come before the size check below, since the tooltip has to follow each new text even
    // when its shape is the same.
    if (m_elided)
        setToolTip(text);
    // Other digits in the same places take the same width.
    if (const QString shape = digitShape(text); shape != m_fittedShape || !m_tabular) {
        fit(text);
        m_fittedShape = shape;
    }
    QLabel::setText(text);
}

void LiveLabel::setElided(bool elided)
{
    // Ignored lets the row give less width than the text wants; fit() then sets the limits for the
    // new mode.
    m_elided = elided;
    setSizePolicy(elided ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
    fit(text());
}

void LiveLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new font or style changes the widths even though the text is the same, so the size is
    // measured again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fit(text());
        m_fittedShape = digitShape(text());
    }
}

void LiveLabel::fit(const QString &text)
{
    ensurePolished(); // the style sheet's font is the one measured
    const QMargins m = contentsMargins();
    const int needed = fontMetrics().horizontalAdvance(text) + m.left() + m.right() + 2;
    const int height = fontMetrics().height() + m.top() + m.bottom();
    constexpr int slack = 32; // a few more digits fit without a new layout
    if (m_elided) {
        // Grows at once but shrinks late. A needed width of 300 sets 332; the label then stays
        // until the text needs more than 332 or less than 204, so small changes cause no new
        // layout of the row.
        if (needed > maximumWidth() || needed + 4 * slack < maximumWidth() || height != maximumHeight()) {
            setMinimumSize(0, height);
            setMaximumSize(needed + slack, height);
        }
        return;
    }
    if (needed > maximumWidth() || needed + 4 * slack < maximumWidth() || height != maximumHeight())
        setFixedSize(needed + slack, height);
}

// Rebuilds m_runs and m_digits, which run in parallel: m_digits[i] has the glyphs of 0 to 9 in the
// font of m_runs[i].
void LiveLabel::layOut()
{
    m_laidOutText = m_tabular ? digitShape(text()) : text();
    m_laidOutFont = font();
    m_layout.setText(m_laidOutText);
    m_layout.setFont(m_laidOutFont);
    m_layout.beginLayout();
    QTextLine line = m_layout.createLine();
    // Wide enough that the text is never broken into a second line.
    if (line.isValid())
        line.setLineWidth(1e6);
    m_layout.endLayout();
    m_height = line.isValid() ? line.height() : 0;
    m_runs = m_layout.glyphRuns();
    m_digits.clear();
    for (const QGlyphRun &run : std::as_const(m_runs)) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = font.glyphIndexesForString(QStringLiteral("0123456789"));
        Digits d{};
        for (int i = 0; i < 10 && i < glyphs.size(); ++i)
            d.glyphs[i] = glyphs[i];
        // Only runs that show a zero are tested. Ten glyphs of equal advance are needed, or
        // swapping digits would shift what follows them.
        if (m_tabular && run.glyphIndexes().contains(d.glyphs[0])) {
            const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
            for (const QPointF &a : advances)
                m_tabular = m_tabular && glyphs.size() == 10 && a == advances.first();
        }
        m_digits.append(d);
    }
    // Recurses once at most: m_tabular is now false, so the second pass lays out the text itself.
    if (!m_tabular && m_laidOutText != text())
        layOut(); // this font's digits differ in width: the text itself
}

void LiveLabel::paintEvent(QPaintEvent *event)
{
    // Rich text, wrapping and pixmaps do not fit the single-line layout and are left to QLabel.
    if (textFormat() == Qt::RichText || wordWrap() || !pixmap().isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    if (m_elided && fontMetrics().horizontalAdvance(text()) > contentsRect().width()) {
        // Too long for the room given: the plain way, cut with "…".
        QPainter p(this);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        style()->drawItemText(&p, contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter), palette(), isEnabled(), shown, foregroundRole());
        return;
    }
    // A change of digits alone keeps the shape equal, so the layout is reused.
    if (m_laidOutText != (m_tabular ? digitShape(text()) : text()) || m_laidOutFont != font())
        layOut();
    // The digits of the text, in order, go where the layout has its zeros.
    const QString shown = text();
    qsizetype nextDigit = 0;
    // Hands out the digits from left to right, and 0 once they run out. For "Rate 42", laid out as
    // "Rate 00", the two zeros become 4 and then 2.
    auto digitAfter = [&]() -> int {
        while (nextDigit < shown.size() && !(shown[nextDigit] >= QLatin1Char('0') && shown[nextDigit] <= QLatin1Char('9')))
            ++nextDigit;
        return nextDigit < shown.size() ? shown[nextDigit++].unicode() - '0' : 0;
    };
    QPainter p(this);
    const QRect r = contentsRect();
    // Centred vertically, with the offset rounded down to a whole unit: a height of 20 with a line
    // of 15 starts at 2.
    const QPointF origin(r.left(), r.top() + std::floor((r.height() - m_height) / 2));
    p.setPen(palette().color(foregroundRole()));
    for (int r = 0; r < m_runs.size(); ++r) {
        const QGlyphRun &run = m_runs[r];
        if (isColourEmoji(run.rawFont())) {
            QRectF bounds;
            const QPixmap &pixmap = emojiPixmap(run, devicePixelRatioF(), bounds);
            p.drawPixmap(origin + bounds.topLeft(), pixmap);
            continue;
        }
        const quint32 zero = m_digits[r].glyphs[0];
        QList<quint32> glyphs = run.glyphIndexes();
        if (!m_tabular || !glyphs.contains(zero)) {
            p.drawGlyphRun(origin, run);
            continue;
        }
        for (quint32 &g : glyphs) {
            if (g == zero)
                g = m_digits[r].glyphs[digitAfter()];
        }
        // Works on a copy, since m_runs has to keep its zeros for the next paint.
        QGlyphRun digits = run;
        digits.setGlyphIndexes(glyphs);
        p.drawGlyphRun(origin, digits);
    }
}
