// The newest-records ring, the capture file and the live session, without a window.
#include "records/capturefile.h"
#include "acquisition/livesession.h"
#include "acquisition/ratemeter.h"
#include "ptypair.h"
#include "records/recordring.h"
#include "records_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits the numbered records [0, total) into batches of the given sizes, repeated.
QList<RecordTable> batchesOf(int total, const QList<int> &sizes)
{
    QList<RecordTable> out;
    int next = 0;
    for (int k = 0; next < total; ++k) {
        const int n = std::min(sizes[k % sizes.size()], total - next);
        out << RecordTable(RAW_DTYPE_V2, fixture::numberedV2(next, n));
        next += n;
    }
    return out;
}

// A limit on the size of files this process writes, for the length of a scope.
struct FileSizeLimit
{
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

// The process's address space as the system counts it against RLIMIT_AS.
qint64 addressSpace()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool canLimitAddressSpace = false; // the sanitizers reserve terabytes of shadow
#else
constexpr bool canLimitAddressSpace = true;
#endif

// At most `more` bytes of address space beyond what the process has now, for the
// length of a scope.
struct AddressSpaceLimit
{
    rlimit old{};
    explicit AddressSpaceLimit(qint64 more)
    {
        getrlimit(RLIMIT_AS, &old);
        if (!canLimitAddressSpace)
            return;
        rlimit limit = old;
        limit.rlim_cur = rlim_t(addressSpace() + more);
        setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &old); }
};

// A tmpfs of the given size mounted on path in a mount namespace of this process's
// own; false where that needs rights this process does not have.
bool mountSmallFileSystem(const QString &path, qint64 bytes)
{
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
        return false;
    mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const QByteArray options = "size=" + QByteArray::number(bytes);
    return mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void ringHoldsTheNewest_data();
    void ringHoldsTheNewest();
    void captureHoldsEveryRecordInOrder();
    void historyShowsEveryRecordWhileItGrows_data();
    void historyShowsEveryRecordWhileItGrows();
    void captureNamesDoNotCollide();
    void unusableFolderKeepsRecordsInMemory_data();
    void unusableFolderKeepsRecordsInMemory();
    void failedWriteKeepsTheRestInMemory();
    void fileRemovedOrCutWhileCapturing_data();
    void fileRemovedOrCutWhileCapturing();
    void stopAfterFailureNeedsMemoryOnlyForTheRest_data();
    void stopAfterFailureNeedsMemoryOnlyForTheRest();
    void captureWithoutRecordsLeavesNoFile();
    void sessionCapturesWhileReceiving();
    void sessionCountsAndRates();
};

void TestCapture::ringHoldsTheNewest_data()
{
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<int>("capacity");
    QTest::newRow("fewer than the capacity") << QList<int>{3, 4} << 10;
    QTest::newRow("exactly the capacity") << QList<int>{4, 6} << 10;
    QTest::newRow("many small batches wrap many times") << QList<int>{3, 1, 7, 2, 9, 5, 3, 8, 1, 1, 6, 4} << 10;
    QTest::newRow("one batch larger than the capacity") << QList<int>{2, 25} << 10;
    QTest::newRow("a batch of the capacity after others") << QList<int>{7, 10} << 10;
    QTest::newRow("the live view's size") << QList<int>{3000, 1000, 1500, 700, 4999, 1} << 5000;
}

void TestCapture::ringHoldsTheNewest()
{
    QFETCH(QList<int>, batches);
    QFETCH(int, capacity);
    RecordRing ring(RAW_DTYPE_V2, capacity);
    int next = 0;
    for (int size : batches) {
        ring.append(RecordTable(RAW_DTYPE_V2, fixture::numberedV2(next, size)));
        next += size;
        const int held = std::min(next, capacity);
        QCOMPARE(ring.size(), held);
        QCOMPARE(ring.view().bytes(), fixture::numberedV2(next - held, held));
    }
    QCOMPARE(ring.copy().bytes(), ring.view().bytes());
    ring.clear();
    QCOMPARE(ring.size(), 0);
}

void TestCapture::captureHoldsEveryRecordInOrder()
{
    QTemporaryDir dir;
    const int total = 20000; // several pages, batches that straddle page boundaries
    CaptureFile capture(RAW_DTYPE_V2, dir.filePath("sub/captures"), QDateTime(QDate(2026, 12, 16), QTime(1, 2, 3)));
    QCOMPARE(capture.path(), dir.filePath("sub/captures/2026-12-16_010203.dat"));
    for (const RecordTable &batch : batchesOf(total, {1, 37, 500, 129, 4096}))
        capture.append(batch);
    // Written while the capture runs, not only at the end.
    QTRY_COMPARE(QFileInfo(capture.path()).size(), qint64(total) * 32);
    capture.finish();
    QVERIFY(capture.failure().isEmpty());
    QCOMPARE(readAll(capture.path()), fixture::numberedV2(0, total));
    QString error;
    const RecordTable records = capture.records(&error);
    QVERIFY(error.isEmpty());
    QVERIFY(records.file()); // read in place
    QCOMPARE(records.bytes(), fixture::numberedV2(0, total));
}

void TestCapture::captureNamesDoNotCollide()
{
    QTemporaryDir dir;
    const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
    CaptureFile first(RAW_DTYPE_V2, dir.path(), start);
    CaptureFile second(RAW_DTYPE_V2, dir.path(), start);
    CaptureFile third(RAW_DTYPE_V2, dir.path(), start);
    QCOMPARE(QFileInfo(first.path()).fileName(), QStringLiteral("2026-01-02_030405.dat"));
    QCOMPARE(QFileInfo(second.path()).fileName(), QStringLiteral("2026-01-02_030405_2.dat"));
    QCOMPARE(QFileInfo(third.path()).fileName(), QStringLiteral("2026-01-02_030405_3.dat"));
}

void TestCapture::unusableFolderKeepsRecordsInMemory_data()
{
    QTest::addColumn<QString>("folder"); // relative to a temporary folder holding a file "plain"
    QTest::addColumn<QString>("failure"); // empty: no file asked for, and no failure
    QTest::newRow("below a plain file") << "plain/captures" << "plain/captures: Not a directory";
    QTest::newRow("no capture asked for") << "" << "";
}

void TestCapture::unusableFolderKeepsRecordsInMemory()
{
    QFETCH(QString, folder);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    QVERIFY(fixture::writeFile(dir.filePath("plain"), "x"));
    CaptureFile capture(RAW_DTYPE_V2, folder.isEmpty() ? QString() : dir.filePath(folder), QDateTime::currentDateTime());
    QVERIFY(capture.path().isEmpty());
    QCOMPARE(capture.hasFailed(), !failure.isEmpty());
    QCOMPARE(capture.failure(), failure.isEmpty() ? QString() : dir.filePath(failure));
    for (const RecordTable &batch : batchesOf(1000, {7, 100}))
        capture.append(batch);
    capture.finish();
    QString error;
    const RecordTable records = capture.records(&error);
    QVERIFY(error.isEmpty());
    QVERIFY(!records.file() || !records.file()->isMapped()); // nothing on disk
    QCOMPARE(records.bytes(), fixture::numberedV2(0, 1000));
}

void TestCapture::historyShowsEveryRecordWhileItGrows_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("to the file") << "file";
    QTest::newRow("no capture: memory") << "memory";
    QTest::newRow("file removed midway: memory after it") << "removed";
}

void TestCapture::historyShowsEveryRecordWhileItGrows()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    CaptureFile capture(RAW_DTYPE_V2, how == "memory" ? QString() : dir.path(), QDateTime::currentDateTime());
    // Uneven batches: the file part ends inside a page when the memory part begins.
    const QList<RecordTable> batches = batchesOf(7000, {333, 1, 1500});
    RecordTable early;
    int appended = 0;
    for (int i = 0; i < batches.size(); ++i) {
        capture.append(batches[i]);
        appended += int(batches[i].size());
        if (i == 2) {
            QTRY_COMPARE(capture.history().size(), appended);
            early = capture.history();
            if (how == "removed")
                QFile::remove(capture.path());
        }
    }
    QTRY_COMPARE(capture.history().size(), 7000);
    const RecordTable all = capture.history();
    QCOMPARE(all.bytes(), fixture::numberedV2(0, 7000));
    QCOMPARE(capture.hasFailed(), how == "removed");
    // An earlier view still reads what it held, in place.
    QCOMPARE(early.bytes(), fixture::numberedV2(0, int(early.size())));
    QVERIFY(all.file() && all.file()->isStream());
    capture.finish();
    QString error;
    const RecordTable records = capture.records(&error);
    QCOMPARE(records.bytes(), fixture::numberedV2(0, 7000));
}

void TestCapture::failedWriteKeepsTheRestInMemory()
{
    QTemporaryDir dir;
    const int total = 3000;
    // The limit falls inside a record: the file must end on a record boundary.
    FileSizeLimit limit(1000 * 32 + 17);
    CaptureFile capture(RAW_DTYPE_V2, dir.path(), QDateTime::currentDateTime());
    for (const RecordTable &batch : batchesOf(total, {300, 77}))
        capture.append(batch);
    capture.finish();
    QCOMPARE(capture.failure(), capture.path() + QStringLiteral(": File too large"));
    const QByteArray onDisk = readAll(capture.path());
    QCOMPARE(onDisk.size() % 32, 0);
    QVERIFY(onDisk.size() > 0 && onDisk.size() <= 1000 * 32);
    QCOMPARE(onDisk, fixture::numberedV2(0, int(onDisk.size() / 32)));
    QString error;
    QCOMPARE(capture.records(&error).bytes(), fixture::numberedV2(0, total)); // nothing lost
    QVERIFY(error.isEmpty());
}

void TestCapture::fileRemovedOrCutWhileCapturing_data()
{
    QTest::addColumn<bool>("cut"); // false: removed
    QTest::newRow("removed") << false;
    QTest::newRow("cut to nothing") << true;
}

void TestCapture::fileRemovedOrCutWhileCapturing()
{
    QFETCH(bool, cut);
    QTemporaryDir dir;
    CaptureFile capture(RAW_DTYPE_V2, dir.path(), QDateTime::currentDateTime());
    for (const RecordTable &batch : batchesOf(3000, {100}))
        capture.append(batch);
    QTRY_COMPARE(QFileInfo(capture.path()).size(), qint64(3000) * 32);
    if (cut)
        QVERIFY(::truncate(QFile::encodeName(capture.path()).constData(), 0) == 0);
    else
        QVERIFY(QFile::remove(capture.path()));
    int next = 3000;
    for (int k = 0; k < 20; ++k, next += 100) {
        capture.append(RecordTable(RAW_DTYPE_V2, fixture::numberedV2(next, 100)));
        QTest::qWait(10);
    }
    capture.finish();
    QVERIFY(capture.hasFailed());
    QVERIFY2(capture.failure().contains(cut ? "改动" : "删除"), qPrintable(capture.failure()));
    QString error;
    const RecordTable records = capture.records(&error);
    if (!cut) {
        // Still there through the open file, and the rest from memory: nothing lost.
        QVERIFY(error.isEmpty());
        QCOMPARE(records.bytes(), fixture::numberedV2(0, next));
        return;
    }
    // What the other program cut away is gone, and said so; the rest is in order, with
    // no record of zeros where the cut ones were.
    QVERIFY2(error.contains("截断"), qPrintable(error));
    QVERIFY(records.size() >= 1900 && records.size() < next);
    const int first = next - int(records.size());
    QCOMPARE(records.bytes(), fixture::numberedV2(first, int(records.size())));
}

void TestCapture::stopAfterFailureNeedsMemoryOnlyForTheRest_data()
{
    QTest::addColumn<QString>("failure"); // how the file stops taking records
    QTest::addColumn<QString>("told");    // part of the failure text
    QTest::newRow("disk full") << "ENOSPC" << "No space left on device";
    QTest::newRow("size limit") << "EFBIG" << "File too large";
    QTest::newRow("removed") << "unlink" << "删除";
    QTest::newRow("cut to half") << "truncate" << "改动";
}

// After the file stopped taking records, the stop puts the memory part beside the
// mapped file instead of copying both into one buffer: it must succeed with room for
// the memory part only, and lose nothing but what another program cut away.
void TestCapture::stopAfterFailureNeedsMemoryOnlyForTheRest()
{
    QFETCH(QString, failure);
    QFETCH(QString, told);
    const int onDisk = 1 << 20; // 32 MiB of records
    const int inMemory = 1 << 17; // 4 MiB
    const qint64 fileBytes = qint64(onDisk) * 32;
    QTemporaryDir dir;
    const QString folder = dir.filePath("captures");
    QVERIFY(QDir().mkpath(folder));
    std::unique_ptr<FileSizeLimit> sizeLimit;
    if (failure == "ENOSPC" && !mountSmallFileSystem(folder, fileBytes))
        QSKIP("mounting a small file system needs root");
    auto unmount = qScopeGuard([&] {
        if (failure == "ENOSPC")
            umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    });
    if (failure == "EFBIG")
        sizeLimit = std::make_unique<FileSizeLimit>(fileBytes);

    CaptureFile capture(RAW_DTYPE_V2, folder, QDateTime::currentDateTime());
    QVERIFY(!capture.path().isEmpty());
    for (const RecordTable &batch : batchesOf(onDisk, {4096}))
        capture.append(batch);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(capture.path()).size(), fileBytes, 20000);
    int kept = onDisk; // records the file keeps
    if (failure == "unlink")
        QVERIFY(QFile::remove(capture.path()));
    if (failure == "truncate") {
        kept = onDisk / 2;
        QVERIFY(::truncate(QFile::encodeName(capture.path()).constData(), qint64(kept) * 32) == 0);
    }
    for (int next = onDisk; next < onDisk + inMemory; next += 4096) {
        capture.append(RecordTable(RAW_DTYPE_V2, fixture::numberedV2(next, 4096)));
        if (next == onDisk)
            QTRY_VERIFY(capture.hasFailed()); // the rest surely goes to memory
    }
    capture.finish();
    sizeLimit.reset();
    QVERIFY2(capture.failure().contains(told), qPrintable(capture.failure()));

    QString error;
    RecordTable records;
    {
        // Room to map the file and to hold the memory part once more, and a little
        // besides: not for a copy of the file's records.
        AddressSpaceLimit limit(fileBytes + qint64(inMemory) * 32 + (16 << 20));
        records = capture.records(&error);
    }
    QCOMPARE(records.size(), qsizetype(kept + inMemory));
    QVERIFY(records.bytes().startsWith(fixture::numberedV2(0, kept)));
    QVERIFY(records.bytes().endsWith(fixture::numberedV2(onDisk, inMemory)));
    QCOMPARE(error.isEmpty(), failure != "truncate");
}

void TestCapture::captureWithoutRecordsLeavesNoFile()
{
    QTemporaryDir dir;
    CaptureFile capture(RAW_DTYPE_V2, dir.path(), QDateTime::currentDateTime());
    QVERIFY(QFile::exists(capture.path()));
    capture.finish();
    QVERIFY(capture.path().isEmpty());
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    QString error;
    QVERIFY(capture.records(&error).isEmpty());
    QVERIFY(error.isEmpty());
}

void TestCapture::sessionCapturesWhileReceiving()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    LiveSession session(pty.slavePath(), 2000000, RAW_DTYPE_V2, QFile::encodeName(dir.path()), 5000);
    session.start();
    QTRY_VERIFY(session.worker()->port_opened());
    const int total = 7000;
    QVERIFY(pty.write(fixture::numberedV2(0, total)));
    // The file fills from the worker's thread: nobody polls the session meanwhile.
    QTRY_COMPARE(QFileInfo(session.capturePath()).size(), qint64(total) * 32);
    QCOMPARE(session.received(), 0);

    QVERIFY(pty.write(fixture::numberedV2(total, 10)));
    session.stop(); // takes in what is still on its way
    QCOMPARE(session.received(), total + 10);
    QCOMPARE(session.newest().view().bytes(), fixture::numberedV2(total + 10 - 5000, 5000));
    QString error;
    const RecordTable records = session.records(&error);
    QVERIFY(error.isEmpty());
    QVERIFY(records.file());
    QCOMPARE(records.bytes(), fixture::numberedV2(0, total + 10));
}

void TestCapture::sessionCountsAndRates()
{
    LiveSession session(QStringLiteral("/dev/null"), 9600, RAW_DTYPE_V2, QByteArray(), 100);
    RateMeter rates;
    rates.start(100.0, 0);
    double fps = -1, pps = -1;
    for (int i = 0; i < 19; ++i)
        QVERIFY(!rates.frame(100.5, session.received(), &fps, &pps)); // under a second: no measurement
    for (int i = 0; i < 3; ++i)
        session.take(RecordTable(RAW_DTYPE_V2, fixture::numberedV2(i * 100, 100)));
    QCOMPARE(session.received(), 300);
    QVERIFY(rates.frame(102.0, session.received(), &fps, &pps));
    QCOMPARE(fps, 10.0);
    QCOMPARE(pps, 150.0);
    QCOMPARE(session.newest().size(), 100);
    // The next interval begins at that measurement.
    for (int i = 0; i < 4; ++i)
        QVERIFY(!rates.frame(102.5, session.received(), &fps, &pps));
    session.take(RecordTable(RAW_DTYPE_V2, fixture::numberedV2(300, 50)));
    QVERIFY(rates.frame(104.0, session.received(), &fps, &pps));
    QCOMPARE(fps, 2.5);
    QCOMPARE(pps, 25.0);
}

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
