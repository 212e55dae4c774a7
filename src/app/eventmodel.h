#pragma once

#include "analysis/channelset.h"
#include "analysis/conditionbounds.h"
#include "analysis/dataset.h"
#include "analysis/readouts.h"

#include <QCoreApplication>
#include <QAbstractTableModel>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>

// The events found, row by row as the list shows them; nothing is made per event but
// the pair of records, so a search that finds millions lists them at once.
class EventModel : public QAbstractTableModel
{
public:
    EventModel(const Dataset &data, QObject *parent) : QAbstractTableModel(parent), m_data(data) {}

    // The events of condition found in table, read through set.
    void set(const QList<ChannelSet::Run> &runs, const RecordTable &table, const QString &condition, const ChannelSet &set)
    {
        beginResetModel();
        m_runs = runs;
        m_notes = QStringList(runs.size(), QString());
        m_table = table;
        m_set = set;
        m_timeField = table.layout().indexOf(gps::TIME);
        m_firstTime = readouts::firstTimeOfDay(table, m_timeField);
        m_extremeText.clear();
        // The extreme told for each channel the condition names: the highest where it is
        // compared with > or >=, the lowest for < or <=, else both.
        m_extremes.clear();
        const QList<QList<conditionbounds::Comparison>> compared = conditionbounds::comparisons(condition);
        static const QRegularExpression name(QStringLiteral("\\b[A-Za-z_][A-Za-z0-9_]*\\b"));
        for (const QRegularExpressionMatch &m : name.globalMatch(condition)) {
            const QString n = m.captured();
            const bool known = set.fieldIndex(n) >= 0 || std::any_of(set.channels().cbegin(), set.channels().cend(), [&](const auto &c) { return c.name == n; });
            if (!known || std::any_of(m_extremes.cbegin(), m_extremes.cend(), [&](const Extreme &e) { return e.name == n; }))
                continue;
            int direction = 0;
            for (const QList<conditionbounds::Comparison> &group : compared) {
                for (const conditionbounds::Comparison &c : group) {
                    if (c.name != n)
                        continue;
                    using conditionbounds::Op;
                    const int d = c.op == Op::Greater || c.op == Op::GreaterEqual ? 1 : c.op == Op::Less || c.op == Op::LessEqual ? -1 : 2;
                    direction = direction == 0 || direction == d ? d : 2;
                }
            }
            m_extremes.append({n, direction});
        }
        endResetModel();
    }
    const QList<ChannelSet::Run> &runs() const { return m_runs; }
    // More events, after those listed, of the same records grown.
    void append(const QList<ChannelSet::Run> &runs, const RecordTable &table)
    {
        m_table = table;
        if (runs.isEmpty())
            return;
        beginInsertRows({}, int(m_runs.size()), int(m_runs.size() + runs.size() - 1));
        m_runs += runs;
        m_notes += QStringList(runs.size(), QString());
        endInsertRows();
    }
    // A bookmark, in record order among the rest; its row.
    int insertNote(qsizetype record, const QString &text)
    {
        const int row = int(std::upper_bound(m_runs.cbegin(), m_runs.cend(), record,
                                             [](qsizetype r, const ChannelSet::Run &e) { return r < e.first; })
                            - m_runs.cbegin());
        beginInsertRows({}, row, row);
        m_runs.insert(row, {record, record});
        m_notes.insert(row, text);
        endInsertRows();
        return row;
    }
    const QStringList &notes() const { return m_notes; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_runs.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 8; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // Asked for on every paint of the header: only the one translated.
        static const char *const names[] = {"#", QT_TRANSLATE_NOOP("EventModel", "起"), QT_TRANSLATE_NOOP("EventModel", "止"),
                                            QT_TRANSLATE_NOOP("EventModel", "条数"), QT_TRANSLATE_NOOP("EventModel", "起始时间"),
                                            QT_TRANSLATE_NOOP("EventModel", "时长"), QT_TRANSLATE_NOOP("EventModel", "极值"),
                                            QT_TRANSLATE_NOOP("EventModel", "备注")};
        if (section < 0 || section >= int(std::size(names)))
            return {};
        return QCoreApplication::translate("EventModel", names[section]);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_runs.size())
            return {};
        const auto [first, last] = m_runs[index.row()];
        switch (index.column()) {
        case 0: return index.row() + 1;
        case 1: return qlonglong(first);
        case 2: return qlonglong(last);
        case 3: return qlonglong(last - first + 1);
        case 4: return readouts::recordTime(m_table, first, m_timeField, m_firstTime);
        case 5: {
            int a = -1, b = -1;
            readouts::timeOfDay(m_table, first, m_timeField, &a);
            readouts::timeOfDay(m_table, last, m_timeField, &b);
            if (a < 0 || b < 0)
                return QStringLiteral("—");
            return QStringLiteral("%1 s").arg((b - a + 86400) % 86400); // across midnight too
        }
        case 6: return m_notes.value(index.row()).isEmpty() ? extremes(first, last) : QString();
        case 7: return m_notes.value(index.row()).isEmpty() ? QString() : QStringLiteral("🔖 ") + m_notes[index.row()];
        }
        return {};
    }

private:
    struct Extreme
    {
        QString name;
        int direction; // 1 highest, -1 lowest, else both
    };

    // Lowest and highest finite value of channel name in records [first, last], as the
    // condition saw it: from the detail where it covers them, else read (for events short
    // enough to read at once).
    bool range(const QString &name, qsizetype first, qsizetype last, double &lo, double &hi) const
    {
        // Where the dataset shows the set applied, its records hold the calibrated values
        // and the derived channels, with their detail; else the records searched are
        // calibrated here.
        const bool applied = m_data.showsChannels() && m_data.records().size() > last;
        const RecordTable &table = applied ? m_data.records() : m_table;
        const int field = table.layout().indexOf(name);
        if (field < 0)
            return false;
        const Pyramids &detail = m_data.pyramids();
        const qsizetype at = table.sameMemory(m_data.records()) ? m_data.roles().pyramidFields().indexOf(field) : -1;
        if (at >= 0 && detail.isReady() && at < detail.fields().size() && detail.fields()[at].records() > last) {
            if (!detail.fields()[at].range(first, last + 1, lo, hi))
                return false;
        } else {
            if (last - first >= (qsizetype(1) << 16))
                return false;
            lo = std::numeric_limits<double>::infinity(), hi = -lo;
            table.forEachNumber(field, first, last - first + 1, [&](qsizetype, double v) {
                if (std::isfinite(v))
                    lo = std::min(lo, v), hi = std::max(hi, v);
            });
            if (lo > hi)
                return false;
        }
        if (const int f = m_set.fieldIndex(name); !applied && f >= 0) {
            const ChannelSet::Field &c = m_set.fields()[f];
            lo = lo * c.scale + c.offset, hi = hi * c.scale + c.offset;
            if (lo > hi)
                std::swap(lo, hi);
        }
        return true;
    }
    // Told once per event (rows move as bookmarks come in; the first record stays).
    QString extremes(qsizetype first, qsizetype last) const
    {
        if (const auto known = m_extremeText.constFind(first); known != m_extremeText.cend())
            return *known;
        QStringList told;
        for (const Extreme &e : m_extremes) {
            double lo, hi;
            const QString text = !range(e.name, first, last, lo, hi) ? QStringLiteral("—")
                                 : e.direction == 1                   ? QString::number(hi, 'g', 10)
                                 : e.direction == -1                  ? QString::number(lo, 'g', 10)
                                                                      : QString::number(lo, 'g', 10) + QStringLiteral("…") + QString::number(hi, 'g', 10);
            told << e.name + QChar(0x00a0) + text;
        }
        return m_extremeText[first] = told.join(QStringLiteral("; "));
    }

    const Dataset &m_data;
    ChannelSet m_set;
    QList<Extreme> m_extremes;
    mutable QHash<qsizetype, QString> m_extremeText; // by an event's first record
    QList<ChannelSet::Run> m_runs;
    QStringList m_notes; // a bookmark's text; empty for an event found
    RecordTable m_table;
    int m_timeField = -1, m_firstTime = -1;
};
