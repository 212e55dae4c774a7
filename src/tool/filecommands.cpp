/*
 * Carries out the datatool subcommands that summarise a record file, turn it into CSV, compute
 * field statistics, find runs of records where a condition holds, and generate sample records.
 * Arguments are parsed and checked first, then the table is opened over the file's mapping and
 * worked through, and the result goes to standard output or through safesave to a file. Bad
 * arguments leave as cli::UsageError and unusable files or stops as cli::Failure, so a normal
 * return is left to carry the exit status. The commands other than info install the stop signals
 * before their long work and share the one flag, cli::stop_requested. Progress and side messages
 * go to standard error, which keeps standard output fit for piping.
 */
#include "tool/filecommands.h"

#include "tool/cli.h"
#include "records/csvwriter.h"
#include "tool/channeloptions.h"
#include "analysis/conditionbounds.h"
#include "analysis/eventexport.h"
#include "analysis/readouts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <limits>
#include <thread>
#include "exports/trackclock.h"
#include "records/keptbeside.h"
#include "records/safesave.h"
#include "records/recordtable.h"
#include "records/samplerecords.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace filecommands {

namespace {

// Records per step, both for the read-ahead and release in info and for the chunks gen writes.
// With 32-byte records a step is 512 KiB.
constexpr qsizetype chunkRecords = 16384;

// A bar on standard error that redraws itself in place with a carriage return. It draws only when
// the whole percentage changes, so callers may update it as often as they like, and it stays
// silent when standard error is not a terminal.
class Progress
{
public:
    Progress(QString what, qint64 total) : m_what(std::move(what)), m_total(total), m_shown(cli::stderrIsTerminal()) {}
    void update(qint64 done)
    {
        // A total of 0, from a file without whole records, would otherwise divide by zero below.
        if (!m_shown || m_total <= 0)
            return;
        // Both divisions round down: 50000 of 200000 records give 25 percent, and a bar of 25 * 30
        // / 100 = 7 marks and 23 spaces.
        const int percent = int(done * 100 / m_total);
        if (percent == m_last)
            return;
        m_last = percent;
        const int bar = percent * 30 / 100;
        // The first call fills %1 to %3, the second fills %4 padded to three characters, so the
        // line keeps its length and each redraw covers the one before.
        cli::say(QStringLiteral("\r%1 [%2%3] %4%").arg(m_what, QString(bar, '#'), QString(30 - bar, ' ')).arg(percent, 3));
    }
    void finish()
    {
        // Ends the bar's line only if one was drawn; m_last is still -1 when no update got that
        // far.
        if (m_shown && m_last >= 0)
            cli::say(QStringLiteral("\n"));
    }

private:
    QString m_what;
    qint64 m_total;
    bool m_shown;
    // Starts at a value no percentage takes, so that 0% is drawn too.
    int m_last = -1;
};

} // namespace

// Makes one pass over the records for the extremes and the position count, then prints them as
// text or, with --json, as one line that also has the times and gaps.
int info(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, {{"layout", "", true}, {"json", "", false}});
    const QByteArray path = args.singlePath("FILE");
    const RecordLayout &layout = args.layout();
    const RecordTable table = cli::openRecords(path, layout);
    // An inside-out box: west and south start at plus infinity, east and north at minus infinity,
    // so the first position sets all four sides. The later variables are derived from west, so
    // their order matters.
    double west = std::numeric_limits<double>::infinity(), east = -west, south = west, north = -west;

    const int fields = layout.fieldCount();
    // Same inside-out start for each field. If lo is still above hi after the pass, the field held
    // nothing but NaN, or there were no records; the text output relies on this.
    QVector<double> lo(fields, std::numeric_limits<double>::infinity()), hi(fields, -std::numeric_limits<double>::infinity());
    // A negative longitude index means a layout without positions. Only that index is tested
    // below, so a layout with a longitude must have a latitude as well.
    const int lonField = fieldRoles(layout).longitude, latField = fieldRoles(layout).latitude;
    const qint64 records = table.size();
    qint64 positions = 0;
    for (qsizetype r = 0; r < records; ++r) {
        // At the start of each step, asks for this step and the next to be read ahead, then lets
        // go of the step just finished. At r = 32768 that requests 32768 records from there on and
        // releases records 16384 to 32767.
        if (r % chunkRecords == 0 && table.file()) {
            table.file()->willNeed(r * layout.size(), 2 * chunkRecords * layout.size());
            if (r > 0)
                table.release(r - chunkRecords, chunkRecords); // memory flat in the file's size
        }
        for (int f = 0; f < fields; ++f) {
            const double v = table.number(r, f);
            // Comparisons with NaN are false, so a NaN changes neither bound. Both tests must run
            // for every value, since the first one has to set lo and hi alike.
            if (v < lo[f]) lo[f] = v;
            if (v > hi[f]) hi[f] = v;
        }
        if (lonField >= 0) {
            const double lon = table.number(r, lonField), lat = table.number(r, latField);
            // Pairs that are not a fix are kept out of both the count and the box, so the box
            // stays infinite exactly while positions is 0.
            if (track::isFix(lon, lat)) {
                ++positions;
                west = std::min(west, lon), east = std::max(east, lon), south = std::min(south, lat), north = std::max(north, lat);
            }
        }
    }
    // Checked after the whole pass, because the file can be cut at any moment during it, and
    // before anything is printed.
    cli::checkNotShrunk(path, table);
    const qint64 fileSize = table.file() ? table.file()->size() : 0;
    // Bytes after the last whole record: a 1000-byte file of 28-byte records holds 35 records (980
    // bytes) and 20 trailing bytes.
    const qint64 trailing = fileSize - records * layout.size();

    if (args.has("json")) {
        // The first and last time of day the records hold, looked for near each end.
        const int timeField = layout.indexOf(gps::TIME);
        // Each search stops at the first time it finds and looks at no more than 65536 records. Of
        // 100000 records, the backward one ends at record 34464. A text left empty becomes null in
        // the JSON.
        QString first, last;
        for (qsizetype r = 0; timeField >= 0 && r < std::min<qsizetype>(records, 65536) && first.isEmpty(); ++r)
            first = readouts::timeOfDay(table, r, timeField);
        for (qsizetype r = records - 1; timeField >= 0 && r >= std::max<qsizetype>(0, records - 65536) && last.isEmpty(); --r)
            last = readouts::timeOfDay(table, r, timeField);
        QJsonObject out{{"file", cli::displayName(path)}, {"layout", layout.name()}, {"records", records}, {"bytes", fileSize},
                        {"trailing_bytes", trailing}, {"first_time", first.isEmpty() ? QJsonValue() : QJsonValue(first)},
                        {"last_time", last.isEmpty() ? QJsonValue() : QJsonValue(last)}};
        if (lonField >= 0) {
            out.insert("positions", positions);
            // Ordered west, south, east, north. Without positions the sides are infinite, which
            // JSON cannot express, so null is written.
            out.insert("bounds", positions > 0 ? QJsonValue(QJsonArray{west, south, east, north}) : QJsonValue());
        }
        // Gaps of a capture whose link was lost and came back (kept beside it).
        QList<keptbeside::Gap> kept;
        QString error;
        const bool gapsRead = keptbeside::gapsOf(QFile::decodeName(path), kept, &error, records);
        QJsonArray gaps;
        for (const keptbeside::Gap &g : kept) {
            // A gap still open when its capture ended (killed) has no known end.
            QJsonObject gap{{"after_record", g.afterRecord}, {"seconds", g.seconds}};
            if (g.open)
                gap.insert("open", true);
            gaps.append(gap);
        }
        // Null says the gaps could not be read, while an empty array says there were none. The
        // rest of the object is still printed; the reason goes to standard error and the exit
        // status is 1.
        out.insert("gaps", gapsRead ? QJsonValue(gaps) : QJsonValue());
        std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
        if (!gapsRead)
            cli::say(QStringLiteral("datatool info: gaps unknown: %1\n").arg(error));
        return gapsRead ? 0 : 1;
    }

    std::printf("file: %s\n", qPrintable(cli::displayName(path)));
    std::printf("layout: %s (%d bytes per record)\n", qPrintable(layout.name()), layout.size());
    std::printf("records: %lld\n", (long long)records);
    std::printf("trailing bytes ignored: %lld\n", (long long)trailing);
    if (lonField >= 0)
        std::printf("records with a position: %lld\n", (long long)positions);
    // Without records there are no extremes to show, so the table is left out.
    if (records > 0) {
        std::printf("%-14s %16s %16s\n", "field", "min", "max");
        for (int f = 0; f < fields; ++f) {
            const RecordField &field = layout.fields()[f];
            auto text = [&](double v) -> QByteArray {
                // An infinite bound has two causes: lo above hi means no number was seen and
                // prints nan, otherwise the infinity is a real value from the data and is printed
                // as such.
                if (!(v == v) || std::isinf(v))
                    return lo[f] > hi[f] ? QByteArray("nan") : QByteArray::number(v);
                // Types other than F32 are printed as whole numbers, without a decimal point or
                // exponent.
                if (field.type != FieldType::F32)
                    return QByteArray::number(qint64(v));
                char buf[32];
                // formatFloat returns the end of what it wrote, so the difference is the length
                // and no terminating zero is needed.
                return QByteArray(buf, csv::formatFloat(buf, float(v)) - buf);
            };
            std::printf("%-14s %16s %16s\n", qPrintable(field.name), text(lo[f]).constData(), text(hi[f]).constData());
        }
    }
    return 0;
}

// Writes the whole file as CSV, to -o or standard output, through one body that serves both. The
// body reports failure by returning false, and the exceptions are thrown only after it has
// returned.
int csv(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"output", "o", true}} + channeloptions::specs);
    const QByteArray path = args.singlePath("FILE");
    const RecordLayout &layout = args.layout();
    const ChannelSet channels = channeloptions::fromArgs(args, layout);
    const RecordTable table = cli::openRecords(path, layout);
    Progress progress(QStringLiteral("csv"), table.size());

    cli::installStopSignals();
    // Slice by slice: the records stay in the file's mapping, and memory stays the
    // same however large the file. A stop (Ctrl+C) or a file that shrank is a failure
    // before anything is committed: an existing output stays as it was.
    bool shrank = false;
    auto body = [&](QIODevice &out, QString *error) {
        // Called by the writing loops with the records done so far; it moves the bar and, by
        // returning false, ends the work once a stop has come.
        auto going = [&](qsizetype done) {
            progress.update(done);
            return !cli::stop_requested;
        };
        bool written = false;
        if (channels.isIdentity()) {
            written = csv::writeRange(table, 0, table.size(), out, error, going);
        } else {
            // A slice at a time with the channels applied: memory stays the same.
            qsizetype done = 0;
            // The writer pulls slices until it gets an empty one. The lambda returns that both at
            // the end of the table and on a stop, so the writer cannot tell the two apart.
            written = csv::writeStream(channels.appliedLayout(), [&]() -> csv::Slice {
                if (done >= table.size() || !going(done))
                    return {};
                // At most 65536 records at a time: 150000 records go out as 65536, 65536 and
                // 18928.
                const qsizetype n = std::min<qsizetype>(qsizetype(1) << 16, table.size() - done);
                RecordTable slice;
                channels.apply(table, done, n, slice);
                done += n;
                // The slice is a table of its own, so its range starts at 0 whatever done is.
                return {slice, 0, n};
            }, out, error);
        }
        // Tested whatever the writer returned, since a stream ended early by an empty slice can
        // look complete. Without this a truncated CSV would be committed as a whole one.
        if (cli::stop_requested) {
            *error = QStringLiteral("stopped before the end");
            return false;
        }
        if (written)
            progress.update(table.size());
        // Sets a flag instead of an error text, because the message for this case comes from
        // checkNotShrunk after the body has returned.
        if (written && table.file() && table.file()->shrank()) {
            shrank = true;
            return false;
        }
        return written;
    };
    QString error;
    bool ok = false;
    QString target = QStringLiteral("standard output");
    if (args.has("output")) {
        target = cli::displayName(args.requiredPath("output"));
        ok = safesave::saveWith(args.requiredPath("output"), body, &error);
    } else {
        QFile out;
        // Opened on the existing descriptor, which QFile then leaves open when it closes.
        // Unbuffered, so a write that fails shows up in the body and not at closing.
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw cli::Failure(out.errorString());
        ok = body(out, &error);
    }
    // Ends the bar's line first, so that an error message starts on a line of its own.
    progress.finish();
    // Must come before the general failure below, which would have no error text for this case.
    if (shrank)
        cli::checkNotShrunk(path, table);
    if (!ok)
        throw cli::Failure(QStringLiteral("%1: %2").arg(target, error));
    return 0;
}

// Computes the statistics of the records --from to --to, both included, with the channels applied,
// and prints them as a table or as JSON.
int stats(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"from", "", true}, {"to", "", true}, {"json", "", false}}
                                        + channeloptions::specs);
    const QByteArray path = args.singlePath("FILE");
    const RecordLayout &layout = args.layout();
    const ChannelSet channels = channeloptions::fromArgs(args, layout);
    const RecordTable table = cli::openRecords(path, layout);
    // Half the largest value leaves room for sums such as last - first + 1 without overflow.
    constexpr qint64 big = std::numeric_limits<qint64>::max() / 2;
    const qint64 first = args.integer("from", 0, 0, big);
    // For an empty file the default is 0 instead of -1, keeping it within the limits given beside
    // it; the empty file is then reported by the next test.
    const qint64 last = args.integer("to", std::max<qint64>(table.size() - 1, 0), 0, big);
    if (table.isEmpty())
        throw cli::Failure(QStringLiteral("%1 holds no whole %2 record").arg(cli::displayName(path), layout.name()));
    if (first > last || last >= table.size())
        throw cli::UsageError(QStringLiteral("--from %1 --to %2: the records are 0 to %3").arg(first).arg(last).arg(table.size() - 1).toStdString());
    cli::installStopSignals();
    QList<FieldStats> stats;
    // hardware_concurrency() may return 0 when the number is unknown, hence at least one thread. A
    // false result is taken to mean that the stop flag ended the work.
    if (!channels.stats(table, first, last, stats, int(std::max(1u, std::thread::hardware_concurrency())), &cli::stop_requested))
        throw cli::Failure(QStringLiteral("stopped before the end"));
    cli::checkNotShrunk(path, table);
    const RecordLayout applied = channels.appliedLayout();
    const qint64 records = last - first + 1;
    if (args.has("json")) {
        QJsonObject fields;
        for (int f = 0; f < stats.size(); ++f) {
            const FieldStats &s = stats[f];
            const QString name = applied.fields()[f].name;
            // A field with no counted value has no minimum or mean, so it gives null here; the
            // text output prints nan for the same case.
            auto number = [&](double v) { return s.count > 0 ? QJsonValue(v) : QJsonValue(); };
            QJsonObject field{{"min", number(s.min)}, {"max", number(s.max)}, {"mean", number(s.mean)},
                              {"rms", number(s.rms)}, {"p2p", number(s.peakToPeak())}, {"count", s.count},
                              {"unit", channels.unitOf(name)}};
            if (gps::isPositional(applied.fields()[f].name))
                field.insert("left_out", s.noPosition); // records without a position
            fields[name] = field;
        }
        std::printf("%s\n", QJsonDocument(QJsonObject{{"records", records}, {"fields", fields}}).toJson(QJsonDocument::Compact).constData());
        return 0;
    }
    std::printf("records: %lld (%lld to %lld)\n", (long long)records, (long long)first, (long long)last);
    std::printf("%-14s %16s %16s %16s %16s %16s %12s  %s\n", "field", "min", "max", "mean", "rms", "p2p", "count", "unit");
    for (int f = 0; f < stats.size(); ++f) {
        const FieldStats &s = stats[f];
        // Ten significant digits, so a third prints as 0.3333333333.
        auto text = [&](double v) { return s.count > 0 ? QByteArray::number(v, 'g', 10) : QByteArray("nan"); };
        std::printf("%-14s %16s %16s %16s %16s %16s %12lld  %s\n", qPrintable(applied.fields()[f].name), text(s.min).constData(),
                    text(s.max).constData(), text(s.mean).constData(), text(s.rms).constData(), text(s.peakToPeak()).constData(),
                    (long long)s.count, qPrintable(channels.unitOf(applied.fields()[f].name)));
    }
    // Several positional fields can carry this count, so the line is printed for the first one
    // that has any and the loop ends.
    for (int f = 0; f < stats.size(); ++f) {
        if (gps::isPositional(applied.fields()[f].name) && stats[f].noPosition > 0) {
            std::printf("records without a position, left out of the coordinates and altitude: %lld\n", (long long)stats[f].noPosition);
            break;
        }
    }
    return 0;
}

// Finds the runs of records between --from and --to where the --where condition holds for at least
// --min-records, and prints them or writes them with -o as an event CSV.
int find(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"where", "", true}, {"min-records", "", true},
                                                           {"from", "", true}, {"to", "", true}, {"json", "", false}, {"output", "o", true},
                                                           {"no-index", "", false}}
                                        + channeloptions::specs);
    const QByteArray path = args.singlePath("FILE");
    const QString condition = args.required("where");
    const RecordLayout &layout = args.layout();
    const ChannelSet channels = channeloptions::fromArgs(args, layout);
    constexpr qint64 big = std::numeric_limits<qint64>::max() / 2;
    const qint64 minRecords = args.integer("min-records", 1, 1, big);
    if (args.has("json") && args.has("output"))
        throw cli::UsageError("--json prints the events; -o writes them as CSV: one or the other");
    const RecordTable table = cli::openRecords(path, layout);
    // Tested before --to is read, so that its default, size - 1, is never negative.
    if (table.isEmpty())
        throw cli::Failure(QStringLiteral("%1 holds no whole %2 record").arg(cli::displayName(path), layout.name()));
    const qint64 first = args.integer("from", 0, 0, big);
    const qint64 last = args.integer("to", table.size() - 1, 0, big);
    if (first > last || last >= table.size())
        throw cli::UsageError(QStringLiteral("--from %1 --to %2: the records are 0 to %3").arg(first).arg(last).arg(table.size() - 1).toStdString());
    cli::installStopSignals();
    // What earlier searches learnt of the fields lets this one pass over the blocks its
    // condition cannot hold in; what this one learns is kept for the next.
    const QString recording = QFile::decodeName(path);
    // The index is kept for regular files only, so a pipe or device is searched without one, as
    // with --no-index.
    const bool indexed = !args.has("no-index") && QFileInfo(recording).isFile();
    BlockIndex index = indexed ? BlockIndex::load(recording, table) : BlockIndex();
    QList<ChannelSet::Run> runs;
    QString error;
    // The index works in both directions here: mayHold, built from it and the condition, says
    // which blocks can be passed over, and the pointer lets the search add what it learns. Without
    // an index both are empty.
    if (!channels.findRuns(table, first, last, condition, minRecords, runs, &error,
                           int(std::max(1u, std::thread::hardware_concurrency())), &cli::stop_requested,
                           indexed ? conditionbounds::mayHold(condition, index, channels) : ChannelSet::MayHold(),
                           indexed ? &index : nullptr)) {
        // An error text means the condition was refused, which is a usage error with status 2. A
        // failure without text is a stop, with status 1.
        if (!error.isEmpty())
            throw cli::UsageError(error.toStdString());
        throw cli::Failure(QStringLiteral("stopped before the end"));
    }
    // Must precede saving the index: bounds learnt from a file cut short would come from zeros and
    // mislead later searches.
    cli::checkNotShrunk(path, table);
    // An index that cannot be written (a folder of someone else's, a full disk) only
    // costs the next search its speed.
    if (indexed && index.changed())
        index.save(recording, &error);
    if (!args.has("output")) {
        if (args.has("json")) {
            QByteArray text = "{\"count\": " + QByteArray::number(runs.size()) + ", \"events\": [";
            // About 28 bytes an event is only an estimate to avoid regrowing; longer events still
            // fit, as append enlarges the text.
            text.reserve(text.size() + runs.size() * 28 + 4);
            char buf[48];
            // Room is left after each number for the separators, so that no write can pass the end.
            char *const numbersEnd = buf + sizeof buf - 4;
            // Writes each run as a pair, so runs 5..9 and 20..20 become [5, 9], [20, 20]. At worst
            // an event takes 3 + 19 + 2 + 19 + 1 = 44 characters, within the 48 of the buffer.
            for (qsizetype i = 0; i < runs.size(); ++i) {
                char *o = buf;
                if (i)
                    *o++ = ',', *o++ = ' ';
                *o++ = '[';
                // to_chars writes no terminating zero; its ptr is the place after the last digit,
                // where the separators go on.
                o = std::to_chars(o, numbersEnd, runs[i].first).ptr;
                *o++ = ',', *o++ = ' ';
                o = std::to_chars(o, numbersEnd, runs[i].second).ptr;
                *o++ = ']';
                text.append(buf, o - buf);
            }
            text += "]}\n";
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        } else {
            // Both ends belong to the run, hence the + 1: 5..9 is 5 records.
            for (const ChannelSet::Run &r : runs)
                std::printf("%lld..%lld (%lld records)\n", (long long)r.first, (long long)r.second, (long long)(r.second - r.first + 1));
            std::printf("%lld events\n", (long long)runs.size());
        }
        return 0;
    }
    QList<track::Mark> marks;
    for (const ChannelSet::Run &r : runs)
        marks.append({r.first, r.second, QString(), QString()});
    // There is no --date here, so the day comes from what is known of the recording itself.
    const QDate day = cli::recordingDay(path, table);
    if (!day.isValid())
        throw cli::Failure(QStringLiteral("stopped before the end"));
    // Takes the table as read from the file, without the channels applied; they serve the
    // condition only.
    const QByteArray text = eventexport::csv(table, marks, false, day);
    if (!safesave::saveWith(args.requiredPath("output"), [&](QIODevice &out, QString *why) {
            return safesave::writeAll(out, text.constData(), text.size(), why);
        }, &error))
        throw cli::Failure(QStringLiteral("%1: %2").arg(cli::displayName(args.requiredPath("output")), error));
    std::printf("%s: %lld events\n", qPrintable(cli::displayName(args.requiredPath("output"))), (long long)runs.size());
    return 0;
}

// Writes --count generated records in the chosen layout to -o. There is no input file, so a
// positional argument is refused.
int gen(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, {{"layout", "", true}, {"count", "", true}, {"output", "o", true}, {"seed", "", true}, {"shape", "", true}});
    if (!args.positional().isEmpty())
        throw cli::UsageError(QStringLiteral("unexpected argument %1").arg(args.positional().first()).toStdString());
    const RecordLayout &layout = args.layout();
    // The default -1 lies below the allowed range, so a missing --count can be told from --count
    // 0, which is valid. The upper limit keeps count times a record size of up to 64 bytes within
    // qint64.
    const qint64 count = args.integer("count", -1, 0, std::numeric_limits<qint64>::max() / 64);
    if (count < 0)
        throw cli::UsageError("missing option --count");
    const QByteArray output = args.requiredPath("output");
    const QString shapeName = args.value("shape", "smooth");
    if (shapeName != QLatin1String("smooth") && shapeName != QLatin1String("survey"))
        throw cli::UsageError(QStringLiteral("unknown shape \"%1\" (smooth, survey)").arg(shapeName).toStdString());
    // Without --seed the seed is 1, a fixed value and not one taken from the clock.
    samples::Generator generator(layout, count, quint64(args.integer("seed", 1, 0, std::numeric_limits<qint64>::max())),
                                 shapeName == QLatin1String("survey") ? samples::Shape::Survey : samples::Shape::Smooth);
    cli::installStopSignals();
    auto body = [&](QIODevice &out, QString *error) {
        QByteArray chunk;
        // The chunk is emptied before every call of next, so records already written cannot go out
        // a second time.
        for (chunk.clear(); generator.next(chunk, chunkRecords); chunk.clear()) {
            // Looked at once per chunk, before it is written; returning false makes the save fail,
            // and the text becomes the message of the Failure below.
            if (cli::stop_requested) {
                *error = QStringLiteral("stopped before the end");
                return false;
            }
            if (!safesave::writeAll(out, chunk.constData(), chunk.size(), error))
                return false;
        }
        return true;
    };
    QString error;
    if (!safesave::saveWith(output, body, &error))
        throw cli::Failure(QStringLiteral("%1: %2").arg(cli::displayName(output), error));
    std::printf("%s: %lld %s records\n", qPrintable(cli::displayName(output)), (long long)count, qPrintable(layout.name()));
    return 0;
}

} // namespace filecommands
