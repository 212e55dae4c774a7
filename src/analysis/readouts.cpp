/*
 * Turns records into the text shown for a hovered record or a pair of cursors. Times start as a
 * number code that timeOfDay() checks and splits; timeText() adds the wording for a missing time
 * or a passed midnight, and the hover and cursor texts build on that. The functions keep no state:
 * the caller finds the first time once with firstTimeOfDay() and passes it in.
 */
#include "analysis/readouts.h"

#include <QCoreApplication>

namespace readouts {

namespace {

// The n for a text that counts n things: its singular or plural form (tr() takes an int).
int plural(qint64 n)
{
    // 0, 1 and 2 pass through and larger counts become 2, so 5000000000 still fits the int. The
    // exact count is put into the text by arg().
    return n > 2 ? 2 : int(n);
}

QString number(double v)
{
    // Seven significant digits: 1234.56789 gives 1234.568, and 12345678 gives 1.234568e+07.
    return QString::number(v, 'g', 7);
}

QString recordAt(const RecordTable &table, qsizetype row, int firstTime)
{
    // Empty when the layout has no time field, which leaves just the record number without
    // brackets.
    const QString time = recordTime(table, row, table.layout().indexOf(gps::TIME), firstTime);
    return time.isEmpty() ? QStringLiteral("#%1").arg(row) : QStringLiteral("#%1 (%2)").arg(row).arg(time);
}

} // namespace

QString timeOfDay(const RecordTable &table, qsizetype row, int field, int *seconds)
{
    if (field < 0 || row < 0 || row >= table.size())
        return {};
    const quint32 t = gps::timeCode(table, row, table.layout().fields().at(field));
    // The code's decimal digits read hhmmss: 123456 gives 12, 34 and 56, so 45296 seconds since
    // midnight. A code such as 126000 is refused for its 60 minutes.
    const quint32 h = t / 10000, m = t / 100 % 100, s = t % 100;
    if (h > 23 || m > 59 || s > 59)
        return {};
    // Written only for a valid time; on an empty return the caller's value stays as it was.
    if (seconds)
        *seconds = int(h * 3600 + m * 60 + s);
    return QStringLiteral("%1:%2:%3").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

int firstTimeOfDay(const RecordTable &table, int field)
{
    // Bounded: a file without any time must not be read to its end for a label.
    const qsizetype look = std::min<qsizetype>(table.size(), qsizetype(1) << 16);
    int seconds = -1;
    for (qsizetype i = 0; i < look; ++i) {
        if (!timeOfDay(table, i, field, &seconds).isEmpty())
            return seconds;
    }
    // Also the answer when the first 65536 records hold no valid time; timeText() then marks no
    // record as next day.
    return -1;
}

namespace {

// Only marked for translation here, as the lookup happens in timeText(); recordTimeAsWritten()
// uses these source words unchanged.
const char *const NO_TIME = QT_TRANSLATE_NOOP("readouts", "无时间");
const char *const NEXT_DAY = QT_TRANSLATE_NOOP("readouts", " (+1天)");

QString timeText(const RecordTable &table, qsizetype row, int field, int first, bool translated)
{
    if (field < 0)
        return {};
    auto words = [translated](const char *source) {
        return translated ? QCoreApplication::translate("readouts", source) : QString::fromUtf8(source);
    };
    int seconds = 0;
    const QString time = timeOfDay(table, row, field, &seconds);
    if (time.isEmpty())
        return words(NO_TIME);
    // A time earlier than the first one must lie past midnight: with a first time of 23:59:50
    // (86390), 00:00:05 (5) gets the next-day mark.
    return first >= 0 && seconds < first ? time + words(NEXT_DAY) : time;
}

} // namespace

QString recordTime(const RecordTable &table, qsizetype row, int field, int first)
{
    return timeText(table, row, field, first, true);
}

QString recordTimeAsWritten(const RecordTable &table, qsizetype row, int field, int first)
{
    return timeText(table, row, field, first, false);
}

QString hoverRecord(const RecordTable &table, qsizetype row, const Fields &shown, bool altitude, int firstTime)
{
    QString text = QStringLiteral("🖱 ") + recordAt(table, row, firstTime);
    if (altitude) {
        const int field = fieldRoles(table.layout()).altitude;
        // Without an altitude field the whole text is dropped, record number included.
        return field < 0 ? QString() : text + QCoreApplication::translate("readouts", "   海拔: %1 m").arg(table.cellText(row, field));
    }
    // A negative field marks an entry with nothing to show; its label is skipped with it, so
    // fields and labels stay paired by index.
    for (int k = 0; k < shown.fields.size(); ++k) {
        if (shown.fields[k] >= 0)
            text += QStringLiteral("   %1: %2").arg(shown.labels.value(k), table.cellText(row, shown.fields[k]));
    }
    return text;
}

QString hoverTrack(const RecordTable &table, qsizetype row, int firstTime)
{
    const FieldRoles roles = fieldRoles(table.layout());
    const int lon = roles.longitude, lat = roles.latitude;
    if (!roles.hasTrack() || row < 0 || row >= table.size())
        return {};
    return QCoreApplication::translate("readouts", "🖱 %1   经度: %2   纬度: %3").arg(recordAt(table, row, firstTime), table.cellText(row, lon), table.cellText(row, lat));
}

QString cursorRange(const RecordTable &table, qsizetype a, qsizetype b, const QStringList &labels,
                    const QList<FieldStats> *stats, int firstTime)
{
    const int timeField = table.layout().indexOf(gps::TIME);
    int ta = 0, tb = 0;
    const QString timeA = timeOfDay(table, a, timeField, &ta), timeB = timeOfDay(table, b, timeField, &tb);
    // Computed apart: lupdate loops on a call with :: among translate()'s arguments.
    const qsizetype between = std::abs(b - a);
    QString text = QCoreApplication::translate("readouts", "📏 A: %1   B: %2   Δ: %3 条", nullptr, plural(between))
                       .arg(recordAt(table, a, firstTime), recordAt(table, b, firstTime))
                       .arg(between);
    if (!timeA.isEmpty() && !timeB.isEmpty()) {
        // A recording that runs past midnight goes on counting.
        int dt = (b >= a ? tb - ta : ta - tb);
        if (dt < 0)
            dt += 24 * 3600;
        text += QStringLiteral(" (%1 s)").arg(dt);
    }
    for (int i = 0; i < labels.size(); ++i) {
        text += QStringLiteral("\n%1: ").arg(labels[i]);
        // Statistics come later than the cursors move, so a label without its entry yet shows a
        // placeholder; stats must follow the order of labels.
        if (!stats || i >= stats->size()) {
            text += QCoreApplication::translate("readouts", "计算中…");
            continue;
        }
        const FieldStats &s = stats->at(i);
        if (s.count == 0)
            text += QCoreApplication::translate("readouts", "无有效数值");
        else
            // A name and its value never part where a narrow window wraps the line.
            text += QCoreApplication::translate("readouts", "最小\u00A0%1   最大\u00A0%2   平均\u00A0%3   RMS\u00A0%4   峰峰值\u00A0%5")
                        .arg(number(s.min), number(s.max), number(s.mean), number(s.rms), number(s.peakToPeak()));
        // Added even when no value counted, which then tells why the range has none.
        if (s.leftOut > 0)
            text += QCoreApplication::translate("readouts", "   （%1 条无定位记录未计入）", nullptr, plural(s.leftOut)).arg(s.leftOut);
    }
    return text;
}

} // namespace readouts
