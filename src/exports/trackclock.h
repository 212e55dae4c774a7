#pragma once

#include "records/recordlayout.h"
#include "records/recordtable.h"

#include <QByteArray>
#include <QDate>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace track {

// A fix, as every export and the catalog count one: both coordinates non-zero, finite
// and on the globe.
inline bool isFix(double lon, double lat)
{
    return gps::hasPosition(lon, lat) && std::isfinite(lon) && std::isfinite(lat) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

// Records released to the system and stops looked for every this many records.
inline constexpr qsizetype CLOCK_SLICE = qsizetype(1) << 16;

// The records' times as instants, on the day of the recording's first time. Going
// forward by more than half a day is taken as a step back over midnight (receiver
// jitter), going back by more than half a day as midnight passed. That makes the day of
// a record the same whichever records before it are looked at, as long as no two of
// them are half a day apart: seek() can sample.
class Clock
{
public:
    // What advance() says of a record without a valid time. Times before the first
    // day's midnight are negative (a receiver's jitter back over it).
    static constexpr qint64 NO_TIME = std::numeric_limits<qint64>::min();

    Clock(const RecordTable &table, QDate date) : m_table(table), m_date(date)
    {
        const int field = table.layout().indexOf(gps::TIME);
        m_offset = field < 0 ? -1 : table.layout().fields().at(field).offset;
        if (field >= 0)
            m_field = table.layout().fields().at(field);
    }
    // The record's time in seconds from the first day's midnight, or NO_TIME without
    // a valid time. Called for every record, with a position or not, in order.
    qint64 advance(qsizetype row)
    {
        if (m_offset < 0)
            return NO_TIME;
        const quint32 t = m_field.type == FieldType::U32 ? m_table.raw<quint32>(row, m_offset) : gps::timeCode(m_table, row, m_field);
        const int h = int(t / 10000), m = int(t / 100 % 100), s = int(t % 100);
        if (h > 23 || m > 59 || s > 59)
            return NO_TIME;
        const int seconds = h * 3600 + m * 60 + s;
        if (m_last >= 0 && seconds < m_last - 43200)
            ++m_day;
        else if (m_last >= 0 && seconds > m_last + 43200)
            --m_day;
        m_last = seconds;
        return m_day * 86400 + seconds;
    }
    // The clock as it stands after every record before row, counted from the
    // recording's first record with a time: the first exactly, then a sample. False
    // when going said stop.
    bool seek(qsizetype row, const std::function<bool(qsizetype)> &going)
    {
        constexpr qsizetype stride = 1024; // a minute and more of records apart, never half a day
        qsizetype r = 0;
        for (; r < row && m_last < 0; ++r) {
            advance(r);
            if (r % CLOCK_SLICE == CLOCK_SLICE - 1) {
                m_table.release(r - (CLOCK_SLICE - 1), CLOCK_SLICE);
                if (going && !going(0))
                    return false;
            }
        }
        for (qsizetype from = r; from < row; from += CLOCK_SLICE * 16) {
            if (going && !going(0))
                return false;
            const qsizetype to = std::min(row, from + CLOCK_SLICE * 16);
            for (qsizetype s = from; s < to; s += stride)
                advance(s);
            m_table.release(from, to - from);
        }
        return true;
    }
    // The last record's time of day, after seek(size) (-1: no record has a time), and
    // the days since the first.
    int lastSeconds() const { return m_last; }
    qint64 days() const { return m_day; }
    // A time of advance() as YYYY-MM-DDThh:mm:ssZ; empty for NO_TIME.
    QByteArray text(qint64 stamp)
    {
        if (stamp == NO_TIME)
            return {};
        // Many records share a second: its text is made once.
        if (stamp != m_textStamp) {
            const QDate date = m_date.addDays(stamp >= 0 ? stamp / 86400 : -((-stamp + 86399) / 86400));
            const qint64 s = ((stamp % 86400) + 86400) % 86400;
            char buf[48];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02lld:%02lld:%02lldZ", date.year(), date.month(), date.day(),
                          s / 3600, s / 60 % 60, s % 60);
            m_text = QByteArray(buf);
            m_textStamp = stamp;
        }
        return m_text;
    }

private:
    const RecordTable &m_table;
    QDate m_date;
    int m_offset = -1;
    RecordField m_field;
    int m_last = -1;
    qint64 m_day = 0;
    qint64 m_textStamp = NO_TIME;
    QByteArray m_text;
};

} // namespace track
