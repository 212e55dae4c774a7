#include "tool/portcommands.h"

#include "tool/cli.h"
#include "simulator/gpssimulatorthread.h"
#include "acquisition/portfailure.h"
#include "acquisition/portlink.h"
#include "records/keptbeside.h"
#include "records/recordtable.h"
#include "records/recordwriter.h"
#include "records/safesave.h"
#include "acquisition/serialreaderthread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace portcommands {

namespace {

const QList<cli::OptionSpec> portOptions{{"port", "", true}, {"baud", "", true}};

// The --port option: a device path, or a bridge's address, checked for form here.
QString portOf(const cli::Args &args)
{
    const QString device = args.required("port");
    QString host, why;
    quint16 port = 0;
    if (PortLink::isNetwork(device) && !PortLink::parseAddress(device, &host, &port, &why))
        throw cli::UsageError(QStringLiteral("--port %1: %2").arg(device, why).toStdString());
    return device;
}

int baudOf(const cli::Args &args)
{
    return int(args.integer("baud", 115200, MIN_BAUD, MAX_BAUD));
}

QString rateText(double records, double seconds)
{
    return QStringLiteral("%1 records in %2 s (%3 records/s)")
        .arg(qint64(records))
        .arg(seconds, 0, 'f', 1)
        .arg(seconds > 0 ? records / seconds : 0.0, 0, 'f', 0);
}

// Runs an event loop until stop() says so, checking every 50 ms.
void runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(50);
    if (!done())
        loop.exec();
}

} // namespace

int play(const cli::RawArgs &arguments)
{
    QList<cli::OptionSpec> specs = portOptions;
    specs << cli::OptionSpec{"layout", "", true} << cli::OptionSpec{"loop", "", false} << cli::OptionSpec{"rate", "", true}
          << cli::OptionSpec{"stall", "", true};
    const cli::Args args(arguments, specs);
    const QByteArray rawPath = args.singlePath("FILE");
    const QString path = cli::displayName(rawPath);
    const QString device = portOf(args);
    const int baud = baudOf(args);
    const RecordLayout &layout = args.layout();
    const bool unlimited = args.value("rate") == QLatin1String("unlimited");
    const double rate = unlimited ? 0.0 : args.number("rate", 0.0, 0.0, 1e9);
    // A receiver that takes nothing for this long has stopped reading.
    const qint64 stallMs = qint64(args.number("stall", 10.0, 0.1, cli::maxSeconds) * 1000);
    // 10 bit times a byte on the line, unless a record rate is asked for.
    const double bytesPerSecond = unlimited ? 0.0 : (rate > 0 ? rate * layout.size() : baud / 10.0);

    const int fd = ::open(rawPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0)
        throw cli::Failure(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!S_ISREG(st.st_mode))
        throw cli::Failure(QStringLiteral("%1: not a regular file").arg(path));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const QString noRecord = QStringLiteral("%1: the file holds no whole %2 record").arg(path, layout.name());
    if (file.size() < layout.size())
        throw cli::Failure(noRecord);

    PortLink port(device, baud);
    cli::installStopSignals();
    if (!port.open(50, [] { return !cli::stop_requested; })) {
        if (port.failure().isEmpty())
            throw cli::Failure(QStringLiteral("%1: stopped before the port was opened").arg(device));
        throw cli::Failure(portfailure::text(device, port.failure()));
    }

    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    qint64 lastReport = 0;
    const bool report = true;
    QByteArray chunk;
    auto fail = [&] { throw cli::Failure(portfailure::text(device, port.failure())); };
    // Bytes waiting to go out that have not moved for stallMs: the receiver stopped
    // reading, which is a failure, not a wait for ever. Looked at wherever play waits.
    QElapsedTimer stalled;
    stalled.start();
    qint64 taken = 0; // bytes the system took from us so far
    // queued: every byte handed to the port so far.
    auto checkStall = [&](qint64 queued) {
        const qint64 waiting = port.bytesToWrite();
        if (queued - waiting != taken || waiting == 0) {
            taken = queued - waiting;
            stalled.restart();
        } else if (stalled.elapsed() >= stallMs) {
            throw cli::Failure(QStringLiteral("%1: the receiver stopped reading after %2 records (nothing taken for %3 s)")
                                   .arg(device)
                                   .arg(taken / layout.size())
                                   .arg(stallMs / 1000.0, 0, 'g', 3));
        }
    };
    // Waits until at most limit bytes are still to go out.
    auto drainTo = [&](qint64 limit, qint64 queued) {
        while (port.bytesToWrite() > limit && !cli::stop_requested) {
            checkStall(queued);
            if (port.waitForWritten(50) == PortLink::Wait::Failed)
                fail();
        }
    };
    bool sentSinceStart = false;
    while (!cli::stop_requested) {
        chunk = file.read(qint64(512) * layout.size());
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            throw cli::Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
        chunk.truncate(chunk.size() - chunk.size() % layout.size());
        if (chunk.isEmpty()) {
            if (!args.has("loop"))
                break;
            // A file cut below one record while playing would loop without end.
            if (!sentSinceStart)
                throw cli::Failure(noRecord);
            sentSinceStart = false;
            file.seek(0);
            continue;
        }
        sentSinceStart = true;
        // Every record starts with the marker on the line, whatever the file holds there.
        for (qsizetype off = 0; off < chunk.size(); off += layout.size())
            std::memset(chunk.data() + off, 0xFF, 4);
        for (qsizetype off = 0; off < chunk.size() && !cli::stop_requested;) {
            qsizetype n = chunk.size() - off;
            if (bytesPerSecond > 0) {
                const double due = double(clock.nsecsElapsed()) / 1e9 * bytesPerSecond - double(sent * layout.size() + off);
                n = std::min<qsizetype>(n, qsizetype(due));
                if (n <= 0) {
                    // Paced: the bytes written still go out while play waits its turn.
                    if (port.bytesToWrite() > 0 && port.waitForWritten(2) == PortLink::Wait::Failed)
                        fail();
                    else if (port.bytesToWrite() == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    checkStall(sent * layout.size() + off);
                    continue;
                }
            }
            if (!port.write(chunk.constData() + off, n))
                fail();
            off += n;
            drainTo(65536, sent * layout.size() + off);
        }
        sent += chunk.size() / layout.size();
        if (report && clock.elapsed() - lastReport >= 1000) {
            lastReport = clock.elapsed();
            cli::say(QStringLiteral("play: %1\n").arg(rateText(double(sent), clock.elapsed() / 1000.0)));
        }
    }
    drainTo(0, sent * layout.size());
    port.close();
    cli::say(QStringLiteral("play: done, %1\n").arg(rateText(double(sent), clock.elapsed() / 1000.0)));
    return 0;
}

int record(const cli::RawArgs &arguments)
{
    QList<cli::OptionSpec> specs = portOptions;
    specs << cli::OptionSpec{"layout", "", true} << cli::OptionSpec{"output", "o", true}
          << cli::OptionSpec{"count", "", true} << cli::OptionSpec{"seconds", "", true} << cli::OptionSpec{"reconnect", "", false};
    const cli::Args args(arguments, specs);
    if (!args.positional().isEmpty())
        throw cli::UsageError(QStringLiteral("unexpected argument %1").arg(args.positional().first()).toStdString());
    const QString device = portOf(args);
    const QByteArray rawOutput = args.requiredPath("output");
    const QString output = cli::displayName(rawOutput);
    const RecordLayout &layout = args.layout();
    const qint64 limit = args.integer("count", -1, 1, std::numeric_limits<qint64>::max());
    const double seconds = args.number("seconds", 0.0, 0.0, cli::maxSeconds);
    const int baud = baudOf(args);

    // The output is opened when the first record arrives, so a capture that fails
    // before then (no port, no device) leaves whatever is at the path as it was. That
    // it could be written is checked now, without touching it.
    {
        const qsizetype slash = rawOutput.lastIndexOf('/');
        const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : rawOutput.left(slash);
        struct stat st {};
        const bool exists = ::stat(rawOutput.constData(), &st) == 0;
        if (exists ? ::access(rawOutput.constData(), W_OK) != 0 : ::access(dir.constData(), W_OK | X_OK) != 0)
            throw cli::Failure(QStringLiteral("%1: %2").arg(output, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Until its first records are on the disk the capture is a file of its own, and an
    // existing output stays as it was whatever fails; then it takes the output's place
    // and grows there, so a crash later keeps every record written.
    safesave::PendingFile out;
    std::unique_ptr<RecordWriter> writer;
    cli::installStopSignals();

    SerialReaderThread reader(device, baud, layout);
    reader.setReconnect(args.has("reconnect"));
    QObject sink;
    qint64 written = 0;
    qint64 unframed = 0, unframedAfter = 0;
    QString failure;
    // Times without records, where the link was lost and came back: kept beside the file
    // as they happen, from the moment the capture has the output's name.
    keptbeside::GapLog gapLog{QString()};
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QString beside = keptbeside::fileFor(QFile::decodeName(rawOutput));
    auto keepGaps = [&](bool ok, const QString &error) {
        if (!ok)
            cli::say(QStringLiteral("record: %1: the gaps could not be kept: %2\n").arg(beside, error));
    };
    // Each change of the link is said once: the tries in between are counted, not listed.
    int tries = 0;
    QObject::connect(&reader, &SerialReaderThread::link_lost, &sink, [&](int attempt) {
        tries = attempt;
        if (attempt != 1)
            return;
        QString error;
        keepGaps(gapLog.lost(written, &error), error);
        cli::say(QStringLiteral("record: %1 lost after %2 records; reconnecting\n").arg(device).arg(written));
    });
    QObject::connect(&reader, &SerialReaderThread::link_restored, &sink, [&](double seconds) {
        QString error;
        keepGaps(gapLog.restored(seconds, &error), error);
        cli::say(QStringLiteral("record: %1 back after %2 s (%3 %4)\n")
                     .arg(device)
                     .arg(seconds, 0, 'f', 1)
                     .arg(tries)
                     .arg(tries == 1 ? QStringLiteral("try") : QStringLiteral("tries")));
    });
    QObject::connect(&reader, &SerialReaderThread::unframed, &sink, [&](qint64 bytes, bool afterRecords) {
        if (unframed == 0)
            cli::say(QStringLiteral("record: bytes from %1 after record %2 do not frame as %3 records (another device or layout?); "
                                    "they are not written\n")
                         .arg(device)
                         .arg(written)
                         .arg(layout.name()));
        // What a device says before its first record (a start-up banner) is no fault;
        // a stream that stops framing once records came is.
        unframed += bytes;
        if (afterRecords)
            unframedAfter += bytes;
    });
    QObject::connect(&reader, &SerialReaderThread::data_received, &sink, [&](const RecordBatch &batch) {
        qint64 n = batch.size();
        if (limit > 0)
            n = std::min(n, limit - written);
        if (n <= 0 || !failure.isEmpty())
            return;
        QString why;
        if (!writer) {
            if (!out.open(rawOutput, &why)) {
                failure = QStringLiteral("%1: %2").arg(output, why);
                return;
            }
            // Written as the window's capture is: whole records, synced about once a second.
            writer = std::make_unique<RecordWriter>(out.fd(), layout.size());
        }
        int error = 0;
        qint64 accepted = 0;
        bool ok = writer->append(batch.bytes().constData(), n * layout.size(), &error, &accepted);
        if (!out.published()) {
            if (ok && !(ok = writer->finish(&error))) {
                accepted = 0;
            } else if (ok && !out.publish(&why)) {
                failure = QStringLiteral("%1: %2").arg(output, why);
                return;
            }
            if (!ok) {
                // Nothing replaced: the output is as it was.
                failure = QStringLiteral("%1: %2; it is left as it was").arg(output, QString::fromLocal8Bit(std::strerror(error)));
                return;
            }
            // What was kept beside an earlier recording of that name is not this one's;
            // when this one began is, and dates its records whatever becomes of the file.
            if (QString note; !keptbeside::startCapture(QFile::decodeName(rawOutput), &note) || !note.isEmpty())
                cli::say(QStringLiteral("record: %1\n").arg(note));
            if (!keptbeside::keepStart(QFile::decodeName(rawOutput), started, &why))
                cli::say(QStringLiteral("record: %1: the start could not be kept: %2\n").arg(beside, why));
            keepGaps(gapLog.attach(QFile::decodeName(rawOutput), &why), why);
        }
        written += accepted / layout.size();
        if (!ok)
            failure = QStringLiteral("%1: %2").arg(output, QString::fromLocal8Bit(std::strerror(error)));
    });
    QObject::connect(&reader, &SerialReaderThread::error_occurred, &sink, [&](const QString &message) {
        failure = portfailure::text(device, message);
    });
    QElapsedTimer clock;
    clock.start();
    reader.start();
    qint64 lastReport = 0;
    runUntil([&] {
        if (clock.elapsed() - lastReport >= 1000 && cli::stderrIsTerminal()) {
            lastReport = clock.elapsed();
            cli::say(QStringLiteral("\rrecord: %1").arg(rateText(double(written), clock.elapsed() / 1000.0)));
        }
        return cli::stop_requested || !failure.isEmpty() || (limit > 0 && written >= limit)
            || (seconds > 0 && clock.elapsed() >= qint64(seconds * 1000)) || reader.isFinished();
    });
    reader.stop();
    reader.wait();
    // Everything the reader framed before it ended is written too.
    QCoreApplication::sendPostedEvents(&sink, QEvent::MetaCall);
    // A stop that came before the port was even opened captured nothing: that is no
    // success, and the output stays as it was.
    if (failure.isEmpty() && !reader.port_opened())
        failure = QStringLiteral("%1: stopped before the port was opened").arg(device);
    // No record, however it ended (time, a stop, the peer gone): an existing output is
    // not emptied, and that is no success.
    const bool captured = out.published();
    if (!captured && failure.isEmpty()) {
        struct stat st {};
        failure = QStringLiteral("no record came from %1; %2 %3")
                      .arg(device, output, ::lstat(rawOutput.constData(), &st) == 0 ? QStringLiteral("is left as it was")
                                                                                    : QStringLiteral("was not created"));
    }
    if (captured) {
        QString error;
        keepGaps(gapLog.finish(&error), error);
        if (int e = 0; !writer->finish(&e) && failure.isEmpty())
            failure = QStringLiteral("%1: %2").arg(output, QString::fromLocal8Bit(std::strerror(e)));
        if (!out.close(&error) && failure.isEmpty())
            failure = QStringLiteral("%1: %2").arg(output, error);
    }
    if (unframedAfter > 0 && failure.isEmpty())
        failure = QStringLiteral("%1 bytes from %2 did not frame as %3 records and were not written").arg(unframedAfter).arg(device, layout.name());
    if (cli::stderrIsTerminal())
        cli::say(QStringLiteral("\n"));
    if (!failure.isEmpty()) {
        if (captured)
            cli::say(QStringLiteral("record: kept %1 records in %2\n").arg(written).arg(output));
        throw cli::Failure(failure);
    }
    std::printf("record: %s\n", qPrintable(rateText(double(written), clock.elapsed() / 1000.0)));
    return 0;
}

int gpsSim(const cli::RawArgs &arguments)
{
    QList<cli::OptionSpec> specs = portOptions;
    specs << cli::OptionSpec{"seconds", "", true};
    const cli::Args args(arguments, specs);
    if (!args.positional().isEmpty())
        throw cli::UsageError(QStringLiteral("unexpected argument %1").arg(args.positional().first()).toStdString());
    const QString device = portOf(args);
    const double seconds = args.number("seconds", 0.0, 0.0, cli::maxSeconds);
    cli::installStopSignals();

    GPSSimulatorThread sim(device, baudOf(args));
    QString failure;
    QObject::connect(&sim, &GPSSimulatorThread::error_occurred, &sim, [&](const QString &message) {
        failure = portfailure::text(device, message);
    });
    QElapsedTimer clock;
    clock.start();
    sim.start();
    cli::say(QStringLiteral("gps-sim: writing GGA and RMC at 10 Hz to %1\n").arg(device));
    runUntil([&] {
        return cli::stop_requested || !failure.isEmpty() || sim.isFinished()
            || (seconds > 0 && clock.elapsed() >= qint64(seconds * 1000));
    });
    sim.stop();
    sim.wait();
    QCoreApplication::sendPostedEvents(&sim, QEvent::MetaCall);
    // Ended before the port was open (a name still being looked up, a connection not
    // made yet): not one sentence went out.
    if (failure.isEmpty() && !sim.port_opened())
        failure = QStringLiteral("%1: not reached after %2 s (the name was still being looked up or the connection not made); "
                                 "no sentence was written")
                      .arg(device)
                      .arg(clock.elapsed() / 1000.0, 0, 'f', 1);
    if (!failure.isEmpty())
        throw cli::Failure(failure);
    return 0;
}

int ports(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, {});
    if (!args.positional().isEmpty())
        throw cli::UsageError(QStringLiteral("unexpected argument %1").arg(args.positional().first()).toStdString());
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        std::printf("%s - %s\n", qPrintable(port.systemLocation()), qPrintable(port.description()));
    return 0;
}

} // namespace portcommands
