/*
 * Checks the text that csv::save and csv::write make from record tables, and what safesave leaves
 * on disk when a save succeeds, fails or is killed. Most tests build packed records with the
 * fixture helpers, wrap them in a RecordTable, save into a fresh QTemporaryDir and compare bytes,
 * folder listings or error text. The float tests call csv::formatFloat directly. Failures are real
 * ones from the system: a file size limit, a full device, FIFOs, looping links and a killed child
 * process. Tests share no members, so whatever one changes for the whole process it must put back
 * before it returns.
 */
#include "records/csvwriter.h"
#include "records/safesave.h"
#include "records_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <random>
#include <thread>

// QTest runs the private slots as tests; a slot ending in _data is not run by itself but fills the
// table of rows for the slot it is named after, which then runs once per row.
class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void writesHeaderAndValues_data();
    void writesHeaderAndValues();
    void floatsReadBackExactly();
    void floatText_data();
    void floatText();
    void failedSaveKeepsExistingFile();
    void fullDeviceReportsFailure();
    void saveReplacesExistingFile();
    void slicesJoinInOrderAtEveryBorder();
    void saveKeepsALinkAndItsMode();
    void oddTargets_data();
    void oddTargets();
    void crashLeavesNoPartialFile();
};

void TestCsv::writesHeaderAndValues_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("expected");
    // The start byte is not passed here, so the fixture's default shows up as 4294967295. The
    // second row pins how floats look: zero keeps a decimal part (0.0) and small values use an
    // exponent (1e-07).
    QTest::newRow("v2 raw")
        << fixture::v2raw(-12, 0, 2147483647, 4294967295u, 39.90421f, 116.39721f, 43.0f)
               + fixture::v2raw(1, 2, 3, 7, 0.0f, -0.5f, 1e-7f)
        << "v2-raw"
        << QByteArray("start_byte,adc1,adc2,adc3,gps_time,gps_latitude,gps_longitude,gps_altitude\n"
                      "4294967295,-12,0,2147483647,4294967295,39.90421,116.39721,43.0\n"
                      "4294967295,1,2,3,7,0.0,-0.5,1e-07\n");
    // Here the start byte is given: 0x12345678 must come out as decimal 305419896. The checksum
    // 65535 is the largest 16-bit value and must stay unsigned.
    QTest::newRow("v1 raw, start byte from a file")
        << fixture::v1raw(5, -6, 7, 65535, 2573, 0x12345678u)
        << "v1-raw"
        << QByteArray("start_byte,adc1,adc2,adc3,checksum,end_byte\n"
                      "305419896,5,-6,7,65535,2573\n");
}

void TestCsv::writesHeaderAndValues()
{
    QFETCH(QByteArray, records);
    QFETCH(QString, layout);
    QFETCH(QByteArray, expected);
    // Any layout name other than v1-raw selects the V2 layout, so a row for a further layout needs
    // a case here.
    const RecordLayout &l = layout == "v1-raw" ? RAW_DTYPE_V1 : RAW_DTYPE_V2;
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    QString error;
    QVERIFY2(csv::save(RecordTable(l, records), path, &error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected);
}

void TestCsv::floatsReadBackExactly()
{
    // Random bit patterns cover every exponent; each finite value must read back to the same f32.
    std::mt19937 rng(12345);
    // Counts the finite values, so that the test cannot pass by skipping nearly everything. One
    // exponent in 256 means infinity or NaN, so about 199,200 of the 200,000 patterns should
    // count, well above the 190,000 asked for.
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t u = rng();
        float f;
        std::memcpy(&f, &u, 4);
        char buf[32];
        // formatFloat returns the position after the last character; the zero is stored there
        // because strchr and strtof below need a terminated string.
        char *end = csv::formatFloat(buf, f);
        *end = 0;
        if (!std::isfinite(f))
            continue;
        // A finite value must look like a float, not an integer: 43 is written 43.0, while 1e+20
        // has no point but an exponent.
        QVERIFY2(std::strchr(buf, '.') || std::strchr(buf, 'e'), buf);
        QCOMPARE(std::strtof(buf, nullptr), f);
        ++checked;
    }
    QVERIFY(checked > 190000);
}

void TestCsv::floatText_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 43.0f << "43.0";
    QTest::newRow("zero") << 0.0f << "0.0";
    // Compared as text, because -0.0 equals 0.0 as a number and a lost sign would go unnoticed.
    QTest::newRow("negative zero") << -0.0f << "-0.0";
    QTest::newRow("shortest") << 0.1f << "0.1";
    QTest::newRow("large") << 1e20f << "1e+20";
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << "nan";
    // NaN loses its sign in the text, while infinity keeps it in the row for -inf.
    QTest::newRow("negative nan") << -std::numeric_limits<float>::quiet_NaN() << "nan";
    QTest::newRow("inf") << std::numeric_limits<float>::infinity() << "inf";
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << "-inf";
}

void TestCsv::floatText()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    char buf[32];
    // The length comes from the returned end pointer, so no terminator is needed.
    QCOMPARE(QString::fromLatin1(buf, csv::formatFloat(buf, value) - buf), text);
}

void TestCsv::failedSaveKeepsExistingFile()
{
    // A file size limit makes the write fail part-way, as a full disk would, also for root.
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.csv");
    QVERIFY(fixture::writeFile(path, "precious\n"));
    // Eight fields take at least 16 bytes a line with commas and newline, so 20,000 records give
    // at least 320,000 bytes, far past the 65,536 byte limit set below.
    const RecordTable t(RAW_DTYPE_V2, fixture::numberedV2(0, 20000));
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
    // write fail with an error that save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = csv::save(t, path, &error);
    // Limit and handler go back before any check, since a failing QVERIFY returns from the
    // function at once and later tests would inherit both.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("precious\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.csv"});
}

void TestCsv::fullDeviceReportsFailure()
{
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full here");
    QString error;
    // Writes to /dev/full fail with ENOSPC. Ten records are little text, so an error that shows up
    // only when buffered output is flushed must be reported too.
    QVERIFY(!csv::save(RecordTable(RAW_DTYPE_V2, fixture::numberedV2(0, 10)), "/dev/full", &error));
    QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

void TestCsv::saveReplacesExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.csv");
    // The old content is far longer than the new 65 bytes, so the exact comparison below would
    // show any tail left over from it.
    QVERIFY(fixture::writeFile(path, QByteArray(100000, 'x')));
    QString error;
    QVERIFY(csv::save(RecordTable(RAW_DTYPE_V1, fixture::v1raw(1, 2, 3, 4, 5)), path, &error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("start_byte,adc1,adc2,adc3,checksum,end_byte\n4294967295,1,2,3,4,5\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.csv"});
}

void TestCsv::slicesJoinInOrderAtEveryBorder()
{
    // Three slices of 16384 records and a few more: formatted two at a time, written
    // by a third thread, and joined back in order.
    const int n = 3 * 16384 + 5;
    QByteArray bytes;
    // Each record carries its own index, so a lost, repeated or swapped slice shows in the values.
    // The last index is 49156, so the checksum never wraps here.
    for (int i = 0; i < n; ++i)
        bytes += fixture::v1raw(i, -i, 2 * i, quint16(i % 65536), 0x0A0D);
    const RecordTable table(RAW_DTYPE_V1, bytes);
    QTemporaryDir d;
    const QString path = d.filePath("slices.csv");
    QString error;
    QVERIFY2(csv::save(table, path, &error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // The header, n records and the empty piece after the final newline make n + 2 pieces. Record
    // i is therefore at lines[1 + i], and the last one, 49156, at lines[n].
    QCOMPARE(lines.size(), n + 2);
    QCOMPARE(lines[0], QByteArray("start_byte,adc1,adc2,adc3,checksum,end_byte"));
    // The lines on each side of every slice border, written out by hand.
    QCOMPARE(lines[1 + 16383], QByteArray("4294967295,16383,-16383,32766,16383,2573"));
    QCOMPARE(lines[1 + 16384], QByteArray("4294967295,16384,-16384,32768,16384,2573"));
    QCOMPARE(lines[1 + 32767], QByteArray("4294967295,32767,-32767,65534,32767,2573"));
    QCOMPARE(lines[1 + 32768], QByteArray("4294967295,32768,-32768,65536,32768,2573"));
    QCOMPARE(lines[1 + 49151], QByteArray("4294967295,49151,-49151,98302,49151,2573"));
    QCOMPARE(lines[1 + 49152], QByteArray("4294967295,49152,-49152,98304,49152,2573"));
    QCOMPARE(lines[n], QByteArray("4294967295,49156,-49156,98312,49156,2573"));
    QCOMPARE(lines[n + 1], QByteArray());
    for (int i = 0; i < n; ++i) {
        const QByteArray want = "4294967295," + QByteArray::number(i) + ",-" + QByteArray::number(i) + ","
            + QByteArray::number(2 * i) + "," + QByteArray::number(i % 65536) + ",2573";
        // Record 0 is checked apart because the text built above would put "-0" in the second
        // field, where an integer zero is written "0".
        if (i == 0)
            QCOMPARE(lines[1], QByteArray("4294967295,0,0,0,0,2573"));
        else if (lines[1 + i] != want)
            QFAIL(qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(QString::fromLatin1(lines[1 + i]))));
    }
}

void TestCsv::saveKeepsALinkAndItsMode()
{
    QTemporaryDir d;
    const QString target = d.filePath("target.csv"), link = d.filePath("link.csv");
    QVERIFY(fixture::writeFile(target, "old\n"));
    // Gives mode 0640, which differs from 0600 and from the 0644 of a new file under umask 022, so
    // a mode that was not carried over shows.
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    QVERIFY(QFile::link(target, link));
    QString error;
    QVERIFY2(csv::save(RecordTable(RAW_DTYPE_V1, fixture::v1raw(1, 2, 3, 4, 5)), link, &error), qPrintable(error));
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("start_byte,"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0640u);
    QCOMPARE(QDir(d.path()).entryList(QDir::Files | QDir::System | QDir::Hidden), (QStringList{"link.csv", "target.csv"}));

    // A link to a file that is not there yet stays a link, and the file is made.
    const QString dangling = d.filePath("dangling.csv"), later = d.filePath("later.csv");
    // The link text is relative, so it has to be resolved against the folder of the link and not
    // the working directory of the process.
    QVERIFY(QFile::link("later.csv", dangling));
    QVERIFY2(csv::save(RecordTable(RAW_DTYPE_V1, fixture::v1raw(1, 2, 3, 4, 5)), dangling, &error), qPrintable(error));
    QCOMPARE(QFileInfo(dangling).symLinkTarget(), later);
    QVERIFY(QFileInfo(later).isFile());
}

namespace {

// The names in a folder as the system spells them (bytes, not necessarily UTF-8).
QList<QByteArray> namesIn(const QString &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    // If the folder cannot be opened the loop does not run and the list is empty.
    while (const dirent *e = dir ? ::readdir(dir) : nullptr) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << QByteArray(e->d_name);
    }
    if (dir)
        ::closedir(dir);
    // readdir gives no fixed order; sorting lets two listings be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void TestCsv::oddTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error"); // empty: saved
    // Opening a FIFO for writing without blocking fails with ENXIO when nobody has it open for
    // reading.
    QTest::newRow("FIFO without a reader") << "fifo" << QStringLiteral("没有程序在读取（%1）").arg(QString::fromLocal8Bit(std::strerror(ENXIO)));
    QTest::newRow("FIFO whose reader exits") << "fifo, reader exits" << QString::fromLocal8Bit(std::strerror(EPIPE));
    QTest::newRow("loop of links") << "loop" << QString::fromLocal8Bit(std::strerror(ELOOP));
    QTest::newRow("name that is not UTF-8") << "bytes" << QString();
}

// Each ends at once with the system's reason, in this process whose SIGPIPE still
// kills, and writes exactly the name it was given.
void TestCsv::oddTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, error);
    QTemporaryDir d;
    const QByteArray folder = QFile::encodeName(d.path());
    QByteArray path = folder + "/a.csv";
    QList<QByteArray> before;
    std::thread reader;
    int readEnd = -1;
    if (target.startsWith("fifo")) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        if (target.contains("reader")) {
            // Reads a little and goes away while the writer still has much to write.
            readEnd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(readEnd >= 0);
            reader = std::thread([readEnd] {
                char buf[4096];
                pollfd p{readEnd, POLLIN, 0};
                // Ends after the first read that returns data, or when nothing arrives for 10
                // seconds. Closing the only read end then makes the writer's next write fail with
                // EPIPE.
                while (::poll(&p, 1, 10000) > 0 && ::read(readEnd, buf, sizeof buf) <= 0) {
                }
                ::close(readEnd);
            });
        }
    } else if (target == "loop") {
        // Two links that point at each other: resolving either one never reaches a file.
        QCOMPARE(::symlink("b.csv", path.constData()), 0);
        QCOMPARE(::symlink("a.csv", (folder + "/b.csv").constData()), 0);
    } else {
        path = folder + "/\xff\xfe.csv";
    }
    // Taken once the target is set up, so it already holds the FIFO or both links, and is empty
    // for the name that is not UTF-8.
    before = namesIn(d.path());
    const RecordTable table(RAW_DTYPE_V2, fixture::numberedV2(0, 200000)); // megabytes of text
    QString got;
    // The path goes in as bytes, since a QString could not carry the name \xff\xfe.csv unchanged.
    const bool ok = safesave::saveWith(path, [&](QIODevice &out, QString *err) { return csv::write(table, out, err); }, &got);
    // Joined before the checks: a failing one returns early, and destroying a thread that is still
    // joinable ends the process.
    if (reader.joinable())
        reader.join();
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(got, error);
    if (target == "bytes") {
        QCOMPARE(namesIn(d.path()), QList<QByteArray>{"\xff\xfe.csv"});
        QFile f;
        // Opened by descriptor because QFile takes its name as a QString; AutoCloseHandle makes
        // the QFile close it.
        const int fd = ::open(path.constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QVERIFY(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QVERIFY(f.readAll().startsWith("start_byte,adc1"));
        ::unlink(path.constData()); // a name QTemporaryDir cannot spell
    } else {
        QCOMPARE(namesIn(d.path()), before); // nothing replaced, nothing left behind
    }
    // The listing compares names only, so this makes sure that a.csv is still a link and not a
    // regular file.
    if (target == "loop")
        QVERIFY(QFileInfo(QFile::decodeName(path)).isSymLink());
}

// A run killed while it wrote leaves nothing of its own: the file is nameless until it
// is complete, and a named one of the fallback that no process holds as being written
// is removed at the next save into that folder.
void TestCsv::crashLeavesNoPartialFile()
{
    QTemporaryDir d;
    const QString stale = d.filePath(QString::fromLatin1(safesave::TEMP_PREFIX) + "Ab12Cd");
    const QString young = d.filePath(QString::fromLatin1(safesave::TEMP_PREFIX) + "Ef34Gh");
    // Has the prefix but not the six characters after it that the other two have, so a cleanup
    // going by the prefix alone would fail here.
    const QString other = d.filePath(QString::fromLatin1(safesave::TEMP_PREFIX) + "notours.txt");
    for (const QString &p : {stale, young, other})
        QVERIFY(fixture::writeFile(p, "partial"));
    // Another run still writing one holds it so, as saves do.
    const int writing = ::open(QFile::encodeName(young).constData(), O_WRONLY | O_CLOEXEC);
    // Zeroed fields matter: start and length 0 cover the whole file, and F_OFD_SETLK requires
    // l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An open file description lock conflicts even inside one process, unlike a classic fcntl
    // lock. That is needed because the final save runs in this same process.
    QVERIFY2(::fcntl(writing, F_OFD_SETLK, &lock) == 0, std::strerror(errno));
    // Closing the descriptor drops the lock, so it must stay open until the last checks; the guard
    // also closes it when a check returns early.
    auto release = qScopeGuard([writing] { ::close(writing); });
    // In a child killed in the middle of a long save: nothing new is left.
    const QList<QByteArray> before = namesIn(d.path());
    const pid_t child = ::fork();
    // The child leaves through _exit, so it neither goes on with the tests nor runs the destructor
    // of QTemporaryDir, which would delete the parent's folder.
    if (child == 0) {
        QString e;
        const RecordTable big(RAW_DTYPE_V2, fixture::numberedV2(0, 1 << 20));
        safesave::saveWith(QFile::encodeName(d.filePath("out.csv")), [&](QIODevice &out, QString *err) {
            // Writes the same million records again and again until a write fails, so the save
            // cannot complete before the kill.
            for (;;)
                if (!csv::write(big, out, err))
                    return false;
        }, &e);
        ::_exit(0);
    }
    // Gives the child time to be in the middle of writing. SIGKILL cannot be caught, so none of
    // its cleanup code runs, and waitpid makes sure it is gone before the folder is listed.
    QTest::qWait(500);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked in one direction only: names may have gone, as the child's own save may already have
    // removed the stale file, but none may be added.
    for (const QByteArray &name : namesIn(d.path()))
        QVERIFY2(before.contains(name), name.constData()); // nothing new left behind
    // A save takes away the stale one only: not the one still being written, nor a file
    // of another name.
    QString error;
    QVERIFY2(csv::save(RecordTable(RAW_DTYPE_V2, fixture::numberedV2(0, 10)), d.filePath("out.csv"), &error), qPrintable(error));
    QVERIFY(!QFile::exists(stale));
    QVERIFY(QFile::exists(young));
    QVERIFY(QFile::exists(other));
}

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because a Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
