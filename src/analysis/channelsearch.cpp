// Events: the runs of records where a condition holds.
#include "analysis/channelevaluator.h"
#include "analysis/conditionbounds.h"
#include "records/onthreads.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

bool ChannelSet::findRuns(const RecordTable &table, qsizetype first, qsizetype last, const QString &condition, qsizetype minRecords,
                          QList<Run> &out, QString *error, int threads, const std::atomic<bool> *cancel, const MayHold &mayHold,
                          BlockIndex *learn) const
{
    // The parts start at the index's blocks' starts, and comparisons read straight from
    // the fields go one index block at a time: what is learnt is of whole blocks, and
    // what is skipped is as little as the index can tell.
    static_assert(ChannelEvaluator::BLOCK % BlockIndex::BLOCK == 0);
    constexpr qsizetype BLOCK = BlockIndex::BLOCK;
    out.clear();
    // The condition is one more channel, after all of them.
    ChannelSet withCondition = *this;
    withCondition.m_channels.append({QStringLiteral("_condition"), QString(), condition, QString(), false});
    int position = 0;
    if (const QString problem = withCondition.checkExpression(condition, m_channels.size(), &position); !problem.isEmpty()) {
        *error = QCoreApplication::translate("channels", "条件: %1").arg(problem);
        return false;
    }
    first = std::max<qsizetype>(first, 0);
    last = std::min<qsizetype>(last, table.size() - 1);
    const qsizetype count = std::max<qsizetype>(0, last - first + 1);
    threads = int(std::clamp<qsizetype>(count / (16 * ChannelEvaluator::BLOCK), 1, std::max(1, threads)));
    const int column = int(m_fields.size() + m_channels.size());
    std::vector<QList<Run>> parts(threads);
    std::atomic<bool> stopped{false};
    // Comparisons of fields with numbers are read straight from the fields, calibrated as
    // the parser would have them: the parser's way costs more than the reading.
    struct Term
    {
        int field;
        conditionbounds::Op op;
        double value;
    };
    QList<QList<Term>> direct;
    for (const QList<conditionbounds::Comparison> &group : conditionbounds::comparisons(condition)) {
        QList<Term> all;
        for (const conditionbounds::Comparison &c : group)
            all.append({fieldIndex(c.name), c.op, c.value});
        if (std::any_of(all.cbegin(), all.cend(), [](const Term &t) { return t.field < 0; })) {
            direct.clear();
            break;
        }
        direct.append(all);
    }
    if (learn) {
        for (const QList<Term> &group : direct) {
            for (const Term &t : group)
                learn->prepare(t.field);
        }
    }
    auto work = [&](int part) {
        std::optional<ChannelEvaluator> eval;
        if (direct.isEmpty())
            eval.emplace(withCondition, ChannelEvaluator::Read::Named);
        std::vector<char> all(ChannelEvaluator::BLOCK), any(ChannelEvaluator::BLOCK);
        // Whether the condition holds for each of records [at, at + n): in any.
        auto readDirect = [&](qsizetype at, int n) {
            // Each comparison is read in one pass into its group's flags (the first
            // group's are the answer's), without a column of values between.
            for (qsizetype g = 0; g < direct.size(); ++g) {
                char *target = g == 0 ? any.data() : all.data();
                for (qsizetype k = 0; k < direct[g].size(); ++k) {
                    const Term &t = direct[g][k];
                    const double scale = m_fields[t.field].scale, offset = m_fields[t.field].offset, c = t.value;
                    // As the evaluator has it: a calibrated coordinate is a single float.
                    const bool single = !m_fields[t.field].isIdentity() && gps::isCoordinate(m_fields[t.field].name);
                    // The field's raw bounds over a whole block are learnt in the same pass.
                    const bool learning = learn && n == BLOCK;
                    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
                    auto pass = [&](auto test, auto firstTerm, auto learnIt) {
                        table.forEachNumber(t.field, at, n, [&](qsizetype i, double v) {
                            const double x = v * scale + offset;
                            const char holds = char(test(single ? double(float(x)) : x, c));
                            if constexpr (firstTerm)
                                target[i] = holds;
                            else
                                target[i] &= holds;
                            if constexpr (learnIt) {
                                lo = v < lo ? v : lo;
                                hi = v > hi ? v : hi;
                            }
                        });
                    };
                    auto read = [&](auto test) {
                        using Yes = std::true_type;
                        using No = std::false_type;
                        if (k == 0)
                            learning ? pass(test, Yes(), Yes()) : pass(test, Yes(), No());
                        else
                            learning ? pass(test, No(), Yes()) : pass(test, No(), No());
                        if (learning)
                            learn->learn(t.field, at / BLOCK, lo, hi);
                    };
                    using conditionbounds::Op;
                    switch (t.op) {
                    case Op::Less: read([](double v, double c) { return v < c; }); break;
                    case Op::LessEqual: read([](double v, double c) { return v <= c; }); break;
                    case Op::Greater: read([](double v, double c) { return v > c; }); break;
                    case Op::GreaterEqual: read([](double v, double c) { return v >= c; }); break;
                    case Op::Equal: read([](double v, double c) { return v == c; }); break;
                    case Op::NotEqual: read([](double v, double c) { return v != c; }); break;
                    }
                }
                if (g > 0) {
                    for (int i = 0; i < n; ++i)
                        any[i] |= all[i];
                }
            }
        };
        QList<Run> &runs = parts[part];
        auto boundary = [&](int p) {
            if (p == 0 || p == threads)
                return first + count * p / threads;
            const qsizetype at = first + count * p / threads;
            return std::min(first + count, (at + BLOCK - 1) / BLOCK * BLOCK);
        };
        const qsizetype from = boundary(part), to = boundary(part + 1);
        qsizetype open = -1; // the first record of the run under way
        constexpr qsizetype ahead = qsizetype(1) << 16;
        for (qsizetype at = from, n = 0; at < to; at += n) {
            if (cancel && cancel->load()) {
                stopped = true;
                return;
            }
            const qsizetype step = direct.isEmpty() ? ChannelEvaluator::BLOCK : BLOCK;
            n = std::min(step - at % step, to - at);
            if (mayHold && !mayHold(at, at + n)) {
                // Not one record here holds it: not read, and a run ends before them.
                if (open >= 0) {
                    runs.append({open, at - 1});
                    open = -1;
                }
                continue;
            }
            if (!mayHold && (at == from || at % ahead == 0))
                table.populate(at, std::min(ahead - at % ahead, to - at));
            const double *v = nullptr;
            if (!direct.isEmpty()) {
                readDirect(at, n);
            } else {
                eval->run(table, at, n);
                v = eval->column(column);
            }
            for (int i = 0; i < n; ++i) {
                // Where it holds nowhere, eight records at a time.
                if (!v && open < 0 && i + 8 <= n) {
                    quint64 eight;
                    std::memcpy(&eight, any.data() + i, 8);
                    if (eight == 0) {
                        i += 7;
                        continue;
                    }
                }
                const bool holds = v ? v[i] != 0 && !std::isnan(v[i]) : any[i] != 0;
                if (holds && open < 0)
                    open = at + i;
                else if (!holds && open >= 0) {
                    runs.append({open, at + i - 1});
                    open = -1;
                }
            }
        }
        if (open >= 0)
            runs.append({open, to - 1});
    };
    onThreads(threads, work);
    if (stopped)
        return false;
    // Runs that cross from one thread's part into the next are one.
    for (const QList<Run> &runs : parts) {
        for (const Run &r : runs) {
            if (!out.isEmpty() && out.last().second + 1 == r.first)
                out.last().second = r.second;
            else
                out.append(r);
        }
    }
    out.removeIf([minRecords](const Run &r) { return r.second - r.first + 1 < minRecords; });
    return true;
}
