#include "analysis/channelset.h"

#include "analysis/channelevaluator.h"
#include "records/onthreads.h"


#include <QCoreApplication>

#include <muParser.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

namespace {

// The mistakes people make in an expression, said in the user's language; empty for the
// rest. position counts characters from 1.
QString parserProblem(int code, const QString &token, int position)
{
    switch (code) {
    case mu::ecUNEXPECTED_OPERATOR:
        return QCoreApplication::translate("channels", "第 %2 个字符处不应有运算符 %1").arg(token).arg(position);
    case mu::ecUNEXPECTED_EOF:
        // Where muparser puts the end varies; the expression's end is the place.
        return QCoreApplication::translate("channels", "表达式不完整");
    case mu::ecUNEXPECTED_ARG_SEP:
        return QCoreApplication::translate("channels", "第 %1 个字符处不应有逗号").arg(position);
    case mu::ecUNEXPECTED_PARENS:
        return QCoreApplication::translate("channels", "第 %1 个字符处不应有括号").arg(position);
    case mu::ecMISSING_PARENS:
        return QCoreApplication::translate("channels", "括号不成对（第 %1 个字符）").arg(position);
    case mu::ecUNEXPECTED_VAL:
    case mu::ecUNEXPECTED_VAR:
    case mu::ecUNEXPECTED_FUN:
        return QCoreApplication::translate("channels", "第 %2 个字符处不应有 %1").arg(token).arg(position);
    case mu::ecTOO_MANY_PARAMS:
        return QCoreApplication::translate("channels", "%1 的参数过多（第 %2 个字符）").arg(token).arg(position);
    case mu::ecTOO_FEW_PARAMS:
        return QCoreApplication::translate("channels", "%1 的参数过少（第 %2 个字符）").arg(token).arg(position);
    case mu::ecUNEXPECTED_CONDITIONAL:
    case mu::ecMISSING_ELSE_CLAUSE:
    case mu::ecMISPLACED_COLON:
        return QCoreApplication::translate("channels", "条件表达式 ?: 不完整（第 %1 个字符）").arg(position);
    default:
        return {};
    }
}

bool validName(const QString &name)
{
    if (name.isEmpty() || !(name[0].isLetter() || name[0] == u'_') || name[0].unicode() > 127)
        return false;
    for (QChar c : name) {
        if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'_'))
            return false;
    }
    return true;
}

// muparser's own names, which a channel may not take.
bool builtIn(const QString &name)
{
    static const QStringList names{"sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh",
                                   "atanh", "log2", "log10", "log", "ln", "exp", "sqrt", "sign", "rint", "abs", "min",
                                   "max", "sum", "avg", "_pi", "_e"};
    return names.contains(name);
}

bool nameChar(QChar c)
{
    return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_');
}

// muparser takes `=` (and +=, -=, ...) as an assignment to a variable, and `,` outside
// a function's arguments as a list whose last item is the value: neither is a value of
// a record, and each is more likely a slip (== meant). The position (from 0) of the
// first, with its problem, or -1.
int misused(const QString &e, QString *problem)
{
    QList<bool> call; // for each open parenthesis: whether it holds a function's arguments
    for (int i = 0; i < e.size(); ++i) {
        const QChar c = e[i];
        // muparser reads up to a NUL and no further: what follows would be left out unseen.
        if (c.unicode() < 0x20 && c != u' ' && c != u'\t') {
            *problem = QCoreApplication::translate("channels", "第 %1 个字符处有控制字符").arg(i + 1);
            return i;
        }
        if (c == u'"') { // a string: passed over whole
            for (++i; i < e.size() && e[i] != u'"'; ++i) {
            }
            continue;
        }
        if (c == u'(') {
            int j = i - 1;
            while (j >= 0 && e[j].isSpace())
                --j;
            call.append(j >= 0 && nameChar(e[j]));
        } else if (c == u')') {
            if (!call.isEmpty())
                call.removeLast();
        } else if (c == u',' && (call.isEmpty() || !call.last())) {
            *problem = QCoreApplication::translate("channels", "第 %1 个字符处不应有逗号").arg(i + 1);
            return i;
        } else if ((c == u'=' || c == u'!' || c == u'<' || c == u'>') && i + 1 < e.size() && e[i + 1] == u'=') {
            ++i; // a comparison
        } else if (c == u'=') {
            *problem = QCoreApplication::translate("channels", "第 %1 个字符处的 = 是赋值；比较是否相等请用 ==").arg(i + 1);
            return i;
        }
    }
    return -1;
}

// The position (from 0) of the first ( that no ) closes, or -1.
int unclosedParenthesis(const QString &e)
{
    QList<int> open;
    for (int i = 0; i < e.size(); ++i) {
        if (e[i] == u'(')
            open.append(i);
        else if (e[i] == u')' && !open.isEmpty())
            open.removeLast();
    }
    return open.isEmpty() ? -1 : open.first();
}

} // namespace

QStringList ChannelSet::namesIn(const QString &e)
{
    QStringList names;
    for (int i = 0; i < e.size();) {
        if (!nameChar(e[i])) {
            ++i;
            continue;
        }
        int end = i;
        while (end < e.size() && nameChar(e[end]))
            ++end;
        // A name starts with a letter or _, and not inside a number (1e5, 2.5e3).
        const bool afterNumber = i > 0 && (e[i - 1] == u'.' || e[i - 1].isDigit());
        if (!e[i].isDigit() && !afterNumber)
            names.append(e.mid(i, end - i));
        i = end;
    }
    names.removeDuplicates();
    return names;
}

ChannelSet::ChannelSet(const RecordLayout &layout)
    : m_layout(layout)
{
    for (const RecordField &f : layout.fields())
        m_fields.append({f.name, QString(), QString(), 1, 0});
}

bool ChannelSet::isIdentity() const
{
    for (const Field &f : m_fields) {
        if (!f.isIdentity())
            return false;
    }
    return m_channels.isEmpty();
}

int ChannelSet::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name == name)
            return i;
    }
    return -1;
}

bool ChannelSet::nameTaken(const QString &name, qsizetype before) const
{
    if (fieldIndex(name) >= 0)
        return true;
    for (qsizetype i = 0; i < before && i < m_channels.size(); ++i) {
        if (m_channels[i].name == name)
            return true;
    }
    return false;
}

bool ChannelSet::setCalibration(const QString &field, double scale, double offset, QString *error)
{
    const int i = fieldIndex(field);
    if (i < 0) {
        *error = QCoreApplication::translate("channels", "%1: %2 记录中没有这个字段").arg(field, m_layout.name());
        return false;
    }
    if (!std::isfinite(scale) || !std::isfinite(offset)) {
        *error = QCoreApplication::translate("channels", "%1: 比例和偏移须为有限的数").arg(field);
        return false;
    }
    m_fields[i].scale = scale;
    m_fields[i].offset = offset;
    return true;
}

bool ChannelSet::setUnit(const QString &name, const QString &unit, QString *error)
{
    if (const int i = fieldIndex(name); i >= 0) {
        m_fields[i].unit = unit;
        return true;
    }
    for (Channel &c : m_channels) {
        if (c.name == name) {
            c.unit = unit;
            return true;
        }
    }
    *error = QCoreApplication::translate("channels", "%1: 没有这个字段或通道").arg(name);
    return false;
}

bool ChannelSet::setLabel(const QString &field, const QString &label, QString *error)
{
    const int i = fieldIndex(field);
    if (i < 0) {
        *error = QCoreApplication::translate("channels", "%1: %2 记录中没有这个字段").arg(field, m_layout.name());
        return false;
    }
    m_fields[i].label = label;
    return true;
}

QString ChannelSet::checkExpression(const QString &expression, qsizetype index, int *position) const
{
    if (position)
        *position = -1; // no place in the expression to point at
    if (expression.trimmed().isEmpty())
        return QCoreApplication::translate("channels", "表达式为空");
    if (expression.size() > MAX_EXPRESSION)
        return QCoreApplication::translate("channels", "表达式过长（%1 个字符，上限 %2）").arg(expression.size()).arg(MAX_EXPRESSION);
    if (QString problem; misused(expression, &problem) >= 0) {
        if (position)
            *position = misused(expression, &problem);
        return problem;
    }
    mu::Parser parser;
    double dummy = 0;
    for (const QString &name : namesIn(expression)) {
        if (fieldIndex(name) >= 0 || nameTaken(name, std::min(index, m_channels.size())))
            parser.DefineVar(name.toStdString(), &dummy);
    }
    try {
        parser.SetExpr(expression.toStdString());
        parser.Eval();
    } catch (const mu::Parser::exception_type &e) {
        // muparser may place an unexpected end one past it.
        if (position)
            *position = std::clamp(int(e.GetPos()), 0, int(expression.size()));
        const QString token = QString::fromStdString(e.GetToken());
        if (e.GetCode() == mu::ecMISSING_PARENS) {
            // muparser says where it gave up, past the end: the place is the ( left open.
            const int open = unclosedParenthesis(expression);
            if (position && open >= 0)
                *position = open;
            return QCoreApplication::translate("channels", "括号不成对（第 %1 个字符）").arg(open >= 0 ? open + 1 : int(e.GetPos()) + 1);
        }
        if (e.GetCode() == mu::ecUNASSIGNABLE_TOKEN && validName(token)) {
            if (index < m_channels.size() && token == m_channels[index].name)
                return QCoreApplication::translate("channels", "在第 %1 个字符处引用了自身").arg(e.GetPos() + 1);
            for (qsizetype later = index + 1; later < m_channels.size(); ++later) {
                if (m_channels[later].name == token)
                    return QCoreApplication::translate("channels", "引用了在它之后定义的 %1（第 %2 个字符）").arg(token).arg(e.GetPos() + 1);
            }
            return QCoreApplication::translate("channels", "第 %2 个字符处的名称 %1 未定义").arg(token).arg(e.GetPos() + 1);
        }
        if (const QString said = parserProblem(e.GetCode(), token, int(e.GetPos()) + 1); !said.isEmpty())
            return said;
        // The rarer ones in muparser's own words.
        QString message = QString::fromStdString(e.GetMsg());
        if (message.endsWith(u'.'))
            message.chop(1);
        return message.isEmpty() ? QCoreApplication::translate("channels", "无法解析") : message;
    }
    return {};
}

bool ChannelSet::setChannels(const QList<Channel> &channels, QString *error)
{
    if (channels.size() > MAX_CHANNELS) {
        *error = QCoreApplication::translate("channels", "通道过多（%1 个，上限 %2）").arg(channels.size()).arg(MAX_CHANNELS);
        return false;
    }
    const QList<Channel> before = m_channels;
    m_channels.clear();
    // Every name first, so that an expression naming a later channel is told so.
    for (const Channel &c : channels) {
        if (!checkName(c.name, error)) {
            m_channels = before;
            return false;
        }
        m_channels.append(c);
    }
    if (!check(error)) {
        m_channels = before;
        return false;
    }
    return true;
}

bool ChannelSet::checkName(const QString &name, QString *error) const
{
    if (!validName(name)) {
        *error = QCoreApplication::translate("channels", "%1: 通道名称只能由字母、数字和 _ 组成，并以字母开头").arg(name.isEmpty() ? QCoreApplication::translate("channels", "（无名称）") : name);
        return false;
    }
    if (builtIn(name)) {
        *error = QCoreApplication::translate("channels", "%1: 这是内置函数的名称").arg(name);
        return false;
    }
    if (nameTaken(name, m_channels.size())) {
        *error = QCoreApplication::translate("channels", "%1: 这个名称已被使用").arg(name);
        return false;
    }
    return true;
}

bool ChannelSet::addChannel(const Channel &channel, QString *error)
{
    const QString name = channel.name;
    if (m_channels.size() >= MAX_CHANNELS) {
        *error = QCoreApplication::translate("channels", "通道过多（%1 个，上限 %2）").arg(m_channels.size() + 1).arg(MAX_CHANNELS);
        return false;
    }
    if (!checkName(name, error))
        return false;
    m_channels.append(channel);
    int position = 0;
    const QString problem = checkExpression(channel.expression, m_channels.size() - 1, &position);
    if (!problem.isEmpty()) {
        m_channels.removeLast();
        *error = QStringLiteral("%1: %2").arg(name, problem);
        return false;
    }
    return true;
}

bool ChannelSet::check(QString *error) const
{
    for (qsizetype i = 0; i < m_channels.size(); ++i) {
        if (nameTaken(m_channels[i].name, i)) {
            *error = QCoreApplication::translate("channels", "%1: 这个名称已被使用").arg(m_channels[i].name);
            return false;
        }
        const QString problem = checkExpression(m_channels[i].expression, i);
        if (!problem.isEmpty()) {
            *error = QStringLiteral("%1: %2").arg(m_channels[i].name, problem);
            return false;
        }
    }
    return true;
}

namespace {

// A calibrated field's values are doubles, but for a coordinate: the track reads
// latitudes and longitudes as the device stores them, single floats (a calibration
// finer than their step, some 0.4 m at 40°, is lost).
FieldType calibratedType(const RecordField &field)
{
    return gps::isCoordinate(field.name) ? FieldType::F32 : FieldType::F64;
}

} // namespace

RecordLayout ChannelSet::appliedLayout() const
{
    if (isIdentity())
        return m_layout;
    QList<RecordField> fields;
    int offset = 0;
    for (int i = 0; i < m_fields.size(); ++i) {
        const FieldType type = m_fields[i].isIdentity() ? m_layout.fields()[i].type : calibratedType(m_layout.fields()[i]);
        fields.append({m_fields[i].name, type, offset});
        offset += fieldTypeSize(type);
    }
    for (const Channel &c : m_channels) {
        fields.append({c.name, FieldType::F64, offset});
        offset += 8;
    }
    return RecordLayout(m_layout.name() + QStringLiteral("+channels"), fields);
}

RecordLayout ChannelSet::computedLayout() const
{
    const RecordLayout applied = appliedLayout();
    QList<RecordField> fields;
    int offset = 0;
    for (int i = 0; i < applied.fieldCount(); ++i) {
        if (i < m_fields.size() && m_fields[i].isIdentity())
            continue;
        // Doubles first would align them, but the order of the columns is kept: a few
        // unaligned stores cost nothing next to the evaluation.
        fields.append({applied.fields()[i].name, applied.fields()[i].type, offset});
        offset += fieldTypeSize(applied.fields()[i].type);
    }
    return RecordLayout(applied.name() + QStringLiteral("-computed"), fields);
}

bool ChannelSet::apply(const RecordTable &table, qsizetype first, qsizetype count, RecordTable &out,
                       const std::atomic<bool> *cancel, const Pass &pass) const
{
    // The whole table's records as read stay where they are (a part is copied).
    const RecordTable asRead = first == 0 && count == table.size() ? table : table.mid(first, count);
    if (isIdentity()) {
        out = asRead;
        if (pass.begin)
            pass.begin(out);
        if (pass.written)
            pass.written(0, count);
        return true;
    }
    const RecordLayout computed = computedLayout();
    QByteArray bytes = allocateRecordBuffer(count * computed.size());
    char *const start = bytes.data();
    // The table is made before its records are written (through start, into the buffer
    // it shares), so that a pass can read each stretch as soon as it is written: no one
    // reads a record before then.
    out = RecordTable(appliedLayout(), asRead, computed, bytes);
    bytes = QByteArray();
    if (pass.begin)
        pass.begin(out);
    // The evaluator's columns that are computed, and where each goes.
    struct Target
    {
        int column, offset;
        bool single;
    };
    std::vector<Target> targets;
    {
        const int columns = int(m_fields.size() + m_channels.size());
        int at = 0;
        for (int c = 0; c < columns; ++c) {
            if (c < m_fields.size() && m_fields[c].isIdentity())
                continue;
            const RecordField &f = computed.fields()[at++];
            targets.push_back({c, f.offset, f.type == FieldType::F32});
        }
    }
    const int stride = computed.size();
    std::atomic<bool> stopped{false};
    // A part of the records a thread, each into its own stretch of the output.
    auto work = [&](qsizetype from, qsizetype to) {
        ChannelEvaluator eval(*this, ChannelEvaluator::Read::NamedAndCalibrated);
        for (qsizetype done = from; done < to; done += ChannelEvaluator::BLOCK) {
            if (cancel && cancel->load()) {
                stopped = true;
                return;
            }
            const int n = int(std::min<qsizetype>(ChannelEvaluator::BLOCK, to - done));
            eval.run(asRead, done, n);
            char *const block = start + done * stride;
            for (const Target &t : targets) {
                const double *v = eval.column(t.column);
                char *o = block + t.offset;
                if (t.single) {
                    for (int r = 0; r < n; ++r, o += stride) {
                        const float f = float(v[r]);
                        std::memcpy(o, &f, 4);
                    }
                } else if (stride == 8) {
                    std::memcpy(o, v, size_t(n) * 8);
                } else {
                    for (int r = 0; r < n; ++r, o += stride)
                        std::memcpy(o, v + r, 8);
                }
            }
            if (pass.written)
                pass.written(done, done + n);
        }
    };
    const int threads = int(std::clamp<qsizetype>(count / (16 * ChannelEvaluator::BLOCK), 1, std::max(1u, std::thread::hardware_concurrency())));
    // Shares of whole blocks, so that every stretch but the last begins and ends on one.
    const qsizetype blocks = (count + ChannelEvaluator::BLOCK - 1) / ChannelEvaluator::BLOCK;
    auto edge = [&](int part) { return std::min(count, blocks * part / threads * ChannelEvaluator::BLOCK); };
    onThreads(threads, [&](int part) { work(edge(part), edge(part + 1)); });
    if (stopped) {
        out = RecordTable();
        return false;
    }
    return true;
}

qint64 ChannelSet::memoryLimit()
{
    return qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) / 2;
}

RecordTable ChannelSet::apply(const RecordTable &table) const
{
    RecordTable out;
    apply(table, 0, table.size(), out);
    return out;
}

bool ChannelSet::stats(const RecordTable &table, qsizetype first, qsizetype last, QList<FieldStats> &out, int threads,
                       const std::atomic<bool> *cancel) const
{
    struct Sums
    {
        qsizetype count = 0, noPosition = 0;
        double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
        long double sum = 0, squares = 0;
    };
    const int columns = int(m_fields.size() + m_channels.size());
    // The coordinates and the altitude of a record without a position (no fix) are no
    // values: as the window's statistics leave them out, so do these.
    const FieldRoles roles = fieldRoles(m_layout);
    std::vector<bool> positional(size_t(columns), false);
    for (int f = 0; roles.hasTrack() && f < m_fields.size(); ++f)
        positional[size_t(f)] = gps::isPositional(m_fields[f].name);
    first = std::max<qsizetype>(first, 0);
    last = std::min<qsizetype>(last, table.size() - 1);
    const qsizetype count = std::max<qsizetype>(0, last - first + 1);
    threads = int(std::clamp<qsizetype>(count / (16 * ChannelEvaluator::BLOCK), 1, std::max(1, threads)));
    std::vector<std::vector<Sums>> parts(threads, std::vector<Sums>(columns));
    std::atomic<bool> stopped{false};
    auto work = [&](int part) {
        ChannelEvaluator eval(*this);
        std::vector<double> fix(ChannelEvaluator::BLOCK); // 1 where the record has a position
        std::vector<Sums> &sums = parts[part];
        const qsizetype from = first + count * part / threads, to = first + count * (part + 1) / threads;
        constexpr qsizetype ahead = qsizetype(1) << 16;
        for (qsizetype at = from; at < to; at += ChannelEvaluator::BLOCK) {
            // Pages of a mapped file asked for a stretch ahead, not faulted in one by one.
            if ((at - from) % ahead == 0)
                table.populate(at, std::min(ahead, to - at));
            if (cancel && cancel->load()) {
                stopped = true;
                return;
            }
            const int n = int(std::min<qsizetype>(ChannelEvaluator::BLOCK, to - at));
            eval.run(table, at, n);
            if (roles.hasTrack()) {
                table.forEachNumber(roles.longitude, at, n, [&](qsizetype i, double lon) { fix[size_t(i)] = lon; });
                table.forEachNumber(roles.latitude, at, n, [&](qsizetype i, double lat) {
                    fix[size_t(i)] = gps::hasPosition(fix[size_t(i)], lat) ? 1 : 0;
                });
            }
            for (int c = 0; c < columns; ++c) {
                const double *v = eval.column(c);
                Sums &s = sums[c];
                // A block's sums in double, then added in long double: exact enough, and fast.
                double sum = 0, squares = 0, lo = s.lo, hi = s.hi;
                qsizetype finite = 0;
                const bool needsFix = positional[size_t(c)];
                if (needsFix) {
                    for (int i = 0; i < n; ++i)
                        s.noPosition += fix[size_t(i)] == 0;
                }
                // Without branches, so that it runs as fast as the values come.
                for (int i = 0; i < n; ++i) {
                    const double x = v[i];
                    const bool ok = x - x == 0 && (!needsFix || fix[size_t(i)] != 0); // false for NaN and infinities
                    const double y = ok ? x : 0;
                    finite += ok;
                    sum += y;
                    squares += y * y;
                    lo = ok && x < lo ? x : lo;
                    hi = ok && x > hi ? x : hi;
                }
                if (!std::isfinite(squares) || !std::isfinite(sum) || squares < 1e-250) {
                    // Values past about 1e154 overflow a double's squares, and below about
                    // 1e-154 they vanish: that block again in long double, whose range
                    // holds them.
                    long double wideSum = 0, wideSquares = 0;
                    for (int i = 0; i < n; ++i) {
                        if (const long double x = v[i]; std::isfinite(v[i]) && (!needsFix || fix[size_t(i)] != 0))
                            wideSum += x, wideSquares += x * x;
                    }
                    s.sum += wideSum;
                    s.squares += wideSquares;
                } else {
                    s.sum += sum;
                    s.squares += squares;
                }
                s.count += finite;
                s.lo = lo;
                s.hi = hi;
            }
        }
    };
    onThreads(threads, work);
    if (stopped)
        return false;
    out.clear();
    for (int c = 0; c < columns; ++c) {
        Sums total;
        for (const std::vector<Sums> &part : parts) {
            total.count += part[c].count;
            total.noPosition += part[c].noPosition;
            total.sum += part[c].sum;
            total.squares += part[c].squares;
            total.lo = std::min(total.lo, part[c].lo);
            total.hi = std::max(total.hi, part[c].hi);
        }
        out.append(fieldStats(total.count, count - total.count, total.lo, total.hi, total.sum, total.squares));
        out.last().noPosition = total.noPosition;
    }
    return true;
}

QString ChannelSet::unitOf(const QString &name) const
{
    if (const int i = fieldIndex(name); i >= 0)
        return m_fields[i].unit;
    for (const Channel &c : m_channels) {
        if (c.name == name)
            return c.unit;
    }
    return {};
}
