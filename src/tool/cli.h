#pragma once

#include "recordlayout.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <stdexcept>

// Command-line plumbing of datatool: parsed arguments, the two kinds of failure and
// their exit statuses, layouts by name, and a stop flag raised by SIGINT/SIGTERM.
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

class Args
{
public:
    // Parses argv after the subcommand; unknown options and missing values throw UsageError.
    Args(const QStringList &arguments, const QList<OptionSpec> &specs);

    const QStringList &positional() const { return m_positional; }
    bool has(const QString &name) const { return m_values.contains(name); }
    QString value(const QString &name, const QString &fallback = QString()) const { return m_values.value(name, fallback); }
    // The one positional argument named what, or UsageError.
    QString single(const QString &what) const;
    // A required option's value, or UsageError.
    QString required(const QString &name) const;
    qint64 integer(const QString &name, qint64 fallback, qint64 min) const;
    double number(const QString &name, double fallback, double min) const;
    const RecordLayout &layout() const;

private:
    QStringList m_positional;
    QHash<QString, QString> m_values;
};

const RecordLayout &layoutByName(const QString &name);

// True once SIGINT or SIGTERM has come, after installStopSignals().
extern std::atomic<bool> stop_requested;
void installStopSignals();

// Writes to standard error (progress lines, messages).
void say(const QString &text);
bool stderrIsTerminal();

} // namespace cli
