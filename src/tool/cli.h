#pragma once

#include "records/recordlayout.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <stdexcept>

// Command-line plumbing of datatool: parsed arguments, the two kinds of failure and
// their exit statuses, layouts by name, and a stop flag raised by SIGINT/SIGTERM.
class RecordTable;

namespace cli {

// A bad command line: one-line message, exit status 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A file or port that cannot be used: the system's text, exit status 1.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
    explicit Failure(const QString &message) : std::runtime_error(message.toStdString()) {}
};

struct OptionSpec
{
    QString name;       // without dashes, e.g. "layout"
    QString shortName;  // e.g. "o", or empty
    bool takesValue = true;
};

// The arguments as the system gave them: bytes, so that a file name that is not
// valid text in the locale still names the same file.
using RawArgs = QList<QByteArray>;

class Args
{
public:
    // Parses argv after the subcommand; unknown options and missing values throw
    // UsageError, and so does an output that is one of the inputs.
    Args(const RawArgs &arguments, const QList<OptionSpec> &specs);

    QStringList positional() const;
    // The positional arguments as the system gave them (file names).
    const RawArgs &positionalPaths() const { return m_positional; }
    bool has(const QString &name) const { return m_values.contains(name); }
    QString value(const QString &name, const QString &fallback = QString()) const;
    // Every value of a repeatable option, in order (value() is the last).
    QStringList values(const QString &name) const;
    // The one positional argument named what, or UsageError; as text and as the raw path.
    QString single(const QString &what) const;
    QByteArray singlePath(const QString &what) const;
    // A required option's value, or UsageError; as text and as the raw path.
    QString required(const QString &name) const;
    QByteArray requiredPath(const QString &name) const;
    // A number within [min, max], or UsageError.
    qint64 integer(const QString &name, qint64 fallback, qint64 min, qint64 max) const;
    double number(const QString &name, double fallback, double min, double max) const;
    const RecordLayout &layout() const;

private:
    // An output (-o) that is the same file as an input (a file named by any argument,
    // through links too) is refused, before anything is written; so is an empty one.
    void refuseOutputThatIsAnInput() const;

    RawArgs m_positional;
    QHash<QString, QByteArray> m_values;
    QList<QPair<QString, QByteArray>> m_all;
};

// The usual limits of the numbers on a command line.
constexpr double maxSeconds = 366 * 86400; // a year of running

// The name of a file for messages.
QString displayName(const QByteArray &path);

// When the file was last written (UTC), for the rule that dates its records; invalid
// where it cannot be told.
QDateTime modifiedOf(const QByteArray &path);

// The day of a recording's first time of day, by the rule every export uses: given (a
// --date), else from the UTC start its capture kept beside it, else from when the file
// was last written. Invalid when a stop came.
QDate recordingDay(const QByteArray &path, const RecordTable &table, const QDate &given = {});

const RecordLayout &layoutByName(const QString &name);

// True once SIGINT or SIGTERM has come, after installStopSignals().
extern std::atomic<bool> stop_requested;
void installStopSignals();

// Writes to standard error (progress lines, messages).
void say(const QString &text);
bool stderrIsTerminal();

// A file that another program cut short (or replaced) while table was read from it:
// what it lost was read as zeros, so the result is wrong: throws Failure.
void checkNotShrunk(const QByteArray &path, const RecordTable &table);

// The records of a data file, read in place (mapped): the size is taken once, at open,
// so a file that grows meanwhile is read as it was then, whole records only. Throws
// Failure when it cannot be read.
RecordTable openRecords(const QByteArray &path, const RecordLayout &layout);
// --from and --to (inclusive record indexes; default all), checked against the file.
void range(const Args &args, const RecordTable &table, const QByteArray &path, qsizetype *first, qsizetype *last);
// --date YYYY-MM-DD, or an invalid date without it.
QDate dateOption(const Args &args);

} // namespace cli
