// What a hostile user tries: links and FIFOs planted beside a recording, outputs that
// are inputs, streams that begin inside a record, files beside a recording that lie,
// expressions that assign, and inputs that would hang or blow up. Each case ends with a
// clear message, the right exit status and nothing lost.
#include "programrun.h"
#include "ptypair.h"
#include "records/keptbeside.h"
#include "records_fixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

namespace {

// Tests that look for a hang pass a shorter limit than the default 30 s, so a program that blocks
// fails the test soon.
Run datatool(const QStringList &args, int timeoutMs = 30000)
{
    return runProgram(DATATOOL_PATH, args, timeoutMs);
}

// With -c, the script finds its arguments from sys.argv[1] on. The longer limit leaves room for
// loading numpy.
Run python(const QString &script, const QStringList &args)
{
    return runProgram("/usr/bin/python3", QStringList{"-c", script} + args, 120000);
}

// A file that can't be opened gives the same empty result as an empty file, so a caller that cares
// about the difference checks for existence itself.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lstat looks at the name itself. QFileInfo::isFile() follows links and would call a link to a
// plain file a file.
bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A record whose adc1 is -1: FF FF FF FF inside its payload, as the marker is.
QByteArray withMarkerInside(int i)
{
    // A record is eight fields of 4 bytes, 32 in all: marker, three ADC values, time, latitude,
    // longitude, altitude. With adc1 at -1 it opens with eight FF bytes, so a second marker seems
    // to stand 4 bytes in.
    return fixture::v2raw(-1, i, 7, uint32_t(120000 + i), 39.9f, 116.4f, 43.0f);
}

// A shell script ($D datatool, $P a pseudo-terminal's port) fed pieces of bytes on that
// port once it has had time to open it; the script has ended when this returns.
Run withPort(const QString &script, const QList<QByteArray> &pieces, const QString &workDir = QString())
{
    // The pseudo-terminal has to outlive the program that has its port open, so it is held here
    // until finishProgram() has returned.
    PtyPair pty;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("D", DATATOOL_PATH);
    env.insert("P", pty.slavePath());
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start("sh", {"-c", script});
    p.waitForStarted();
    QTest::qWait(700); // the port is open by then
    for (const QByteArray &piece : pieces) {
        pty.write(piece);
        // The pause lets the pieces arrive apart, so a record split between two of them is seen in
        // two parts. It also adds 100 ms per piece, which the recording time in the script has to
        // cover.
        QTest::qWait(100);
    }
    return finishProgram(p, 15000);
}

// A shell script ($D datatool) run in a folder holding r.dat, a copy of the survey.
Run shellWithRecording(const QString &script, const QString &survey)
{
    // The folder goes when this returns, so whatever a script needs to check about its files has
    // to be checked inside the script.
    QTemporaryDir d;
    QFile::copy(survey, d.filePath("r.dat"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("D", DATATOOL_PATH);
    p.setProcessEnvironment(env);
    // Relative names in the scripts resolve here. The word after an sh -c script is its $0, which
    // is how the closing cmp finds the survey to compare r.dat with. A script that calls exit
    // itself ends before that compare and so makes its own.
    p.setWorkingDirectory(d.path());
    // Exit status 99: the recording was changed.
    return runProgram(p, "sh", {"-c", script + "; s=$?; cmp -s r.dat \"$0\" || s=99; exit $s", survey}, 30000);
}

} // namespace

// The survey is made once and shared by the tests, so a test that plants a file beside a recording
// works on its own copy in its own temporary folder.
class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filesBesideAreReplacedNotFollowed_data();
    void filesBesideAreReplacedNotFollowed();
    void recordKeepsTheOutputUntilItsFirstRecords_data();
    void recordKeepsTheOutputUntilItsFirstRecords();
    void outputThatIsAnInputIsRefused_data();
    void outputThatIsAnInputIsRefused();
    void noRecordIsMadeUpAfterALossOfStep_data();
    void noRecordIsMadeUpAfterALossOfStep();
    void anotherStreamAfterAGapIsSaid();
    void gapsThatDoNotReadAreSaid_data();
    void gapsThatDoNotReadAreSaid();
    void gapsAreKeptAsTheyHappen();
    void expressionsAreOneValue_data();
    void expressionsAreOneValue();
    void conditionsAnswerAlikeHoweverWritten_data();
    void conditionsAnswerAlikeHoweverWritten();
    void aTamperedIndexIsNotUsed();
    void badChannelsFilesAreErrors_data();
    void badChannelsFilesAreErrors();
    void statisticsInfoAndCatalogTellTheTruth();
    void nothingBesideARecordingHangs_data();
    void nothingBesideARecordingHangs();
    void tileFilesThatSpinOrLieAreBounded();
    void channelSetsAreCapped();
    void killedExportsLeaveNothing();
    void smallerFaults_data();
    void smallerFaults();

private:
    QTemporaryDir dir;
    QString survey; // 20000 survey records
};

// Qt Test runs this once before the other tests and skips them if it fails. The fixed seed gives
// the same 20000 records on each run.
void TestHostile::initTestCase()
{
    survey = dir.filePath("survey.dat");
    QCOMPARE(datatool({"gen", "--count", "20000", "--shape", "survey", "-o", survey, "--seed", "46"}).exitCode, 0);
}

void TestHostile::filesBesideAreReplacedNotFollowed_data()
{
    QTest::addColumn<QString>("planted"); // what stands at the name beside the recording
    QTest::addColumn<QString>("suffix");
    QTest::newRow("link at the index") << "link" << ".blocks";
    QTest::newRow("FIFO at the index") << "fifo" << ".blocks";
    QTest::newRow("link at the events") << "link" << ".events.json";
    QTest::newRow("FIFO at the events") << "fifo" << ".events.json";
}

// Puts a link or a FIFO at the name where the program is going to write, has it write, and then
// expects a plain file at that name and the link's target unchanged.
void TestHostile::filesBesideAreReplacedNotFollowed()
{
    QFETCH(QString, planted);
    QFETCH(QString, suffix);
    QTemporaryDir d;
    const QString rec = d.filePath("a.dat"), beside = rec + suffix, victim = d.filePath("victim.txt");
    QVERIFY(QFile::copy(survey, rec));
    QVERIFY(fixture::writeFile(victim, "not yours\n"));
    if (planted == "link")
        QVERIFY(QFile::link(victim, beside));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(beside).constData(), 0600), 0);
    // The index is written by a search, the events file by the gap log, so the suffix decides
    // which of the two is run. Opening a FIFO can block until its other end is opened, hence the
    // shorter limit for the search.
    if (suffix == ".blocks") {
        const Run r = datatool({"find", rec, "--where", "adc1 > 0", "--json"}, 15000);
        QCOMPARE(r.exitCode, 0);
    } else {
        // What a capture does when its link is lost (record --reconnect, the window).
        keptbeside::GapLog log(rec);
        QString error;
        QVERIFY2(log.lost(1200, &error), qPrintable(error));
    }
    QCOMPARE(readAll(victim), QByteArray("not yours\n"));
    const QFileInfo now(beside);
    QVERIFY(!isLink(beside));
    QVERIFY(now.isFile());
}

void TestHostile::recordKeepsTheOutputUntilItsFirstRecords_data()
{
    QTest::addColumn<bool>("full");
    // A disk that is full at once: the earlier recording stays whole.
    QTest::newRow("a full disk") << true;
    // The capture works: it replaces the earlier recording, and its old gaps go.
    QTest::newRow("room") << false;
}

// Records onto a small file system that already holds a recording with one gap. With no block left
// the old bytes and the gap have to survive; with room the 20 new records replace both.
void TestHostile::recordKeepsTheOutputUntilItsFirstRecords()
{
    QFETCH(bool, full);
    QTemporaryDir d;
    // The new records are numbered from 1000, so their bytes can't be mistaken for the earlier
    // ones numbered from 0.
    const QByteArray earlier = fixture::numberedV2(0, 100), fresh = fixture::numberedV2(1000, 20);
    QVERIFY(fixture::writeFile(d.filePath("earlier.dat"), earlier));
    QString error;
    // The earlier recording gets one closed gap of 2 s after record 50. Whether it is still there
    // afterwards tells which capture the events file belongs to.
    QVERIFY(keptbeside::update(keptbeside::fileFor(d.filePath("earlier.dat")),
                               {{"gaps", keptbeside::toJson({{50, QDateTime::currentDateTimeUtc(), 2.0, false}})}}, &error));
    QVERIFY(QDir(d.path()).mkdir("mnt"));
    // A 1 MiB file system of its own in a private mount namespace, filled to the last
    // block after the earlier recording and its gaps were put there.
    const QString inside = QStringLiteral("mount -t tmpfs -o size=1m none mnt || exit 99; cp earlier.dat earlier.dat.events.json mnt/; %1"
                                          "\"$D\" record --port \"$P\" --baud 115200 -o mnt/earlier.dat --count 20 --seconds 4; s=$?; "
                                          "cp mnt/earlier.dat after.dat; cp mnt/earlier.dat.events.json after.dat.events.json; ls -A mnt > listed; exit $s")
                               .arg(full ? "dd if=/dev/zero of=mnt/fill bs=4k 2>/dev/null; " : "");
    // The command is wrapped in single quotes, so the text in inside may hold none; $D and $P are
    // expanded by the inner shell from the environment. The mount vanishes with its namespace,
    // which is why the script copies its results out before it ends.
    const Run r = withPort("unshare -rm sh -c '" + inside + "'", {fresh}, d.path());
    // Status 99 here means that the mount was refused, and the other check catches unshare itself
    // failing. Both depend on the machine, so the test is skipped.
    if (r.exitCode == 99 || r.err.contains("unshare:"))
        QSKIP("no private mount namespace here");
    QVERIFY2(r.exitCode == (full ? 1 : 0), r.err.constData());
    const QString after = d.filePath("after.dat");
    QList<keptbeside::Gap> gaps;
    QVERIFY(keptbeside::gapsOf(after, gaps, &error));
    if (full) {
        QVERIFY2(r.err.contains("left as it was"), r.err.constData());
        QCOMPARE(readAll(after), earlier);
        QCOMPARE(gaps.size(), 1);
    } else {
        QCOMPARE(readAll(after), fresh);
        QVERIFY(gaps.isEmpty());
    }
    // Nothing left beside.
    const QByteArray listed = readAll(d.filePath("listed"));
    // ls -A lists hidden names too, so a part file that was left behind would show up here.
    QCOMPARE(listed, full ? QByteArray("earlier.dat\nearlier.dat.events.json\nfill\n") : QByteArray("earlier.dat\nearlier.dat.events.json\n"));
}

void TestHostile::outputThatIsAnInputIsRefused_data()
{
    QTest::addColumn<QString>("script"); // $R is a copy of the survey recording; run in its folder
    QTest::newRow("csv over its recording") << "$D csv r.dat -o r.dat";
    QTest::newRow("through a link") << "ln -s r.dat l.dat && $D csv l.dat -o r.dat";
    // A hard link shares no path with the recording, so comparing names, even resolved ones, does
    // not show that both are one file.
    QTest::newRow("through a hard link") << "ln r.dat h.dat && $D csv h.dat -o r.dat";
    QTest::newRow("find's events over it") << "$D find r.dat --where 'adc1 > 0' -o ./r.dat";
    // The file at risk is q.nc, not r.dat, so the script compares it itself and reports a change
    // as status 9.
    QTest::newRow("a recording named .nc") << "cp r.dat q.nc && $D convert q.nc -o q.nc; s=$?; cmp -s q.nc r.dat || exit 9; exit $s";
    QTest::newRow("a channels file as output") << "echo '{}' > c.json && $D csv r.dat --channels-file c.json -o c.json; s=$?; [ \"$(cat c.json)\" = '{}' ] || exit 9; exit $s";
    QTest::newRow("an empty output name") << "$D csv r.dat -o ''";
    QTest::newRow("a catalog over a recording it lists") << "ln -s r.dat cat.csv && $D catalog . -o cat.csv";
    // x/a.dat converts to out/a.csv, and y/c.dat is a link to that same file. Writing the first
    // output would destroy the second input, so the clash has to be found across the whole batch.
    QTest::newRow("a batch's output that is another of its recordings")
        << "mkdir x y out && cp r.dat x/a.dat && cp r.dat out/a.csv && ln -s ../out/a.csv y/c.dat && "
           "$D convert x/a.dat y/c.dat --to-dir out --format csv; s=$?; cmp -s out/a.csv r.dat || exit 9; exit $s";
}

// Each row expects status 2. A changed input shows up in the same check, as 9 from the script's
// own compare or 99 from the one in shellWithRecording().
void TestHostile::outputThatIsAnInputIsRefused()
{
    QFETCH(QString, script);
    const Run r = shellWithRecording(script, survey);
    QVERIFY2(r.exitCode == 2, r.err.constData());
    QVERIFY2(r.err.contains("is the input") || r.err.contains("is the recording") || r.err.contains("needs a file name"), r.err.constData());
}

void TestHostile::noRecordIsMadeUpAfterALossOfStep_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<int>("exitCode");
    // With the marker cut off, the tail begins with the FF bytes of adc1. Together with the 4
    // marker bytes of the next record it makes exactly 28 + 4 = 32 bytes, so it could pass for a
    // record.
    const QByteArray tail = withMarkerInside(0).mid(4); // the last 28 bytes of a record
    QTest::newRow("begins inside a record with FF FF FF FF in it")
        << QList<QByteArray>{tail + fixture::numberedV2(0, 10)} << fixture::numberedV2(0, 10) << 0;
    QTest::newRow("the same, a byte at a time")
        << [&] {
               QList<QByteArray> bytes;
               const QByteArray all = tail.right(9) + fixture::numberedV2(0, 2);
               // Steps of 7 bytes match neither the 4-byte fields nor the 32-byte records. The 9 +
               // 64 = 73 bytes go out in 11 pieces, the last one 3 bytes long.
               for (qsizetype i = 0; i < all.size(); i += 7)
                   bytes << all.mid(i, 7);
               return bytes;
           }()
        << fixture::numberedV2(0, 2) << 0;
    // A -1 in the same field of every record: markers a record apart that are no start.
    auto minusOne = [](int n) {
        // adc3 lies at bytes 12 to 15, so a false marker follows the true one by 12 bytes in each
        // record. The false ones are 32 bytes apart as well, and spacing alone can't tell the two
        // series apart.
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += fixture::v2raw(10 + i, 20 + i, -1, uint32_t(120000 + i), 10.5f, 20.5f, 100.0f);
        return out;
    };
    // A start at byte 1 or 5 leaves the first false marker whole, 13 cuts into it and 20 lies past
    // it. In all four cases the broken first record is dropped and the other 11 are kept, hence
    // mid(32).
    for (int from : {1, 5, 13, 20})
        QTest::addRow("joined at byte %d of records whose adc3 is -1", from)
            << QList<QByteArray>{minusOne(12).mid(from)} << minusOne(12).mid(32) << 0;
    // (Cut to its first 4 bytes, the rest is the next record's own: no check can tell.)
    for (int cut : {20, 28, 31})
        QTest::addRow("a record whose adc3 is -1 cut to %d bytes in step", cut)
            << QList<QByteArray>{minusOne(5) + minusOne(6).mid(5 * 32, cut) + minusOne(12).mid(6 * 32)}
            << minusOne(5) + minusOne(12).mid(6 * 32) << 0;
    // Noise in the middle of a stream is said, and is no record.
    QTest::newRow("line noise of FF between records")
        << QList<QByteArray>{minusOne(5) + QByteArray(37, '\xFF') + minusOne(12).mid(5 * 32)} << minusOne(12) << 1;
    // Five whole records, 20 bytes of the sixth, then six more: 5 + 6 = 11 are kept and the cut
    // one is gone. Unlike the noise in the row before, this leaves the status at 0.
    QTest::newRow("a record cut short in step")
        << QList<QByteArray>{fixture::numberedV2(0, 5) + fixture::numberedV2(5, 1).left(20) + fixture::numberedV2(6, 6)}
        << fixture::numberedV2(0, 5) + fixture::numberedV2(6, 6) << 0;
    // The noise runs straight into the first marker, so at least 37 + 4 = 41 FF bytes stand in a
    // row. The first record begins at the 38th byte, not at the first four that look like a
    // marker.
    QTest::newRow("line noise of FF, then records")
        << QList<QByteArray>{QByteArray(37, '\xFF') + fixture::numberedV2(0, 12)} << fixture::numberedV2(0, 12) << 0;
    // Nothing is lost here, so the false markers must not upset a stream that is in step: all
    // three records come back.
    QTest::newRow("records of marker-filled payloads in step")
        << QList<QByteArray>{withMarkerInside(1) + withMarkerInside(2) + withMarkerInside(3)}
        << withMarkerInside(1) + withMarkerInside(2) + withMarkerInside(3) << 0;
}

void TestHostile::noRecordIsMadeUpAfterALossOfStep()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, kept);
    QFETCH(int, exitCode);
    QTemporaryDir d;
    const QString out = d.filePath("cap.dat");
    // The recording stops by time, since the number of records to keep differs from row to row.
    // The longest row sends 11 pieces: 700 ms before the first and 100 ms after each make 1.8 s,
    // inside the 2.5 s.
    const Run r = withPort("\"$D\" record --port \"$P\" --baud 115200 --seconds 2.5 -o '" + out + "'", pieces);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    // Compared as hex, so a mismatch can be read in the test's output.
    QCOMPARE(readAll(out).toHex(), kept.toHex());
}

void TestHostile::anotherStreamAfterAGapIsSaid()
{
    // The device is unplugged, and what comes back at the port sends 40-byte records.
    QTemporaryDir d;
    UnpluggablePort device(d.path());
    QVERIFY(device.plugIn());
    const QString out = d.filePath("cap.dat");
    QProcess record;
    record.start(DATATOOL_PATH, {"record", "--port", device.port(), "--baud", "115200", "--reconnect", "--seconds", "6", "-o", out});
    QVERIFY(record.waitForStarted());
    QTest::qWait(700);
    QVERIFY(device.write(fixture::numberedV2(0, 5)));
    // The five records, 160 bytes, have to be in the file before the device goes; otherwise the
    // loss could come first and the final comparison would mean nothing.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(out).size(), 5 * 32, 5000);
    device.unplug();
    QByteArray err;
    // Reading the standard error also empties it, so each try appends what is new to err. The
    // message may come in parts, and the whole text is needed again below.
    QTRY_VERIFY_WITH_TIMEOUT((err += record.readAllStandardError()).contains("lost after"), 5000);
    QVERIFY(device.plugIn());
    QTRY_VERIFY_WITH_TIMEOUT((err += record.readAllStandardError()).contains("back after"), 10000);
    QByteArray other;
    // A valid 32-byte record with 8 bytes of 0x11 after it, so markers come 40 bytes apart. The
    // first 32 bytes look right by themselves; the wrong spacing shows when the next marker is
    // late.
    for (int i = 0; i < 30; ++i)
        other += fixture::v2raw(100 + i, 200 + i, 7, uint32_t(120000 + i), 39.9f, 116.4f, 43.0f) + QByteArray(8, char(0x11));
    QVERIFY(device.write(other));
    QVERIFY(record.waitForFinished(15000));
    err += record.readAllStandardError();
    QVERIFY2(record.exitCode() == 1, err.constData());
    QVERIFY2(err.contains("do not frame as v2-raw"), err.constData());
    const QByteArray kept = readAll(out);
    QVERIFY2(kept.size() == 5 * 32, qPrintable(QString::number(kept.size() / 32) + " records: " + kept.mid(5 * 32).toHex()));
    // What came after the gap must leave no trace in the file, not even its first block, which
    // looks like a record.
    QCOMPARE(kept.toHex(), fixture::numberedV2(0, 5).toHex());
}

void TestHostile::gapsThatDoNotReadAreSaid_data()
{
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("not JSON") << QByteArray("{\"gaps\": [");
    QTest::newRow("a record number past what a number holds") << QByteArray("{\"gaps\": [{\"after_record\": 1e300, \"seconds\": 2}]}");
    QTest::newRow("a negative duration") << QByteArray("{\"gaps\": [{\"after_record\": 5, \"seconds\": -2}]}");
    QTest::newRow("gaps that are no list") << QByteArray("{\"gaps\": 7}");
    // The survey has 20000 records, so 20001 is one past the highest count a gap can follow.
    QTest::newRow("a gap after the last record") << QByteArray("{\"gaps\": [{\"after_record\": 20001, \"seconds\": 2}]}");
    QTest::newRow("gaps out of order")
        << QByteArray("{\"gaps\": [{\"after_record\": 500, \"seconds\": 2}, {\"after_record\": 20, \"seconds\": 2}]}");
    QTest::newRow("a gap of centuries") << QByteArray("{\"gaps\": [{\"after_record\": 5, \"seconds\": 1e308}]}");
}

// Unreadable gaps must not pass for no gaps: info and catalog still give their output, but with
// null for the gaps and status 1. Then a new capture starts at the same name and has to end with
// an empty list.
void TestHostile::gapsThatDoNotReadAreSaid()
{
    QFETCH(QByteArray, kept);
    QTemporaryDir d;
    const QString rec = d.filePath("g.dat");
    QVERIFY(QFile::copy(survey, rec));
    QVERIFY(fixture::writeFile(keptbeside::fileFor(rec), kept));
    const Run info = datatool({"info", rec, "--json"});
    QCOMPARE(info.exitCode, 1);
    QVERIFY2(info.err.contains("gaps unknown"), info.err.constData());
    QVERIFY(QJsonDocument::fromJson(info.out).object().value("gaps").isNull());
    // This is the lowest 64-bit integer, a usual result of forcing a number as large as 1e300 into
    // that type.
    QVERIFY(!info.out.contains("-9223372036854775808"));
    const Run catalog = datatool({"catalog", rec, "-o", d.filePath("c.json")});
    QCOMPARE(catalog.exitCode, 1);
    QVERIFY(QJsonDocument::fromJson(readAll(d.filePath("c.json"))).array().at(0).toObject().value("gaps").isNull());
    // A new capture at that name drops the gaps; a file that is no JSON is set aside and
    // said, not lost.
    // One set aside before is not written over.
    QVERIFY(fixture::writeFile(keptbeside::fileFor(rec) + ".unreadable", "set aside before"));
    QString note;
    QVERIFY(keptbeside::startCapture(rec, &note));
    // Most rows are valid JSON with senseless gaps, and for those no file is set aside. Just the
    // cut-off text fails to parse and has to be moved away with a note.
    const bool json = !QJsonDocument::fromJson(kept).isNull();
    QCOMPARE(note.contains("set aside"), !json);
    QCOMPARE(readAll(keptbeside::fileFor(rec) + ".unreadable"), QByteArray("set aside before"));
    // The plain .unreadable name is taken by the file written above, so the text has to turn up
    // under the next one, -2, byte for byte.
    if (!json)
        QCOMPARE(readAll(keptbeside::fileFor(rec) + ".unreadable-2"), kept);
    QList<keptbeside::Gap> gaps;
    QString error;
    QVERIFY(keptbeside::gapsOf(rec, gaps, &error) && gaps.isEmpty());
}

void TestHostile::gapsAreKeptAsTheyHappen()
{
    QTemporaryDir d;
    const QString rec = d.filePath("cap.dat");
    QVERIFY(fixture::writeFile(keptbeside::fileFor(rec), "{\"bookmarks\": []}"));
    // lost() writes the gap as open at once and restored() closes it with its length. The file is
    // read back after each call, as a capture that was killed in between would leave it.
    keptbeside::GapLog log(rec);
    QString error;
    QVERIFY(log.lost(700, &error));
    // Killed now, the open gap is there already, beside what else was kept.
    QList<keptbeside::Gap> gaps;
    QVERIFY(keptbeside::gapsOf(rec, gaps, &error));
    QCOMPARE(gaps.size(), 1);
    QCOMPARE(gaps[0].afterRecord, 700);
    QVERIFY(gaps[0].open);
    QVERIFY(log.restored(3.5, &error));
    QVERIFY(keptbeside::gapsOf(rec, gaps, &error));
    QVERIFY(!gaps[0].open);
    QCOMPARE(gaps[0].seconds, 3.5);
    QJsonObject kept;
    // The events file began with a bookmarks entry, and writing gaps has to leave such other
    // entries in place.
    QVERIFY(keptbeside::read(keptbeside::fileFor(rec), kept, &error));
    QVERIFY(kept.contains("bookmarks"));
}

void TestHostile::expressionsAreOneValue_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("assignment in a channel") << QStringList{"stats", "--channel", "x=adc1=5"} << 2;
    QTest::newRow("assignment as a condition") << QStringList{"find", "--where", "adc1=5"} << 2;
    QTest::newRow("+= in a channel") << QStringList{"stats", "--channel", "x=adc1+=5"} << 2;
    QTest::newRow("a list in a channel") << QStringList{"stats", "--channel", "x=adc1,adc2"} << 2;
    QTest::newRow("a list in parentheses") << QStringList{"stats", "--channel", "x=(adc1,adc2)"} << 2;
    QTest::newRow("a function's arguments") << QStringList{"stats", "--channel", "x=max(adc1, adc2)"} << 0;
    QTest::newRow("comparisons") << QStringList{"find", "--where", "adc1 == 5 || adc2 <= 3 || adc3 >= 1 || adc1 != 2"} << 0;
}

// The recording goes in after the command, so find --where adc1=5 becomes find, the survey,
// --where adc1=5, --json.
void TestHostile::expressionsAreOneValue()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QStringList all = args;
    all.insert(1, survey);
    const Run r = datatool(all + QStringList{"--json"});
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    // A refused expression also has to say where in the text the trouble is.
    if (exitCode == 2)
        QVERIFY2(r.err.contains("position"), r.err.constData());
}

void TestHostile::conditionsAnswerAlikeHoweverWritten_data()
{
    QTest::addColumn<QString>("op");
    for (const char *op : {"==", ">", "<=", "!="})
        QTest::newRow(op) << QString(op);
}

// Takes a latitude from record 15000, counts the matching records with numpy, and expects the same
// number from find with and without parentheses and with and without an index.
void TestHostile::conditionsAnswerAlikeHoweverWritten()
{
    QFETCH(QString, op);
    // A latitude the recording holds, as the table shows the calibrated value.
    const Run value = python("import numpy as np, sys\n"
                             "a = np.fromfile(sys.argv[1], dtype='<u4,<i4,<i4,<i4,<u4,<f4,<f4,<f4')\n"
                             "print(repr(float(a['f5'][15000])))\n",
                             {survey});
    QCOMPARE(value.exitCode, 0);
    const QString v = QString::fromLatin1(value.out.trimmed());
    // An offset of 1e-8 is lost when a latitude above 1 degree is rounded to a 32-bit float, but
    // not in a double. The numpy script adds it in double and rounds to float, so equality holds
    // just where find compares the rounded value too.
    const QStringList scale{"--scale", "gps_latitude=1,0.00000001"};
    const Run numpy = python("import numpy as np, sys, operator as o\n"
                             "a = np.fromfile(sys.argv[1], dtype='<u4,<i4,<i4,<i4,<u4,<f4,<f4,<f4')\n"
                             "lat = (a['f5'].astype(np.float64) + 1e-8).astype(np.float32).astype(np.float64)\n"
                             "ops = {'==': o.eq, '>': o.gt, '<=': o.le, '!=': o.ne}\n"
                             "print(int(ops[sys.argv[2]](lat, float(sys.argv[3])).sum()))\n",
                             {survey, op, v});
    QCOMPARE(numpy.exitCode, 0);
    QTemporaryDir d;
    const QString rec = d.filePath("f.dat");
    QVERIFY(QFile::copy(survey, rec));
    for (const QString &where : {QStringLiteral("gps_latitude %1 %2"), QStringLiteral("(gps_latitude %1 %2)")}) {
        for (const QStringList &index : {QStringList{}, QStringList{}, QStringList{"--no-index"}}) { // made, then used
            const Run r = datatool(QStringList{"find", rec, "--where", where.arg(op, v), "--json"} + scale + index);
            QCOMPARE(r.exitCode, 0);
            // An event is a first and a last record, both included, so an event from 10 to 12 adds
            // 12 - 10 + 1 = 3 records.
            qint64 records = 0;
            for (const QJsonValue &e : QJsonDocument::fromJson(r.out).object().value("events").toArray())
                records += e.toArray().at(1).toInteger() - e.toArray().at(0).toInteger() + 1;
            QCOMPARE(records, numpy.out.trimmed().toLongLong());
        }
    }
}

// Alters the bounds in an index after it was made and expects find to give the same output, byte
// for byte, as a run that was told not to use one.
void TestHostile::aTamperedIndexIsNotUsed()
{
    QTemporaryDir d;
    const QString rec = d.filePath("t.dat");
    QVERIFY(QFile::copy(survey, rec));
    // Above the tenth largest adc1: a few events.
    const Run value = python("import numpy as np, sys\n"
                             "a = np.fromfile(sys.argv[1], dtype='<u4,<i4,<i4,<i4,<u4,<f4,<f4,<f4')\n"
                             "print(int(np.sort(a['f1'])[-10]))\n",
                             {rec});
    QCOMPARE(value.exitCode, 0);
    // The comparison is strict, so the tenth largest value itself is out and at most nine records
    // match. The check on the count below makes sure that there is something to miss.
    const QStringList find{"find", rec, "--where", "adc1 > " + QString::fromLatin1(value.out.trimmed()), "--json"};
    const Run truth = datatool(find + QStringList{"--no-index"});
    QCOMPARE(truth.exitCode, 0);
    QVERIFY(QJsonDocument::fromJson(truth.out).object().value("count").toInt() > 0);
    QCOMPARE(datatool(find).exitCode, 0);
    // Every block's high bound set to 0 (the doubles after the field's name).
    QByteArray index = readAll(rec + ".blocks");
    QVERIFY(index.size() > 200);
    // Walks backwards in steps of 16 and clears 8 bytes each time, leaving the last 32 bytes of
    // the file as they are. The first write starts 40 bytes before the end and the nineteenth 328
    // before it. Believing a high bound of 0 would rule out blocks that hold values above a
    // positive threshold.
    for (qsizetype i = index.size() - 32 - 8; i >= index.size() - 32 - 16 * 19; i -= 16)
        std::memset(index.data() + i, 0, 8);
    QVERIFY(fixture::writeFile(rec + ".blocks", index));
    const Run r = datatool(find);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, truth.out);
}

void TestHostile::badChannelsFilesAreErrors_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *k : {"corrupt", "missing", "wrong types", "folder", "device", "link loop", "too large", "FIFO", "a NUL in an expression"})
        QTest::newRow(k) << QString(k);
}

// Whatever is wrong with the channels file, the export has to end with status 2, name the option
// and create no output. The 10 s limit catches a read that does not end.
void TestHostile::badChannelsFilesAreErrors()
{
    QFETCH(QString, kind);
    QTemporaryDir d;
    QString file = d.filePath("c.json");
    // The names must match those in the data slot. The kind missing has no branch, as the file is
    // simply not made. /dev/zero has no end, the FIFO has no writer, and the large file is valid
    // JSON followed by 9 MiB of spaces, so its size is the one thing against it.
    if (kind == "corrupt")
        QVERIFY(fixture::writeFile(file, "{\"channels\": [{"));
    else if (kind == "wrong types")
        QVERIFY(fixture::writeFile(file, "{\"channels\": [{\"name\": 5, \"expression\": []}]}"));
    else if (kind == "folder")
        QVERIFY(QDir(d.path()).mkdir("c.json"));
    else if (kind == "device")
        file = "/dev/zero";
    else if (kind == "link loop")
        QVERIFY(QFile::link(file, file));
    else if (kind == "too large")
        QVERIFY(fixture::writeFile(file, "{\"channels\": []}" + QByteArray(9 << 20, ' ')));
    else if (kind == "FIFO")
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else if (kind == "a NUL in an expression") // what follows it would be left out unseen
        QVERIFY(fixture::writeFile(file, "{\"channels\": [{\"name\": \"x\", \"expression\": \"adc1\\u0000*1000\"}]}"));
    const QString out = d.filePath("out.csv");
    const Run r = datatool({"csv", survey, "--channels-file", file, "-o", out}, 10000);
    QVERIFY2(r.exitCode == 2, r.err.constData());
    QVERIFY2(r.err.contains("--channels-file"), r.err.constData());
    QVERIFY(!QFileInfo::exists(out));
}

void TestHostile::statisticsInfoAndCatalogTellTheTruth()
{
    QTemporaryDir d;
    // rms of values near 1e200 is about 1e200, not infinity.
    const Run stats = datatool({"stats", survey, "--channel", "big=1e200 + adc1 * 0", "--json"});
    QCOMPARE(stats.exitCode, 0);
    const QJsonObject big = QJsonDocument::fromJson(stats.out).object().value("fields").toObject().value("big").toObject();
    // The square of 1e200 is 1e400, past the largest double of about 1.8e308, so a plain sum of
    // squares would give infinity.
    QCOMPARE(big.value("rms").toDouble(), 1e200);
    // Evaluated as written, as numpy evaluates it: (a - b) * c is not a*c - b*c, which is
    // inf - inf here; and values near 1e-200, whose squares vanish in a double.
    const Run written = datatool({"stats", survey, "--channel", "x=(adc1 - adc1 + 1) * 1e308", "--channel", "tiny=adc1 * 0 + 1e-200", "--json"});
    QCOMPARE(written.exitCode, 0);
    const QJsonObject fields = QJsonDocument::fromJson(written.out).object().value("fields").toObject();
    // The bracket comes to 1, so each value is 1e308 and finite. A count of 20000 shows that none
    // of them was lost as not a number.
    QCOMPARE(fields.value("x").toObject().value("count").toInt(), 20000);
    // Here the square, 1e-400, is below the smallest double and would become 0, and the rms with
    // it.
    QCOMPARE(fields.value("tiny").toObject().value("rms").toDouble(), 1e-200);
    // NaN and infinite coordinates are no positions.
    const QString odd = d.filePath("odd.dat");
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Three records, the second with a latitude that is not a number and the third with an
    // infinite longitude. One position is left, and the bounds have to come from it alone.
    QVERIFY(fixture::writeFile(odd, fixture::v2raw(1, 2, 3, 120000, 39.9f, 116.4f, 40.0f) + fixture::v2raw(1, 2, 3, 120001, nan, 116.4f, 40.0f)
                                        + fixture::v2raw(1, 2, 3, 120002, 39.9f, inf, 40.0f)));
    const QJsonObject info = QJsonDocument::fromJson(datatool({"info", odd, "--json"}).out).object();
    QCOMPARE(info.value("positions").toInt(), 1);
    QCOMPARE(info.value("bounds").toArray().size(), 4);
    QVERIFY(!info.value("bounds").toArray().at(0).isNull());
    // A missing path is a usage error; a file named three times is one row.
    QCOMPARE(datatool({"catalog", d.filePath("nonexist.dat")}).exitCode, 2);
    // The third argument spells the same path with /./ in the middle, so equal text is not enough
    // to see that it is one file. A heading and one row make the two line breaks counted below.
    const Run once = datatool({"catalog", survey, survey, QDir(dir.path()).relativeFilePath(survey).prepend(dir.path() + "/./")});
    QCOMPARE(once.exitCode, 0);
    QCOMPARE(once.out.count('\n'), 2);
}

void TestHostile::nothingBesideARecordingHangs_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("args"); // FILE is put after the command
    QTest::addColumn<int>("exitCode");
    QTest::newRow("info, FIFO at the events") << ".events.json" << QStringList{"info", "--json"} << 1;
    QTest::newRow("catalog, FIFO at the events") << ".events.json" << QStringList{"catalog"} << 1;
    QTest::newRow("find, FIFO at the index") << ".blocks" << QStringList{"find", "--where", "adc1 > 0", "--json"} << 0;
    QTest::newRow("stats, a FIFO as channels file") << ".channels.json" << QStringList{"stats", "--channels-file", "@"} << 2;
}

// A FIFO without a writer stands where the program looks for a file. The index can be done
// without, so find succeeds; unknown gaps give 1, and a channels file that was asked for by name
// gives 2.
void TestHostile::nothingBesideARecordingHangs()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QTemporaryDir d;
    const QString rec = d.filePath("h.dat");
    QVERIFY(QFile::copy(survey, rec));
    QCOMPARE(::mkfifo(QFile::encodeName(rec + suffix).constData(), 0600), 0);
    // The @ stands for the FIFO's path, known only now. The last row becomes stats h.dat
    // --channels-file h.dat.channels.json.
    args.replaceInStrings("@", rec + suffix);
    args.insert(1, rec);
    const Run r = datatool(args, 10000);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
}

void TestHostile::tileFilesThatSpinOrLieAreBounded()
{
    QTemporaryDir d;
    const QString spin = d.filePath("spin.mbtiles"), odd = d.filePath("odd.mbtiles");
    // The view answers like a table of tiles but has no last row, as each row produces another
    // with the zoom one higher. A query that reads it to the end does not return.
    const Run made = runProgram("sqlite3", {spin, "CREATE VIEW tiles AS WITH RECURSIVE c(zoom_level, tile_column, tile_row, tile_data) AS "
                                                  "(SELECT 0, 0, 0, x'00' UNION ALL SELECT zoom_level + 1, 0, 0, x'00' FROM c) SELECT * FROM c;"});
    QCOMPARE(made.exitCode, 0);
    QElapsedTimer clock;
    clock.start();
    // The limit is 20 s but the check below asks for less than 10, so a program that gives up late
    // is told from one that had to be killed.
    const Run r = datatool({"map", survey, "-o", d.filePath("m.png"), "--tiles", spin}, 20000);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(clock.elapsed() < 10000);
    // One row whose zoom is no level does not blank a map of good tiles.
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    // SQLite lets a column declared INTEGER hold text, so 'abc' goes in as a zoom level. With it
    // and 99 ruled out, the red tile at level 0 is what remains, and the map has to report zoom 0.
    QString sql = "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                  "INSERT INTO tiles VALUES (0, 0, 0, x'" + QString::fromLatin1(png.toHex()) + "');"
                  "INSERT INTO tiles VALUES ('abc', 0, 0, x'00');INSERT INTO tiles VALUES (99, 0, 0, x'00');";
    QCOMPARE(runProgram("sqlite3", {odd, sql}).exitCode, 0);
    const Run json = datatool({"map", survey, "-o", d.filePath("m2.png"), "--tiles", odd, "--json"});
    QVERIFY2(json.exitCode == 0, json.err.constData());
    QCOMPARE(QJsonDocument::fromJson(json.out).object().value("zoom").toInt(), 0);
}

// Channel c0 is adc1 + 1 and each later one adds 1 to the one before, so the last of 256 depends
// on the whole chain.
void TestHostile::channelSetsAreCapped()
{
    QTemporaryDir d;
    // 300 chained channels: refused at once with the cap said; 256 work.
    for (int n : {256, 300}) {
        QJsonArray channels{QJsonObject{{"name", "c0"}, {"expression", "adc1 + 1"}}};
        for (int i = 1; i < n; ++i)
            channels.append(QJsonObject{{"name", QStringLiteral("c%1").arg(i)}, {"expression", QStringLiteral("c%1 + 1").arg(i - 1)}});
        const QString file = d.filePath(QStringLiteral("c%1.json").arg(n));
        QVERIFY(fixture::writeFile(file, QJsonDocument(QJsonObject{{"channels", channels}}).toJson()));
        const Run r = datatool({"stats", survey, "--channels-file", file, "--json", "--to", "99"});
        QCOMPARE(r.exitCode, n <= 256 ? 0 : 2);
        if (n <= 256) {
            const QJsonObject f = QJsonDocument::fromJson(r.out).object().value("fields").toObject();
            const QJsonObject adc1 = f.value("adc1").toObject(), last = f.value("c255").toObject();
            // c255 stands at the end of 256 additions, so its mean is that of adc1 plus 256.
            QCOMPARE(last.value("mean").toDouble(), adc1.value("mean").toDouble() + 256);
        } else {
            QVERIFY2(r.err.contains("256"), r.err.constData());
        }
    }
    // A single expression of 5000 digits has to be refused as well, so the number of channels is
    // not the one limit.
    const Run longOne = datatool({"stats", survey, "--channel", "x=" + QString(5000, u'1')});
    QCOMPARE(longOne.exitCode, 2);
}

void TestHostile::killedExportsLeaveNothing()
{
    QTemporaryDir d;
    // A hidden part file of ours that a killed export left goes with the next export into
    // the folder, however recent; one that an export still going on writes stays.
    const QString stale = d.filePath(".csvsave-abc123"), writing = d.filePath(".csvsave-def456");
    QVERIFY(fixture::writeFile(writing, QByteArray(1000, 'y')));
    // The lock is what marks the file as still being written. A zeroed flock starts at 0 with
    // length 0, which covers the whole file, and this kind of lock needs its l_pid to be 0. It
    // belongs to the open file, so held has to stay open until the loop is over.
    const int held = ::open(QFile::encodeName(writing).constData(), O_WRONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    QCOMPARE(::fcntl(held, F_OFD_SETLK, &lock), 0);
    // The stale file is written anew in each round, because the export before should have removed
    // it. The locked one has to last through all three.
    for (const char *suffix : {".nc", ".h5", ".csv"}) {
        QVERIFY(fixture::writeFile(stale, QByteArray(1000, 'x')));
        const QString out = d.filePath(QStringLiteral("x%1").arg(suffix));
        QCOMPARE(datatool(QStringList{QString(suffix) == ".csv" ? "csv" : "convert", survey, "-o", out}).exitCode, 0);
        QVERIFY2(!QFileInfo::exists(stale), suffix);
        QVERIFY2(QFileInfo::exists(writing), suffix);
    }
    ::close(held);
    // The workers of a batch end with it, killed or not.
    QStringList many;
    // 200 recordings keep the batch busy long enough to be killed in the middle of its work.
    for (int i = 0; i < 200; ++i) {
        many << d.filePath(QStringLiteral("m%1.dat").arg(i));
        QVERIFY(QFile::copy(survey, many.last()));
    }
    // The mark travels as a unit on the command line, where the search below looks for it. The
    // process id keeps workers of another test run from being counted.
    const QString mark = "hostile-" + QString::number(QCoreApplication::applicationPid());
    QProcess batch;
    batch.start(DATATOOL_PATH, QStringList{"convert", "--to-dir", d.filePath("out"), "--format", "h5", "--unit", "adc1=" + mark} + many);
    QVERIFY(batch.waitForStarted());
    // Counts the processes whose command line in /proc holds the mark, leaving out the batch
    // itself, which was started with it too.
    auto workers = [&] {
        int n = 0;
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (readAll("/proc/" + pid + "/cmdline").contains(mark.toUtf8()) && pid.toLongLong() != batch.processId())
                ++n;
        }
        return n;
    };
    // Killing before a worker exists would prove nothing. SIGKILL can't be caught, so the batch
    // gets no chance to end its workers and they have to notice by themselves.
    QTRY_VERIFY_WITH_TIMEOUT(workers() > 0, 10000);
    ::kill(pid_t(batch.processId()), SIGKILL);
    batch.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(workers(), 0, 10000);
    // The part files begin with a dot, so without QDir::Hidden the list would leave them out and
    // the check would pass regardless.
    for (const QString &name : QDir(d.filePath("out")).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!name.startsWith(".csvsave-"), qPrintable(name));
}

void TestHostile::smallerFaults_data()
{
    QTest::addColumn<QString>("script"); // run in a folder holding r.dat (survey records)
    QTest::addColumn<int>("exitCode");
    // The altitude is the last field, 28 bytes into a record, so for record 19990 it lies at 19990
    // * 32 + 28 = 639708. The four bytes are 7F800000 in little-endian order, a float's positive
    // infinity, and notrunc keeps the records after it.
    QTest::newRow("an infinite altitude goes into netCDF")
        << "cp r.dat i.dat && printf '\\000\\000\\200\\177' | dd of=i.dat bs=1 seek=$((19990*32+28)) conv=notrunc 2>/dev/null && $D convert i.dat -o i.nc && $D info i.dat | grep -q inf"
        << 0;
    QTest::newRow("obs is reserved in netCDF") << "$D convert r.dat -o r.nc --channel obs=adc1" << 2;
    QTest::newRow("time is reserved in netCDF") << "$D convert r.dat -o r.nc --channel time=adc1" << 2;
    QTest::newRow("a scale with a leading zero") << "$D stats r.dat --scale adc1=02" << 2;
    // The byte FF can't occur in UTF-8, so the catalog has to spell it as the four characters
    // \xff. The file is removed by the script, which saves the status of grep first.
    QTest::newRow("a name that is not UTF-8 is written so it can be used again")
        << "cp r.dat \"$(printf 'n\\377.dat')\" && $D catalog . -o c.csv && grep -q 'n\\\\xff.dat' c.csv; s=$?; rm -f \"$(printf 'n\\377.dat')\"; exit $s"
        << 0;
}

// The expected status is compared with the script's own; a script that runs to the end and has
// changed r.dat gives 99 instead.
void TestHostile::smallerFaults()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    const Run r = shellWithRecording(script, survey);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
}

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
