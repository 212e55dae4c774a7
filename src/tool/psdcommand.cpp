/*
 * Turns a range of a data file's records into a power spectrum, written as comma-separated text
 * with one row per frequency and one column per chosen channel. Options are checked first and the
 * file opened after that, since the range and often the sample rate depend on its records. The
 * channel set is then applied to the range, the spectrum computed in memory, and the text sent to
 * a file or to standard output. Nothing is output before the computation has succeeded. Every
 * refusal leaves as an exception, so the only value returned is 0.
 */
#include "tool/psdcommand.h"

#include "tool/channeloptions.h"

#include "records/safesave.h"
#include "records/strictnumber.h"
#include "analysis/welch.h"

#include <QFile>

#include <charconv>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace psdcommand {

namespace {

// The position of the option's text in names is cast straight to E, so names must list its entries
// in the order of E's values, counted from 0. An absent option gives the fallback; a text not in
// the list is a usage error.
template<typename E>
E choice(const cli::Args &args, const QString &name, const QStringList &names, E fallback)
{
    if (!args.has(name))
        return fallback;
    const int i = int(names.indexOf(args.value(name)));
    if (i < 0)
        throw cli::UsageError(QStringLiteral("--%1 takes %2, not \"%3\"").arg(name, names.join('|'), args.value(name)).toStdString());
    return E(i);
}

// The plotted fields chosen by --channels (1-based, as the curves are numbered, or a
// derived channel's name), of the layout the channel set gives; default: every curve.
QList<int> channels(const cli::Args &args, const RecordLayout &layout)
{
    // Positions in this list, not field indexes, are what the user numbers: the first three are
    // chosen by number, later ones by name.
    const QList<int> plotted = fieldRoles(layout).channels;
    QStringList every;
    for (int i = 0; i < plotted.size(); ++i)
        every << (i < 3 ? QString::number(i + 1) : layout.fields().at(plotted[i]).name);
    QList<int> fields;
    // The default is spelled as the user would type it, so it passes through the same checks
    // below.
    const QStringList chosen = args.value("channels", every.join(u',')).split(',');
    for (const QString &c : chosen) {
        qint64 n = 0;
        int field = layout.indexOf(c);
        // A name counts only for a curve after the third. The curve at position 3 gives n = 4,
        // which plotted[n - 1] turns back into its field; the name of one of the first three goes
        // on to the number test.
        if (field >= 0 && plotted.indexOf(field) >= 3)
            n = plotted.indexOf(field) + 1;
        else if (!strictnumber::whole(c, &n) || n < 1 || n > std::min<qsizetype>(3, plotted.size()))
            throw cli::UsageError(QStringLiteral("--channels takes channel numbers 1 to 3 or derived channels' names separated by commas, not \"%1\"")
                                      .arg(args.value("channels")).toStdString());
        field = plotted[n - 1];
        // Compared by field; the order given is kept and becomes the column order.
        if (fields.contains(field))
            throw cli::UsageError(QStringLiteral("--channels names channel %1 twice").arg(n).toStdString());
        fields << field;
    }
    return fields;
}

// Shortest text that reads back as the same double.
void appendNumber(QByteArray &line, double v)
{
    // The longest shortest-form double takes 24 characters, so 32 are enough and the result's
    // error code needs no look. to_chars writes no terminating zero, hence the length from r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    line.append(buf, r.ptr - buf);
}

} // namespace

int psd(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"output", "o", true}, {"channels", "", true}, {"from", "", true},
                                     {"to", "", true}, {"rate", "", true}, {"nperseg", "", true}, {"overlap", "", true},
                                     {"window", "", true}, {"detrend", "", true}, {"scaling", "", true}}
                                    + channeloptions::specs);
    const QByteArray path = args.singlePath("FILE");
    const RecordLayout &fileLayout = args.layout();
    const ChannelSet channelSet = channeloptions::fromArgs(args, fileLayout);
    // The field indexes belong to this layout, which may hold derived channels; fileLayout
    // describes the records as stored and is the one to open the file with.
    const RecordLayout layout = channelSet.appliedLayout();
    const QList<int> fields = channels(args, layout);

    spectrum::Params params;
    params.window = choice(args, "window", spectrum::WINDOW_NAMES, spectrum::Window::Hann);
    params.detrend = choice(args, "detrend", spectrum::DETREND_NAMES, spectrum::Detrend::Constant);
    params.scaling = choice(args, "scaling", spectrum::SCALING_NAMES, spectrum::Scaling::Density);
    // Half the range of qint64, so that last - first + 1 cannot overflow.
    constexpr qint64 big = std::numeric_limits<qint64>::max() / 2;
    params.segment = args.integer("nperseg", spectrum::DEFAULT_SEGMENT, 1, big);
    // The -1 only marks an absent option and is replaced below by half a segment, rounded down: 5
    // gives 2, and 1 gives 0, still smaller than the segment.
    params.overlap = args.integer("overlap", -1, 0, big);
    if (!args.has("overlap"))
        params.overlap = params.segment / 2;

    if (params.overlapOrDefault() >= params.segment)
        throw cli::UsageError(QStringLiteral("--overlap %1 must be smaller than --nperseg %2").arg(params.overlap).arg(params.segment).toStdString());

    QString error;
    const RecordTable file = RecordTable::open(path, fileLayout, &error);
    if (!error.isEmpty())
        throw cli::Failure(error);
    // Must come before the range is read: with no records the default for --to would be -1.
    if (file.isEmpty())
        throw cli::UsageError(QStringLiteral("%1 holds no whole %2 record").arg(cli::displayName(path), fileLayout.name()).toStdString());
    qint64 first = args.integer("from", 0, 0, big);
    qint64 last = args.integer("to", file.size() - 1, 0, big);
    if (first > last)
        throw cli::UsageError(QStringLiteral("--from %1 is after --to %2").arg(first).arg(last).toStdString());
    // Both ends are inclusive, so 100 records allow --to 99 at most. A --from past the end needs
    // no test of its own, as it is no greater than last.
    if (last >= file.size())
        throw cli::UsageError(QStringLiteral("--to %1 is past the last record (%2 records in %3)")
                                  .arg(last).arg(file.size()).arg(cli::displayName(path)).toStdString());

    QString rateNote;
    if (args.has("rate")) {
        params.rate = args.number("rate", 0, 0, 1e9);
        if (params.rate < 1e-6)
            throw cli::UsageError("--rate must be more than 0 Hz (at least 1e-6)");
    } else {
        // Taken from the stored records with the file's own field index, while first and last
        // still count from the start of the file.
        params.rate = spectrum::estimateRate(file, fileLayout.indexOf(gps::TIME), first, last);
        if (params.rate <= 0)
            throw cli::UsageError(layout.hasField(gps::TIME)
                                      ? "the records' GPS time does not change twice in the range, so it gives no sample rate: give --rate HZ"
                                      : "records of this layout have no GPS time to take the sample rate from: give --rate HZ");
        rateNote = QStringLiteral("sample rate %1 Hz, from the GPS time\n").arg(params.rate, 0, 'g', 10);
    }
    switch (spectrum::check(params, last - first + 1)) {
    case spectrum::Fault::None: break;
    case spectrum::Fault::BadRate: throw cli::UsageError("the sample rate must be more than 0 Hz");
    case spectrum::Fault::BadSegment:
        throw cli::UsageError(QStringLiteral("--nperseg must be from 1 to %1").arg(qint64(1) << 24).toStdString());
    case spectrum::Fault::BadOverlap:
        throw cli::UsageError(QStringLiteral("--overlap %1 must be smaller than --nperseg %2").arg(params.overlap).arg(params.segment).toStdString());
    case spectrum::Fault::ShortRange:
        throw cli::UsageError(QStringLiteral("the range holds %1 records, fewer than one segment of %2 (--nperseg)")
                                  .arg(last - first + 1).arg(params.segment).toStdString());
    }

    // The channels applied to the range, in memory.
    RecordTable table = file;
    if (!channelSet.isIdentity()) {
        // The new table holds the chosen range alone, so the ends are moved to match: 100 to 299
        // becomes 0 to 199. last has to be changed before first is set to 0.
        table = channeloptions::applied(channelSet, file, first, last - first + 1);
        last -= first;
        first = 0;
    }
    spectrum::Result result;
    bool computed = false;
    try {
        computed = spectrum::welch(table, fields, first, last, params, result);
    } catch (const std::bad_alloc &) {
        throw cli::Failure(QStringLiteral("segments of %1 records do not fit in memory").arg(params.segment));
    }
    if (computed)
        cli::say(rateNote);
    // Said before the test of computed, so that a run with every segment left out still tells why.
    // With 3 left out and 7 used it reads 3 of 10.
    if (result.skippedSegments > 0)
        cli::say(QStringLiteral("%1 of %2 segments left out: %3 records hold a value that is not finite\n")
                     .arg(result.skippedSegments).arg(result.skippedSegments + result.segments).arg(result.nonFinite));
    if (!computed)
        throw cli::UsageError("no segment of the range holds finite values only");
    // Done after the records were last read and before any output.
    cli::checkNotShrunk(path, file);

    // Written a part at a time: a spectrum of millions of bins is no small text.
    auto body = [&](QIODevice &out, QString *why) {
        QByteArray text = "frequency_hz";
        for (int f : fields)
            text += ',' + layout.fields().at(f).name.toUtf8();
        text += '\n';
        for (size_t k = 0; k < result.frequencies.size(); ++k) {
            appendNumber(text, result.frequencies[k]);
            // One vector for each chosen field, in the order of the header's names and indexed
            // like the frequencies.
            for (const std::vector<double> &power : result.power) {
                text += ',';
                appendNumber(text, power[k]);
            }
            text += '\n';
            // The text goes out once it reaches 1 MiB, and at the last row whatever its size; the
            // header travels with the first part.
            if (text.size() >= (1 << 20) || k + 1 == result.frequencies.size()) {
                if (!safesave::writeAll(out, text.constData(), text.size(), why))
                    return false;
                text.clear();
            }
        }
        return true;
    };
    bool ok = false;
    QString target = QStringLiteral("standard output");
    if (args.has("output")) {
        target = cli::displayName(args.requiredPath("output"));
        ok = safesave::saveWith(args.requiredPath("output"), body, &error);
    } else {
        QFile out;
        // Unbuffered, because body already gathers large parts and a failed write must show in its
        // result, not later at closing. Opened by descriptor without a close flag, the QFile
        // leaves standard output open when it goes.
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw cli::Failure(out.errorString());
        ok = body(out, &error);
    }
    if (!ok)
        throw cli::Failure(QStringLiteral("%1: %2").arg(target, error));
    return 0;
}

} // namespace psdcommand
