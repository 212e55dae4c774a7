// The window program as a user starts it: its command line, and its capture file
// when the process is killed in the middle of a reception.
#include "ptypair.h"
#include "records_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The window's environment: offscreen, with settings and data in a folder of the test,
// and a runtime folder as a desktop session has one (Qt warns without).
QProcessEnvironment appEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir(home).mkpath("runtime");
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    return env;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList datFiles(const QString &dir)
{
    return QDir(dir).entryList({"*.dat"}, QDir::Files);
}

// The window receiving from a pseudo-terminal at start, its captures in a folder of
// the test; prefix runs before it in a shell (limits).
struct ReceivingApp
{
    PtyPair pty;
    QTemporaryDir home;
    QProcess app;
    QString capture; // the capture file, once there

    bool start(const QString &prefix = QString())
    {
        const QString captures = home.filePath("captures");
        app.setProcessEnvironment(appEnvironment(home.path()));
        app.start("sh", {"-c", prefix + " exec \"$0\" \"$@\"", DATA_ANALYZER_PATH, "--port", pty.slavePath(), "--baud", "2000000",
                         "--receive", "--capture-dir", captures});
        QDeadlineTimer deadline(20000);
        while (datFiles(captures).isEmpty() && !deadline.hasExpired())
            QTest::qWait(20);
        if (datFiles(captures).size() != 1)
            return false;
        capture = QDir(captures).filePath(datFiles(captures).first());
        return true;
    }
    ~ReceivingApp()
    {
        app.kill();
        app.waitForFinished(5000);
    }
};

} // namespace

class TestAppCli : public QObject
{
    Q_OBJECT

private slots:
    void wrongValuesAreOneLineAndExitTwo_data();
    void wrongValuesAreOneLineAndExitTwo();
    void helpNamesEveryOption();
    void killedReceptionLeavesWholeRecordsOnDisk();
    void fileSizeLimitKeepsTheWindowReceiving();
    void settingsFifoAndByteNamesDoNotStopTheStart();
};

void TestAppCli::wrongValuesAreOneLineAndExitTwo_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown layout") << QStringList{"--layout", "v3-raw"} << "unknown layout \"v3-raw\"";
    QTest::newRow("baud not a number") << QStringList{"--baud", "fast"} << "--baud must be a whole number";
    QTest::newRow("baud zero") << QStringList{"--baud", "0"} << "--baud must be a whole number";
    QTest::newRow("baud too high") << QStringList{"--baud", "99999999"} << "--baud must be a whole number";
    QTest::newRow("simulator baud negative") << QStringList{"--sim-baud", "-9600"} << "--sim-baud must be a whole number";
    QTest::newRow("receive without a port") << QStringList{"--receive"} << "--receive needs --port";
    QTest::newRow("two files") << QStringList{"a.dat", "b.dat"} << "one FILE at most";
    QTest::newRow("unknown option") << QStringList{"--colour"} << "Unknown option 'colour'";
    QTest::newRow("value missing") << QStringList{"--port"} << "Missing value after '--port'";
    QTest::newRow("bridge without a port number") << QStringList{"--port", "tcp://bridge.local"} << "--port tcp://bridge.local: ";
    QTest::newRow("simulator bridge malformed") << QStringList{"--sim-port", "tcp://::1:4001"} << "use tcp://HOST:PORT";
    QTest::newRow("unknown language") << QStringList{"--lang", "fr"} << "--lang must be one of zh, en, not \"fr\"";
}

void TestAppCli::wrongValuesAreOneLineAndExitTwo()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QTemporaryDir home;
    QProcess app;
    app.setProcessEnvironment(appEnvironment(home.path()));
    app.start(DATA_ANALYZER_PATH, args);
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 2);
    const QByteArray err = app.readAllStandardError();
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("data-analyzer: ") && err.contains(says.toUtf8()), err.constData());
    // The command line speaks English, whatever language the window speaks.
    QVERIFY2(!QString::fromUtf8(err).contains(QRegularExpression(QStringLiteral("[\\x{3000}-\\x{9fff}]"))), err.constData());
}

void TestAppCli::helpNamesEveryOption()
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY"); // answered without a display
    env.remove("QT_QPA_PLATFORM");
    app.setProcessEnvironment(env);
    app.start(DATA_ANALYZER_PATH, {"--help"});
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitCode(), 0);
    const QByteArray out = app.readAllStandardOutput();
    for (const char *option : {"[FILE]", "--layout", "--port", "--baud", "--receive", "--capture-dir", "--sim-port", "--sim-baud", "--version"})
        QVERIFY2(out.contains(option), option);
}

void TestAppCli::killedReceptionLeavesWholeRecordsOnDisk()
{
    ReceivingApp window;
    QVERIFY(window.pty.isValid());
    QVERIFY(window.start());
    PtyPair &pty = window.pty;
    QProcess &app = window.app;
    const QString path = window.capture;

    // A device sending steadily, as at 2,000,000 baud; each write's time is noted.
    const int chunk = 125; // 20 ms of records at the line's rate
    int written = 0;
    QList<QPair<qint64, int>> sentAt; // (ms since start, records written by then)
    QElapsedTimer clock;
    clock.start();
    // Once the first records are in the file, the port is surely open; then 1.5 s more.
    qint64 killAt = -1;
    while (killAt < 0 || clock.elapsed() < killAt) {
        QVERIFY(pty.write(fixture::numberedV2(written, chunk)));
        written += chunk;
        sentAt.append({clock.elapsed(), written});
        if (killAt < 0 && QFileInfo(path).size() > 0)
            killAt = clock.elapsed() + 1500;
        QVERIFY2(clock.elapsed() < 30000, "the capture file stayed empty");
        QTest::qWait(20);
    }
    const qint64 killedAt = clock.elapsed();
    app.kill(); // SIGKILL: no chance to flush anything
    QVERIFY(app.waitForFinished(5000));

    int dueOnDisk = 0; // records written to the line more than 0.6 s before the kill
    for (const auto &[ms, count] : sentAt) {
        if (ms < killedAt - 600)
            dueOnDisk = count;
    }
    QVERIFY(dueOnDisk > 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QCOMPARE(bytes.size() % 32, 0); // no partial record
    const int onDisk = int(bytes.size() / 32);
    QVERIFY2(onDisk >= dueOnDisk, qPrintable(QStringLiteral("%1 on disk, %2 due").arg(onDisk).arg(dueOnDisk)));
    QVERIFY(onDisk <= written);
    QCOMPARE(bytes, fixture::numberedV2(0, onDisk)); // complete and in order
}

// Settings that are a FIFO (reading it would wait for ever) are passed over with one
// warning, and a capture folder whose name is not UTF-8 is used byte for byte.
void TestAppCli::settingsFifoAndByteNamesDoNotStopTheStart()
{
    PtyPair pty;
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath("config/data-analyzer"));
    const QByteArray settings = QFile::encodeName(home.filePath("config/data-analyzer/data-analyzer.conf"));
    QCOMPARE(::mkfifo(settings.constData(), 0600), 0);
    QProcess app;
    app.setProcessEnvironment(appEnvironment(home.path()));
    app.start("sh", {"-c", "exec \"$0\" --port \"$1\" --baud 2000000 --receive --capture-dir \"$2/$(printf 'c\\377\\376')\"",
                     DATA_ANALYZER_PATH, pty.slavePath(), home.path()});
    QVERIFY(app.waitForStarted());
    const QByteArray folder = QFile::encodeName(home.path()) + "/c\xff\xfe";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QFile::decodeName(folder)).exists() || ::access(folder.constData(), F_OK) == 0, 20000);
    QVERIFY(pty.write(fixture::numberedV2(0, 100)));
    QTest::qWait(300);
    QCOMPARE(app.state(), QProcess::Running);
    app.terminate();
    QVERIFY(app.waitForFinished(10000));
    const QByteArray err = app.readAllStandardError();
    QCOMPARE(err.count("settings file is not a regular file"), 1);
    struct stat st {};
    QCOMPARE(::stat(settings.constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode)); // left as it was
    ::unlink(settings.constData());
    // The records went to a file in the folder of exactly that name.
    QByteArray capture;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir))
            if (QByteArray(e->d_name).endsWith(".dat"))
                capture = folder + '/' + e->d_name;
        ::closedir(dir);
    }
    QVERIFY(!capture.isEmpty());
    QTRY_COMPARE(QFileInfo(QFile::decodeName(capture)).size() > 0 || ::access(capture.constData(), F_OK) == 0, true);
    QFile f;
    const int fd = ::open(capture.constData(), O_RDONLY);
    QVERIFY(fd >= 0 && f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(f.readAll(), fixture::numberedV2(0, 100));
    ::unlink(capture.constData());
    ::rmdir(folder.constData());
}

void TestAppCli::fileSizeLimitKeepsTheWindowReceiving()
{
    ReceivingApp window;
    QVERIFY(window.pty.isValid());
    // ulimit -f: writing past the limit raises SIGXFSZ, which by default ends a process.
    QVERIFY(window.start("ulimit -f 64 &&"));
    PtyPair &pty = window.pty;
    QProcess &app = window.app;
    const QString path = window.capture;
    QTest::qWait(300);
    for (int i = 0; i < 20; ++i) {
        QVERIFY(pty.write(fixture::numberedV2(i * 500, 500))); // 320 KB in all, far past the limit
        QTest::qWait(20);
    }
    QTest::qWait(500);
    QCOMPARE(app.state(), QProcess::Running); // receiving on, the records in memory
    const qint64 size = QFileInfo(path).size();
    QVERIFY2(size > 0 && size < 10000 * 32 && size % 32 == 0, qPrintable(QString::number(size)));
    QCOMPARE(readFile(path), fixture::numberedV2(0, int(size / 32)));
}

QTEST_GUILESS_MAIN(TestAppCli)
#include "tst_appcli.moc"
