#include "analysis/conditionbounds.h"

#include <QRegularExpression>

namespace conditionbounds {

namespace {

enum class Op { Less, LessEqual, Greater, GreaterEqual, Equal, Other };

struct Comparison
{
    MinMaxPyramid pyramid; // its levels shared, not copied
    bool known = false;    // false: may hold anywhere
    Op op = Op::Other;
    double value = 0;
};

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
    if (text == QLatin1String("=="))
        return Op::Equal;
    return Op::Other;
}

bool mayHoldIn(const Comparison &c, qsizetype from, qsizetype to)
{
    if (!c.known || c.op == Op::Other)
        return true;
    double lo, hi;
    if (!c.pyramid.range(from, to, lo, hi))
        return false; // no value there at all
    switch (c.op) {
    case Op::Less: return lo < c.value;
    case Op::LessEqual: return lo <= c.value;
    case Op::Greater: return hi > c.value;
    case Op::GreaterEqual: return hi >= c.value;
    case Op::Equal: return lo <= c.value && c.value <= hi;
    case Op::Other: break;
    }
    return true;
}

} // namespace

MayHold mayHold(const QString &condition, const QHash<QString, MinMaxPyramid> &pyramids)
{
    static const QString name = QStringLiteral("([A-Za-z_][A-Za-z0-9_]*)");
    static const QString number = QStringLiteral("([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)");
    static const QString op = QStringLiteral("(<=|>=|==|!=|<|>)");
    static const QRegularExpression nameFirst(QStringLiteral("^\\s*%1\\s*%2\\s*%3\\s*$").arg(name, op, number));
    static const QRegularExpression numberFirst(QStringLiteral("^\\s*%1\\s*%2\\s*%3\\s*$").arg(number, op, name));
    QList<QList<Comparison>> any; // || of && groups
    for (const QString &group : condition.split(QStringLiteral("||"))) {
        QList<Comparison> all;
        bool told = false;
        for (const QString &term : group.split(QStringLiteral("&&"))) {
            Comparison c;
            QRegularExpressionMatch m = nameFirst.match(term);
            const bool swapped = !m.hasMatch();
            if (swapped)
                m = numberFirst.match(term);
            if (!m.hasMatch())
                return {};
            const QString n = m.captured(swapped ? 3 : 1);
            c.op = opOf(m.captured(2), swapped);
            c.value = m.captured(swapped ? 1 : 3).toDouble();
            if (const auto p = pyramids.constFind(n); p != pyramids.cend() && c.op != Op::Other) {
                c.pyramid = *p;
                c.known = told = true;
            }
            all.append(c);
        }
        if (!told)
            return {}; // a group that may hold anywhere: nothing is ruled out
        any.append(all);
    }
    // The pyramids are held by the test: it runs on a worker, and they hold their records.
    return [any](qsizetype from, qsizetype to) {
        for (const QList<Comparison> &all : any) {
            bool holds = true;
            for (const Comparison &c : all)
                holds = holds && mayHoldIn(c, from, to);
            if (holds)
                return true;
        }
        return false;
    };
}

} // namespace conditionbounds
