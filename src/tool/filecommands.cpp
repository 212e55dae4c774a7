#include "filecommands.h"

#include "cli.h"
#include "csvwriter.h"
#include "recordtable.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace filecommands {

namespace {

constexpr qsizetype chunkRecords = 16384;

// Opens a data file for streaming: regular files only (a device would never end).
QFile &openData(QFile &file)
{
    const QFileInfo info(file.fileName());
    if (info.exists() && !info.isFile())
        throw cli::Failure(QStringLiteral("%1: not a regular file").arg(file.fileName()));
    if (!file.open(QIODevice::ReadOnly))
        throw cli::Failure(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    return file;
}

// Reads the next whole records (at most chunkRecords); empty at the end.
RecordTable nextChunk(QFile &file, const RecordLayout &layout)
{
    const QByteArray bytes = file.read(chunkRecords * layout.size());
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError)
        throw cli::Failure(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    return RecordTable(layout, bytes);
}

class Progress
{
public:
    Progress(QString what, qint64 total) : m_what(std::move(what)), m_total(total), m_shown(cli::stderrIsTerminal()) {}
    void update(qint64 done)
    {
        if (!m_shown || m_total <= 0)
            return;
        const int percent = int(done * 100 / m_total);
        if (percent == m_last)
            return;
        m_last = percent;
        const int bar = percent * 30 / 100;
        cli::say(QStringLiteral("\r%1 [%2%3] %4%").arg(m_what, QString(bar, '#'), QString(30 - bar, ' ')).arg(percent, 3));
    }
    void finish()
    {
        if (m_shown && m_last >= 0)
            cli::say(QStringLiteral("\n"));
    }

private:
    QString m_what;
    qint64 m_total;
    bool m_shown;
    int m_last = -1;
};

} // namespace

int info(const QStringList &arguments)
{
    const cli::Args args(arguments, {{"layout", "", true}});
    const QString path = args.single("FILE");
    const RecordLayout &layout = args.layout();
    QFile file(path);
    openData(file);

    const int fields = layout.fieldCount();
    QVector<double> lo(fields, std::numeric_limits<double>::infinity()), hi(fields, -std::numeric_limits<double>::infinity());
    const int lonField = layout.indexOf("gps_longitude"), latField = layout.indexOf("gps_latitude");
    qint64 records = 0, positions = 0;
    for (RecordTable chunk = nextChunk(file, layout); !chunk.isEmpty(); chunk = nextChunk(file, layout)) {
        for (qsizetype r = 0; r < chunk.size(); ++r) {
            for (int f = 0; f < fields; ++f) {
                const double v = chunk.number(r, f);
                if (v < lo[f]) lo[f] = v;
                if (v > hi[f]) hi[f] = v;
            }
            if (lonField >= 0 && chunk.number(r, lonField) != 0 && chunk.number(r, latField) != 0)
                ++positions;
        }
        records += chunk.size();
    }
    const qint64 trailing = file.size() - records * layout.size();

    std::printf("file: %s\n", qPrintable(path));
    std::printf("layout: %s (%d bytes per record)\n", qPrintable(layout.name()), layout.size());
    std::printf("records: %lld\n", (long long)records);
    std::printf("trailing bytes ignored: %lld\n", (long long)trailing);
    if (lonField >= 0)
        std::printf("records with a position: %lld\n", (long long)positions);
    if (records > 0) {
        std::printf("%-14s %16s %16s\n", "field", "min", "max");
        for (int f = 0; f < fields; ++f) {
            const RecordField &field = layout.fields()[f];
            auto text = [&](double v) -> QByteArray {
                if (!(v == v) || std::isinf(v))
                    return lo[f] > hi[f] ? QByteArray("nan") : QByteArray::number(v);
                if (field.type != FieldType::F32)
                    return QByteArray::number(qint64(v));
                char buf[32];
                return QByteArray(buf, csv::formatFloat(buf, float(v)) - buf);
            };
            std::printf("%-14s %16s %16s\n", qPrintable(field.name), text(lo[f]).constData(), text(hi[f]).constData());
        }
    }
    return 0;
}

int csv(const QStringList &arguments)
{
    const cli::Args args(arguments, {{"layout", "", true}, {"output", "o", true}});
    const QString path = args.single("FILE");
    const RecordLayout &layout = args.layout();
    QFile file(path);
    openData(file);
    Progress progress(QStringLiteral("csv"), file.size());

    // Streams chunk by chunk: memory stays the same however large the file.
    auto body = [&](QIODevice &out, QString *error) {
        return csv::writeStream(layout, [&] {
            RecordTable chunk = nextChunk(file, layout);
            progress.update(file.pos());
            const qsizetype n = chunk.size();
            return csv::Slice{std::move(chunk), 0, n};
        }, out, error);
    };
    QString error;
    bool ok = false;
    if (args.has("output")) {
        ok = csv::saveWith(args.value("output"), body, &error);
    } else {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            throw cli::Failure(out.errorString());
        ok = body(out, &error) && out.flush();
        if (ok && out.error() != QFileDevice::NoError) {
            ok = false;
            error = out.errorString();
        } else if (!ok && error.isEmpty()) {
            error = out.errorString();
        }
    }
    progress.finish();
    if (!ok)
        throw cli::Failure(error);
    return 0;
}

int gen(const QStringList &arguments)
{
    const cli::Args args(arguments, {{"layout", "", true}, {"count", "", true}, {"output", "o", true}, {"seed", "", true}});
    if (!args.positional().isEmpty())
        throw cli::UsageError(QStringLiteral("unexpected argument %1").arg(args.positional().first()).toStdString());
    const RecordLayout &layout = args.layout();
    const qint64 count = args.integer("count", -1, 0);
    if (count < 0)
        throw cli::UsageError("missing option --count");
    const QString output = args.required("output");
    std::mt19937_64 rng(quint64(args.integer("seed", 1, 0)));
    std::normal_distribution<double> noise(0.0, 1.0);

    const bool v2 = layout.hasField("gps_time");
    const bool raw = layout.hasField("adc1");
    // The first records have no fix yet, as a receiver that has just been switched on.
    const qint64 noFix = std::min<qint64>(count / 20, 600);
    constexpr double twoPi = 6.283185307179586;
    auto body = [&](QIODevice &out, QString *error) {
        QByteArray chunk;
        for (qint64 first = 0; first < count; first += chunkRecords) {
            const qint64 n = std::min<qint64>(chunkRecords, count - first);
            chunk.resize(n * layout.size());
            char *p = chunk.data();
            for (qint64 i = first; i < first + n; ++i, p += layout.size()) {
                const double t = double(i);
                const double ch[3] = {std::sin(twoPi * t / 500.0) + 0.02 * noise(rng),
                                      0.7 * std::sin(twoPi * t / 1300.0 + 1.0) + 0.02 * noise(rng),
                                      0.4 * std::cos(twoPi * t / 3100.0) + 0.3 * std::sin(twoPi * t / 97.0) + 0.02 * noise(rng)};
                const quint32 start = 0xFFFFFFFFu;
                std::memcpy(p, &start, 4);
                for (int c = 0; c < 3; ++c) {
                    if (raw) {
                        const qint32 v = qint32(std::lround(ch[c] * 20000.0));
                        std::memcpy(p + 4 + 4 * c, &v, 4);
                    } else {
                        const float v = float(ch[c] * 9.81);
                        std::memcpy(p + 4 + 4 * c, &v, 4);
                    }
                }
                if (v2) {
                    const quint32 gpsTime = quint32(i / 10);
                    const bool fix = i >= noFix;
                    const double k = double(i - noFix);
                    const float lat = fix ? float(39.9042 + k * 2e-7 + 2e-4 * std::sin(k / 3000.0)) : 0.0f;
                    const float lon = fix ? float(116.3972 + k * 3e-7 + 2e-4 * std::cos(k / 4000.0)) : 0.0f;
                    const float alt = fix ? float(43.0 + k * 1e-4 + 3.0 * std::sin(k / 5000.0) + 0.05 * noise(rng)) : 0.0f;
                    std::memcpy(p + 16, &gpsTime, 4);
                    std::memcpy(p + 20, &lat, 4);
                    std::memcpy(p + 24, &lon, 4);
                    std::memcpy(p + 28, &alt, 4);
                } else {
                    quint16 sum = 0;
                    for (int b = 4; b < 16; ++b)
                        sum = quint16(sum + quint8(p[b]));
                    const quint16 end = 0x0A0D;
                    std::memcpy(p + 16, &sum, 2);
                    std::memcpy(p + 18, &end, 2);
                }
            }
            if (out.write(chunk) != chunk.size()) {
                *error = out.errorString();
                return false;
            }
        }
        return true;
    };
    QString error;
    if (!csv::saveWith(output, body, &error))
        throw cli::Failure(QStringLiteral("%1: %2").arg(output, error));
    std::printf("%s: %lld %s records\n", qPrintable(output), (long long)count, qPrintable(layout.name()));
    return 0;
}

} // namespace filecommands
