#include "analysis/conditionbounds.h"

#include <QRegularExpression>

namespace conditionbounds {

namespace {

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
    MinMaxPyramid pyramid; // its levels shared, not copied
    bool known = false;    // false: may hold anywhere
};

bool mayHoldIn(const Bound &b, qsizetype from, qsizetype to)
{
    if (!b.known || b.c.op == Op::NotEqual)
        return true;
    double lo, hi;
    if (!b.pyramid.range(from, to, lo, hi))
        return false; // no value there at all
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

QList<QList<Comparison>> comparisons(const QString &condition)
{
    static const QString name = QStringLiteral("([A-Za-z_][A-Za-z0-9_]*)");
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

MayHold mayHold(const QString &condition, const QHash<QString, MinMaxPyramid> &pyramids)
{
    const QList<QList<Comparison>> parsed = comparisons(condition);
    if (parsed.isEmpty())
        return {};
    QList<QList<Bound>> any; // || of && groups
    for (const QList<Comparison> &group : parsed) {
        QList<Bound> all;
        bool told = false;
        for (const Comparison &c : group) {
            Bound b{c, {}, false};
            if (const auto p = pyramids.constFind(c.name); p != pyramids.cend() && c.op != Op::NotEqual) {
                b.pyramid = *p;
                b.known = told = true;
            }
            all.append(b);
        }
        if (!told)
            return {}; // a group that may hold anywhere: nothing is ruled out
        any.append(all);
    }
    // The pyramids are held by the test: it runs on a worker, and they hold their records.
    return [any](qsizetype from, qsizetype to) {
        for (const QList<Bound> &all : any) {
            bool holds = true;
            for (const Bound &b : all)
                holds = holds && mayHoldIn(b, from, to);
            if (holds)
                return true;
        }
        return false;
    };
}

} // namespace conditionbounds
