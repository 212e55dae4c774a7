// The panels, the pyramids and the dataset's growth without the window: every way records
// come (a file, a reception followed, looked back over or ended, a file another process
// appends to) gives the tools the same records as the file on disk.
#include "analysis/dataset.h"
#include "analysis/conditionbounds.h"
#include "analysis/readouts.h"
#include "analysis/reception.h"
#include "analysis/recordrange.h"
#include "analysis/welch.h"
#include "plots/panelset.h"
#include "ptypair.h"
#include "records/rangestats.h"
#include "records_fixture.h"

#include <QProcess>
#include <QTemporaryDir>

#include <optional>
#include <QtTest>

class TestPanelSet : public QObject
{
    Q_OBJECT

private slots:
    void diskWarningTellsTheMinutesLeft_data();
    void diskWarningTellsTheMinutesLeft();
    void toolsSeeTheRecordsOnDisk_data();
    void toolsSeeTheRecordsOnDisk();
    void pyramidsGrowAsTheyWouldBeBuilt();
    void pyramidsBuiltWhileChannelsAreAppliedAreThoseBuiltAfter_data();
    void pyramidsBuiltWhileChannelsAreAppliedAreThoseBuiltAfter();
    void channelsBeyondMemoryAreRefusedAndSaid();
    void searchesSkipWhatTheDetailRulesOut_data();
    void searchesSkipWhatTheDetailRulesOut();
    void receptionTellsItsPortsFailure();
};

void TestPanelSet::toolsSeeTheRecordsOnDisk_data()
{
    QTest::addColumn<QString>("mode");
    for (const char *mode : {"file", "reception following", "reception looking back", "reception ended", "growing file"})
        QTest::newRow(mode) << QString::fromLatin1(mode);
}

void TestPanelSet::toolsSeeTheRecordsOnDisk()
{
    QFETCH(QString, mode);
    constexpr int n = 12000;
    const QByteArray records = fixture::numberedV2(0, n); // adc1 = index, adc2 = -index, adc3 = 7
    QTemporaryDir dir;
    Dataset data;
    PanelSet panels;
    panels.waveform()->resize(800, 400);
    Reception reception(data);
    PtyPair pty;
    QString onDisk = dir.filePath("records.dat");

    if (mode == "file" || mode == "growing file") {
        const bool growing = mode == "growing file";
        QVERIFY(fixture::writeFile(onDisk, growing ? records.left(32 * 1000) : records));
        QString error;
        data.setRecords(RecordTable::open(QFile::encodeName(onDisk), RAW_DTYPE_V2, &error), onDisk, true);
        QVERIFY(error.isEmpty());
        panels.show(data);
        if (growing) {
            data.watchGrowth();
            // Another process appends the rest, in two writes.
            QVERIFY(fixture::writeFile(dir.filePath("rest.dat"), records.mid(32 * 1000)));
            QCOMPARE(QProcess::execute("sh", {"-c", QStringLiteral("head -c 160000 '%1' >> '%2'; sleep 0.4; tail -c +160001 '%1' >> '%2'")
                                                        .arg(dir.filePath("rest.dat"), onDisk)}),
                     0);
            QTRY_COMPARE(data.size(), qsizetype(n));
        }
    } else {
        reception.setCaptureDir(QFile::encodeName(dir.path()));
        reception.start(pty.slavePath(), 2000000, RAW_DTYPE_V2, 5000);
        panels.show(data);
        QVERIFY(panels.isFollowing());
        QVERIFY(pty.write(records));
        QTRY_VERIFY((reception.tick(), data.size() == n));
        panels.showNewest(reception.session()->newest(), reception.session()->received());
        onDisk = reception.session()->capturePath();
        if (mode == "reception looking back")
            panels.setFollowing(false);
        if (mode == "reception ended") {
            reception.stop();
            QVERIFY(reception.session()->worker()->isFinished());
            QVERIFY(!data.isReceiving());
        }
    }
    QCOMPARE(panels.isFollowing(), mode == "reception following" || mode == "reception ended");
    QCOMPARE(panels.firstShown(), panels.isFollowing() ? n - 5000 : 0);
    QVERIFY(data.pyramids().isReady());
    QCOMPARE(data.pyramids().size(), qsizetype(n));

    QString error;
    const RecordTable disk = RecordTable::open(QFile::encodeName(onDisk), RAW_DTYPE_V2, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(disk.bytes(), records);
    QCOMPARE(data.records().bytes(), records);

    // The view shows records 8000.5 .. 10000.5 of the dataset, by whatever axis it has.
    QCustomPlot *wave = panels.waveform();
    wave->xAxis->setRange(8000.5 - double(panels.firstShown()), 10000.5 - double(panels.firstShown()));
    wave->replot();
    // The visible range (exports, spectrum): the records the view shows.
    qsizetype first = -1, last = -1;
    const QCPRange view = panels.visibleRecords();
    QVERIFY(recordrange::pick(recordrange::Span::Visible, data.size(), view.lower, view.upper, 0, 0, &first, &last));
    QCOMPARE(first, 8001);
    QCOMPARE(last, 10000);
    QCOMPARE(data.records().mid(first, last - first + 1).bytes(), disk.mid(first, last - first + 1).bytes());
    // Every point the waveform draws is a record of the view, as on disk (adc1 = index).
    const QCPGraph *drawn = nullptr;
    for (int i = wave->graphCount() - 1; i >= 0; --i)
        if (wave->graph(i)->visible() && wave->graph(i)->name() == data.columns().labels.first())
            drawn = wave->graph(i);
    QVERIFY(drawn && drawn->dataCount() > 0);
    for (auto it = drawn->data()->constBegin(); it != drawn->data()->constEnd(); ++it)
        QCOMPARE(it->value, double(qRound64(it->key) + panels.firstShown()));

    // The hover: the record under a pixel, read as on disk.
    const readouts::Fields shown{data.plottedFields(), data.columns().labels};
    const double at = wave->xAxis->coordToPixel(9000 - double(panels.firstShown()));
    const qsizetype hovered = qRound64(wave->xAxis->pixelToCoord(at)) + panels.firstShown();
    QCOMPARE(hovered, qsizetype(9000));
    QCOMPARE(readouts::hoverRecord(data.records(), hovered, shown, false, data.firstTimeOfDay()),
             readouts::hoverRecord(disk, 9000, shown, false, readouts::firstTimeOfDay(disk, disk.layout().indexOf(gps::TIME))));

    // The A–B statistics and the spectrum of the range, as of the records on disk.
    QVERIFY(recordrange::pick(recordrange::Span::Cursors, data.size(), 0, 0, 11999.7, 2000.2, &first, &last));
    QCOMPARE(first, 2000);
    QCOMPARE(last, 11999);
    QList<FieldStats> ours, theirs;
    QVERIFY(rangeStats(data.records(), data.plottedFields(), first, last, ours));
    QVERIFY(rangeStats(disk, data.plottedFields(), first, last, theirs));
    QCOMPARE(ours.size(), 3);
    for (int i = 0; i < ours.size(); ++i) {
        QCOMPARE(ours[i].count, last - first + 1);
        QCOMPARE(ours[i].mean, theirs[i].mean);
        QCOMPARE(ours[i].rms, theirs[i].rms);
    }
    QCOMPARE(ours[0].min, 2000.0);
    QCOMPARE(ours[0].max, 11999.0);
    spectrum::Params params;
    params.rate = 100;
    params.segment = 1024;
    spectrum::Result a, b;
    QVERIFY(spectrum::welch(data.records(), data.plottedFields(), first, last, params, a));
    QVERIFY(spectrum::welch(disk, data.plottedFields(), first, last, params, b));
    QCOMPARE(a.power, b.power);
    QVERIFY(a.segments > 0);
    if (reception.isRunning())
        reception.stop();
}

// Pyramids extended batch by batch (a reception, a written file) are the ones built over
// the whole records at once: every block's extremes, the track's switch from all
// records to those with a fix at the first fix, and the stride positions.
void TestPanelSet::pyramidsGrowAsTheyWouldBeBuilt()
{
    QByteArray bytes;
    for (int i = 0; i < 7000; ++i) {
        // No fix for the first 3000 records, then a jittery fix with drop-outs.
        const bool fix = i >= 3000 && i % 97 != 0;
        bytes += fixture::v2raw(i % 13 == 0 ? 100000 : i, -i, 7, 1000 + i, fix ? 39.9f + float(i % 7) * 1e-4f : 0.0f,
                                fix ? 116.3f - float(i % 11) * 1e-4f : 0.0f, float(50 + i % 5));
    }
    const RecordTable all(RAW_DTYPE_V2, bytes);
    const FieldRoles roles = fieldRoles(RAW_DTYPE_V2);
    Pyramids built, grown;
    built.build(all, roles);
    grown.build(RecordTable(RAW_DTYPE_V2, QByteArray()), roles);
    QVERIFY(built.isReady() && grown.isReady());
    for (qsizetype upTo : {100, 255, 256, 2999, 3001, 4100, 7000}) {
        grown.extend(RecordTable(RAW_DTYPE_V2, bytes.left(32 * upTo)));
        QCOMPARE(grown.size(), upTo);
        QCOMPARE(grown.trackOnlyValid(), upTo > 3000);
    }
    QVERIFY(built.trackOnlyValid());
    QCOMPARE(grown.fields().size(), built.fields().size());
    for (int f = 0; f <= grown.fields().size(); ++f) {
        const MinMaxPyramid &g = f < grown.fields().size() ? grown.fields()[f] : grown.lon();
        const MinMaxPyramid &b = f < built.fields().size() ? built.fields()[f] : built.lon();
        for (auto [from, to] : {std::pair<qsizetype, qsizetype>{0, 7000}, {13, 4000}, {2990, 3300}, {6000, 6001}}) {
            double glo, ghi, blo, bhi;
            QCOMPARE(g.range(from, to, glo, ghi), b.range(from, to, blo, bhi));
            QCOMPARE(glo, blo);
            QCOMPARE(ghi, bhi);
        }
    }
    QVERIFY(grown.positions());
    QCOMPARE(grown.positions()->size(), qsizetype(7000 / StridePositions::STRIDE + 1));
    QVERIFY(!built.positions()); // a file's track is read from its pyramids
}

void TestPanelSet::pyramidsBuiltWhileChannelsAreAppliedAreThoseBuiltAfter_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("fixes");
    QTest::newRow("a derived channel") << QString() << 1.0 << 0.0 << true;
    QTest::newRow("scale and offset") << "adc1" << 0.25 << -3.5 << true;
    QTest::newRow("negative scale") << "adc2" << -1e-3 << 7.0 << true;
    QTest::newRow("calibrated position") << "gps_latitude" << 1.0 << 0.5 << true;
    QTest::newRow("no position anywhere: the track over all records") << "adc3" << 2.0 << 0.0 << false;
}

// The detail built in the pass that applies channels (on two threads, stretch by
// stretch as the records are written) is the detail built over the applied records
// afterwards: every extreme, where it lies, each block's end values; and the records
// are those applied without a pass.
void TestPanelSet::pyramidsBuiltWhileChannelsAreAppliedAreThoseBuiltAfter()
{
    QFETCH(QString, field);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QFETCH(bool, fixes);
    const int n = 300001; // two threads' shares, and a last partial block
    QByteArray bytes;
    bytes.reserve(qsizetype(n) * 32);
    for (int i = 0; i < n; ++i) {
        const bool fix = fixes && i >= 2000 && i % 89 != 0;
        bytes += fixture::v2raw(i % 17 == 0 ? -90000 : int(qint64(i) * 7919 % 4001), i % 23 == 0 ? 50000 : -i, 7 + i % 3, 1000 + i,
                                fix ? 39.9f + float(i % 7) * 1e-4f : 0.0f, fix ? 116.3f - float(i % 11) * 1e-4f : 0.0f,
                                float(50 + i % 5));
    }
    const RecordTable raw(RAW_DTYPE_V2, bytes);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    if (!field.isEmpty())
        QVERIFY2(set.setCalibration(field, scale, offset, &error), qPrintable(error));
    QVERIFY2(set.addChannel({"mag", "", "sqrt(adc1^2 + adc2^2)", "", true}, &error), qPrintable(error));
    const FieldRoles roles = fieldRoles(set.appliedLayout());
    const QList<MinMaxPyramid::Source> sources = Pyramids::sourcesFor(roles);
    std::optional<MinMaxPyramid::Builder> builder;
    ChannelSet::Pass pass;
    pass.begin = [&](const RecordTable &out) { builder.emplace(out, sources); };
    pass.written = [&](qsizetype from, qsizetype to) { builder->scan(from, to); };
    RecordTable applied;
    QVERIFY(set.apply(raw, 0, raw.size(), applied, nullptr, pass));
    QCOMPARE(applied.bytes(), set.apply(raw).bytes());
    QList<MinMaxPyramid> made = builder->finish();
    QVERIFY(Pyramids::completeTrack(applied, sources, made));

    Pyramids passed, built;
    passed.adopt(applied, roles, made);
    built.build(applied, roles);
    QVERIFY(passed.isReady() && built.isReady());
    QCOMPARE(passed.trackOnlyValid(), fixes);
    QCOMPARE(built.trackOnlyValid(), fixes);
    QCOMPARE(passed.fields().size(), built.fields().size());
    QList<std::pair<const MinMaxPyramid *, const MinMaxPyramid *>> pairs{{&passed.lon(), &built.lon()},
                                                                        {&passed.lat(), &built.lat()}};
    for (int f = 0; f < built.fields().size(); ++f)
        pairs.append(std::pair(&passed.fields()[f], &built.fields()[f]));
    for (auto [p, b] : pairs) {
        for (auto [from, to] : {std::pair<qsizetype, qsizetype>{0, n}, {13, 4000}, {1990, 2300}, {150000, 150001}, {8190, 270000}}) {
            double plo, phi, blo, bhi;
            qsizetype ploAt, phiAt, bloAt, bhiAt;
            QCOMPARE(p->range(from, to, plo, ploAt, phi, phiAt), b->range(from, to, blo, bloAt, bhi, bhiAt));
            QCOMPARE(plo, blo);
            QCOMPARE(phi, bhi);
            QCOMPARE(ploAt, bloAt);
            QCOMPARE(phiAt, bhiAt);
        }
        for (qsizetype block : {0, 7, 585, 1171}) {
            double pf, pl, bf, bl;
            QCOMPARE(p->blockEnds(block, pf, pl), b->blockEnds(block, bf, bl));
            QVERIFY((std::isnan(pf) && std::isnan(bf)) || pf == bf);
            QVERIFY((std::isnan(pl) && std::isnan(bl)) || pl == bl);
        }
    }
}

// Applied records are held in memory: a set that would not fit is not applied (the
// records are shown as read) and the user is told why; with room, it is applied.
void TestPanelSet::channelsBeyondMemoryAreRefusedAndSaid()
{
    const RecordTable raw(RAW_DTYPE_V2, fixture::numberedV2(0, 1000));
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setChannels({{"mag", "nT", "sqrt(adc1^2 + adc2^2)", QString(), true}}, &error));
    const qint64 need = qint64(set.computedLayout().size()) * raw.size();
    Dataset data;
    data.setChannelMemoryLimit(need - 1);
    data.setRecords(raw, QString(), false);
    QSignalSpy applied(&data, &Dataset::channelsApplied);
    data.setChannels(set);
    QCOMPARE(applied.size(), 1);
    QCOMPARE(data.records().layout(), RAW_DTYPE_V2);
    QVERIFY(!data.showsChannels());
    QVERIFY2(data.channelsRefused().startsWith(Dataset::channelsRefusedStart()) && data.channelsRefused().contains("1000"),
             qPrintable(data.channelsRefused()));
    QCOMPARE(data.hint(), data.channelsRefused());

    data.setChannelMemoryLimit(need);
    data.setRecords(raw, QString(), false);
    QVERIFY(data.showsChannels());
    QCOMPARE(data.records().layout().fields().last().name, QStringLiteral("mag"));
    QVERIFY(data.channelsRefused().isEmpty());
    QCOMPARE(data.hint(), data.markerHint());
}

void TestPanelSet::searchesSkipWhatTheDetailRulesOut_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<double>("scale"); // of adc1
    QTest::addColumn<bool>("skips");
    QTest::newRow("above") << "adc1 > 4000" << 1.0 << true;
    QTest::newRow("number first, and") << "4000 < adc1 && adc2 <= -5" << 1.0 << true;
    QTest::newRow("or: both sides must be ruled out") << "adc1 >= 4001 || adc3 == 9" << 1.0 << true;
    QTest::newRow("calibrated") << "adc1 > 2000" << 0.5 << true;
    QTest::newRow("or with a field without detail") << "adc1 > 4000 || gps_altitude > 52" << 1.0 << false;
    QTest::newRow("not comparisons of names and numbers") << "abs(adc1) > 4000" << 1.0 << false;
}

// A search reads only the stretches of records whose detail (lowest and highest values)
// allows the condition, and finds what reading every record finds: spikes across the
// edges of the stretches, runs that the skipped stretches end.
void TestPanelSet::searchesSkipWhatTheDetailRulesOut()
{
    QFETCH(QString, condition);
    QFETCH(double, scale);
    QFETCH(bool, skips);
    const int n = 300000;
    QByteArray bytes;
    bytes.reserve(qsizetype(n) * 32);
    for (int i = 0; i < n; ++i) {
        const bool spike = (i >= 8190 && i < 8195) || i == 150000 || (i >= 299990);
        bytes += fixture::v2raw(spike ? 5000 + i % 3 : i % 1000, spike ? -i % 11 : 3, i == 70000 ? 9 : 7, 1000 + i, 39.9f,
                                116.4f, float(50 + i % 3));
    }
    const RecordTable raw(RAW_DTYPE_V2, bytes);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setCalibration("adc1", scale, 0, &error));
    Dataset data;
    data.setRecords(raw, QString(), false);
    data.setChannels(set);
    const ChannelSet::MayHold mayHold = data.blocksFor(condition);
    QCOMPARE(bool(mayHold), skips);
    QList<ChannelSet::Run> all, skipping;
    QVERIFY(set.findRuns(raw, 0, n - 1, condition, 1, all, &error));
    QVERIFY(!all.isEmpty());
    if (!skips)
        return;
    std::atomic<int> asked{0}, read{0};
    const ChannelSet::MayHold counting = [&](qsizetype from, qsizetype to) {
        ++asked;
        const bool may = mayHold(from, to);
        read += may;
        return may;
    };
    QVERIFY(set.findRuns(raw, 0, n - 1, condition, 1, skipping, &error, 2, nullptr, counting));
    QCOMPARE(skipping, all);
    // One question a block of the index, whose blocks the threads' shares begin at.
    QCOMPARE(asked.load(), (n + BlockIndex::BLOCK - 1) / BlockIndex::BLOCK);
    QVERIFY2(read.load() <= 6, qPrintable(QString::number(read.load())));
}

// A failure of the worker is told with the port it happened on, also after the stop
// (a report still queued then), and leaves every record received in the dataset.
void TestPanelSet::receptionTellsItsPortsFailure()
{
    Dataset data;
    Reception reception(data);
    PtyPair pty;
    QSignalSpy failed(&reception, &Reception::failed);
    reception.start(pty.slavePath(), 115200, RAW_DTYPE_V2, 100);
    QVERIFY(pty.write(fixture::numberedV2(0, 300)));
    QTRY_VERIFY((reception.tick(), data.size() == 300));
    emit reception.session()->worker()->error_occurred("Input/output error");
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0], (QVariantList{pty.slavePath(), QStringLiteral("Input/output error")}));
    reception.stop();
    QCOMPARE(data.records().bytes(), fixture::numberedV2(0, 300));
    emit reception.session()->worker()->error_occurred("late");
    QCOMPARE(failed.size(), 2);
    QCOMPARE(reception.recordsOnlyInMemory(), 300); // no capture folder: in memory only
    reception.setSettled();
    QCOMPARE(reception.recordsOnlyInMemory(), 0);
}

void TestPanelSet::diskWarningTellsTheMinutesLeft_data()
{
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<QString>("said");
    const double line = 6250 * 32; // 2 Mbaud of v2 records
    QTest::newRow("ten minutes or more: nothing") << qint64(600 * line) << line << QString();
    QTest::newRow("just under ten minutes") << qint64(599 * line) << line
                                            << QStringLiteral("⚠ 采集目录剩余空间 114.3 MB，按当前速率约 9 分钟后写满；写满后记录保留在内存中，请及时导出");
    QTest::newRow("full") << qint64(0) << line << QStringLiteral("⚠ 采集目录剩余空间 0.0 MB，按当前速率约 0 分钟后写满；写满后记录保留在内存中，请及时导出");
    QTest::newRow("nothing coming: nothing") << qint64(0) << 0.0 << QString();
}

void TestPanelSet::diskWarningTellsTheMinutesLeft()
{
    QFETCH(qint64, freeBytes);
    QFETCH(double, bytesPerSecond);
    QFETCH(QString, said);
    QCOMPARE(Reception::diskWarning(freeBytes, bytesPerSecond), said);
}

QTEST_MAIN(TestPanelSet)
#include "tst_panelset.moc"
