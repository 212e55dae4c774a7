/*
 * Tells from the bounds of a stretch of records whether a condition could be true in any of them,
 * so that a search can skip the rest. The condition is parsed into || groups of && comparisons of
 * a name with a number, and each comparison is paired with a function giving the bounds of its
 * name, from a min/max pyramid or from the block index with the calibration applied. The answer
 * errs one way only: true means the records must be read, false means none can match. An empty
 * function is returned when nothing could be ruled out.
 */
#include "analysis/conditionbounds.h"

#include "analysis/channelset.h"
#include "records/blockindex.h"

#include <QRegularExpression>

#include <cmath>

namespace conditionbounds {

namespace {

// Equality and inequality read the same both ways, so swapped does not matter for them. Anything
// but the other five operators comes out as NotEqual; the patterns in comparisons let only the six
// through.
Op opOf(const QString &text, bool swapped)
{
    // "4000 < adc1" is "adc1 > 4000".
    if (text == QLatin1String("<"))
        return swapped ? Op::Greater : Op::Less;
    if (text == QLatin1String("<="))
        return swapped ? Op::GreaterEqual : Op::LessEqual;
    if (text == QLatin1String(">"))
        return swapped ? Op::Less : Op::Greater;
    if (text == QLatin1String(">="))
        return swapped ? Op::LessEqual : Op::GreaterEqual;
    return text == QLatin1String("==") ? Op::Equal : Op::NotEqual;
}

struct Bound
{
    Comparison c;
    Span span; // null: may hold anywhere
};

// Tests the bound most favourable to the comparison. For adc1 > 4000 over a stretch with bounds 0
// to 3500, hi is 3500, so no record can match and the answer is false.
bool mayHoldIn(const Bound &b, qsizetype from, qsizetype to)
{
    if (!b.span)
        return true;
    double lo, hi;
    switch (b.span(from, to, lo, hi)) {
    // No means the bounds are unknown, so the records must be read; Nothing means there is no
    // value in the stretch that a comparison could match.
    case Known::No: return true;
    case Known::Nothing: return false;
    case Known::Range: break;
    }
    switch (b.c.op) {
    case Op::Less: return lo < b.c.value;
    case Op::LessEqual: return lo <= b.c.value;
    case Op::Greater: return hi > b.c.value;
    case Op::GreaterEqual: return hi >= b.c.value;
    case Op::Equal: return lo <= b.c.value && b.c.value <= hi;
    case Op::NotEqual: break;
    }
    return true;
}

} // namespace

// Splitting at || first and && second follows their precedence. Parentheses, arithmetic or a
// comparison of two names match neither pattern, and a single such term gives an empty list for
// the whole condition.
QList<QList<Comparison>> comparisons(const QString &condition)
{
    static const QString name = QStringLiteral("([A-Za-z_][A-Za-z0-9_]*)");
    // The inner groups do not capture, so each full pattern has exactly three captures: left side,
    // operator, right side.
    static const QString number = QStringLiteral("([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)");
    static const QString op = QStringLiteral("(<=|>=|==|!=|<|>)");
    static const QRegularExpression nameFirst(QStringLiteral("^\\s*%1\\s*%2\\s*%3\\s*$").arg(name, op, number));
    static const QRegularExpression numberFirst(QStringLiteral("^\\s*%1\\s*%2\\s*%3\\s*$").arg(number, op, name));
    QList<QList<Comparison>> any;
    for (const QString &group : condition.split(QStringLiteral("||"))) {
        QList<Comparison> all;
        for (const QString &term : group.split(QStringLiteral("&&"))) {
            QRegularExpressionMatch m = nameFirst.match(term);
            const bool swapped = !m.hasMatch();
            if (swapped)
                m = numberFirst.match(term);
            if (!m.hasMatch())
                return {};
            // A number too large for a double, such as 1e999, matches the pattern but fails here.
            bool number = false;
            const double value = m.captured(swapped ? 1 : 3).toDouble(&number);
            if (!number)
                return {};
            all.append({m.captured(swapped ? 3 : 1), opOf(m.captured(2), swapped), value});
        }
        any.append(all);
    }
    return any;
}

MayHold mayHold(const QString &condition, const std::function<Span(const QString &name)> &spanOf)
{
    const QList<QList<Comparison>> parsed = comparisons(condition);
    if (parsed.isEmpty())
        return {};
    QList<QList<Bound>> any; // || of && groups
    for (const QList<Comparison> &group : parsed) {
        QList<Bound> all;
        bool told = false;
        for (const Comparison &c : group) {
            // Bounds say next to nothing about !=, so it gets no span and may hold anywhere.
            Bound b{c, c.op == Op::NotEqual ? Span() : spanOf(c.name)};
            told = told || b.span;
            all.append(b);
        }
        // Within a group one comparison with bounds is enough, since it alone can rule the group
        // out. A group with none is always possible, and through || so is the whole condition.
        if (!told)
            return {}; // a group that may hold anywhere: nothing is ruled out
        any.append(all);
    }
    return [any](qsizetype from, qsizetype to) {
        for (const QList<Bound> &all : any) {
            bool holds = true;
            // Each comparison is judged by itself, so a group may pass though no single record
            // satisfies it: with bounds 0 to 20, x > 10 && x < 5 passes and the stretch is read.
            for (const Bound &b : all)
                holds = holds && mayHoldIn(b, from, to);
            if (holds)
                return true;
        }
        return false;
    };
}

MayHold mayHold(const QString &condition, const QHash<QString, MinMaxPyramid> &pyramids)
{
    // Capturing by reference is fine here, as this function is called only while the test is being
    // built; the span it returns must hold its own copies.
    return mayHold(condition, [&](const QString &name) -> Span {
        const auto p = pyramids.constFind(name);
        if (p == pyramids.cend())
            return {};
        // The pyramid is held by the test: it runs on a worker, and it holds its records.
        return [pyramid = *p](qsizetype from, qsizetype to, double &lo, double &hi) {
            return pyramid.range(from, to, lo, hi) ? Known::Range : Known::Nothing;
        };
    });
}

// The test keeps a reference to index, which must outlive it. Scale and offset are copied, so a
// later change of calibration needs a new test.
MayHold mayHold(const QString &condition, const BlockIndex &index, const ChannelSet &channels)
{
    return mayHold(condition, [&](const QString &name) -> Span {
        const int field = channels.fieldIndex(name);
        // Derived channels are not among the fields, so their comparisons get no bounds.
        if (field < 0)
            return {};
        const double scale = channels.fields()[field].scale, offset = channels.fields()[field].offset;
        if (!(scale != 0 && std::isfinite(scale) && std::isfinite(offset)))
            return {};
        // A calibrated coordinate is the single float the evaluator makes of it
        // (ChannelEvaluator::run), so its bounds are too; rounding keeps the order.
        const bool single = !channels.fields()[field].isIdentity() && gps::isCoordinate(name);
        return [&index, field, scale, offset, single](qsizetype from, qsizetype to, double &lo, double &hi) {
            if (!index.bounds(field, from, to, lo, hi))
                return Known::No;
            // Bounds the wrong way round stand for a stretch without values; this must be seen
            // before a negative scale turns them.
            if (lo > hi)
                return Known::Nothing;
            // Calibration keeps the order of values (or turns it round): the bounds of
            // the calibrated values are the calibrated bounds.
            lo = lo * scale + offset;
            hi = hi * scale + offset;
            if (single)
                lo = double(float(lo)), hi = double(float(hi));
            // With scale -2 and offset 10, raw bounds 1 to 4 become 8 and 2, and are swapped to 2
            // and 8.
            if (scale < 0)
                std::swap(lo, hi);
            return Known::Range;
        };
    });
}

} // namespace conditionbounds
