/*
 * Turns the channel options of a command line into a ChannelSet and applies it to a stretch of
 * records. fromArgs layers the sources: the channels file first, then the scales, channels and
 * units of the options, and the first one refused ends the work with a UsageError. applied
 * computes the table, after checking that its size in memory is within the limit.
 */
#include "tool/channeloptions.h"

#include "records/strictnumber.h"

namespace channeloptions {

const QList<cli::OptionSpec> specs{{"scale", "", true}, {"unit", "", true}, {"channel", "", true}, {"channels-file", "", true}};

namespace {

// NAME=VALUE, or UsageError naming the option.
std::pair<QString, QString> split(const QString &option, const QString &text)
{
    const qsizetype eq = text.indexOf(u'=');
    // Splitting at the first equals sign lets an expression hold others: a=b==c gives a and b==c.
    // Text that starts with the sign is refused, but an empty value is passed on.
    if (eq <= 0)
        throw cli::UsageError(QStringLiteral("--%1 %2: expected NAME=VALUE").arg(option, text).toStdString());
    return {text.left(eq).trimmed(), text.mid(eq + 1)};
}

// The error is taken by reference: callers pass the string that the other argument's call fills,
// and it is read only here, after that call, in whatever order the arguments are evaluated.
void check(bool ok, const QString &error)
{
    if (!ok)
        throw cli::UsageError(error.toStdString());
}

} // namespace

ChannelSet fromArgs(const cli::Args &args, const RecordLayout &layout)
{
    ChannelSet set(layout);
    QString error;
    if (args.has("channels-file")) {
        const QString file = args.value("channels-file");
        ChannelSet read;
        // Results without the channels asked for would be wrong results: nothing is written.
        if (!ChannelSet::fromFile(file, layout, read, &error))
            throw cli::UsageError(QStringLiteral("--channels-file %1").arg(error).toStdString());
        set = read;
    }
    for (const QString &scale : args.values("scale")) {
        const auto [field, value] = split(QStringLiteral("scale"), scale);
        const QStringList parts = value.split(u',');
        double factor = 0, offset = 0;
        // QString::split returns at least one part, so parts[0] exists even for an empty value.
        // 2,5 gives factor 2 and offset 5, while 2 alone keeps offset 0.
        if (parts.size() > 2 || !strictnumber::decimal(parts[0], &factor) || (parts.size() == 2 && !strictnumber::decimal(parts[1], &offset)))
            throw cli::UsageError(QStringLiteral("%1: the scale must be SCALE or SCALE,OFFSET, finite numbers (not %2)").arg(field, value).toStdString());
        check(set.setCalibration(field, factor, offset, &error), error);
    }
    QList<ChannelSet::Channel> derived = set.channels(); // a file's first
    for (const QString &channel : args.values("channel")) {
        const auto [name, expression] = split(QStringLiteral("channel"), channel);
        derived.append({name, QString(), expression, QString(), true});
    }
    check(set.setChannels(derived, &error), error);
    // Units come last, when the set already holds the channels of both the file and the options.
    for (const QString &unit : args.values("unit")) {
        const auto [name, value] = split(QStringLiteral("unit"), unit);
        check(set.setUnit(name, value, &error), error);
    }
    return set;
}

RecordTable applied(const ChannelSet &set, const RecordTable &file, qsizetype first, qsizetype count)
{
    // The computed fields, and a part of the records as read copied beside them.
    const qint64 need = (qint64(set.computedLayout().size()) + (count < file.size() ? file.layout().size() : 0)) * count;
    // In bytes: with 16 computed and 64 as read per record, 1000 records out of more need 80000,
    // but only 16000 when they are the whole file.
    if (need > ChannelSet::memoryLimit())
        throw cli::Failure(QStringLiteral("the channels of %1 records take %2 GiB in memory, more than half of this computer's (%3 GiB): "
                                          "choose fewer with --from/--to, or use csv or stats, which work through the records in parts")
                               .arg(count)
                               .arg(double(need) / double(1 << 30), 0, 'f', 1)
                               .arg(double(ChannelSet::memoryLimit()) / double(1 << 30), 0, 'f', 1));
    RecordTable out;
    set.apply(file, first, count, out);
    return out;
}

} // namespace channeloptions
