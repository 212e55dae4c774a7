/*
 * Runs the built datatool, and in one test the data-analyzer window program, as child processes,
 * then checks exit status, printed text and the files left on disk. Input is mostly made by
 * `datatool gen` or built from fixture bytes; results are compared with values decoded here or
 * with what an embedded Python script or another tool reads by itself. Where a test must act while
 * the child runs, such as cutting a link, shrinking a file or sending a signal, it drives a
 * QProcess directly instead of the blocking helpers. A slot ending in `_data` fills the table
 * whose rows the slot of the same name then runs through. Tests lacking an outside tool skip
 * themselves, and a folder shared by the whole run holds files that do not need a place of their
 * own.
 */
#include "records/csvwriter.h"
#include "ptypair.h"
#include "records/recordtable.h"
#include "programrun.h"
#include "records_fixture.h"
#include "records/keptbeside.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTcpServer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstring>

namespace {

// Returns the finished run instead of asserting on it, so the caller decides what counts as right:
// many calls expect exit status 0, while the refusal tests expect 1 or 2 together with a text on
// standard error. The caller blocks until the program is done, so this does not suit tests that
// must act meanwhile.
Run datatool(const QStringList &args, int timeoutMs = 30000)
{
    return runProgram(DATATOOL_PATH, args, timeoutMs);
}

// A Python script run with args, for the readers our files are written for.
Run python(const QString &script, const QStringList &args)
{
    // The script goes in by `-c`, so args arrive from sys.argv[1] on. The interpreter path is the
    // same fixed one the tests use when they probe for modules with QProcess::execute; a probe
    // through another python3 could find packages that this one lacks. The limit is 120 s, four
    // times datatool's default, because imports and a Dask cluster take their time.
    return runProgram("/usr/bin/python3", QStringList{"-c", script} + args, 120000);
}

// Starts datatool with args under a 64 KiB file size limit, which the child inherits:
// its write fails part-way, as on a full disk.
bool startWithSmallFileLimit(QProcess &p, const QStringList &args)
{
    // Resource limits and signal dispositions belong to the process and pass through fork and
    // exec, so they are changed in the test process itself just before the start and put back once
    // the child runs. Between the two setrlimit calls the test's own writes are under the small
    // limit too, so nothing else should be done there.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowers the soft limit alone. The hard limit stays as it was, which is what lets an
    // unprivileged process raise the soft one again afterwards. The child can write 65536 bytes to
    // a file before a write comes up short or fails.
    small.rlim_cur = 64 * 1024;
    // By default the kernel ends a process that crosses the limit with SIGXFSZ. Ignored, and an
    // ignored signal stays ignored across exec, the write fails with EFBIG instead ("File too
    // large"), so datatool gets to handle the error and clean up as it would on a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    p.start(DATATOOL_PATH, args);
    // The result is kept rather than asserted on, because an early return here would leave the
    // whole test process under the 64 KiB limit. Both settings are restored first, and the caller
    // verifies the returned value.
    const bool started = p.waitForStarted();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return started;
}

// Runs datatool through the shell, for redirections and raw file names; $D is datatool.
Run shell(const QString &script, const QString &workDir = QString(), int timeoutMs = 30000)
{
    // The process is prepared here and then handed to runProgram, since the environment and the
    // working directory have to be set before the start.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passing the program's path by the environment means a script can write "$D" and needs no
    // quoting of its own for whatever characters the build path holds.
    env.insert("D", DATATOOL_PATH);
    p.setProcessEnvironment(env);
    // With no workDir the script runs in the test's own directory. Scripts that make file names
    // with printf need the folder set, because they name those files relative to it.
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    return runProgram(p, "sh", {"-c", script}, timeoutMs);
}

// A file that cannot be opened reads as empty, just like one that is empty. A comparison of two
// results of this function therefore says something only where at least one side is known to hold
// data, for instance because the command that wrote it has been checked for exit status 0.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A linked pair of pseudo-terminals made by socat, as a user would make one.
class SocatPair
{
public:
    // The constructor starts socat and waits for both links to appear, at most 100 rounds of 20
    // ms, about 2 s. It does not report a failure itself: a missing socat or a slow start shows in
    // ok(), which callers verify before they use a or b.
    explicit SocatPair(const QString &dir) : a(dir + "/ttyA"), b(dir + "/ttyB")
    {
        // Raw mode without echo is needed for binary records: a terminal line left in its usual
        // mode would translate or act on some byte values and send input back to the writer. The
        // `link=` names give the two ends fixed paths, so tests need not find out which
        // pseudo-terminal numbers were handed out.
        proc.start("socat", {"pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
        for (int i = 0; i < 100 && !(QFile::exists(a) && QFile::exists(b)); ++i)
            QTest::qWait(20);
    }
    // Ends socat and waits up to 2 s for it to go. The rows of playIntoRecordKeepsEveryRecord make
    // their pair under the same two names in the shared folder, so one row's socat should be gone
    // before the next row's starts.
    ~SocatPair()
    {
        proc.terminate();
        proc.waitForFinished(2000);
    }
    // QFile::exists follows symbolic links, so a link whose pseudo-terminal has gone counts as not
    // there.
    bool ok() const { return QFile::exists(a) && QFile::exists(b); }
    QString a, b;
    QProcess proc;
};

// A listening socket on the loopback that never accepts; -1 on failure.
int listenerOnLoopback(int backlog, sockaddr_in *at)
{
    // The address is cleared and given no port, so bind to port 0 lets the kernel choose a free
    // one; getsockname then writes the choice into *at, where callers read it with
    // ntohs(at->sin_port). SOCK_CLOEXEC keeps the socket out of the child programs started later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *at = {};
    at->sin_family = AF_INET;
    at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *at;
    // The calls depend on each other and `||` stops at the first that fails: nothing is done with
    // a negative descriptor, and the address is read back after bind has settled it. len goes in
    // as the size of the buffer and comes out as the size of the address.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(at), len) != 0 || ::listen(fd, backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(at), &len) != 0) {
        // Reached after a failure of any of the calls; the descriptor exists unless socket()
        // itself failed, and is closed so that -1 means nothing is left for the caller to release.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // The descriptor now belongs to the caller, who must close it;
    // peersThatDoNotTakeTheDataAreFailures does that by a scope guard.
    return fd;
}

} // namespace

// QtTest finds the private slots through the meta-object and runs them in the order they are
// declared here, not in the order of their definitions below. A slot `x_data` is not a test of its
// own: it runs before `x`, which is then called once a row. A new test has to be declared in this
// section, or it compiles and is not run.
class TestDatatool : public QObject
{
    Q_OBJECT

private slots:
    void genThenCsvMatchesTheRecords_data();
    void genThenCsvMatchesTheRecords();
    void genIsDeterministic();
    void playIntoRecordKeepsEveryRecord_data();
    void playIntoRecordKeepsEveryRecord();
    void gpsSimWritesValidSentences();
    void badCommandLines_data();
    void badCommandLines();
    void withoutDatatoolFull();
    void failedCsvLeavesNoPartialOutput();
    void infoSummarisesTheFile();
    void failedRecordLeavesOutputAsItWas_data();
    void failedRecordLeavesOutputAsItWas();
    void recordOfNothingLeavesOutputAsItWas_data();
    void recordOfNothingLeavesOutputAsItWas();
    void recordRidesOutALostLink_data();
    void recordRidesOutALostLink();
    void peersThatDoNotTakeTheDataAreFailures_data();
    void peersThatDoNotTakeTheDataAreFailures();
    void recordWriteFailureTellsTheTrueCount_data();
    void recordWriteFailureTellsTheTrueCount();
    void outputFailuresAreFailures_data();
    void outputFailuresAreFailures();
    void fullDiskIsNamed_data();
    void fullDiskIsNamed();
    void namesThatAreNotUtf8Work();
    void sizeZeroFilesAreReadAsStreams();
    void stoppedOrShrunkCsvLeavesOutputAsItWas_data();
    void stoppedOrShrunkCsvLeavesOutputAsItWas();
    void fileChangingWhileReadIsHandled_data();
    void fileChangingWhileReadIsHandled();
    void playLoopEndsWhenTheFileLosesItsRecords();
    void versionsComeFromTheProject();
    void plotDrawsThePanelsWithoutADisplay();
    void recordThroughSer2net();
    void tracksReadBackInOtherTools();
    void trackDatesComeFromTheWholeRecording_data();
    void trackDatesComeFromTheWholeRecording();
    void convertedRecordsReadBackInOtherTools_data();
    void convertedRecordsReadBackInOtherTools();
    void channelsAsNumpyComputesThem();
    void channelsBeyondMemoryAreRefused_data();
    void channelsBeyondMemoryAreRefused();
    void eventsAsNumpyFindsThem();
    void netcdfReadsInXarrayAndDask();
    void failedNetcdfLeavesNothing();
    void catalogRowsAreNumpys();
    void manyRecordingsConvertAtOnce();
    void failedExportsLeaveTheTarget_data();
    void failedExportsLeaveTheTarget();
    void psdIsScipysWelch_data();
    void psdIsScipysWelch();
    void psdSaysWhatItLeftOut();
    void plotWriteFailuresLeaveTheOldFile_data();
    void plotWriteFailuresLeaveTheOldFile();

private:
    // One folder for the whole run, removed with the test object. File names in it are shared
    // between tests and between rows, so a new user should pick a name of its own. Tests that list
    // a folder to prove nothing was left behind make a local QTemporaryDir instead, as other
    // tests' files would show up here.
    QTemporaryDir dir;
};

void TestDatatool::genThenCsvMatchesTheRecords_data()
{
    QTest::addColumn<QString>("layout");
    // The text serves both as the row's name and as the value given to --layout, and the test
    // below takes it apart again: the start tells V1 from V2, the end raw from corrected.
    for (const char *l : {"v1-raw", "v1-corr", "v2-raw", "v2-corr"})
        QTest::newRow(l) << QString(l);
}

// Checks the CSV three ways: each cell against the record bytes decoded by hand, the whole text
// against csv::save on the same bytes, and the text on standard output against that. The first
// would find a wrong number, the second a difference in header or formatting.
void TestDatatool::genThenCsvMatchesTheRecords()
{
    QFETCH(QString, layout);
    const QString dat = dir.filePath(layout + ".dat"), out = dir.filePath(layout + ".csv");
    QCOMPARE(datatool({"gen", "--count", "3000", "-o", dat, "--layout", layout}).exitCode, 0);
    const QByteArray bytes = readAll(dat);
    const bool v2 = layout.startsWith("v2");
    // A V2 record is eight fields of 4 bytes, 32 in all. A V1 record is four fields of 4 bytes and
    // two of 2 bytes, 4 * 4 + 2 * 2 = 20. The file has no header, so its size is exactly the count
    // times this.
    const int size = v2 ? 32 : 20;
    QCOMPARE(bytes.size(), 3000 * size);
    const Run r = datatool({"csv", dat, "-o", out, "--layout", layout});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = readAll(out).split('\n');
    // One header line, 3000 record lines, and the empty piece that split() gives after the last
    // newline. The check of that last piece below shows the text ends with a newline.
    QCOMPARE(lines.size(), 3002);
    QCOMPARE(lines.last(), QByteArray());

    // Every value read back equals the bytes decoded here, field by field.
    const bool raw = layout.endsWith("raw");
    for (int i = 0; i < 3000; ++i) {
        const QList<QByteArray> cells = lines[i + 1].split(',');
        QCOMPARE(cells.size(), v2 ? 8 : 6);
        const char *rec = bytes.constData() + i * size;
        // The fields are copied out with memcpy because a pointer into a byte array may not be
        // read as another type through a cast. The bytes are taken in the host's order, so the
        // test expects a little-endian machine, as the `<` types in the Python scripts spell out.
        auto u32 = [&](int off) { quint32 v; std::memcpy(&v, rec + off, 4); return v; };
        auto f32 = [&](int off) { float v; std::memcpy(&v, rec + off, 4); return v; };
        // The first field is 0xFFFFFFFF in each generated record. It is unsigned, so the text must
        // be 4294967295 and not -1.
        QCOMPARE(cells[0].toULongLong(), 4294967295ull);
        for (int c = 0; c < 3; ++c) {
            // Channels sit at offsets 4, 8 and 12. Raw ones are signed, so the unsigned word is
            // turned into qint32 before it is widened: 0xFFFFFFFF has to become -1, not
            // 4294967295. Corrected ones are floats, and strtof rounds the decimal text straight
            // to a float instead of going through a double.
            if (raw)
                QCOMPARE(cells[1 + c].toLongLong(), qint64(qint32(u32(4 + 4 * c))));
            else
                QCOMPARE(std::strtof(cells[1 + c].constData(), nullptr), f32(4 + 4 * c));
        }
        if (v2) {
            // In V2 the time is an unsigned word at offset 16, and latitude, longitude and
            // altitude follow as floats at 20, 24 and 28, which are cells 5 to 7.
            QCOMPARE(cells[4].toULongLong(), quint64(u32(16)));
            for (int c = 0; c < 3; ++c)
                QCOMPARE(std::strtof(cells[5 + c].constData(), nullptr), f32(20 + 4 * c));
        } else {
            // In V1 the record ends with two unsigned 16-bit words at offsets 16 and 18, read into
            // cells 4 and 5.
            quint16 sum, end;
            std::memcpy(&sum, rec + 16, 2);
            std::memcpy(&end, rec + 18, 2);
            QCOMPARE(cells[4].toUInt(), uint(sum));
            QCOMPARE(cells[5].toUInt(), uint(end));
        }
    }
    // Exactly what the window's export writes for the same records.
    QString error;
    const QString windowCsv = dir.filePath(layout + "-window.csv");
    // Maps the option's text to the layout object that the table needs. A name not listed would
    // fall through to the corrected V2 layout, so a new row in the data table also needs a case
    // here.
    const RecordLayout &l = layout == "v1-raw" ? RAW_DTYPE_V1 : layout == "v1-corr" ? CORRECTED_DTYPE_V1 : layout == "v2-raw" ? RAW_DTYPE_V2 : CORRECTED_DTYPE_V2;
    QVERIFY(csv::save(RecordTable(l, bytes), windowCsv, &error));
    QCOMPARE(readAll(out), readAll(windowCsv));
    // Standard output gives the same text.
    QCOMPARE(datatool({"csv", dat, "--layout", layout}).out, readAll(windowCsv));
}

// Two files from the same seed must be equal byte for byte, and one from another seed must differ;
// without the second check a gen that ignored --seed would pass as well.
void TestDatatool::genIsDeterministic()
{
    const QString a = dir.filePath("a.dat"), b = dir.filePath("b.dat"), c = dir.filePath("c.dat");
    QCOMPARE(datatool({"gen", "--count", "2000", "-o", a, "--seed", "5"}).exitCode, 0);
    QCOMPARE(datatool({"gen", "--count", "2000", "-o", b, "--seed", "5"}).exitCode, 0);
    QCOMPARE(datatool({"gen", "--count", "2000", "-o", c, "--seed", "6"}).exitCode, 0);
    QCOMPARE(readAll(a), readAll(b));
    QVERIFY(readAll(a) != readAll(c));
    // The GPS track starts without a fix and gets one.
    const RecordTable t(RAW_DTYPE_V2, readAll(a));
    // No --layout was given to gen, and the file is read as raw V2, which is therefore the layout
    // gen writes by default. Record 0 has latitude 0, and by record 1999, the last of 2000, the
    // position is there.
    QCOMPARE(t.number(0, t.layout().indexOf("gps_latitude")), 0.0);
    QVERIFY(t.number(1999, t.layout().indexOf("gps_latitude")) > 39.0);
    QVERIFY(t.number(1999, t.layout().indexOf("gps_longitude")) > 116.0);
}

void TestDatatool::playIntoRecordKeepsEveryRecord_data()
{
    // The two rows end the capture in different ways. With --count, record stops by itself after
    // 50000 records, 1.6 MB; without it, nothing but the signal ends it, and what had arrived by
    // then must still be complete in the file.
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("bySigterm");
    QTest::newRow("record stops at --count") << 50000 << false;
    QTest::newRow("record stopped by SIGTERM") << 5000 << true;
}

// Plays a file into one end of a socat pair while record listens on the other, and expects the
// same bytes back. Record has to be listening before play begins, and must not be stopped until
// the line has run empty; the two waits below see to that.
void TestDatatool::playIntoRecordKeepsEveryRecord()
{
    QFETCH(int, records);
    QFETCH(bool, bySigterm);
    SocatPair pair(dir.path());
    QVERIFY(pair.ok());
    const QString src = dir.filePath("play.dat"), dst = dir.filePath("rec.dat");
    QCOMPARE(datatool({"gen", "--count", QString::number(records), "-o", src}).exitCode, 0);
    QStringList recordArgs{"record", "--port", pair.b, "--baud", "2000000", "-o", dst};
    if (!bySigterm)
        recordArgs << "--count" << QString::number(records);
    QProcess rec;
    rec.start(DATATOOL_PATH, recordArgs);
    QVERIFY(rec.waitForStarted());
    // Being started does not mean the port is open yet. The final comparison includes the very
    // first record, so record gets 300 ms to open its end before anything is sent.
    QTest::qWait(300);
    QCOMPARE(datatool({"play", src, "--port", pair.a, "--rate", "unlimited"}).exitCode, 0);
    if (bySigterm) {
        // Play has ended, but its last bytes may still be on their way through socat and the
        // terminal buffers. Half a second lets them arrive before SIGTERM ends the capture.
        QTest::qWait(500);
        rec.terminate();
    }
    QVERIFY(rec.waitForFinished(20000));
    // A process that SIGTERM simply killed would be a CrashExit. NormalExit with status 0 shows
    // that record caught the signal, finished its file and reported the count.
    QCOMPARE(rec.exitStatus(), QProcess::NormalExit);
    QCOMPARE(rec.exitCode(), 0);
    QVERIFY(rec.readAllStandardOutput().contains(QByteArray::number(records) + " records"));
    QCOMPARE(readAll(dst), readAll(src));
}

// The simulator writes into the slave end of a pseudo-terminal while the test reads the other end,
// then each complete sentence is checked against its own checksum.
void TestDatatool::gpsSimWritesValidSentences()
{
    PtyPair pty;
    QProcess sim;
    sim.start(DATATOOL_PATH, {"gps-sim", "--port", pty.slavePath(), "--seconds", "1.05"});
    QVERIFY(sim.waitForStarted());
    // Reads at least 1430 bytes, giving up after 5 s. Reading comes before the wait for the exit,
    // so that the simulator has somebody taking its output while it writes.
    QByteArray text = pty.readAtLeast(10 * 143, 5000);
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    int gga = 0;
    for (const QByteArray &line : text.split('\n')) {
        // Sentences end in CR LF. After splitting at LF, the empty last piece and a sentence that
        // was cut off lack the CR and are passed over.
        if (!line.endsWith('\r'))
            continue;
        const qsizetype star = line.indexOf('*');
        // An NMEA checksum is the XOR of the characters between `$` and `*`, written as two
        // hexadecimal digits. With the star at index 10, mid(1, 9) takes characters 1 to 9,
        // leaving out both marks. The padding matters for small sums: 7 has to read "07".
        unsigned char sum = 0;
        for (char ch : line.mid(1, star - 1))
            sum ^= static_cast<unsigned char>(ch);
        QCOMPARE(line.mid(star + 1, 2), QByteArray::number(sum, 16).toUpper().rightJustified(2, '0'));
        gga += line.startsWith("$GPGGA,");
    }
    QVERIFY(gga >= 10);
}

// Each row gives the arguments, the exit status and a piece of the message. Status 2 stands for a
// request that is refused as it was asked, status 1 for one that failed on a file or a port, and 0
// is used by the help row alone. An invalid value must be refused although the other arguments,
// such as /dev/null for a port, could be opened.
void TestDatatool::badCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    // The source text itself serves as a data file. Its bytes make senseless records, which does
    // not matter for the rows here, but its length does: the row that asks psd for records 0 to 99
    // needs at least 100 records of 32 bytes, 3200 bytes in all.
    const QString file = QFINDTESTDATA("tst_datatool.cpp"); // any readable file
    QTest::newRow("nothing") << QStringList{} << 2 << "usage";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "unknown command";
    QTest::newRow("missing file") << QStringList{"info"} << 2 << "missing FILE";
    QTest::newRow("unknown layout") << QStringList{"info", file, "--layout", "v3"} << 2 << "unknown layout";
    QTest::newRow("unknown option") << QStringList{"csv", file, "--bogus"} << 2 << "unknown option --bogus";
    QTest::newRow("option without value") << QStringList{"gen", "--count"} << 2 << "needs a value";
    QTest::newRow("missing count") << QStringList{"gen", "-o", "/tmp/x.dat"} << 2 << "missing option --count";
    QTest::newRow("bad count") << QStringList{"gen", "--count", "many", "-o", "/tmp/x.dat"} << 2 << "whole number";
    QTest::newRow("missing port") << QStringList{"record", "-o", "/tmp/x.dat"} << 2 << "missing option --port";
    QTest::newRow("file not there") << QStringList{"info", "/nonexistent/f.dat"} << 1 << "No such file or directory";
    // /dev/zero would deliver bytes without end, so the refusal has to come from the kind of file
    // and not from reading it to the end.
    QTest::newRow("not a regular file") << QStringList{"csv", "/dev/zero"} << 1 << "not a regular file";
    QTest::newRow("disk full") << QStringList{"csv", file, "--layout", "v1-raw", "-o", "/dev/full"} << 1 << "No space left on device";
    // A text datatool shares with the window (which says it in Chinese), in English.
    const QString fifo = dir.filePath("nobody-reads.csv");
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    // Opening a FIFO for writing normally blocks until a reader comes. Here no reader will come,
    // so datatool has to notice that and exit with status 1 instead of hanging until the helper's
    // 30 s are over.
    QTest::newRow("a FIFO nobody reads") << QStringList{"csv", file, "--layout", "v1-raw", "-o", fifo} << 1 << "no program is reading";
    QTest::newRow("port not there") << QStringList{"play", file, "--port", "/dev/nonexistent-tty"} << 1 << "No such file or directory";
    QTest::newRow("record port not there") << QStringList{"record", "--port", "/dev/nonexistent-tty", "-o", "/tmp/da-rec.dat"} << 1 << "No such file or directory";
    QTest::newRow("gps-sim port not there") << QStringList{"gps-sim", "--port", "/dev/nonexistent-tty"} << 1 << "No such file or directory";
    // Number parsers commonly accept "inf" and "nan", and 1e300 is a finite double, so being a
    // number is not enough. 9.3e15 s would be 9.3e18 ms, just past the largest signed 64-bit
    // integer of about 9.22e18. Both commands that take --seconds are tried with the same list.
    for (const char *seconds : {"inf", "1e300", "9.3e15", "-1", "nan"}) {
        QTest::addRow("record --seconds %s", seconds) << QStringList{"record", "--port", "/dev/null", "-o", "/tmp/da-rec.dat", "--seconds", seconds} << 2 << "--seconds needs a number";
        QTest::addRow("gps-sim --seconds %s", seconds) << QStringList{"gps-sim", "--port", "/dev/null", "--seconds", seconds} << 2 << "--seconds needs a number";
    }
    // 99999999999 is a whole number but does not fit in a 32-bit int, whose largest value is
    // 2147483647; it must be refused and not be cut down to some other rate.
    QTest::newRow("baud beyond int") << QStringList{"gps-sim", "--port", "/dev/null", "--baud", "99999999999"} << 2 << "--baud needs a whole number";
    QTest::newRow("baud zero") << QStringList{"play", file, "--port", "/dev/null", "--baud", "0"} << 2 << "--baud needs a whole number";
    QTest::newRow("rate inf") << QStringList{"play", file, "--port", "/dev/null", "--rate", "inf"} << 2 << "--rate needs a number";
    QTest::newRow("plot: bad size") << QStringList{"plot", file, "-o", "/tmp/x.png", "--size", "10x10"} << 2 << "--size must be";
    QTest::newRow("plot: bad kind") << QStringList{"plot", file, "-o", "/tmp/x.bmp"} << 2 << ".png, .svg or .pdf";
    QTest::newRow("plot: unknown panel") << QStringList{"plot", file, "-o", "/tmp/x.png", "--panels", "map"} << 2 << "unknown panel";
    QTest::newRow("plot: V1 has no track") << QStringList{"plot", file, "-o", "/tmp/x.png", "--layout", "v1-raw", "--panels", "trajectory"} << 2 << "needs a V2 layout";
    QTest::newRow("plot: file not there") << QStringList{"plot", "/nonexistent/f.dat", "-o", "/tmp/x.png"} << 1 << "No such file or directory";
    // One strict reading of numbers: no other base, no blanks, no sign or zeros in front.
    const QString range1 = "--nperseg needs a whole number from 1 to ";
    // This row and the three after it expect the same sentence, stopping before the upper bound of
    // the range, so the text holds whatever that bound is.
    QTest::newRow("psd: segment of 0") << QStringList{"psd", file, "--nperseg", "0"} << 2 << range1;
    QTest::newRow("psd: segment in hex") << QStringList{"psd", file, "--nperseg", "0x10"} << 2 << range1;
    QTest::newRow("psd: segment after a blank") << QStringList{"psd", file, "--nperseg", " 16"} << 2 << range1;
    QTest::newRow("psd: segment with a plus") << QStringList{"psd", file, "--nperseg", "+16"} << 2 << range1;
    QTest::newRow("psd: channel after a blank") << QStringList{"psd", file, "--channels", "1, 2"} << 2 << "channel numbers 1 to 3";
    QTest::newRow("count with a zero in front") << QStringList{"gen", "--count", "010", "-o", "/tmp/x.dat"} << 2 << "--count needs a whole number";
    QTest::newRow("seconds in hex") << QStringList{"gps-sim", "--port", "/dev/null", "--seconds", "0x1p3"} << 2 << "--seconds needs a number";
    QTest::newRow("seconds after a blank") << QStringList{"gps-sim", "--port", "/dev/null", "--seconds", " 1"} << 2 << "--seconds needs a number";
    QTest::newRow("plot: size with a plus") << QStringList{"plot", file, "-o", "/tmp/x.png", "--size", "+800x600"} << 2 << "--size must be";
    // The expected text repeats the address as typed, signs, zeros and blanks included, followed
    // by a colon. 65536 is one past the largest port number, 0 names no port one can connect to,
    // and the others are spellings of 80 that a lenient parser would let through.
    for (const char *port : {"+80", "0080", " 80", "80 ", "0x50", "65536", "0"})
        QTest::addRow("port number \"%s\"", port) << QStringList{"gps-sim", "--port", QStringLiteral("tcp://127.0.0.1:%1").arg(port)} << 2
                                              << QStringLiteral("--port tcp://127.0.0.1:%1: ").arg(port);
    // The next segment starts nperseg - overlap records further on. With 16 and 16 that step is 0
    // and the segments would not move forward, so the overlap has to stay below the segment.
    QTest::newRow("psd: overlap of a segment") << QStringList{"psd", file, "--rate", "100", "--nperseg", "16", "--overlap", "16"} << 2 << "--overlap 16 must be smaller than --nperseg 16";
    QTest::newRow("psd: rate of 0") << QStringList{"psd", file, "--rate", "0"} << 2 << "--rate must be more than 0 Hz";
    // Both numbers are valid by themselves; it is their order that is refused, and the message
    // names both.
    QTest::newRow("psd: from after to") << QStringList{"psd", file, "--from", "10", "--to", "5"} << 2 << "--from 10 is after --to 5";
    QTest::newRow("psd: to past the end") << QStringList{"psd", file, "--to", "99999999"} << 2 << "past the last record";
    // --to is inclusive and the range starts at record 0, so --to 99 means 100 records, which
    // cannot fill one segment of 128.
    QTest::newRow("psd: range shorter than a segment") << QStringList{"psd", file, "--rate", "100", "--to", "99", "--nperseg", "128"} << 2 << "holds 100 records, fewer than one segment of 128";
    QTest::newRow("psd: unknown window") << QStringList{"psd", file, "--window", "kaiser"} << 2 << "--window takes hann|hamming|blackmanharris|flattop|boxcar";
    QTest::newRow("psd: V1 without a rate") << QStringList{"psd", file, "--layout", "v1-raw"} << 2 << "no GPS time";
    // Channels are counted from 1 on the command line. Channel 1 in the list is fine, yet the
    // whole request is refused because of the 4.
    QTest::newRow("psd: no such channel") << QStringList{"psd", file, "--channels", "1,4"} << 2 << "channel numbers 1 to 3";
    QTest::newRow("track: unknown suffix") << QStringList{"track", file, "-o", "/tmp/x.shp"} << 2 << ".gpx, .kml or .geojson";
    // The text has the shape of a date, but there is no month 13, so checking the pattern of
    // digits would not be enough.
    QTest::newRow("track: bad date") << QStringList{"track", file, "-o", "/tmp/x.gpx", "--date", "2026-13-01"} << 2 << "--date needs a date as YYYY-MM-DD";
    QTest::newRow("track: negative tolerance") << QStringList{"track", file, "-o", "/tmp/x.gpx", "--simplify", "-1"} << 2 << "--simplify needs a number";
    QTest::newRow("track: from after to") << QStringList{"track", file, "-o", "/tmp/x.gpx", "--from", "9", "--to", "3"} << 2 << "--from 9 is after --to 3";
    QTest::newRow("track: V1 has no position") << QStringList{"track", file, "-o", "/tmp/x.gpx", "--layout", "v1-raw"} << 2 << "needs a V2 layout";
    QTest::newRow("convert: unknown suffix") << QStringList{"convert", file, "-o", "/tmp/x.csv"} << 2 << ".npy, .h5, .mat or .nc";
    QTest::newRow("convert: compress a npy") << QStringList{"convert", file, "-o", "/tmp/x.npy", "--compress"} << 2 << "--compress is for .h5";
    // For status 0 the test looks at the usage text on standard output instead, so the message
    // column stays empty.
    QTest::newRow("help") << QStringList{"csv", "--help"} << 0 << "";
}

// Runs one command line of the table. For a failure the message must be on standard error, in
// English, with standard output empty, so a program reading the output does not take a message for
// data; help is a result and goes to standard output.
void TestDatatool::badCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, says);
    const Run r = datatool(args);
    QCOMPARE(r.exitCode, status);
    if (status != 0) {
        QVERIFY2(r.err.contains(says.toUtf8()), r.err.constData());
        // Some messages are shared with the window, which words them in Chinese. The pattern
        // covers U+3000 to U+9FFF, which takes in CJK punctuation and the common ideographs, and
        // the full-width forms at U+FF00 to U+FFEF; a hit means the English wording was not used.
        QVERIFY2(!QString::fromUtf8(r.err).contains(QRegularExpression("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]")), r.err.constData());
        QVERIFY(r.out.isEmpty());
    } else {
        QVERIFY(r.out.startsWith("usage: datatool csv"));
    }
}

// datatool alone (datatool-full not beside it, nor installed): its own commands run,
// the others still give their usage and say what is missing, and nothing is written.
void TestDatatool::withoutDatatoolFull()
{
    QTemporaryDir d;
    const QString alone = d.filePath("datatool"), src = d.filePath("r.dat"), out = d.filePath("r.npy");
    // The copy stands in a fresh folder, so no datatool-full lies beside it. QFile::copy keeps the
    // permissions, which leaves the copy executable.
    QVERIFY(QFile::copy(DATATOOL_PATH, alone));
    QCOMPARE(runProgram(alone, {"gen", "--count", "100", "-o", src}).exitCode, 0);
    const Run help = runProgram(alone, {"convert", "--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("usage: datatool convert"));
    // Checked after gen and the help text, which do not depend on datatool-full and so are tested
    // on such a machine as well. With the program installed at this path, convert would succeed
    // and the rest could not be shown.
    if (QFile::exists("/usr/libexec/data-analyzer/datatool-full"))
        QSKIP("datatool-full is installed here: datatool starts that one");
    const Run r = runProgram(alone, {"convert", src, "-o", out});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("datatool convert: datatool-full, which runs it, is not installed"), r.err.constData());
    QVERIFY(!QFile::exists(out));
}

// The export is made to fail part-way over a file that already holds something. Afterwards that
// file must have its old content and the folder must hold the same two names, which shows that no
// half-written file is left either under the output's name or beside it.
void TestDatatool::failedCsvLeavesNoPartialOutput()
{
    QTemporaryDir d;
    const QString src = d.filePath("big.dat"), out = d.filePath("out.csv");
    // 20000 lines of eight cells are far more than 64 KiB: the first cell alone has 10 digits,
    // which already makes 200000 bytes, so the write is certain to hit the limit.
    QCOMPARE(datatool({"gen", "--count", "20000", "-o", src}).exitCode, 0);
    QFile keep(out);
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("precious\n");
    keep.close();
    QProcess p;
    QVERIFY(startWithSmallFileLimit(p, {"csv", src, "-o", out}));
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("datatool csv:"));
    QCOMPARE(readAll(out), QByteArray("precious\n"));
    QCOMPARE(QDir(d.path()).entryList(QDir::Files), (QStringList{"big.dat", "out.csv"}));
}

// Works on hand-written bytes, so the expected minimum and maximum can be read off the array. The
// spacing inside the expected strings is part of the check: it pins down the table's column
// widths.
void TestDatatool::infoSummarisesTheFile()
{
    const QString f = dir.filePath("info.dat");
    QFile file(f);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two V1 raw records by hand, then 7 stray bytes.
    const unsigned char recs[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 1, 0, 0, 0, 9, 0, 10, 0,
                                  1, 2, 3, 4, 7, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 8, 0, 11, 0, 1, 1, 1, 1, 1, 1, 1};
    // 47 bytes in all: two records of 20 and 7 left over, which cannot make a third record and
    // must be counted as trailing.
    file.write(reinterpret_cast<const char *>(recs), sizeof recs);
    file.close();
    const Run r = datatool({"info", f, "--layout", "v1-raw"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("records: 2\n"));
    QVERIFY(r.out.contains("trailing bytes ignored: 7\n"));
    // The second group of FF bytes is the first record's adc1. As a signed number it is -1, and
    // the second record has 7 there, so the smallest is -1 and the largest 7. Read as unsigned,
    // the largest would have been 4294967295.
    QVERIFY(r.out.contains(QByteArray("adc1                         -1                7")));
    // The second record starts with the bytes 1, 2, 3, 4, in little-endian order 0x04030201 =
    // 67305985. The first starts with four FF bytes, 4294967295 for this unsigned field, so here
    // the first record holds the maximum.
    QVERIFY(r.out.contains(QByteArray("start_byte             67305985       4294967295")));
    QVERIFY(r.out.contains(QByteArray("checksum                      8                9")));
}

void TestDatatool::failedRecordLeavesOutputAsItWas_data()
{
    // `kind` says what stands at the output path before the run: a regular file, a link to one, a
    // FIFO, or nothing. Replacing or truncating the output too early would show differently in
    // each case.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("regular file") << "file" << QStringList{};
    QTest::newRow("symbolic link") << "link" << QStringList{};
    QTest::newRow("FIFO") << "fifo" << QStringList{};
    QTest::newRow("not there yet") << "none" << QStringList{};
    // Over before the worker could even try the port: still no success.
    QTest::newRow("stopped at once") << "file" << QStringList{"--seconds", "0.0009"};
}

// The port does not exist, so the capture cannot begin, and the output path must be as it was,
// including what kind of file it is.
void TestDatatool::failedRecordLeavesOutputAsItWas()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, extra);
    QTemporaryDir d;
    // `target` exists for each kind, but plays a part in just one of them: as the file the link
    // leads to. `out` is the path given to record; for "none" nothing is made there.
    const QString target = d.filePath("precious.dat"), out = d.filePath("out.dat");
    QVERIFY(fixture::writeFile(target, "precious\n"));
    if (kind == "file")
        QVERIFY(QFile::copy(target, out));
    else if (kind == "link")
        QVERIFY(QFile::link(target, out));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(out).constData(), 0600), 0);
    const Run r = datatool(QStringList{"record", "--port", "/nonexistent-tty", "-o", out} + extra);
    QCOMPARE(r.exitCode, 1);
    // The message has to name the port. In the FIFO row nobody reads the FIFO either, so this also
    // shows that the port's failure is what gets reported and that record did not wait for a
    // reader.
    QVERIFY2(r.err.contains("/nonexistent-tty: "), r.err.constData());
    // In the link row a write through the link would land in this file, and the link itself would
    // look unchanged, so the target's content is checked besides the link.
    QCOMPARE(readAll(target), QByteArray("precious\n"));
    const QFileInfo info(out);
    if (kind == "file")
        QCOMPARE(readAll(out), QByteArray("precious\n"));
    else if (kind == "link")
        QCOMPARE(info.symLinkTarget(), target);
    else if (kind == "fifo")
        QVERIFY(info.exists() && !info.isFile() && !info.isSymLink());
    else
        QVERIFY(!info.exists());
}

void TestDatatool::recordOfNothingLeavesOutputAsItWas_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("ending");
    // Six rows: a terminal and a network port, each ended by the time limit, by a signal and by
    // the other side.
    for (const bool network : {false, true})
        for (const char *ending : {"time", "SIGINT", "peer closes"})
            QTest::addRow("%s, %s", network ? "tcp" : "pty", ending) << network << QString(ending);
}

// A port that opens and sends nothing: however the capture ends, the file that was at
// the path is not emptied, and no record is no success.
void TestDatatool::recordOfNothingLeavesOutputAsItWas()
{
    QFETCH(bool, network);
    QFETCH(QString, ending);
    QTemporaryDir d;
    const QString out = d.filePath("k.dat");
    QVERIFY(fixture::writeFile(out, "keep\n"));
    PtyPair pty;
    QTcpServer server;
    // Both kinds of port are set up whichever row runs; the row decides which of the two addresses
    // record is given.
    QVERIFY(pty.isValid() && server.listen(QHostAddress::LocalHost));
    const QString port = network ? QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()) : pty.slavePath();
    QStringList args{"record", "--port", port, "-o", out};
    // For the other two endings no limit is set, so record would go on waiting if the signal or
    // the closed peer did not end it; the 10 s wait below then fails.
    if (ending == "time")
        args << "--seconds" << "1";
    QProcess p;
    p.start(DATATOOL_PATH, args);
    QVERIFY(p.waitForStarted());
    if (network)
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 5000);
    // nextPendingConnection() returns a socket that is a child of the server. The pointer is
    // declared after the server and therefore destroyed before it, which takes the socket off the
    // server's list of children, so it is deleted once. For a terminal it stays null.
    std::unique_ptr<QTcpSocket> peer(network ? server.nextPendingConnection() : nullptr);
    QTest::qWait(500); // the port is open
    if (ending == "SIGINT")
        ::kill(pid_t(p.processId()), SIGINT);
    else if (ending == "peer closes")
        network ? peer->close() : pty.closeMaster();
    QVERIFY(p.waitForFinished(10000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(readAll(out), QByteArray("keep\n"));
    // When the peer closes, the lost link itself may be the reason given, so for that ending the
    // status and the untouched file are enough. The other two must say that no record came and
    // that the output was left alone.
    if (ending != "peer closes")
        QVERIFY2(err.contains("no record came from " + port.toUtf8() + "; " + out.toUtf8() + " is left as it was"), err.constData());
}

void TestDatatool::recordRidesOutALostLink_data()
{
    // The third row does not bring the device back: it stops record while it is still trying,
    // which must be quick and must keep what had been received.
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("back");
    QTest::newRow("device unplugged and back") << "pty" << true;
    QTest::newRow("bridge restarted") << "tcp" << true;
    QTest::newRow("device never back: stopped while retrying") << "pty" << false;
}

// With --reconnect a port that goes away is opened again and the records go on into the
// same file; the gap is kept beside it and told by info --json.
void TestDatatool::recordRidesOutALostLink()
{
    QFETCH(QString, link);
    QFETCH(bool, back);
    QTemporaryDir d;
    const QString out = d.filePath("long.dat");
    // Parts of 700 and 500 records, 22400 and 16000 bytes. Being different bytes, they show in the
    // final comparison whether something was lost, doubled or put in the wrong order where the
    // link broke.
    const QByteArray first = fixture::numberedV2(0, 700), second = fixture::numberedV2(700, 500);
    UnpluggablePort device(d.path());
    QTcpServer server;
    quint16 tcpPort = 0;
    std::unique_ptr<QTcpSocket> peer;
    QString port;
    if (link == "pty") {
        QVERIFY(device.plugIn());
        port = device.port();
    } else {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // The number is remembered because record goes on trying the address it was given, so the
        // server must come back on the same port, and once closed it no longer tells which port it
        // had.
        tcpPort = server.serverPort();
        port = QStringLiteral("tcp://127.0.0.1:%1").arg(tcpPort);
    }
    // Sends over whichever link the row uses. On the network it first waits for a connection and
    // takes it, which after the break is the one record has made anew, because `peer` was reset. A
    // failed check inside returns from the lambda and not from the test, which goes on to its next
    // check.
    auto send = [&](const QByteArray &bytes) {
        if (link == "tcp") {
            QTRY_VERIFY_WITH_TIMEOUT(peer || server.hasPendingConnections(), 10000);
            if (!peer)
                peer.reset(server.nextPendingConnection());
            peer->write(bytes);
            QVERIFY(peer->waitForBytesWritten(5000));
            return;
        }
        QVERIFY(device.write(bytes));
    };
    QProcess p;
    QByteArray err;
    // Standard error is collected as it comes, since the test waits for messages while record is
    // running. The connection is made before the start, and the slot runs whenever the QTRY and
    // qWait calls turn the event loop.
    connect(&p, &QProcess::readyReadStandardError, &p, [&] { err += p.readAllStandardError(); });
    p.start(DATATOOL_PATH, {"record", "--port", port, "-o", out, "--reconnect"});
    QVERIFY(p.waitForStarted());
    QTest::qWait(300); // the port is open
    send(first);
    // Waits until the first part is in the file, not merely sent. After that the break falls
    // exactly behind record 700, which the gap's position is later compared with.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(out).size(), first.size(), 10000);
    // The link goes away ...
    if (link == "pty") {
        device.unplug();
    } else {
        // abort() drops the connection at once, without a wait for pending data. The server is
        // closed as well, or the next try to connect would succeed straight away and there would
        // be no outage.
        peer->abort();
        peer.reset();
        server.close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(err.contains("reconnecting\n"), 10000);
    // The link stays down for at least this long, which is also why the gap is later expected to
    // be longer than 0.4 s. Record must still be running: a try that failed is no reason to give
    // up.
    QTest::qWait(800); // past the first try to open it again
    QVERIFY(p.state() == QProcess::Running);
    if (back) {
        // ... and comes back under the same name.
        if (link == "pty")
            QVERIFY(device.plugIn());
        else
            QVERIFY(server.listen(QHostAddress::LocalHost, tcpPort));
        // A terminal takes bytes even before record has opened it again, and they could be lost,
        // so the test waits for the message first. On the network send() itself waits for the new
        // connection.
        if (link == "pty")
            QTRY_VERIFY_WITH_TIMEOUT(err.contains("back after"), 10000);
        send(second);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(out).size(), first.size() + second.size(), 10000);
    }
    // Measures from the signal to the exit. In the row where the device stays away the signal
    // comes between or during tries, and record has to leave that wait instead of sitting it out.
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(10000));
    QVERIFY2(stopping.elapsed() < 2000, "a stop while retrying ends at once");
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(readAll(out), back ? first + second : first);
    // Each change of the link said once, with the tries counted.
    err += p.readAllStandardError();
    // One outage gives one message, however many tries were made; the text for a return appears
    // once if the link came back and otherwise not at all.
    QCOMPARE(err.count("lost after"), 1);
    QCOMPARE(err.count("back after"), back ? 1 : 0);
    // Accepts "back after 1.2 s (1 try)" as well as "back after 2.5 s (3 tries)".
    QVERIFY2(!back || QRegularExpression(QStringLiteral("back after [0-9.]+ s \\([0-9]+ tr(y|ies)\\)")).match(QString::fromUtf8(err)).hasMatch(), err.constData());
    QProcess info;
    info.start(DATATOOL_PATH, {"info", out, "--json"});
    QVERIFY(info.waitForFinished(10000));
    const QJsonObject told = QJsonDocument::fromJson(info.readAllStandardOutput()).object();
    // 1200 records when the link came back, (22400 + 16000) / 32, and 700 when it did not. The gap
    // adds no records of its own.
    QCOMPARE(told.value("records").toInteger(), (back ? first.size() + second.size() : first.size()) / 32);
    const QJsonArray gaps = told.value("gaps").toArray();
    QCOMPARE(gaps.size(), 1);
    QCOMPARE(gaps[0].toObject().value("after_record").toInteger(), 700);
    QVERIFY(gaps[0].toObject().value("seconds").toDouble() > 0.4);
    // Reads the same gap again from the file kept beside the recording, as the library sees it. A
    // gap is closed when the link returns, so it is still marked open when record was stopped
    // before that.
    QJsonObject kept;
    QString error;
    QVERIFY(keptbeside::read(keptbeside::fileFor(out), kept, &error));
    QList<keptbeside::Gap> keptGaps;
    QVERIFY(keptbeside::gaps(kept, keptGaps, &error));
    QCOMPARE(keptGaps.value(0).open, !back);
}

void TestDatatool::peersThatDoNotTakeTheDataAreFailures_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    // The number is cut off after "1." on purpose: the time reported is a little over the 1 s
    // asked for, and its decimals vary.
    QTest::newRow("gps-sim: connection never made") << "backlog full" << 1 << "not reached after 1.";
    QTest::newRow("play: pty never read") << "pty stalled" << 1 << "the receiver stopped reading after ";
    QTest::newRow("play: tcp peer never reads") << "tcp stalled" << 1 << "the receiver stopped reading after ";
    // The counterpart of the stalled rows: a receiver that is slow but keeps taking data must not
    // be taken for one that has stopped.
    QTest::newRow("play: pty read slowly") << "pty slow" << 0 << "play: done, 1000 records";
}

void TestDatatool::peersThatDoNotTakeTheDataAreFailures()
{
    QFETCH(QString, peer);
    QFETCH(int, status);
    QFETCH(QString, says);
    QTemporaryDir d;
    const QString played = d.filePath("play.dat");
    QProcess p;
    PtyPair pty;
    QVERIFY(pty.isValid());
    QList<int> fds;
    // QVERIFY and QCOMPARE return from the function when they fail, so the sockets are closed by a
    // guard that runs on each way out. It captures the list by reference and thus sees sockets
    // added later.
    auto cleanup = qScopeGuard([&] { for (int fd : fds) ::close(fd); });
    if (peer == "backlog full") {
        // A listener with a full backlog that never accepts: the connection is never
        // made, however long gps-sim waits (it gives up after 3 s; here it is told to
        // stop after 1 s, before that).
        sockaddr_in at{};
        fds << listenerOnLoopback(0, &at);
        QVERIFY(fds.last() >= 0);
        // With a backlog of 0 Linux keeps a single finished connection waiting, so four fillers
        // are more than enough to take the place. They are non-blocking because the ones that do
        // not get in would otherwise hold up the test.
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fds << filler;
            ::connect(filler, reinterpret_cast<sockaddr *>(&at), sizeof at);
        }
        // Gives the fillers' handshakes time to finish, so that the queue is full before gps-sim
        // tries to connect.
        QTest::qWait(200);
        p.start(DATATOOL_PATH, {"gps-sim", "--port", QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(at.sin_port)), "--seconds", "1"});
    } else {
        const bool slow = peer == "pty slow";
        // 600000 records are 19.2 MB, meant to be more than the kernel's buffers take in, so play
        // must come to a standstill. The slow row has 1000 records, 32000 bytes, which a reader
        // can take in a few seconds.
        QCOMPARE(datatool({"gen", "--count", slow ? "1000" : "600000", "-o", played}).exitCode, 0);
        QString port = pty.slavePath();
        if (peer.startsWith("tcp")) {
            // Connected, never accepted and so never read: the kernel's buffers fill, then
            // nothing moves.
            sockaddr_in at{};
            fds << listenerOnLoopback(4, &at);
            QVERIFY(fds.last() >= 0);
            port = QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(at.sin_port));
        }
        // `--stall 1` limits the time without progress, not the whole duration. The slow row shows
        // the difference: about eight portions of 4 KB, 0.4 s apart, take some 3 s altogether, yet
        // no single pause lasts 1 s.
        p.start(DATATOOL_PATH, {"play", played, "--port", port, "--rate", "unlimited", "--stall", "1"});
        if (slow) {
            // Taken a pty buffer (about 4 KB) at a time, 0.4 s apart: slow, never still for a second.
            QByteArray got;
            // Stops when everything has come or play has ended. What is still in the terminal
            // afterwards is fetched by readAtLeast, so the byte count holds whichever of the two
            // came first.
            while (got.size() < 1000 * 32 && p.state() != QProcess::NotRunning) {
                QTest::qWait(400);
                got += pty.read(50);
            }
            got += pty.readAtLeast(1000 * 32 - got.size(), 5000);
            QCOMPARE(got.size(), 1000 * 32);
        }
    }
    // Play may already have been seen to end during the loop above, and waitForFinished returns
    // false for a process that is not running, so the state is asked first.
    QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(40000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitCode(), status);
    QVERIFY2(err.contains(says.toUtf8()), err.constData());
}

void TestDatatool::recordWriteFailureTellsTheTrueCount_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("says");
    // A file size limit below the data: the write that crosses it fails part-way.
    QTest::newRow("file size limit") << "out.dat" << 1 << "File too large";
    // Writes to /dev/full fail with ENOSPC from the first byte on, so no record can be kept; the
    // other row gets part of the data onto disk before the limit stops it.
    QTest::newRow("full device") << "/dev/full" << 0 << "No space left on device";
}

void TestDatatool::recordWriteFailureTellsTheTrueCount()
{
    QFETCH(QString, output);
    QFETCH(int, kept);
    QFETCH(QString, says);
    QTemporaryDir d;
    SocatPair pair(d.path());
    QVERIFY(pair.ok());
    // An absolute path, here /dev/full, is used as it stands; the plain name is put in the test's
    // own folder.
    const QString src = d.filePath("play.dat"), dst = output.startsWith('/') ? output : d.filePath(output);
    // 5000 records are 160000 bytes. `ulimit -f 64` below allows 64 blocks, 32 KiB or 64 KiB
    // depending on the shell's block size, so the limit falls inside the data either way. The
    // source is made before the limit applies.
    QCOMPARE(datatool({"gen", "--count", "5000", "-o", src}).exitCode, 0);
    // play runs in the background and is ended once record has: after a failed record
    // nothing drains the line, and play would wait for it for ever.
    const Run r = shell(QStringLiteral("ulimit -f 64; \"$D\" record --port '%1' --baud 2000000 -o '%2' --seconds 20 & r=$!; "
                                       "sleep 1.5; \"$D\" play '%3' --port '%4' --rate unlimited & p=$!; "
                                       "wait $r; s=$?; kill $p 2>/dev/null; exit $s")
                            .arg(pair.b, dst, src, pair.a), QString(), 60000);
    // The script saves record's status in `s` before it ends play, and exits with it, so this is
    // record's own exit status and not that of kill.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(says.toUtf8()), r.err.constData());
    if (kept > 0) {
        // The count said is what the file holds: whole records, the first ones sent.
        const qsizetype at = r.err.indexOf("kept ");
        // "kept " has five characters, so the number starts at at + 5 and runs to the next blank.
        QVERIFY2(at >= 0, r.err.constData());
        const int said = r.err.mid(at + 5).split(' ').first().toInt();
        QVERIFY(said > 0 && said < 5000);
        // The first `said` records of the source are said * 32 bytes. Equality means that the file
        // ends on a record boundary and that the bytes of the write that failed half-way are not
        // left in it.
        QCOMPARE(readAll(dst), readAll(src).left(said * 32));
    } else {
        QVERIFY2(r.err.contains("kept 0 records"), r.err.constData());
    }
}

// Each script sends standard output somewhere that cannot take it. Output is often buffered, so
// such an error may not show until the buffer is flushed at the end, and even then it has to turn
// into exit status 1 and a message.
void TestDatatool::outputFailuresAreFailures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("says");
    QTest::newRow("info to a full device") << "\"$D\" info \"$F\" > /dev/full" << "No space left on device";
    // `>&-` starts the program with descriptor 1 closed, so a write to it gives EBADF rather than
    // an error of some device.
    QTest::newRow("info to a closed output") << "\"$D\" info \"$F\" >&-" << "Bad file descriptor";
    QTest::newRow("csv to a full device") << "\"$D\" csv \"$F\" > /dev/full" << "No space left on device";
    QTest::newRow("ports to a full device") << "\"$D\" ports > /dev/full" << "No space left on device";
    QTest::newRow("help to a full device") << "\"$D\" info --help > /dev/full" << "No space left on device";
}

void TestDatatool::outputFailuresAreFailures()
{
    QFETCH(QString, script);
    QFETCH(QString, says);
    const QString f = dir.filePath("small.dat");
    QCOMPARE(datatool({"gen", "--count", "10", "-o", f}).exitCode, 0);
    // F is set inside the script as a shell variable, and the scripts use it as "$F"; $D comes
    // from the environment that shell() prepares.
    const Run r = shell("F='" + f + "'; " + script);
    // ports may list nothing on a machine without serial ports: then there is nothing to fail.
    if (script.contains("ports") && r.exitCode == 0 && datatool({"ports"}).out.isEmpty())
        QSKIP("no serial port is listed here");
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(says.toUtf8()), r.err.constData());
}

void TestDatatool::fullDiskIsNamed_data()
{
    // $M is the folder on which the small file system gets mounted. csv and gen are both tried, as
    // a failure to write must be named whichever command does the writing.
    QTest::addColumn<QString>("command");
    QTest::newRow("csv -o") << "\"$D\" csv \"$F\" -o \"$M/out.csv\"";
    QTest::newRow("gen -o") << "\"$D\" gen --count 100000 -o \"$M/out.dat\"";
}

void TestDatatool::fullDiskIsNamed()
{
    QFETCH(QString, command);
    QTemporaryDir d;
    const QString f = d.filePath("src.dat");
    // The source is 3.2 MB and lies outside the small disk, so reading it works and it is the
    // output that does not fit: gen writes the same 3.2 MB, and the CSV needs at least 10 digits
    // for the first field of 100000 records.
    QCOMPARE(datatool({"gen", "--count", "100000", "-o", f}).exitCode, 0);
    // The folder is the mount point. `unshare -rm` gives the script its own user and mount
    // namespaces in which it counts as root, so it may mount a tmpfs without real privileges, and
    // the mount vanishes with the script. The command is placed inside a single-quoted string,
    // which is why quotes in it are written as '\''.
    QDir(d.path()).mkdir("mnt");
    // A 1 MiB file system of its own, in a private mount namespace: a disk that fills.
    const Run r = shell(QStringLiteral("F='%1'; M='%2'; export F M; unshare -rm sh -c 'mount -t tmpfs -o size=1m none \"$M\" || exit 99; %3'")
                            .arg(f, d.filePath("mnt"), QString(command).replace("'", "'\\''")));
    // Status 99 is the script's own sign that the mount was refused, and messages starting with
    // "unshare:" come from that tool. In both cases datatool did not run, so there is nothing to
    // judge.
    if (r.exitCode == 99 || r.err.contains("unshare:"))
        QSKIP("no private mount namespace here");
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("No space left on device"), r.err.constData());
}

// The byte 0xFF does not occur in valid UTF-8, so such a name would not survive a trip through
// QString. The test therefore makes the file under a plain name, renames it with the C function,
// and from then on handles it as raw bytes or through the shell.
void TestDatatool::namesThatAreNotUtf8Work()
{
    QTemporaryDir d;
    const QByteArray in = QFile::encodeName(d.path()) + "/bad\xff.dat";
    QVERIFY(fixture::writeFile(QFile::decodeName(QFile::encodeName(d.path())) + "/plain.dat", fixture::numberedV2(0, 3)));
    QCOMPARE(::rename(QFile::encodeName(d.filePath("plain.dat")).constData(), in.constData()), 0);
    // `\377` and `\376` are octal for 0xFF and 0xFE. printf makes the bytes inside the shell, so
    // they do not pass through the QString that holds the script.
    const Run info = shell(R"sh("$D" info "$(printf 'bad\377.dat')")sh", d.path());
    QCOMPARE(info.exitCode, 0);
    QVERIFY2(info.out.contains("records: 3\n"), info.err.constData());
    const Run csv = shell(R"sh("$D" csv "$(printf 'bad\377.dat')" -o "$(printf 'bad\376.csv')")sh", d.path());
    QCOMPARE(csv.exitCode, 0);
    // stat() takes the name as bytes; asking by QFile would mean converting the name first. The
    // output must exist under exactly the bytes that were asked for, and not be empty.
    struct stat st {};
    const QByteArray out = QFile::encodeName(d.path()) + "/bad\xfe.csv";
    QCOMPARE(::stat(out.constData(), &st), 0);
    QCOMPARE(qint64(st.st_size) > 0, true);
    // QTemporaryDir cannot name these files to remove them.
    ::unlink(out.constData());
    ::unlink(in.constData());
}

void TestDatatool::stoppedOrShrunkCsvLeavesOutputAsItWas_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stopped by SIGTERM") << true;
    QTest::newRow("input cut short meanwhile") << false;
}

void TestDatatool::stoppedOrShrunkCsvLeavesOutputAsItWas()
{
    QFETCH(bool, stop);
    QTemporaryDir d;
    const QString src = d.filePath("big.dat"), out = d.filePath("out.csv");
    // 4000000 records, 128 MB, keep the export busy long enough for the test to find it at work
    // and step in before it is done.
    QCOMPARE(datatool({"gen", "--count", "4000000", "-o", src}).exitCode, 0);
    QVERIFY(fixture::writeFile(out, "precious\n"));
    QProcess p;
    p.start(DATATOOL_PATH, {"csv", src, "-o", out});
    QVERIFY(p.waitForStarted());
    // Once the new file beside the output is open (nameless until complete), the input
    // is open and being written.
    auto writingBeside = [&] {
        // Each entry under /proc/PID/fd is a link to what that descriptor has open. QDir::System
        // is included because some of these links lead to pipes or sockets, which have no path
        // that exists.
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(p.processId()));
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char to[4096];
            // readlink does not end the text with a zero byte, so the length it returns is used;
            // on an error, for instance a descriptor closed meanwhile, the target becomes empty
            // and matches nothing.
            const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), to, sizeof to);
            const QByteArray target(to, n > 0 ? int(n) : 0);
            // A file made without a name shows up as the folder's path followed by "/#" and a
            // number. The second form covers a temporary file that does have a name, with
            // ".csvsave-" in it.
            if (target.startsWith(QFile::encodeName(d.path()) + "/#") || target.contains(".csvsave-"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(writingBeside(), 20000);
    if (stop)
        p.terminate();
    else
        QVERIFY(QFile::resize(src, 1000 * 32));
    // Both endings are failures with status 1. In the second case the 128 MB input now has just
    // 32000 bytes, less than the size found when it was opened, so the rest can no longer be read.
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(readAll(out), QByteArray("precious\n"));
    // Hidden files are listed too, since a temporary file left behind might well have a name
    // starting with a dot.
    QCOMPARE(QDir(d.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"big.dat", "out.csv"}));
}

void TestDatatool::sizeZeroFilesAreReadAsStreams()
{
    // /proc files report size 0 but have content: read as a stream, never a negative rest.
    const Run r = datatool({"info", "/proc/self/status", "--layout", "v1-raw"});
    QCOMPARE(r.exitCode, 0);
    const qsizetype at = r.out.indexOf("trailing bytes ignored: ");
    QVERIFY(at >= 0);
    // The searched text is 24 characters long, so the number begins at at + 24. A V1 record has 20
    // bytes, and the remainder of a division by 20 lies between 0 and 19.
    const int trailing = r.out.mid(at + 24).split('\n').first().toInt();
    QVERIFY2(trailing >= 0 && trailing < 20, r.out.constData());
    QVERIFY(!r.out.contains("records: 0\n"));
    // /sys files report a size they do not have and cannot be mapped: read as streams too.
    if (QFile::exists("/sys/devices/system/cpu/online"))
        QCOMPARE(datatool({"info", "/sys/devices/system/cpu/online"}).exitCode, 0);
}

void TestDatatool::fileChangingWhileReadIsHandled_data()
{
    QTest::addColumn<bool>("grows");
    QTest::newRow("grows, by half a record and more") << true;
    QTest::newRow("shrinks") << false;
}

// Changes the input while csv is reading it and writing to a pipe. Growing must not alter the
// result: it is the CSV of the file as it was at the start. Shrinking cannot be made good and must
// be reported.
void TestDatatool::fileChangingWhileReadIsHandled()
{
    QFETCH(bool, grows);
    QTemporaryDir d;
    const QString f = d.filePath("f.dat"), copy = d.filePath("copy.dat"), expected = d.filePath("expected.csv");
    const int n = 100000;
    QCOMPARE(datatool({"gen", "--count", QString::number(n), "-o", f}).exitCode, 0);
    // The expected text is made from a copy that nobody touches, so it describes the original
    // 100000 records whatever then happens to the other file.
    QVERIFY(QFile::copy(f, copy));
    QCOMPARE(datatool({"csv", copy, "-o", expected}).exitCode, 0);

    QProcess p;
    p.start(DATATOOL_PATH, {"csv", f});
    // The first output means the file is open; the pipe then fills and holds the
    // process back while the file changes under it.
    QVERIFY(p.waitForReadyRead(10000));
    QFile file(f);
    if (grows) {
        // 16 bytes are half a V2 record, so the 1000 records after them are out of step with the
        // record grid. If the appended part were read at all, the output would have extra lines
        // holding shifted values.
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(16, '\x7f'));
        file.write(fixture::numberedV2(0, 1000));
    } else {
        // Cut to 32000 bytes of the former 3200000. Most of the file cannot have been written out
        // by then, as the pipe is still holding the process back.
        QVERIFY(file.resize(qint64(1000) * 32));
    }
    file.close();
    QByteArray out;
    // Reading is what lets the blocked process go on. The loop also runs while bytes are still
    // buffered after the exit, as the last block may arrive together with the end of the process.
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
    }
    if (grows) {
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(out, readAll(expected));
    } else {
        QCOMPARE(p.exitCode(), 1);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains("the file shrank while it was read"), err.constData());
    }
}

// Play goes round the file again and again; when the file is cut short there comes a round with no
// record in it. Play has to end with an error then, instead of looping over nothing.
void TestDatatool::playLoopEndsWhenTheFileLosesItsRecords()
{
    PtyPair pty;
    QTemporaryDir d;
    const QString f = d.filePath("f.dat");
    QCOMPARE(datatool({"gen", "--count", "2000", "-o", f}).exitCode, 0);
    QProcess p;
    // At 20000 records a second, the 2000 records take a tenth of a second, so the file is soon
    // started over after the cut.
    p.start(DATATOOL_PATH, {"play", f, "--port", pty.slavePath(), "--loop", "--rate", "20000"});
    QVERIFY(p.waitForStarted());
    pty.read(300);
    QFile file(f);
    // 10 bytes are less than one record of 32, so the file still exists and can be opened but
    // holds no whole record.
    QVERIFY(file.resize(10));
    QElapsedTimer t;
    t.start();
    // Play can block on a full terminal, so the test goes on reading while it waits; the 10 s
    // limit keeps a play that loops for ever from hanging the test.
    while (p.state() != QProcess::NotRunning && t.elapsed() < 10000) {
        pty.read(20); // keep the line drained
        p.waitForFinished(10);
    }
    QCOMPARE(p.state(), QProcess::NotRunning);
    QCOMPARE(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("holds no whole v2-raw record"), err.constData());
}

void TestDatatool::versionsComeFromTheProject()
{
    const Run tool = datatool({"--version"});
    QCOMPARE(tool.exitCode, 0);
    // DA_VERSION is a string literal, so the compiler joins the pieces. Both programs are compared
    // with the same macro, which keeps their versions from drifting apart.
    QCOMPARE(tool.out, QByteArray("datatool " DA_VERSION "\n"));
    // The window answers without a display.
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY there is no X server to reach, and QT_QPA_PLATFORM goes too, because a value
    // such as `offscreen` set by the caller would hide a need for a display.
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    app.setProcessEnvironment(env);
    app.start(DATA_ANALYZER_PATH, {"--version"});
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(app.readAllStandardOutput(), QByteArray("data-analyzer " DA_VERSION "\n"));
}

// Draws plots with no display in the environment and looks at the pixels. The image is three
// panels one above the other, so counting exact colours in each third tells whether its curve is
// there.
void TestDatatool::plotDrawsThePanelsWithoutADisplay()
{
    const QString data = dir.filePath("plot.dat");
    QCOMPARE(datatool({"gen", "--count", "30000", "--shape", "survey", "-o", data}).exitCode, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    // Gives the exit status, or -1 when the program crashed, so that a crash cannot be mistaken
    // for one of datatool's own statuses.
    auto plot = [&](const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(DATATOOL_PATH, QStringList{"plot", data} + args);
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QCOMPARE(plot({"-o", dir.filePath("all.png")}), 0);
    const QImage all(dir.filePath("all.png"));
    // The size used when --size is not given.
    QCOMPARE(all.size(), QSize(1600, 1000));
    // Each band has its panel's pens where the data is: the channels' red, green and
    // blue on top, the track's blue in the middle, the altitude's green below.
    auto count = [&](int top, int bottom, QRgb colour) {
        // Counts pixels of exactly this colour in rows top to bottom - 1. Blended edge pixels do
        // not count, which is why the minimum numbers asked for below are lower bounds and not
        // exact values.
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < all.width(); ++x)
                n += all.pixel(x, y) == colour;
        return n;
    };
    QVERIFY(count(0, 333, qRgb(255, 0, 0)) > 500);
    QVERIFY(count(0, 333, qRgb(0, 0xAA, 0)) > 500);
    QVERIFY(count(0, 333, qRgb(0, 0, 255)) > 500);
    QVERIFY(count(334, 666, qRgb(0, 0, 255)) > 5000);
    // Red belongs to a channel, so none of it in the middle band shows that the waveform stays
    // within its own panel.
    QCOMPARE(count(334, 666, qRgb(255, 0, 0)), 0);
    QVERIFY(count(667, 1000, qRgb(0, 255, 0)) > 500);

    // With a single panel and a size of its own, both options are seen to take effect on the same
    // command.
    QCOMPARE(plot({"-o", dir.filePath("one.png"), "--size", "640x300", "--panels", "altitude"}), 0);
    QCOMPARE(QImage(dir.filePath("one.png")).size(), QSize(640, 300));
    QCOMPARE(plot({"-o", dir.filePath("all.svg")}), 0);
    QVERIFY(readAll(dir.filePath("all.svg")).contains("<svg"));
    QCOMPARE(plot({"-o", dir.filePath("all.pdf"), "--panels", "waveform,trajectory"}), 0);
    QVERIFY(readAll(dir.filePath("all.pdf")).startsWith("%PDF"));

    // A file name that is not valid text, and a V1 file (the waveform only, by default).
    Run r = shell(QStringLiteral("cp '%1' \"$(printf 'bad\\377.dat')\" && $D gen --count 500 --layout v1-corr -o v1.dat"
                                 " && $D plot \"$(printf 'bad\\377.dat')\" -o named.png && $D plot v1.dat --layout v1-corr -o v1.png")
                      .arg(data), dir.path(), 60000);
    // The commands are joined by `&&`, so this one status covers the copy, gen and both plots.
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QImage(dir.filePath("named.png")).size(), QSize(1600, 1000));
    QCOMPARE(QImage(dir.filePath("v1.png")).size(), QSize(1600, 1000));
}

void TestDatatool::plotWriteFailuresLeaveTheOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("png") << "png";
    QTest::newRow("svg") << "svg";
    QTest::newRow("pdf") << "pdf";
}

// The image must not fit under the limit, and the old file has to be there unchanged afterwards.
// Each format has a writer of its own, and each has to pass the error on.
void TestDatatool::plotWriteFailuresLeaveTheOldFile()
{
    QFETCH(QString, kind);
    const QString data = dir.filePath("plotfail.dat");
    // The records are the same for the three rows, so the first row makes them in the shared
    // folder and the others use them again.
    if (!QFile::exists(data))
        QCOMPARE(datatool({"gen", "--count", "5000", "--shape", "survey", "-o", data}).exitCode, 0);
    const QString out = dir.filePath("precious." + kind);
    QVERIFY(fixture::writeFile(out, "precious\n"));
    // ulimit -f as a disk that fills up: the image does not fit in 8 KiB.
    const Run r = shell(QStringLiteral("ulimit -f 16 && $D plot '%1' -o '%2'").arg(data, out), QString(), 60000);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("File too large"), r.err.constData());
    QCOMPARE(readAll(out), QByteArray("precious\n"));
}

// A guiless main creates a QCoreApplication, so the tests run without a display; QImage works
// without a GUI application. Members may well be defined after this point, as the class is
// complete. The .moc include is needed because Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(TestDatatool)
#include "tst_datatool.moc"

void TestDatatool::psdIsScipysWelch_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("welch"); // scipy.signal.welch's arguments for the same
    // With no options the rate is taken from the GPS time and the segment length is the default;
    // scipy is given 1000 Hz and 4096 explicitly, so this row pins both.
    QTest::newRow("defaults, rate from GPS time") << "v2-raw" << QStringList{}
                                                  << "fs=1000, nperseg=4096";
    // 900 of 1000 records overlap, so a segment starts every 100 records. The rate is given and
    // differs from the one in the GPS time, so the frequencies show which of the two was used.
    QTest::newRow("flat top, linear, power, heavy overlap") << "v2-raw"
        << QStringList{"--window", "flattop", "--detrend", "linear", "--scaling", "spectrum", "--nperseg", "1000", "--overlap", "900", "--rate", "250"}
        << "fs=250, window='flattop', detrend='linear', scaling='spectrum', nperseg=1000, noverlap=900";
    // Here --to is inclusive, and the script slices up to last + 1. Records 1234 to 150000 are
    // 148767, which is 191 segments of 777 and a rest of 360 that fills no segment. Channels 3,1
    // become the indexes [2, 0], keeping the order asked for.
    QTest::newRow("boxcar, no detrend, odd segment, a range, two channels") << "v2-corr"
        << QStringList{"--window", "boxcar", "--detrend", "none", "--nperseg", "777", "--overlap", "0", "--from", "1234", "--to", "150000", "--channels", "3,1"}
        << "fs=1000, window='boxcar', detrend=False, nperseg=777, noverlap=0, first=1234, last=150000, channels=[2, 0]";
    QTest::newRow("Blackman-Harris, Hamming's neighbour") << "v2-corr"
        << QStringList{"--window", "blackmanharris", "--nperseg", "2048", "--overlap", "1500", "--rate", "2000"}
        << "fs=2000, window='blackmanharris', nperseg=2048, noverlap=1500";
}

// Computes the same spectrum with datatool and with scipy.signal.welch. The frequencies must be
// equal exactly, the densities to within a relative error, as sums and transforms done in a
// different order round differently.
void TestDatatool::psdIsScipysWelch()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, options);
    QFETCH(QString, welch);
    if (QProcess::execute("/usr/bin/python3", {"-c", "import scipy.signal"}) != 0)
        QSKIP("python3-scipy is not installed (the README's test command installs it)");
    QTemporaryDir d;
    const QString src = d.filePath("survey.dat"), out = d.filePath("psd.csv");
    QCOMPARE(datatool({"gen", "--count", "200000", "--shape", "survey", "--layout", layout, "-o", src}).exitCode, 0);
    const Run r = datatool(QStringList{"psd", src, "--layout", layout, "-o", out} + options);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // When the rate is not given, the user has to be told which one was used and where it came
    // from.
    if (!options.contains("--rate"))
        QVERIFY2(r.err.contains("sample rate 1000 Hz, from the GPS time"), r.err.constData());
    // scipy reads the records by itself, with the layout's field types.
    const QString script = QStringLiteral(R"(
import sys, numpy as np, scipy.signal as ss
def check(path, csv, first=0, last=None, channels=[0, 1, 2], **welch):
    channel = ['f4' if sys.argv[3] == 'v2-corr' else 'i4'] * 3
    dt = np.dtype({'names': ['start', 'c1', 'c2', 'c3', 'time', 'lat', 'lon', 'alt'],
                   'formats': ['<u4'] + ['<' + c for c in channel] + ['<u4', '<f4', '<f4', '<f4']})
    records = np.fromfile(path, dtype=dt)[first:None if last is None else last + 1]
    ours = np.loadtxt(csv, delimiter=',', skiprows=1, ndmin=2)
    worst = 0
    for column, c in enumerate(channels):
        f, p = ss.welch(records['c%d' % (c + 1)].astype(np.float64), **welch)
        assert np.array_equal(f, ours[:, 0]), 'frequencies differ'
        # Relative, with a floor far below the spectrum for bins that detrending empties.
        worst = max(worst, np.max(np.abs(ours[:, column + 1] - p) / (np.abs(p) + 1e-12 * p.max())))
    print(worst)
check(sys.argv[1], sys.argv[2], %1)
)").arg(welch);
    // The row's text takes the place of %1 in the script as keyword arguments of check(): first,
    // last and channels are used there, the rest goes on to welch. Other percent signs in the
    // script stay, since arg() replaces just a percent sign followed by a number.
    QProcess py;
    py.start("/usr/bin/python3", {"-c", script, src, out, layout});
    QVERIFY(py.waitForFinished(60000));
    const QByteArray said = py.readAllStandardOutput().trimmed();
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    // The script prints the largest relative deviation over the channels. Bins that are
    // practically empty are measured against a tiny share of the peak, or rounding noise divided
    // by almost nothing would exceed the limit.
    QVERIFY2(said.toDouble() < 1e-6, said.constData());
    // The header names the fields, in the order asked for.
    const QByteArray header = readAll(out).left(readAll(out).indexOf('\n'));
    // The column order follows the option: "3,1" gives z before x. Raw layouts name the same three
    // fields adc1 to adc3.
    QCOMPARE(header, layout == "v2-corr" && options.contains("3,1") ? QByteArray("frequency_hz,corr_z,corr_x")
                     : layout == "v2-corr" ? QByteArray("frequency_hz,corr_x,corr_y,corr_z")
                                           : QByteArray("frequency_hz,adc1,adc2,adc3"));
}

void TestDatatool::psdSaysWhatItLeftOut()
{
    // Corrected records: a NaN in record 300, an infinity in record 2000 (segments of
    // 256, half overlapping); then a file of nothing but NaN.
    QTemporaryDir d;
    QByteArray some, none;
    for (int i = 0; i < 4096; ++i) {
        // The first channel is a sine except for the two special records; the other two channels
        // are zero. The value goes in as the float's bit pattern, because the record is built from
        // 32-bit words.
        const float x = i == 300 ? std::nanf("") : i == 2000 ? INFINITY : float(std::sin(i * 0.1));
        some += fixture::v2({0xFFFFFFFFu, fixture::bits(x), 0, 0, 0, 0, 0, 0});
        none += fixture::v2({0xFFFFFFFFu, fixture::bits(std::nanf("")), 0, 0, 0, 0, 0, 0});
    }
    QVERIFY(fixture::writeFile(d.filePath("some.dat"), some));
    QVERIFY(fixture::writeFile(d.filePath("none.dat"), none));
    Run r = datatool({"psd", d.filePath("some.dat"), "--layout", "v2-corr", "--rate", "100", "--nperseg", "256"});
    QCOMPARE(r.exitCode, 0);
    // Segments start every 128 records, so there are (4096 - 256) / 128 + 1 = 31. Record 300 lies
    // in those starting at 128 and 256, record 2000 in those starting at 1792 and 1920. Half
    // overlap puts each record in two segments here, hence 4 left out for 2 records.
    QVERIFY2(r.err.contains("4 of 31 segments left out: 2 records hold a value that is not finite"), r.err.constData());
    // A header line and 256 / 2 + 1 = 129 frequencies, from 0 to half the sample rate.
    QCOMPARE(r.out.count('\n'), 1 + 129);
    r = datatool({"psd", d.filePath("none.dat"), "--layout", "v2-corr", "--rate", "100", "--nperseg", "256"});
    // With no usable segment there is no average to give. That is a refusal with nothing on
    // standard output, while the file above, with 27 segments left, is still a success with a
    // note.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("31 of 31 segments left out: 4096 records") && r.err.contains("no segment of the range holds finite values only"),
             r.err.constData());
    QVERIFY(r.out.isEmpty());
}

void TestDatatool::recordThroughSer2net()
{
    // A real network serial bridge: ser2net serves one end of a socat pair on a port of
    // 127.0.0.1; the device plays into the other end.
    if (QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/bin"}).isEmpty())
        QSKIP("ser2net is not installed (the README's test command installs it)");
    QTemporaryDir d;
    SocatPair pair(d.path());
    QVERIFY(pair.ok());
    // Listening without a port number makes the kernel choose a free one. The probe is closed
    // before ser2net takes the port over, as two listeners could not share it.
    QTcpServer probe; // a free port for the bridge
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    // ser2net is configured to serve end b of the pair, while play writes into end a.
    // `kickolduser` lets a new connection replace one the bridge still counts as connected.
    QVERIFY(fixture::writeFile(d.filePath("ser2net.yaml"), QStringLiteral(
        "%YAML 1.1\n---\nconnection: &bridge\n    accepter: tcp,127.0.0.1,%1\n    enable: on\n"
        "    options:\n      kickolduser: true\n    connector: serialdev,%2,115200n81,local\n").arg(port).arg(pair.b).toUtf8()));
    QProcess bridge;
    bridge.start(QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/bin"}), {"-n", "-c", d.filePath("ser2net.yaml"), "-P", d.filePath("pid")});
    QVERIFY(bridge.waitForStarted());
    QTcpSocket knock;
    // A started bridge is not listening yet, so the test connects again and again until a
    // connection is accepted. Each try is aborted at once, so that the knocking does not occupy
    // the bridge's only line.
    QVERIFY(QTest::qWaitFor([&] {
        knock.connectToHost(QHostAddress::LocalHost, port);
        const bool up = knock.waitForConnected(100);
        knock.abort();
        return up;
    }, 10000));
    QTest::qWait(300); // the knock's connection is let go
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    const QString played = d.filePath("play.dat"), recorded = d.filePath("rec.dat");
    QCOMPARE(datatool({"gen", "--count", "40000", "--shape", "survey", "-o", played}).exitCode, 0);

    // Byte for byte through the bridge; then the bridge dies mid-stream.
    QProcess record;
    record.start(DATATOOL_PATH, {"record", "--port", address, "-o", recorded});
    QVERIFY(record.waitForStarted());
    QTest::qWait(500);
    QProcess play;
    play.start(DATATOOL_PATH, {"play", played, "--port", pair.a, "--baud", "2000000"});
    // Half of the 40000 records have reached the file and the other half is still to come, so the
    // kill below hits a running stream.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo(recorded).size() >= 20000 * 32; }, 20000));
    bridge.kill();
    QVERIFY(record.waitForFinished(5000));
    // Without --reconnect the lost connection ends the capture as a failure, but the records
    // received up to then stay in the file.
    QCOMPARE(record.exitCode(), 1);
    const QByteArray said = record.readAllStandardError();
    QVERIFY2(said.contains(address.toUtf8() + ": the network connection was lost"), said.constData());
    const QByteArray kept = readAll(recorded);
    // The break may come in the middle of a record. The file must hold whole records only, and the
    // next check wants them to be the beginning of what was played.
    QVERIFY(kept.size() >= 20000 * 32 && kept.size() % 32 == 0);
    QCOMPARE(kept, readAll(played).left(kept.size()));
    // Nothing takes play's data once the bridge is gone, so it might not end by itself.
    play.kill();
    play.waitForFinished();

    // With --reconnect the bridge restarted is ridden out: one file of both parts, one gap.
    // A new pair, so that nothing of the stream above is still on its way.
    QVERIFY(QDir().mkpath(d.filePath("again")));
    SocatPair line(d.filePath("again"));
    QVERIFY(line.ok());
    QVERIFY(fixture::writeFile(d.filePath("ser2net.yaml"), QStringLiteral(
        "%YAML 1.1\n---\nconnection: &bridge\n    accepter: tcp,127.0.0.1,%1\n    enable: on\n"
        "    options:\n      kickolduser: true\n    connector: serialdev,%2,115200n81,local\n").arg(port).arg(line.b).toUtf8()));
    // The first 5000 records and the 3000 after them, cut from the played file. If the outage
    // costs nothing, the recording equals the first 8000 records of that file.
    const QString first = d.filePath("first.dat"), second = d.filePath("second.dat"), whole = d.filePath("whole.dat");
    QVERIFY(fixture::writeFile(first, readAll(played).left(5000 * 32)));
    QVERIFY(fixture::writeFile(second, readAll(played).mid(5000 * 32, 3000 * 32)));
    bridge.start(QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/bin"}), {"-n", "-c", d.filePath("ser2net.yaml"), "-P", d.filePath("pid")});
    QVERIFY(bridge.waitForStarted());
    QTest::qWait(500);
    QProcess riding;
    QByteArray err;
    // As in recordRidesOutALostLink, the messages are gathered while record runs, so the steps
    // below can wait for them.
    connect(&riding, &QProcess::readyReadStandardError, &riding, [&] { err += riding.readAllStandardError(); });
    riding.start(DATATOOL_PATH, {"record", "--port", address, "-o", whole, "--reconnect"});
    QVERIFY(riding.waitForStarted());
    QTest::qWait(500);
    QCOMPARE(datatool({"play", first, "--port", line.a, "--baud", "2000000"}).exitCode, 0);
    // The break must come after the whole first part is in the file: the gap is expected right
    // behind record 5000, and records still under way inside the bridge would be lost with it.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(whole).size(), 5000 * 32, 10000);
    bridge.kill();
    bridge.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(err.contains("reconnecting\n"), 10000);
    QTest::qWait(800); // past the first try to open it again
    bridge.start(QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/bin"}), {"-n", "-c", d.filePath("ser2net.yaml"), "-P", d.filePath("pid")});
    QVERIFY(bridge.waitForStarted());
    // The second part is not played until record says it is connected again, since the bridge
    // would have nobody to pass the bytes to.
    QTRY_VERIFY_WITH_TIMEOUT(err.contains("back after"), 15000);
    QCOMPARE(datatool({"play", second, "--port", line.a, "--baud", "2000000"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(whole).size(), 8000 * 32, 10000);
    ::kill(pid_t(riding.processId()), SIGINT);
    QVERIFY(riding.waitForFinished(5000));
    QCOMPARE(riding.exitCode(), 0);
    QCOMPARE(readAll(whole), readAll(played).left(8000 * 32));
    QList<keptbeside::Gap> gaps;
    QString gapsError;
    QVERIFY2(keptbeside::gapsOf(whole, gaps, &gapsError), qPrintable(gapsError));
    QCOMPARE(gaps.size(), 1);
    QCOMPARE(gaps[0].afterRecord, 5000);
    bridge.kill();
    bridge.waitForFinished();
}

namespace {

// Runs a program no one here wrote; false when it is not installed.
bool have(const QString &program)
{
    // Looks the program up on the PATH without starting it, so asking costs nothing and has no
    // side effects.
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// For outside programs such as gpsbabel; callers ask have() first. A program that crashes gives
// exit code -1, so comparing with 0 covers a crash as well as an error status.
Run run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(120000))
        p.kill();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

// Writes one survey as GPX, KML and GeoJSON, then has independent programs read the files. The
// exports come before the check for those programs, so datatool's part is tested even where they
// are missing.
void TestDatatool::tracksReadBackInOtherTools()
{
    QTemporaryDir d;
    const QString src = d.filePath("survey.dat");
    QCOMPARE(datatool({"gen", "--count", "60000", "--shape", "survey", "-o", src}).exitCode, 0);
    Run r = datatool({"track", src, "-o", d.filePath("t.gpx"), "--date", "2026-12-16"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Takes the number that follows the word "of" in the summary line. If the wording changed, the
    // conversion would give 0 or some small number, and the check below would fail and show the
    // line.
    const qint64 positions = r.out.split(' ').value(r.out.split(' ').indexOf("of") + 1).toLongLong();
    QVERIFY2(positions > 50000, r.out.constData());
    for (const char *suffix : {"kml", "geojson"})
        QCOMPARE(datatool({"track", src, "-o", d.filePath(QStringLiteral("t.") + suffix)}).exitCode, 0);
    if (!have("gpsbabel") || !have("ogrinfo"))
        QSKIP("gpsbabel or ogrinfo is not installed (the README's test command installs them)");
    // gpsbabel lists every position, with its time across midnight on the next day.
    r = run("gpsbabel", {"-t", "-i", "gpx", "-f", d.filePath("t.gpx"), "-o", "unicsv", "-F", "-"});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // gpsbabel prints a header and one line a position, so no position was dropped or doubled.
    QCOMPARE(qint64(lines.size() - 1), positions);
    // A survey starts at 23:50:00 and has 1000 records a second: the last of 60000, index 59999,
    // falls in second 59, so at 23:50:59, still on the day given by --date.
    QVERIFY2(lines.last().contains("2026/12/16,23:50:59"), lines.last().constData());
    // ogrinfo opens both as one feature of lines.
    for (const char *suffix : {"kml", "geojson"}) {
        r = run("ogrinfo", {"-ro", "-al", "-so", d.filePath(QStringLiteral("t.") + suffix)});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.out.contains("Feature Count: 1") && r.out.contains("Extent: (116.") && r.out.contains("WGS 84"), r.out.constData());
        if (QByteArray(suffix) == "geojson")
            QVERIFY2(r.out.contains("3D Multi Line String"), r.out.constData());
    }
}

void TestDatatool::trackDatesComeFromTheWholeRecording_data()
{
    // A recording of 3000 records a second apart from `start` on 2026-12-17 (UTC), the
    // file last written at `written`; records first..last exported.
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QDateTime>("written");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("fixFrom"); // records before have a time but no position
    QTest::addColumn<QDateTime>("kept"); // the capture's start kept beside it, where valid
    const QDate day(2026, 12, 17);
    const QDateTime nextMorning(day.addDays(1), QTime(0, 25), Qt::UTC), nextAfternoon(day.addDays(1), QTime(15, 0), Qt::UTC);
    // With a start at 23:30:00, midnight is 1800 s later, at record 1800, and the last record,
    // 2999, is at 00:19:59. So records 2000 to 2500 lie wholly after midnight and 100 to 500
    // wholly before it; their dates must be the same as in an export of everything.
    QTest::newRow("crosses midnight: all") << QTime(23, 30) << nextMorning << 0 << 2999 << "" << 0 << QDateTime();
    QTest::newRow("crosses midnight: after it") << QTime(23, 30) << nextMorning << 2000 << 2500 << "" << 0 << QDateTime();
    QTest::newRow("crosses midnight: before it") << QTime(23, 30) << nextMorning << 100 << 500 << "" << 0 << QDateTime();
    QTest::newRow("crosses midnight: written hours later") << QTime(23, 30) << nextAfternoon << 1900 << 2999 << "" << 0 << QDateTime();
    // Written just after a midnight the recording never reached: the day before.
    QTest::newRow("ends before midnight, written after it") << QTime(22, 0) << QDateTime(day.addDays(1), QTime(0, 0, 30), Qt::UTC) << 2000 << 2999 << "" << 0 << QDateTime();
    // A computer clock a few minutes behind the GPS does not move the day.
    QTest::newRow("written by a clock 3 minutes behind") << QTime(23, 30) << QDateTime(day.addDays(1), QTime(0, 17), Qt::UTC) << 0 << 2999 << "" << 0 << QDateTime();
    // The range starts at record 2000, which is already on the 18th, yet the date given is the
    // 17th. --date speaks of the recording's first record and not of the first one exported.
    QTest::newRow("--date names the first record's day") << QTime(23, 30) << nextAfternoon << 2000 << 2999 << "2026-12-17" << 0 << QDateTime();
    // The first fix after midnight, the time running from before it: the days count
    // from the first record with a time, whichever range is written.
    const QDateTime lateMorning(day.addDays(1), QTime(1, 0), Qt::UTC);
    // From 23:55:00, midnight is at record 300 and the first position at record 900, 00:10:00.
    // Counting days from the first position would miss the midnight and put the points a day too
    // early.
    QTest::newRow("first fix after midnight: all") << QTime(23, 55) << lateMorning << 0 << 2999 << "" << 900 << QDateTime();
    QTest::newRow("first fix after midnight: a range") << QTime(23, 55) << lateMorning << 1500 << 2999 << "" << 900 << QDateTime();
    // A copy made days later (cp sets a new modification time) keeps the capture's start:
    // the same dates as the file it was copied from. The computer's clock may be a little off.
    const QDateTime daysLater(day.addDays(4), QTime(9, 0), Qt::UTC);
    // The modification time is now four days off and no longer says when the capture took place.
    // The kept start, 23:29:50 on the 17th, is 10 s before the first record and puts it on the
    // right day.
    QTest::newRow("a copy days later, its capture's start kept") << QTime(23, 30) << daysLater << 0 << 2999 << "" << 0
                                                               << QDateTime(day, QTime(23, 29, 50), Qt::UTC);
    // The kept start reads 00:01 on the 18th, while the first record is at 23:58, which is 3
    // minutes earlier and belongs to the 17th. Taking the kept date as it stands would put the
    // recording almost a day late.
    QTest::newRow("started just after midnight by a clock ahead") << QTime(23, 58) << daysLater << 0 << 2999 << "" << 0
                                                                  << QDateTime(day.addDays(1), QTime(0, 1), Qt::UTC);
}

// Builds a recording with known times, sets the file's modification time, exports a range and
// compares each point's date and time, as gpsbabel reads them, with the time it was built from.
void TestDatatool::trackDatesComeFromTheWholeRecording()
{
    QFETCH(QTime, start);
    QFETCH(QDateTime, written);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QString, date);
    QFETCH(int, fixFrom);
    QFETCH(QDateTime, kept);
    if (!have("gpsbabel"))
        QSKIP("gpsbabel is not installed (the README's test command installs it)");
    const QDateTime begins(QDate(2026, 12, 17), start, Qt::UTC);
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i) {
        // QTime wraps at midnight, as the GPS time of day does, so the records themselves do not
        // tell which day they are on. The time is packed as hhmmss: 23:30:05 becomes 233005.
        const QTime t = start.addSecs(i);
        // Before fixFrom both coordinates are 0, which stands for no position; the time runs on
        // all the same.
        const bool fix = i >= fixFrom;
        bytes += fixture::v2raw(i, 0, 0, uint32_t(t.hour() * 10000 + t.minute() * 100 + t.second()), fix ? 39.9f + i * 1e-5f : 0,
                                fix ? 116.4f : 0, 40);
    }
    QTemporaryDir d;
    const QString src = d.filePath("night.dat"), gpx = d.filePath("t.gpx");
    QVERIFY(fixture::writeFile(src, bytes));
    QFile f(src);
    // The time is set through an open file and after the content was written, because writing
    // would set it to the present again.
    QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(written, QFileDevice::FileModificationTime));
    f.close();
    QString error;
    // Runs only for rows that have a kept start. The short-circuit matters: an invalid date is not
    // handed to keepStart.
    QVERIFY(!kept.isValid() || keptbeside::keepStart(src, kept, &error));
    QStringList args{"track", src, "-o", gpx, "--from", QString::number(first), "--to", QString::number(last)};
    if (!date.isEmpty())
        args << "--date" << date;
    const Run r = datatool(args);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Every record on its one date, whatever the range; the last not after the file's
    // last write (less the clock's few minutes).
    const Run b = run("gpsbabel", {"-t", "-i", "gpx", "-f", gpx, "-o", "unicsv", "-F", "-"});
    QCOMPARE(b.exitCode, 0);
    const QList<QByteArray> lines = b.out.trimmed().split('\n');
    // Records without a position do not appear in the track. For the row with range 0 to 2999 and
    // fixes from 900, the first point is record 900 and there are 2999 - 900 + 1 = 2100 of them.
    const int firstPoint = std::max(first, fixFrom);
    QCOMPARE(lines.size() - 1, last - firstPoint + 1);
    const QList<QByteArray> header = lines[0].trimmed().split(',');
    // The columns are found by their names, since the set of columns gpsbabel writes depends on
    // what the points hold.
    const int dateAt = int(header.indexOf("Date")), timeAt = int(header.indexOf("Time"));
    QVERIFY2(dateAt >= 0 && timeAt >= 0, lines[0].constData());
    for (int k = 1; k < lines.size(); ++k) {
        const QList<QByteArray> cells = lines[k].trimmed().split(',');
        const QString said = QString::fromLatin1(cells.value(dateAt) + ' ' + cells.value(timeAt));
        const QString expected = begins.addSecs(firstPoint + k - 1).toString("yyyy/MM/dd HH:mm:ss");
        QCOMPARE(said, expected);
    }
    // A check of the row itself: without a kept start, the last exported record may lie at most 10
    // minutes after the file's last write. In the row with the slow clock it is 00:19:59 against a
    // write at 00:17.
    QVERIFY(kept.isValid() || begins.addSecs(last) <= written.addSecs(600));
    // The catalog dates the recording alike.
    const Run c = datatool({"catalog", src});
    QCOMPARE(c.exitCode, 0);
    // The catalog must name the start of the whole recording, whatever range was exported above.
    QVERIFY2(c.out.contains(begins.toString("yyyy-MM-ddTHH:mm:ssZ").toLatin1()), c.out.constData());
}

void TestDatatool::convertedRecordsReadBackInOtherTools_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("npy v2-raw") << "v2-raw" << "npy" << QStringList{};
    QTest::newRow("npy v1-raw, a range") << "v1-raw" << "npy" << QStringList{"--from", "100", "--to", "29999"};
    QTest::newRow("HDF5 v2-corr") << "v2-corr" << "h5" << QStringList{};
    QTest::newRow("HDF5 compressed, a range") << "v2-raw" << "h5" << QStringList{"--compress", "--from", "7", "--to", "20006"};
    QTest::newRow("MATLAB v1-corr") << "v1-corr" << "mat" << QStringList{};
    QTest::newRow("MATLAB v2-raw") << "v2-raw" << "mat" << QStringList{};
}

// Converts a file and lets numpy, h5py or scipy load the result, then compares it with numpy's own
// reading of the source, cut to the same range. The field types have to match as well, not just
// the values.
void TestDatatool::convertedRecordsReadBackInOtherTools()
{
    QFETCH(QString, layout);
    QFETCH(QString, suffix);
    QFETCH(QStringList, options);
    if (QProcess::execute("/usr/bin/python3", {"-c", "import numpy, h5py, scipy.io"}) != 0)
        QSKIP("python3 with numpy, h5py and scipy is not installed (the README's test command installs them)");
    QTemporaryDir d;
    const QString src = d.filePath("in.dat"), out = d.filePath("out." + suffix);
    QCOMPARE(datatool({"gen", "--count", "30000", "--shape", "survey", "--layout", layout, "-o", src}).exitCode, 0);
    const Run r = datatool(QStringList{"convert", src, "-o", out, "--layout", layout} + options);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The range comes from the row's own options, so it is written down once. Without them it is
    // the whole file, records 0 to 29999; both ends are inclusive, so 7 to 20006 is 20000 records.
    const qint64 first = options.contains("--from") ? options[options.indexOf("--from") + 1].toLongLong() : 0;
    const qint64 last = options.contains("--to") ? options[options.indexOf("--to") + 1].toLongLong() : 29999;
    // numpy's own reading of the file, by the layout's field names and types.
    const QString script = QStringLiteral(R"(
import sys, numpy as np, h5py, scipy.io
layouts = {
 'v1-raw': [('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('checksum','<u2'),('end_byte','<u2')],
 'v1-corr': [('start_byte','<u4'),('corr_x','<f4'),('corr_y','<f4'),('corr_z','<f4'),('checksum','<u2'),('end_byte','<u2')],
 'v2-raw': [('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')],
 'v2-corr': [('start_byte','<u4'),('corr_x','<f4'),('corr_y','<f4'),('corr_z','<f4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')]}
src, out, layout, first, last = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
dt = np.dtype(layouts[layout])
ref = np.fromfile(src, dtype=dt)[first:last + 1]
if out.endswith('.npy'):
    got = np.load(out)
    assert got.dtype == dt and np.array_equal(got, ref)
    assert np.array_equal(np.load(out, mmap_mode='r'), ref)
elif out.endswith('.h5'):
    with h5py.File(out, 'r') as f:
        d = f['records']
        assert d.dtype == dt and d.chunks is not None and np.array_equal(d[()], ref)
        assert d.attrs['layout'].decode() == layout and d.attrs['record_count'] == len(ref) and d.attrs['source'].decode() == 'in.dat'
else:
    m = scipy.io.loadmat(out)
    for name in dt.names:
        assert m[name].shape == (len(ref), 1) and m[name].dtype == ref[name].dtype, name
        assert np.array_equal(m[name].ravel(), ref[name]), name
print('same')
)");
    // A failed assert ends Python with a non-zero status and its text on standard error, which the
    // check below shows. "same" is printed last, so finding it proves the script ran to its end.
    const Run py = python(script, {src, out, layout, QString::number(first), QString::number(last)});
    QVERIFY2(py.exitCode == 0, py.err.constData());
    QCOMPARE(py.out.trimmed(), QByteArray("same"));
    if (suffix == "mat")
        QVERIFY2(r.out.contains("MATLAB 5"), r.out.constData());
}

// Calibration and derived channels through stats, csv and every export, against numpy's
// evaluation of the same on the records it reads itself.
void TestDatatool::channelsBeyondMemoryAreRefused_data()
{
    // The last entry is the output's name; the test replaces it with a full path, so a new row has
    // to keep it at the end.
    QTest::addColumn<QStringList>("command");
    QTest::newRow("convert") << QStringList{"convert", "-o", "out.npy"};
    QTest::newRow("psd") << QStringList{"psd", "--rate", "1000", "-o", "out.csv"};
}

// Commands that hold the applied records in memory say so, rather than fail for memory,
// when those of the range would take more than half of it: here a channel's 8 bytes a
// record for as many records as would fill all of it (a sparse file, no disk taken).
void TestDatatool::channelsBeyondMemoryAreRefused()
{
    QFETCH(QStringList, command);
    QTemporaryDir d;
    const QString src = d.filePath("huge.dat"), out = d.filePath(command.last());
    {
        // Physical memory in bytes divided by 8: with 16 GiB that is 2147483648 records, whose
        // derived channel alone would take 16 GiB. The file is four times as long as the memory,
        // 64 GiB in that case, but resize() on an empty file leaves a hole and writes no data.
        const qint64 records = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) / 8;
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(records * 32));
    }
    command.last() = out;
    // The source goes right behind the subcommand and the rest of the row follows. The derived
    // channel is what makes the request need memory for computed values.
    const Run r = datatool(QStringList{command.first(), src} + command.mid(1) + QStringList{"--channel", "mag=sqrt(adc1^2+adc2^2)"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("more than half of this computer's") && r.err.contains("--from/--to"), r.err.constData());
    // The refusal comes before the output is created, so not even an empty file may be there.
    QVERIFY(!QFile::exists(out));
}

// The same calibration and derived channels go through stats, csv and three export formats, and
// one script computes them again from the raw file. It can thus tell whether the commands agree
// with numpy and, by that, with each other.
void TestDatatool::channelsAsNumpyComputesThem()
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import numpy, h5py, scipy.io"}) != 0)
        QSKIP("python3 with numpy, h5py and scipy is not installed (the README's test command installs them)");
    QTemporaryDir d;
    const QString src = d.filePath("in.dat");
    QCOMPARE(datatool({"gen", "--count", "40000", "--shape", "survey", "--seed", "7", "-o", src}).exitCode, 0);
    // The definitions build on each other: mag uses adc1 after its scale of 0.002 and offset of
    // -1.5, and high uses mag, a channel defined before it. ratio gives 1/0, infinity, where adc3
    // is 0, so there are values that stats has to leave out and the exports have to carry.
    const QStringList channels{"--scale", "adc1=0.002,-1.5", "--scale", "gps_altitude=3.28084", "--unit", "adc1=V",
                               "--channel", "mag=sqrt(adc1^2+adc2^2+adc3^2)", "--channel", "ratio=adc3!=0 ? adc2/adc3 : 1/0",
                               "--channel", "high=mag>5000 && gps_latitude!=0", "--unit", "mag=nT"};
    // Records 100 to 39000, both included, are 38901, the number the script expects.
    const Run stats = datatool(QStringList{"stats", src, "--json", "--from", "100", "--to", "39000"} + channels);
    QVERIFY2(stats.exitCode == 0, stats.err.constData());
    QVERIFY(fixture::writeFile(d.filePath("stats.json"), stats.out));
    for (const QString suffix : {"csv", "npy", "h5", "mat"}) {
        const QString out = d.filePath("out." + suffix);
        // The CSV is made from the whole file and the three exports from the range, so the script
        // compares the first with whole columns and the others with the slice [100:39001].
        const Run r = suffix == "csv" ? datatool(QStringList{"csv", src, "-o", out} + channels)
                                      : datatool(QStringList{"convert", src, "-o", out, "--from", "100", "--to", "39000"} + channels);
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    // The raw columns keep the types they have in the file, while scaled and derived ones are
    // doubles, and exports must follow that. Values are compared for equality, which works for
    // infinity but would not for NaN, as NaN is not equal to itself; the statistics, being sums,
    // get a tolerance of 1e-12.
    const QString script = QStringLiteral(R"(
import sys, json, numpy as np, h5py, scipy.io
d = sys.argv[1]
dt = np.dtype([('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')])
raw = np.fromfile(d + '/in.dat', dtype=dt)
cols = {n: raw[n] for n in dt.names}
cols['adc1'] = raw['adc1'] * 0.002 - 1.5
cols['gps_altitude'] = raw['gps_altitude'].astype(np.float64) * 3.28084
f = {n: np.asarray(v, dtype=np.float64) for n, v in cols.items()}
with np.errstate(divide='ignore', invalid='ignore'):
    cols['mag'] = np.sqrt(f['adc1']**2 + f['adc2']**2 + f['adc3']**2)
    cols['ratio'] = np.where(f['adc3'] != 0, f['adc2'] / f['adc3'], np.inf)
cols['high'] = ((cols['mag'] > 5000) & (f['gps_latitude'] != 0)).astype(np.float64)
names = list(dt.names) + ['mag', 'ratio', 'high']
assert (cols['ratio'] == np.inf).any(), 'the data must hold a value that is not finite'
# stats over records 100..39000, finite values only; the coordinates and altitude of
# records with a position only (both coordinates non-zero and finite), the rest counted
got = json.load(open(d + '/stats.json'))
assert got['records'] == 38901 and list(got['fields']) == sorted(names) or set(got['fields']) == set(names), got['fields'].keys()
lat, lon = raw['gps_latitude'][100:39001], raw['gps_longitude'][100:39001]
fix = (lat != 0) & (lon != 0) & np.isfinite(lat) & np.isfinite(lon)
assert (~fix).any(), 'the data must hold records without a fix'
for n in names:
    v = np.asarray(cols[n], dtype=np.float64)[100:39001]
    s = got['fields'][n]
    if n in ('gps_latitude', 'gps_longitude', 'gps_altitude'):
        v = v[fix]
        assert s['left_out'] == (~fix).sum(), (n, s['left_out'])
    else:
        assert 'left_out' not in s, n
    v = v[np.isfinite(v)]
    assert s['count'] == len(v), n
    for k, ref in (('min', v.min()), ('max', v.max()), ('mean', v.mean()), ('rms', np.sqrt(np.mean(v * v))), ('p2p', v.max() - v.min())):
        assert np.isclose(s[k], ref, rtol=1e-12, atol=1e-12), (n, k, s[k], ref)
assert got['fields']['adc1']['unit'] == 'V' and got['fields']['mag']['unit'] == 'nT' and got['fields']['adc2']['unit'] == ''
# csv: every record, the layout's columns then the channels, values as computed
c = np.genfromtxt(d + '/out.csv', delimiter=',', names=True)
assert list(c.dtype.names) == names, c.dtype.names
for n in names:
    ref = cols[n]
    # an f32 is written as the shortest text that reads back to the same f32
    got_n = c[n].astype(np.float32) if ref.dtype == np.float32 else c[n]
    assert np.array_equal(got_n, np.asarray(ref, dtype=got_n.dtype)), n
# exports of records 100..39000: calibrated and derived as doubles, the rest as read
def check(get):
    for n in names:
        ref = cols[n][100:39001]
        v = get(n)
        assert np.array_equal(v, ref), n
        assert v.dtype == (np.float64 if n in ('adc1', 'gps_altitude', 'mag', 'ratio', 'high') else raw[n].dtype), (n, v.dtype)
a = np.load(d + '/out.npy')
check(lambda n: a[n])
with h5py.File(d + '/out.h5', 'r') as h:
    r = h['records'][()]
    check(lambda n: r[n])
m = scipy.io.loadmat(d + '/out.mat')
check(lambda n: m[n].ravel())
print('same')
)");
    const Run py = python(script, {d.path()});
    QVERIFY2(py.exitCode == 0, py.err.constData());
    QCOMPARE(py.out.trimmed(), QByteArray("same"));

    // Faults: one line naming the channel, exit status 2; so is a channel file that does
    // not read (results without the channels asked for would be wrong ones).
    const Run bad = datatool({"stats", src, "--channel", "m=adc1*gain"});
    QCOMPARE(bad.exitCode, 2);
    // Positions are counted from 1: in "adc1*gain" the name gain starts at the sixth character.
    // The message starts with the channel's own name, as several may be given in one command.
    QVERIFY2(bad.err.startsWith("datatool stats: m: unknown name gain at position 6"), bad.err.constData());
    QVERIFY(fixture::writeFile(d.filePath("bad.json"), "{not json"));
    const Run ignored = datatool({"stats", src, "--channels-file", d.filePath("bad.json")});
    QCOMPARE(ignored.exitCode, 2);
    QVERIFY2(ignored.err.contains("not a channel file"), ignored.err.constData());
    // A result without the channels would look like a valid answer, so nothing may be printed.
    QVERIFY(ignored.out.isEmpty());
}

// Recordings as CF trajectories: xarray decodes times across midnight and positions
// missing as NaN, calibrated channels carry their units, and a Dask cluster over
// several recordings gives the statistics numpy gives for all their records.
void TestDatatool::netcdfReadsInXarrayAndDask()
{
    if (qEnvironmentVariableIsSet("DA_UNDER_SANITIZER"))
        QSKIP("xarray and a Dask cluster reading the files: the release run's part (the writer runs under the sanitizers in the tests below)");
    if (QProcess::execute("/usr/bin/python3", {"-c", "import numpy, xarray, netCDF4, dask.distributed"}) != 0)
        QSKIP("python3 with xarray, netCDF4 and dask.distributed is not installed (the README's test command installs them)");
    QTemporaryDir d;
    // Survey recordings start at 23:50:00, a thousand records a second, without a fix
    // at first: 700000 records cross midnight.
    const QStringList sources{d.filePath("a.dat"), d.filePath("b.dat")};
    // Midnight is 600 s after the start, at record 600000. With 700000 records the last one is in
    // second 699, at 00:01:39 on the next day; the second recording, 50 s long, stays before
    // midnight.
    QCOMPARE(datatool({"gen", "--count", "700000", "--shape", "survey", "--seed", "1", "-o", sources[0]}).exitCode, 0);
    QCOMPARE(datatool({"gen", "--count", "50000", "--shape", "survey", "--seed", "2", "-o", sources[1]}).exitCode, 0);
    for (const QString &src : sources) {
        const Run r = datatool({"convert", src, "--date", "2026-03-01", "-o", QString(src).replace(".dat", ".nc")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    const QString calibrated = d.filePath("cal.nc");
    // A range after the first recording's midnight, calibrated: its records' days are
    // still counted from the recording's first.
    const Run c = datatool({"convert", sources[0], "--date", "2026-03-01", "--from", "650000", "--to", "660000", "--scale",
                            "adc1=0.001,-2", "--unit", "adc1=mV", "--scale", "gps_altitude=3.28084", "--unit", "gps_altitude=ft",
                            "--channel", "mag=sqrt(adc1^2+adc2^2)", "-o", calibrated});
    QVERIFY2(c.exitCode == 0, c.err.constData());
    // A receiver's jitter back over the first midnight: a time of the day before.
    const QString jitter = d.filePath("jitter.dat");
    // Four records with the times 00:00:00, 23:59:59, 00:00:01 and 999999. The second goes back by
    // one second over midnight, so it belongs to 28 February and not to the evening of 1 March,
    // and the third is on 1 March again. The last is no time of day and has to come out as
    // missing.
    QVERIFY(fixture::writeFile(jitter, fixture::v2raw(0, 1, 2, 0, 39.9f, 116.3f, 50) + fixture::v2raw(0, 1, 2, 235959, 39.9f, 116.3f, 50)
                                           + fixture::v2raw(0, 1, 2, 1, 39.9f, 116.3f, 50) + fixture::v2raw(0, 1, 2, 999999, 39.9f, 116.3f, 50)));
    QCOMPARE(datatool({"convert", jitter, "--date", "2026-03-01", "-o", d.filePath("jitter.nc")}).exitCode, 0);
    // lat is already the name of a variable in the file, so a channel of that name would clash
    // with it and is refused as a bad request.
    const Run reserved = datatool({"convert", sources[1], "--channel", "lat=adc1", "-o", d.filePath("reserved.nc")});
    QCOMPARE(reserved.exitCode, 2);
    QVERIFY2(reserved.err.contains("lat: the name is one of the variables"), reserved.err.constData());
    // expected_times() counts a new day where the time of day falls by more than 43200 s, half a
    // day: from 23:59:59 to 00:00:00 it falls by 86399. For the calibrated range the times are
    // computed over the whole recording and then cut, because the slice alone no longer contains
    // the midnight.
    const QString script = QStringLiteral(R"(
import sys, numpy as np, xarray as xr
from dask.distributed import Client, LocalCluster
V2 = np.dtype([('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')])
a, b, cal = sys.argv[1:4]
def expected_times(r):
    h, m, s = r['gps_time'] // 10000, r['gps_time'] // 100 % 100, r['gps_time'] % 100
    t = (h * 3600 + m * 60 + s).astype('int64')
    day = np.cumsum(np.diff(t, prepend=t[:1]) < -43200)
    return np.datetime64('2026-03-01T00:00:00', 'ns') + ((day * 86400 + t) * 10**9).astype('timedelta64[ns]')
for src in (a, b):
    r = np.fromfile(src, dtype=V2)
    ds = xr.open_dataset(src[:-4] + '.nc')
    assert ds.attrs['Conventions'] == 'CF-1.8' and ds.attrs['featureType'] == 'trajectory', ds.attrs
    assert int(ds.attrs['record_count']) == len(r) and ds.attrs['layout'] == 'v2-raw'
    assert ds['trajectory'].attrs['cf_role'] == 'trajectory_id' and ds['trajectory'].values.item() == src.split('/')[-1][:-4]
    assert np.array_equal(ds['time'].values, expected_times(r))
    placed = (r['gps_latitude'] != 0) & (r['gps_longitude'] != 0)
    assert (~placed).any() and placed.any()
    for var, field in (('lat', 'gps_latitude'), ('lon', 'gps_longitude'), ('alt', 'gps_altitude')):
        v = ds[var].values
        assert np.array_equal(np.isnan(v), ~placed), var
        assert np.array_equal(v[placed], r[field][placed]), var
    for ch in ('adc1', 'adc2', 'adc3'):
        assert ds[ch].dtype == np.int32 and np.array_equal(ds[ch].values, r[ch]), ch
    ds.close()
# the midnight is in the first recording
t = xr.open_dataset(a.replace('.dat', '.nc'))['time'].values
assert t[0] < np.datetime64('2026-03-02') <= t[-1]
# calibrated and derived channels, over a range past midnight
whole = np.fromfile(a, dtype=V2)
r = whole[650000:660001]
ds = xr.open_dataset(cal)
assert np.array_equal(ds['time'].values, expected_times(whole)[650000:660001])
assert ds['adc1'].attrs['units'] == 'mV' and ds['alt'].attrs['units'] == 'ft'
assert np.allclose(ds['adc1'].values, r['adc1'] * 0.001 - 2, rtol=0, atol=1e-12)
assert np.allclose(ds['mag'].values, np.sqrt((r['adc1'] * 0.001 - 2) ** 2 + r['adc2'].astype(float) ** 2), rtol=1e-12)
placed = (r['gps_latitude'] != 0) & (r['gps_longitude'] != 0)
assert np.allclose(ds['alt'].values[placed], r['gps_altitude'][placed] * 3.28084, rtol=1e-6) and np.isnan(ds['alt'].values[~placed]).all()
ds.close()
j = xr.open_dataset(sys.argv[4])['time'].values
assert list(j[:3]) == [np.datetime64('2026-03-01T00:00:00'), np.datetime64('2026-02-28T23:59:59'), np.datetime64('2026-03-01T00:00:01')]
assert np.isnat(j[3])
# a Dask cluster over both recordings
with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, Client(cluster):
    many = xr.open_mfdataset([a[:-4] + '.nc', b[:-4] + '.nc'], combine='nested', concat_dim='obs', parallel=True,
                             chunks={'obs': 65536}, data_vars=['adc1', 'adc2', 'adc3'], coords='minimal', compat='override')
    allr = np.concatenate([np.fromfile(a, dtype=V2), np.fromfile(b, dtype=V2)])
    for ch in ('adc1', 'adc2', 'adc3'):
        got = [float(x) for x in (many[ch].mean().compute(), many[ch].min().compute(), many[ch].max().compute())]
        want = [allr[ch].astype('float64').mean(), float(allr[ch].min()), float(allr[ch].max())]
        assert np.isclose(got[0], want[0], rtol=1e-12) and got[1:] == want[1:], (ch, got, want)
    lat = many['lat'].values
    assert np.isnan(lat).sum() == ((allr['gps_latitude'] == 0) | (allr['gps_longitude'] == 0)).sum()
print('same')
)");
    const Run py = python(script, QStringList{sources[0], sources[1], calibrated, d.filePath("jitter.nc")});
    QVERIFY2(py.exitCode == 0, py.err.constData());
    // Only the last line is compared, so something printed earlier by the cluster's processes does
    // no harm.
    QCOMPARE(py.out.trimmed().split('\n').last(), QByteArray("same"));
}

// A write that fails part-way (here a file size limit, as a full disk) or a FIFO in
// place of the file: no netCDF file at the path, nothing left beside it.
void TestDatatool::failedNetcdfLeavesNothing()
{
    QTemporaryDir d;
    const QString src = d.filePath("in.dat"), out = d.filePath("out.nc"), fifo = d.filePath("fifo.nc");
    QCOMPARE(datatool({"gen", "--count", "200000", "--shape", "survey", "-o", src}).exitCode, 0);
    QVERIFY(fixture::writeFile(out, "precious\n"));
    QProcess p;
    QVERIFY(startWithSmallFileLimit(p, {"convert", src, "-o", out}));
    QVERIFY(p.waitForFinished(30000));
    // The limit must lead to an orderly end: a process that a signal had ended would not have had
    // the chance to remove what it had begun.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(p.readAllStandardError().contains("File too large"), "the system's reason");
    QCOMPARE(readAll(out), QByteArray("precious\n"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Run r = datatool({"convert", src, "-o", fifo});
    QCOMPARE(r.exitCode, 1);
    // A FIFO is refused for what it is. It must also still be there afterwards, as the listing
    // below includes it.
    QVERIFY2(r.err.contains("not a regular file"), r.err.constData());
    // System entries are listed because the FIFO is one, hidden ones because a leftover might be.
    // The names come sorted, so the order in the expected list matters.
    QCOMPARE(QDir(d.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{"fifo.nc", "in.dat", "out.nc"}));
}

// The catalog of a folder tree: a row a recording as numpy reads it, dated by the
// files' last writes; files that are not recordings said and left out.
void TestDatatool::catalogRowsAreNumpys()
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import numpy"}) != 0)
        QSKIP("python3 with numpy is not installed (the README's test command installs it)");
    QTemporaryDir d;
    QVERIFY(QDir(d.path()).mkpath("survey/day2"));
    // The comma in the name is deliberate: in the CSV the path has to be quoted, or the row's
    // remaining columns would be shifted. The subfolder is reached only with --recursive.
    const QString a = d.filePath("survey/a.dat"), b = d.filePath("survey/day2/b,c.dat");
    // 200000 records from 23:50:00 (ending 23:53:19); 700000 cross midnight (00:01:39).
    QCOMPARE(datatool({"gen", "--count", "200000", "--shape", "survey", "--seed", "3", "-o", a}).exitCode, 0);
    QCOMPARE(datatool({"gen", "--count", "700000", "--shape", "survey", "--seed", "4", "-o", b}).exitCode, 0);
    // 12 bytes cannot hold a record of 32, which is the reason the message gives.
    QVERIFY(fixture::writeFile(d.filePath("survey/notes.dat"), "not records\n"));
    QByteArray noise(3200, '\0');
    // 3200 bytes are exactly 100 records by size, so this file can be turned down only for what it
    // holds. The formula makes the bytes scattered but the same on each run: 13, then 7932 % 251 =
    // 151, and so on.
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    QVERIFY(fixture::writeFile(d.filePath("survey/day2/noise.dat"), noise));
    QVERIFY(fixture::writeFile(d.filePath("survey/readme.txt"), "left alone\n"));
    // Two gaps written by hand beside the second recording. Its row must say 2 and the first
    // recording's, which has no such file, 0.
    QVERIFY(fixture::writeFile(b + ".events.json",
                               R"({"gaps": [{"after_record": 5000, "start": "2026-03-01T23:50:05.000Z", "seconds": 2.5}, {"after_record": 9000, "start": "2026-03-01T23:50:09.000Z", "seconds": 1}]})"));
    // Sets a file's modification time and tells whether that worked. It is called after everything
    // else is written, since the catalog takes the recordings' dates from these times.
    auto touch = [](const QString &path, const QString &when) {
        QFile f(path);
        return f.open(QIODevice::ReadWrite) && f.setFileTime(QDateTime::fromString(when, Qt::ISODate), QFileDevice::FileModificationTime);
    };
    // The first recording ends at 23:53:19 and was written at 23:59, so it lies on 1 March. The
    // second ends at 00:01:39 and was written at 00:30 on 2 March, so it must have begun on 1
    // March.
    QVERIFY(touch(a, "2026-03-01T23:59:00Z") && touch(b, "2026-03-02T00:30:00Z"));
    const Run r = datatool({"catalog", d.filePath("survey"), "--recursive", "-o", d.filePath("catalog.csv")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.contains("notes.dat: skipped, not a recording: no whole v2-raw record") && r.err.contains("noise.dat: skipped")
                 && !r.err.contains("readme"),
             r.err.constData());
    // Given as single files instead of a folder, and as JSON instead of CSV; the script compares
    // the values with the CSV's rows.
    const Run j = datatool({"catalog", a, b, "-o", d.filePath("catalog.json")});
    QVERIFY2(j.exitCode == 0, j.err.constData());
    // The expected durations follow from the times of day, with a day added when the end is on the
    // next date: 23:50:00 to 23:53:19 is 199 s, and 23:50:00 to 00:01:39 is 99 - 85800 + 86400 =
    // 699 s. The bounds are compared as 32-bit floats, the precision the records have.
    const QString script = QStringLiteral(R"(
import sys, csv, json, numpy as np
V2 = np.dtype([('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')])
table, listed, a, b = sys.argv[1:5]
rows = list(csv.DictReader(open(table, newline='')))
assert [r['path'] for r in rows] == [a, b], rows
days = {a: ('2026-03-01', '2026-03-01'), b: ('2026-03-01', '2026-03-02')}
for row, path, gaps in zip(rows, (a, b), ('0', '2')):
    r = np.fromfile(path, dtype=V2)
    t = r['gps_time']
    placed = (r['gps_latitude'] != 0) & (r['gps_longitude'] != 0)
    hms = lambda v: '%02d:%02d:%02d' % (v // 10000, v // 100 % 100, v % 100)
    first, last = int(t[0]), int(t[-1])
    secs = lambda v: v // 10000 * 3600 + v // 100 % 100 * 60 + v % 100
    want = {'layout': 'v2-raw', 'records': str(len(r)), 'bytes': str(r.nbytes), 'fixes': str(int(placed.sum())),
            'start': days[path][0] + 'T' + hms(first) + 'Z', 'end': days[path][1] + 'T' + hms(last) + 'Z',
            'duration_s': str(secs(last) - secs(first) + (86400 if days[path][0] != days[path][1] else 0)), 'gaps': gaps}
    for k, v in want.items():
        assert row[k] == v, (path, k, row[k], v)
    for k, v in (('west', r['gps_longitude'][placed].min()), ('east', r['gps_longitude'][placed].max()),
                 ('south', r['gps_latitude'][placed].min()), ('north', r['gps_latitude'][placed].max())):
        assert np.float32(float(row[k])) == v, (k, row[k], v)
j = json.load(open(listed))
assert [o['path'] for o in j] == [a, b] and all(str(o[k]) == rows[i][k] for i, o in enumerate(j) for k in ('records', 'start', 'end', 'fixes', 'gaps', 'duration_s'))
print('same')
)");
    const Run py = python(script, {d.filePath("catalog.csv"), d.filePath("catalog.json"), a, b});
    QVERIFY2(py.exitCode == 0, py.err.constData());
    QCOMPARE(py.out.trimmed(), QByteArray("same"));
}

// Many recordings into a folder, one datatool a processor: each output as the single
// conversion makes it, a recording that fails said and counted, and names that would
// collide refused before anything is written.
void TestDatatool::manyRecordingsConvertAtOnce()
{
    QTemporaryDir d;
    QStringList sources;
    for (int i = 0; i < 3; ++i) {
        sources << d.filePath(QStringLiteral("r%1.dat").arg(i));
        // Count and seed differ from one recording to the next, so an output made from the wrong
        // source would be noticed.
        QCOMPARE(datatool({"gen", "--count", QString::number(20000 + i), "--shape", "survey", "--seed", QString::number(i), "-o", sources.last()}).exitCode, 0);
    }
    QVERIFY(fixture::writeFile(d.filePath("empty.dat"), ""));
    for (const QString &format : {QStringLiteral("npy"), QStringLiteral("gpx")}) {
        const QString out = d.filePath("out-" + format);
        const QStringList date = format == "gpx" ? QStringList{"--date", "2026-03-01"} : QStringList{};
        const Run r = datatool(QStringList{"convert"} + sources + QStringList{d.filePath("empty.dat"), "--to-dir", out, "--format", format} + date);
        // One recording of four cannot be converted. The other three are still written, but the
        // command as a whole reports a failure.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains("3 of 4 recordings converted"), r.out.constData());
        QVERIFY2(r.err.contains("empty.dat"), r.err.constData());
        // There is no file for the empty recording, and no temporary one either.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"r0." + format, "r1." + format, "r2." + format}));
        // Each as the one-file command writes it.
        const QString single = d.filePath("single." + format);
        // GPX comes from the track command and npy from convert, so the batch is compared with
        // whichever command makes that format singly. The date is passed on in both cases where it
        // was used.
        QCOMPARE(datatool(QStringList{format == "gpx" ? "track" : "convert", sources[1], "-o", single} + date).exitCode, 0);
        QCOMPARE(readAll(QDir(out).filePath("r1." + format)), readAll(single));
    }
    QVERIFY(QDir(d.path()).mkpath("other"));
    QVERIFY(QFile::copy(sources[0], d.filePath("other/r0.dat")));
    // Two sources from different folders share the base name r0, and a single output folder can
    // hold it only once. The clash is seen before the work starts, so the folder is not even
    // created.
    const Run clash = datatool({"convert", sources[0], d.filePath("other/r0.dat"), "--to-dir", d.filePath("clash"), "--format", "nc"});
    QCOMPARE(clash.exitCode, 2);
    QVERIFY2(clash.err.contains("would both be r0.nc"), clash.err.constData());
    QVERIFY(!QDir(d.filePath("clash")).exists());
}

// datatool find against numpy's runs of the same conditions on hidden survey records:
// spikes, a minimum length, lost fixes, a derived channel in a range.
void TestDatatool::eventsAsNumpyFindsThem()
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import numpy"}) != 0)
        QSKIP("python3 with numpy is not installed (the README's test command installs it)");
    QTemporaryDir d;
    const QString src = d.filePath("in.dat");
    QCOMPARE(datatool({"gen", "--count", "300000", "--shape", "survey", "--seed", "11", "-o", src}).exitCode, 0);
    // Four conditions: a simple one, one that needs at least 5 records in a row, one for stretches
    // of 50 or more records without a position, and one on a derived channel within a range. The
    // Python script lists the same four in the same order, so a change here needs one there.
    const QList<QStringList> searches{
        {"--where", "adc1 > 50000"},
        {"--where", "abs(adc2 - adc3) > 500 && gps_altitude > 40", "--min-records", "5"},
        {"--where", "gps_latitude == 0 && gps_longitude == 0", "--min-records", "50"},
        {"--where", "mag > 8000", "--channel", "mag=sqrt(adc1^2+adc2^2+adc3^2)", "--from", "1000", "--to", "250000"}};
    QByteArray answers;
    // Runs before the other searches, while no index exists yet, and must not leave one behind.
    // Its answer is compared with the indexed one further down.
    const Run unindexed = datatool(QStringList{"find", src, "--json", "--no-index"} + searches[0]);
    QVERIFY(!QFile::exists(src + ".blocks"));
    for (const QStringList &search : searches) {
        // The first search leaves what it learnt beside the file; the next is told by it.
        const Run r = datatool(QStringList{"find", src, "--json"} + search);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(QFile::exists(src + ".blocks"));
        // The second run finds the index the first one left. The text must be the same, so the
        // index may make a search quicker but not change its result.
        const Run again = datatool(QStringList{"find", src, "--json"} + search);
        QCOMPARE(again.out, r.out);
        // Each answer becomes one line, which the script reads as one JSON document a line;
        // trimming keeps a final newline from making an empty line.
        answers += r.out.trimmed() + '\n';
    }
    // The first line of the collected answers belongs to searches[0], the condition of the run
    // without an index.
    QCOMPARE(unindexed.out, answers.left(answers.indexOf('\n') + 1));
    QVERIFY(fixture::writeFile(d.filePath("answers.jsonl"), answers));
    const Run csv = datatool({"find", src, "--where", "adc1 > 50000", "-o", d.filePath("events.csv")});
    QVERIFY2(csv.exitCode == 0, csv.err.constData());
    // runs() pads the mask with False on both sides, so events at the edges have a start and an
    // end too. The mask 0 1 1 0 changes at 1 and 3, which gives the event [1, 2], last record
    // included. For the search in a range, 1000 is added to get back to the file's record numbers.
    const QString script = QStringLiteral(R"(
import sys, json, numpy as np
d = sys.argv[1]
dt = np.dtype([('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')])
a = np.fromfile(d + '/in.dat', dtype=dt)
f = {n: a[n].astype(np.float64) for n in dt.names}
def runs(mask, n, first=0):
    m = np.concatenate(([False], mask, [False])).astype(np.int8)
    edges = np.flatnonzero(np.diff(m))
    pairs = [[int(s) + first, int(e) - 1 + first] for s, e in zip(edges[::2], edges[1::2]) if e - s >= n]
    return {'count': len(pairs), 'events': pairs}
mag = np.sqrt(f['adc1']**2 + f['adc2']**2 + f['adc3']**2)
want = [runs(f['adc1'] > 50000, 1),
        runs((np.abs(f['adc2'] - f['adc3']) > 500) & (f['gps_altitude'] > 40), 5),
        runs((f['gps_latitude'] == 0) & (f['gps_longitude'] == 0), 50),
        runs(mag[1000:250001] > 8000, 1, 1000)]
got = [json.loads(l) for l in open(d + '/answers.jsonl')]
for i, (g, w) in enumerate(zip(got, want)):
    assert g == w, (i, g['count'], w['count'])
    assert w['count'] > 0, i
c = np.genfromtxt(d + '/events.csv', delimiter=',', names=True, dtype=None, encoding='utf-8')
assert [[int(x), int(y)] for x, y in zip(np.atleast_1d(c['first']), np.atleast_1d(c['last']))] == want[0]['events']
assert all(np.atleast_1d(c['records']) == np.atleast_1d(c['last']) - np.atleast_1d(c['first']) + 1)
print('same')
)");
    const Run py = python(script, {d.path()});
    QVERIFY2(py.exitCode == 0, py.err.constData());
    QCOMPARE(py.out.trimmed(), QByteArray("same"));
    const Run bad = datatool({"find", src, "--where", "adc1 >>"});
    QCOMPARE(bad.exitCode, 2);
    // A condition has no channel name that the message could start with, so it is called "the
    // condition".
    QVERIFY2(bad.err.startsWith("datatool find: the condition: "), bad.err.constData());
}

void TestDatatool::failedExportsLeaveTheTarget_data()
{
    // The first entry is the subcommand, the second the output's suffix. Rows with positions fail
    // for lack of space; the one without fails because there is nothing to draw a track from.
    QTest::addColumn<QStringList>("command"); // {subcommand, output suffix}
    QTest::addColumn<bool>("positions");
    QTest::newRow("track without a position") << QStringList{"track", "gpx"} << false;
    QTest::newRow("HDF5 into a full file system") << QStringList{"convert", "h5"} << true;
    QTest::newRow("MATLAB into a full file system") << QStringList{"convert", "mat"} << true;
    QTest::newRow("GeoJSON into a full file system") << QStringList{"track", "geojson"} << true;
}

// Writes "precious" to the target, lets the export fail, then prints the target and, on the small
// file system, the number of leftovers, all in one shell run. It must be one run because the small
// file system vanishes with its mount namespace, so nothing could be looked at afterwards.
void TestDatatool::failedExportsLeaveTheTarget()
{
    QFETCH(QStringList, command);
    QFETCH(bool, positions);
    QTemporaryDir d;
    QByteArray records;
    // 40000 records are 1.28 MB, well over the 512 KiB of the small file system. The latitude
    // grows a little with each record, so the points of the track differ.
    for (int i = 0; i < 40000; ++i)
        records += fixture::v2raw(i, 0, 0, 120000, positions ? 39.9f + i * 1e-6f : 0.0f, positions ? 116.3f : 0.0f, 50);
    QVERIFY(fixture::writeFile(d.filePath("in.dat"), records));
    // A local name that hides the member `dir` in this function: it is the path of the test's own
    // folder.
    QString dir = d.path();
    if (positions) {
        // A file system of 512 KiB: the export does not fit.
        if (::geteuid() != 0 || QProcess::execute("unshare", {"--mount", "true"}) != 0)
            QSKIP("needs root and a mount namespace for a small file system");
    }
    const QString target = (positions ? QStringLiteral("/mnt/small/") : dir + "/") + "out." + command[1];
    // The exit status is saved in `s` before cat and grep run, or theirs would replace it. `grep
    // -c save` prints how many names contain "save", as the temporary files do, so the output ends
    // in 0 when none is left.
    const QString script = positions
        ? QStringLiteral("mkdir -p /mnt/small && mount -t tmpfs -o size=512k tmpfs /mnt/small && printf precious > '%1' && "
                         "\"$D\" %2 '%3' -o '%1'; s=$?; cat '%1'; ls -a /mnt/small | grep -c save; exit $s")
              .arg(target, command[0], d.filePath("in.dat"))
        : QStringLiteral("printf precious > '%1' && \"$D\" %2 '%3' -o '%1'; s=$?; cat '%1'; exit $s").arg(target, command[0], d.filePath("in.dat"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("D", DATATOOL_PATH);
    // The script travels in the variable S. It is full of quotes, and this way it reaches the
    // inner shell as "$S" without a second layer of quoting.
    env.insert("S", script);
    p.setProcessEnvironment(env);
    p.start("sh", {"-c", positions ? QStringLiteral("unshare --mount sh -c \"$S\"") : script});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(out.startsWith("precious"), out.constData()); // the target as it was
    if (positions) {
        // The HDF5 library reports a failed write in words of its own, so either text will do.
        QVERIFY2(err.contains("No space left on device") || err.contains("HDF5"), err.constData());
        // The count of leftovers is the last thing the script prints, and it comes with a newline.
        QVERIFY2(out.endsWith("0\n"), out.constData()); // no file left beside it
    } else {
        QVERIFY2(err.contains("no record holds a position"), err.constData());
    }
}
