#include "cli.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace cli {

std::atomic<bool> stop_requested{false};

namespace {
void onStopSignal(int)
{
    stop_requested.store(true);
}
} // namespace

void installStopSignals()
{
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

Args::Args(const QStringList &arguments, const QList<OptionSpec> &specs)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--") ) {
            m_positional += arguments.mid(i + 1);
            break;
        }
        if (!a.startsWith('-') || a == QLatin1String("-")) {
            m_positional << a;
            continue;
        }
        QString name = a.startsWith(QLatin1String("--")) ? a.mid(2) : a.mid(1);
        QString inlineValue;
        bool hasInline = false;
        if (const qsizetype eq = name.indexOf('='); eq >= 0 && a.startsWith(QLatin1String("--"))) {
            inlineValue = name.mid(eq + 1);
            name = name.left(eq);
            hasInline = true;
        }
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &s : specs) {
            if (s.name == name || (!s.shortName.isEmpty() && s.shortName == name && !a.startsWith(QLatin1String("--"))))
                spec = &s;
        }
        if (!spec)
            throw UsageError(QStringLiteral("unknown option %1").arg(a).toStdString());
        if (!spec->takesValue) {
            if (hasInline)
                throw UsageError(QStringLiteral("option --%1 takes no value").arg(spec->name).toStdString());
            m_values.insert(spec->name, QString());
            continue;
        }
        if (!hasInline) {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("option --%1 needs a value").arg(spec->name).toStdString());
            inlineValue = arguments[++i];
        }
        m_values.insert(spec->name, inlineValue);
    }
}

QString Args::single(const QString &what) const
{
    if (m_positional.isEmpty())
        throw UsageError(QStringLiteral("missing %1").arg(what).toStdString());
    if (m_positional.size() > 1)
        throw UsageError(QStringLiteral("unexpected argument %1").arg(m_positional[1]).toStdString());
    return m_positional.first();
}

QString Args::required(const QString &name) const
{
    if (!has(name))
        throw UsageError(QStringLiteral("missing option --%1").arg(name).toStdString());
    return value(name);
}

qint64 Args::integer(const QString &name, qint64 fallback, qint64 min) const
{
    if (!has(name))
        return fallback;
    bool ok = false;
    const qint64 v = value(name).toLongLong(&ok);
    if (!ok || v < min)
        throw UsageError(QStringLiteral("--%1 needs a whole number of at least %2, not \"%3\"").arg(name).arg(min).arg(value(name)).toStdString());
    return v;
}

double Args::number(const QString &name, double fallback, double min) const
{
    if (!has(name))
        return fallback;
    bool ok = false;
    const double v = value(name).toDouble(&ok);
    if (!ok || !(v >= min))
        throw UsageError(QStringLiteral("--%1 needs a number of at least %2, not \"%3\"").arg(name).arg(min).arg(value(name)).toStdString());
    return v;
}

const RecordLayout &Args::layout() const
{
    return layoutByName(value("layout", "v2-raw"));
}

const RecordLayout &layoutByName(const QString &name)
{
    for (const RecordLayout *l : {&RAW_DTYPE_V1, &CORRECTED_DTYPE_V1, &RAW_DTYPE_V2, &CORRECTED_DTYPE_V2}) {
        if (l->name() == name)
            return *l;
    }
    throw UsageError(QStringLiteral("unknown layout \"%1\" (v1-raw, v1-corr, v2-raw, v2-corr)").arg(name).toStdString());
}

} // namespace cli
