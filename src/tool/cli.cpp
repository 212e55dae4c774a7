/*
 * Gives the commands their shared ground: option parsing, messages, stop signals and checked
 * access to recordings. Args sorts the raw arguments by the command's specs into option values and
 * positionals, and keeps them as bytes so that a path can be handed on exactly as typed; the text
 * getters decode on request. A wrong command line throws UsageError, and trouble with the files
 * themselves throws Failure. Long loops poll stop_requested, which the signal handler sets once
 * installStopSignals has run.
 */
#include "tool/cli.h"

#include "exports/trackwriter.h"
#include "records/keptbeside.h"

#include "records/mappedfile.h"
#include "records/recordtable.h"
#include "records/strictnumber.h"

#include <QDateTime>

#include <csignal>
#include <limits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::atomic<bool> stop_requested{false};

namespace {
// Only stores an atomic flag, since little else may be done inside a signal handler; the loops
// that poll the flag do the stopping.
void onStopSignal(int)
{
    stop_requested.store(true);
}
} // namespace

void installStopSignals()
{
    // The zeroed sa_flags leave SA_RESTART off, so a blocking system call that a signal interrupts
    // can fail with EINTR instead of resuming.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void say(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

QString displayName(const QByteArray &path)
{
    return QString::fromLocal8Bit(path);
}

QDateTime modifiedOf(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

// Takes the day from the first source that has one: the caller's date, then the start kept beside
// the recording, then the table's times with the file's modification time. The last is given a
// callback that turns false on a stop, and rowOf takes an invalid day as such a stop.
QDate recordingDay(const QByteArray &path, const RecordTable &table, const QDate &given)
{
    if (given.isValid())
        return given;
    if (const QDateTime started = keptbeside::startOf(QFile::decodeName(path)); started.isValid())
        return track::firstDayFromStart(table, started);
    return track::firstDay(table, modifiedOf(path), [](qsizetype) { return !stop_requested; });
}

// Walks the arguments once. m_values keeps the last value of each option for the single-value
// getters; m_all keeps repeated values too, in the order given, for values() and the input check.
// Flags go into m_values alone, with an empty value.
Args::Args(const RawArgs &arguments, const QList<OptionSpec> &specs)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &a = arguments[i];
        if (a == "--") {
            m_positional += arguments.mid(i + 1);
            break;
        }
        if (!a.startsWith('-') || a == "-") {
            m_positional << a;
            continue;
        }
        const bool isLong = a.startsWith("--");
        QByteArray nameBytes = isLong ? a.mid(2) : a.mid(1);
        QByteArray inlineValue;
        bool hasInline = false;
        // Only long options take an inline value, cut at the first equals sign: --unit=speed=km/h
        // gives unit and speed=km/h, while -o=x is looked up whole as o=x.
        if (const qsizetype eq = nameBytes.indexOf('='); eq >= 0 && isLong) {
            inlineValue = nameBytes.mid(eq + 1);
            nameBytes = nameBytes.left(eq);
            hasInline = true;
        }
        const QString name = QString::fromLocal8Bit(nameBytes);
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &s : specs) {
            if (s.name == name || (!s.shortName.isEmpty() && s.shortName == name && !isLong))
                spec = &s;
        }
        if (!spec)
            throw UsageError(QStringLiteral("unknown option %1").arg(QString::fromLocal8Bit(a)).toStdString());
        if (!spec->takesValue) {
            if (hasInline)
                throw UsageError(QStringLiteral("option --%1 takes no value").arg(spec->name).toStdString());
            m_values.insert(spec->name, QByteArray());
            continue;
        }
        if (!hasInline) {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("option --%1 needs a value").arg(spec->name).toStdString());
            // The next argument is taken whatever it looks like, so --from -5 reaches the range
            // check of integer() instead of being read as an option.
            inlineValue = arguments[++i];
        }
        m_values.insert(spec->name, inlineValue);
        m_all.append({spec->name, inlineValue});
    }
    refuseOutputThatIsAnInput();
}

// Runs at the end of parsing, so a clash is refused before the command gets its Args. It sees only
// what the command line names; recordings found inside a folder are compared by catalog itself.
void Args::refuseOutputThatIsAnInput() const
{
    if (!m_values.contains("output"))
        return;
    const QByteArray output = m_values.value("output");
    if (output.isEmpty())
        throw UsageError("-o needs a file name");
    struct stat out {};
    if (::stat(output.constData(), &out) != 0)
        return; // a new file is no input
    // The same file by any name (a link, another path): writing it would destroy what
    // is being read, before anything is written.
    auto same = [&](const QByteArray &path) {
        struct stat in {};
        // Device and inode together identify a file. Character devices are exempt, so /dev/null
        // may be both input and output.
        return !path.isEmpty() && ::stat(path.constData(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino
            && !S_ISCHR(in.st_mode);
    };
    // Option values count as possible paths too, which covers --channels-file; one that names no
    // file fails stat and passes.
    RawArgs inputs = m_positional;
    for (const auto &[option, value] : m_all) {
        if (option != QLatin1String("output"))
            inputs << value;
    }
    for (const QByteArray &input : inputs) {
        if (same(input))
            throw UsageError(QStringLiteral("the output %1 is the input %2: choose another name for the output")
                                 .arg(displayName(output), displayName(input))
                                 .toStdString());
    }
}

QStringList Args::values(const QString &name) const
{
    QStringList out;
    for (const auto &[option, value] : m_all) {
        if (option == name)
            out << QString::fromLocal8Bit(value);
    }
    return out;
}

QStringList Args::positional() const
{
    QStringList out;
    for (const QByteArray &a : m_positional)
        out << QString::fromLocal8Bit(a);
    return out;
}

QString Args::value(const QString &name, const QString &fallback) const
{
    const auto it = m_values.constFind(name);
    return it == m_values.cend() ? fallback : QString::fromLocal8Bit(*it);
}

QByteArray Args::singlePath(const QString &what) const
{
    if (m_positional.isEmpty())
        throw UsageError(QStringLiteral("missing %1").arg(what).toStdString());
    if (m_positional.size() > 1)
        throw UsageError(QStringLiteral("unexpected argument %1").arg(QString::fromLocal8Bit(m_positional[1])).toStdString());
    return m_positional.first();
}

QString Args::single(const QString &what) const
{
    return QString::fromLocal8Bit(singlePath(what));
}

QByteArray Args::requiredPath(const QString &name) const
{
    if (!has(name))
        throw UsageError(QStringLiteral("missing option --%1").arg(name).toStdString());
    return m_values.value(name);
}

QString Args::required(const QString &name) const
{
    return QString::fromLocal8Bit(requiredPath(name));
}

// The fallback is returned without the range check. In the message the user's text is filled in
// last, so a %1 inside it is not taken for a placeholder.
qint64 Args::integer(const QString &name, qint64 fallback, qint64 min, qint64 max) const
{
    if (!has(name))
        return fallback;
    qint64 v = 0;
    if (!strictnumber::whole(value(name), &v) || v < min || v > max)
        throw UsageError(QStringLiteral("--%1 needs a whole number from %2 to %3, not \"%4\"").arg(name).arg(min).arg(max).arg(value(name)).toStdString());
    return v;
}

double Args::number(const QString &name, double fallback, double min, double max) const
{
    if (!has(name))
        return fallback;
    double v = 0;
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!strictnumber::decimal(value(name), &v) || !(v >= min && v <= max))
        throw UsageError(QStringLiteral("--%1 needs a number from %2 to %3, not \"%4\"").arg(name).arg(min).arg(max).arg(value(name)).toStdString());
    return v;
}

const RecordLayout &Args::layout() const
{
    return layoutByName(value("layout", "v2-raw"));
}

const RecordLayout &layoutByName(const QString &name)
{
    if (const RecordLayout *layout = layoutNamed(name))
        return *layout;
    throw UsageError(QStringLiteral("unknown layout \"%1\" (%2)").arg(name, QLatin1String(LAYOUT_NAMES)).toStdString());
}

// A file that another program cut short while it was read gave zeros for the bytes
// it lost: the result is wrong, so it is a failure.
void checkNotShrunk(const QByteArray &path, const RecordTable &table)
{
    // Call this after the last read, as rowOf does, since a cut can come at any moment before.
    // Once a shrink was noticed, 1000 bytes at opening and 600 now give the second message, 1000
    // or more now the first.
    if (const MappedFile *file = table.file(); file && file->shrank()) {
        const qint64 now = std::max<qint64>(file->currentSize(), 0);
        // Cut and written again (cp over it) leaves the size as it was: not a shrink.
        if (now >= file->size())
            throw Failure(QStringLiteral("%1: the file was replaced or changed by another program while it was read")
                                   .arg(displayName(path)));
        throw Failure(QStringLiteral("%1: the file shrank while it was read (from %2 to %3 bytes)")
                               .arg(displayName(path)).arg(file->size()).arg(now));
    }
}

RecordTable openRecords(const QByteArray &path, const RecordLayout &layout)
{
    QString error;
    RecordTable table = RecordTable::open(path, layout, &error);
    // Failure is told by the error text, not by an empty table, which is left to the caller;
    // range() reports it.
    if (!error.isEmpty())
        throw cli::Failure(error);
    return table;
}

// --from and --to (inclusive record indexes; default all), checked against the file.
void range(const cli::Args &args, const RecordTable &table, const QByteArray &path, qsizetype *first, qsizetype *last)
{
    constexpr qint64 big = std::numeric_limits<qint64>::max() / 2;
    *first = args.integer("from", 0, 0, big);
    *last = args.integer("to", std::max<qint64>(table.size() - 1, 0), 0, big);
    // For an empty table the default --to is 0, so a call without options passes here and gets the
    // message below. With 3 records and only --from 5, the default --to is 2 and this check
    // refuses. Past it, first is within the file whenever last is.
    if (*first > *last)
        throw cli::UsageError(QStringLiteral("--from %1 is after --to %2").arg(*first).arg(*last).toStdString());
    if (table.isEmpty())
        throw cli::Failure(QStringLiteral("%1 holds no whole %2 record").arg(cli::displayName(path), table.layout().name()));
    if (*last >= table.size())
        throw cli::UsageError(QStringLiteral("--to %1 is past the last record (%2 records in %3)")
                                  .arg(*last).arg(table.size()).arg(cli::displayName(path)).toStdString());
}

// --date YYYY-MM-DD, or an invalid date without it.
QDate dateOption(const cli::Args &args)
{
    if (!args.has("date"))
        return {};
    const QDate date = QDate::fromString(args.value("date"), Qt::ISODate);
    // The length test refuses a longer text that still parses, such as a date followed by a time.
    if (!date.isValid() || args.value("date").size() != 10)
        throw cli::UsageError(QStringLiteral("--date needs a date as YYYY-MM-DD, not \"%1\"").arg(args.value("date")).toStdString());
    return date;
}

} // namespace cli
