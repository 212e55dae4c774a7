#include "ptypair.h"
#include "records_fixture.h"
#include "acquisition/portfailure.h"
#include "analysis/usersettings.h"
#include "records/keptbeside.h"
#include "testwindow.h"
#include "app/eventdialog.h"
#include "app/spectrumpanel.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QMenu>
#include <QLineEdit>
#include <QSpinBox>
#include <QFileInfo>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

#include <sys/resource.h>
#include <QPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <qcustomplot.h>

namespace {

const QString idleFps = QStringLiteral("📈 绘图帧率: -- FPS | 📥 接收率: -- 包/秒");
const QString startStyle = QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold;");
const QString stopStyle = QStringLiteral("background-color: #f44336; color: white; font-weight: bold;");
const QString simStartStyle = QStringLiteral("background-color: #FF9800; color: white; font-weight: bold;");

QVector<double> keysOf(QCPGraph *g)
{
    QVector<double> v;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        v << it->value;
    return v;
}

int readAllLines(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : -1;
}

} // namespace

class TestLiveWindow : public QObject
{
    Q_OBJECT

private slots:
    void aReceptionShowsItsChannelsOnceEnded();
    void init();
    void cleanup();

    void startWithoutPortWarns();
    void startAndStopWithoutData();
    void receptionKeepsEveryRecord();
    void failingPortReturnsToIdleThenReports();
    void unpluggedDeviceKeepsWhatCame();
    void lateFailureReportOnlyShowsTheBox();
    void portFailuresNameThePortAndHint_data();
    void portFailuresNameThePortAndHint();
    void receptionThroughANetworkBridge();
    void refusedBridgeIsSaidAndCapturesNothing();
    void livePlotShowsNewestRecords_data();
    void livePlotShowsNewestRecords();
    void rateLabelCountsRecordsPerSecond();
    void aNewReceptionKeepsTheStatusUntilItsFirstRecords();
    void toolsWorkOnAReceptionAsOnAFile_data();
    void toolsWorkOnAReceptionAsOnAFile();
    void aTriggerStopsFollowingAtTheFirstEvent();
    void aReceptionRidesOutAnUnplug();
    void liveTrajectoryFiltersPositions();
    void loadAndExportAreRefusedWhileReceiving();
    void simulatorWithoutPortWarns();
    void simulatorAsksOnlyForTheReceivingPort();
    void failingSimulatorReturnsToIdleThenReports();
    void closingStopsBothWorkers();
    void lookingBackDuringAReception();
    void followingNarrowsOnlyAfterASecond();
    void vanishingDeviceLeavesSimulatorRunning();
    void livePanelsFollowUntilTheUserTakesOver();
    void exportFailuresAfterReceptionKeepRecords();
    void receptionIsCapturedToTheChosenFolder();
    void captureFailureWarnsOnceAndLosesNothing_data();
    void captureFailureWarnsOnceAndLosesNothing();
    void captureFolderIsRemembered();
    void recordsOnlyInMemoryAreNotDroppedUnasked_data();
    void recordsOnlyInMemoryAreNotDroppedUnasked();

private:
    void startOn(const QString &device);
    // Starts a reception and sends it 20000 records (640 KB); with limited, files may
    // hold no more than 64 KB (2048 records) until endFileLimit().
    QByteArray receiveUnderAFileLimit(bool limited);
    void endFileLimit();
    rlimit m_fileLimit{};
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<TestWindow> w;
};

void TestLiveWindow::init()
{
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    clearUserSettings();
    w = std::make_unique<TestWindow>();
    w->show();
}

void TestLiveWindow::cleanup()
{
    w.reset();
    pty.reset();
}

void TestLiveWindow::startOn(const QString &device)
{
    w->cb_ports->setEditText(device);
    w->cb_baudrate->setCurrentText("2000000");
    w->toggle_serial();
}

QByteArray TestLiveWindow::receiveUnderAFileLimit(bool limited)
{
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_fileLimit);
    if (limited) {
        rlimit limit = m_fileLimit;
        limit.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    startOn(pty->slavePath());
    QTest::qWait(50);
    const QByteArray stream = fixture::numberedV2(0, 20000);
    for (int i = 0; i < 10; ++i) {
        pty->write(stream.mid(i * 64000, 64000));
        QTest::qWait(30);
    }
    (void)QTest::qWaitFor([&] { return w->live().session()->received() == 20000; }, 10000); // the callers compare what came
    return stream;
}

void TestLiveWindow::endFileLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_fileLimit);
}

void TestLiveWindow::startWithoutPortWarns()
{
    w->cb_ports->clear();
    w->toggle_serial();
    QCOMPARE(w->messageTexts(), QStringList{"提示|未找到有效串口"});
    QCOMPARE(w->messages[0].icon, QMessageBox::Warning);
    QVERIFY(!w->is_live_mode);
    QVERIFY(!w->live().session());
    QVERIFY(!w->plot_timer.isActive());
}

void TestLiveWindow::startAndStopWithoutData()
{
    QTemporaryDir dir;
    fixture::writeFile(dir.filePath("f.dat"), fixture::numberedV2(0, 4));
    w->openAnswers << dir.filePath("f.dat");
    w->load_file();
    const QPointer<QAbstractItemModel> shown = w->table_view->recordModel();

    startOn(pty->slavePath());
    QVERIFY(w->is_live_mode);
    QVERIFY(w->df.isEmpty());
    QCOMPARE(w->btn_toggle_serial->text(), QStringLiteral("⏹ 关闭串口停止接收"));
    QCOMPARE(w->btn_toggle_serial->styleSheet(), stopStyle);
    QVERIFY(!w->rb_v2->isEnabled() && !w->rb_raw->isEnabled() && !w->rb_corr->isEnabled());
    QVERIFY(w->plot_timer.isActive());
    QCOMPARE(w->lbl_fps->text(), QStringLiteral("📈 绘图帧率: 计算中... | 📥 接收率: 计算中..."));
    QCOMPARE(w->lbl_info->text(), QStringLiteral("文件加载成功 | 4 行 | 版本: V2"));
    QCOMPARE(w->plot_widget->xAxis->label(), QStringLiteral("Latest Points (Index)"));
    QCOMPARE(w->curves.size(), 3);
    QCOMPARE(w->plot_widget->graphCount(), 3);
    QCOMPARE(w->curves[2]->name(), QStringLiteral("ADC 3"));
    QVERIFY(w->plot_widget->legend->visible());
    QCOMPARE(w->plot_widget->legend->itemCount(), 3);
    QCOMPARE(w->curves[1]->pen().color(), QColor("#00AA00"));
    QVERIFY(!w->curves[0]->adaptiveSampling());
    QCOMPARE(w->traj_curve->dataCount(), 0);
    QTest::qWait(200);

    w->toggle_serial();
    QVERIFY(!w->is_live_mode);
    QVERIFY(w->df.isEmpty());
    // Nothing received: the table and the count say so, instead of showing the old file.
    // Compared through a guarded pointer: a freed model's address may be reused by the next one.
    QVERIFY(shown.isNull() || w->table_view->recordModel() != shown.data());
    QCOMPARE(w->table_view->recordModel()->rowCount(), 0);
    QCOMPARE(w->lbl_info->text(), QStringLiteral("串口采集完毕。总计收集 0 行数据。"));
    QCOMPARE(w->lbl_fps->text(), idleFps);
    QCOMPARE(w->btn_toggle_serial->text(), QStringLiteral("▶ 打开接收串口"));
    QCOMPARE(w->btn_toggle_serial->styleSheet(), startStyle);
    QVERIFY(w->rb_v2->isEnabled() && w->rb_raw->isEnabled() && w->rb_corr->isEnabled());
    QVERIFY(!w->plot_timer.isActive());
    QVERIFY(w->messages.isEmpty());
}

void TestLiveWindow::receptionKeepsEveryRecord()
{
    startOn(pty->slavePath());
    QTest::qWait(100);
    const int n = 12345;
    const QByteArray stream = fixture::numberedV2(0, n);
    QVERIFY(pty->write(stream.left(32 * 100)));
    QTRY_COMPARE(w->live().session()->received(), 100);
    QTRY_COMPARE(w->lbl_info->text(), QStringLiteral("🟢 正在接收数据... 已接收: 100 帧"));
    QVERIFY(pty->write(stream.mid(32 * 100)));
    // Keep the window's thread busy while the worker delivers the rest: those batches
    // are still queued when the stop comes, and must not be lost.
    QThread::msleep(500);
    w->toggle_serial();
    QCOMPARE(w->df.size(), n);
    QCOMPARE(w->df.bytes(), stream);
    // The records are the capture file, read in place, not a copy in memory.
    QVERIFY(w->df.file());
    QCOMPARE(w->table_view->recordModel()->rowCount(), n);
    QCOMPARE(w->table_view->recordModel()->columnCount(), 7);
    QCOMPARE(w->lbl_info->text(), QStringLiteral("串口采集完毕。总计收集 %1 行数据。").arg(n));

    QTemporaryDir dir;
    w->saveAnswers << dir.filePath("live.csv");
    w->exportAndWait();
    QCOMPARE(w->messageTexts(), QStringList{"完成|导出成功"});
    QFile f(dir.filePath("live.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.size(), n + 2); // header, n records, and the empty rest after the last '\n'
    QCOMPARE(lines[1], QByteArray("4294967295,0,0,7,0,39.9,116.4,43.0"));
    QVERIFY(lines[n].startsWith(QByteArray("4294967295,12344,-12344,7,12344,")));
}

void TestLiveWindow::failingPortReturnsToIdleThenReports()
{
    bool idleWhenShown = false;
    w->onMessage = [&](const TestWindow::Message &) {
        idleWhenShown = !w->is_live_mode && w->btn_toggle_serial->styleSheet() == startStyle && !w->plot_timer.isActive();
    };
    startOn("/dev/does-not-exist-tty");
    QTRY_COMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].icon, QMessageBox::Critical);
    QCOMPARE(w->messageTexts(), QStringList{"接收串口错误|发生错误：\n/dev/does-not-exist-tty: No such file or directory"});
    QVERIFY(idleWhenShown);
}

void TestLiveWindow::unpluggedDeviceKeepsWhatCame()
{
    startOn(pty->slavePath());
    QTest::qWait(100);
    QVERIFY(pty->write(fixture::numberedV2(0, 300)));
    QTRY_COMPARE(w->live().session()->received(), 300);
    pty->closeMaster();
    QTRY_COMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].title, QStringLiteral("接收串口错误"));
    QVERIFY(!w->is_live_mode);
    QCOMPARE(w->df.size(), 300);
    QCOMPARE(w->lbl_info->text(), QStringLiteral("串口采集完毕。总计收集 300 行数据。"));
}

void TestLiveWindow::portFailuresNameThePortAndHint_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("hint");
    QTest::newRow("no permission") << "Permission denied" << "dialout";
    QTest::newRow("busy") << "Device or resource busy" << "另一个程序正在使用该串口";
    QTest::newRow("locked by another program") << "Permission error while locking the device" << "另一个程序正在使用该串口";
    QTest::newRow("other failures get no hint") << "Input/output error" << "";
}

void TestLiveWindow::portFailuresNameThePortAndHint()
{
    QFETCH(QString, failure);
    QFETCH(QString, hint);
    startOn(pty->slavePath());
    // The reception names the port (tested on the reception); the window tells it.
    w->on_serial_error(portfailure::text(pty->slavePath(), failure));
    QCOMPARE(w->messages.size(), 1);
    const QStringList lines = w->messages[0].text.split('\n');
    QCOMPARE(lines.value(0), QStringLiteral("发生错误："));
    QCOMPARE(lines.value(1), pty->slavePath() + ": " + failure);
    if (hint.isEmpty())
        QCOMPARE(lines.size(), 2);
    else
        QVERIFY2(lines.value(2).startsWith("提示：") && lines.value(2).contains(hint), qPrintable(lines.value(2)));
}

void TestLiveWindow::lateFailureReportOnlyShowsTheBox()
{
    startOn(pty->slavePath());
    QTest::qWait(50);
    w->toggle_serial();
    w->on_serial_error(portfailure::text(pty->slavePath(), "late failure"));
    QCOMPARE(w->messageTexts(), QStringList{"接收串口错误|发生错误：\n" + pty->slavePath() + ": late failure"});
    QVERIFY(!w->is_live_mode);
    QVERIFY(!w->plot_timer.isActive());
    QCOMPARE(w->btn_toggle_serial->styleSheet(), startStyle);
}

void TestLiveWindow::livePlotShowsNewestRecords_data()
{
    QTest::addColumn<QList<int>>("batches");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("firstShown"); // adc1 of the first record shown (records are numbered)
    QTest::newRow("few records: all") << QList<int>{10, 20} << 30 << 0;
    QTest::newRow("older batch cut to the newest part") << QList<int>{3000, 1000, 1500} << 5000 << 500;
    QTest::newRow("one batch larger than the limit") << QList<int>{6000} << 5000 << 1000;
    QTest::newRow("newest batch of exactly the limit ends the walk") << QList<int>{7, 5000} << 5000 << 7;
}

void TestLiveWindow::livePlotShowsNewestRecords()
{
    QFETCH(QList<int>, batches);
    QFETCH(int, shown);
    QFETCH(int, firstShown);
    startOn(pty->slavePath());
    w->plot_timer.stop(); // the test drives the ticks
    int next = 0;
    for (int size : batches) {
        w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(next, size)));
        next += size;
    }
    w->update_live_plot();
    QVector<double> expected;
    for (int i = firstShown; i < next; ++i)
        expected << i;
    QCOMPARE(keysOf(w->curves[0]), expected);
    QCOMPARE(w->curves[0]->dataCount(), shown);
    QCOMPARE(w->curves[0]->data()->constBegin()->key, 0.0);
    QCOMPARE((w->curves[0]->data()->constEnd() - 1)->key, double(shown - 1));
    QCOMPARE(w->curves[1]->data()->constBegin()->value, double(-firstShown));
    QCOMPARE(w->curves[2]->data()->constBegin()->value, 7.0);
    // The hidden altitude panel gets the newest records when its tab is shown.
    QCOMPARE(w->alt_curve->dataCount(), 0);
    w->tabs->setCurrentIndex(1);
    QVERIFY(w->alt_curve->dataCount() > 0);
}

void TestLiveWindow::rateLabelCountsRecordsPerSecond()
{
    startOn(pty->slavePath());
    w->plot_timer.stop();
    w->update_live_plot();
    QCOMPARE(w->lbl_fps->text(), QStringLiteral("📈 绘图帧率: 计算中... | 📥 接收率: 计算中..."));
    for (int i = 0; i < 3; ++i)
        w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(i * 100, 100)));
    // An interval that began two seconds ago with no record and has seen 39 frames: the
    // next tick is the 40th.
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    RateMeter &rates = w->live().rates();
    rates.start(now - 2.0, 0);
    double fps = 0, pps = 0;
    for (int i = 0; i < 39; ++i)
        QVERIFY(!rates.frame(now - 2.0, 0, &fps, &pps));
    w->update_live_plot();
    QCOMPARE(w->lbl_fps->text(), QStringLiteral("📈 绘图帧率: 20.0 FPS | 📥 接收率: 150 包/秒"));
}

// Until the first batch of a reception arrives, the status line keeps what it said:
// the start prompt, or the end of the reception before.
void TestLiveWindow::aNewReceptionKeepsTheStatusUntilItsFirstRecords()
{
    const QString before = w->lbl_info->text();
    startOn(pty->slavePath());
    QTest::qWait(200); // ticks of the refresh timer, with nothing received
    QCOMPARE(w->lbl_info->text(), before);
    w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(0, 10)));
    QCOMPARE(w->lbl_info->text(), QStringLiteral("🟢 正在接收数据... 已接收: 10 帧"));
    w->toggle_serial();
    QCOMPARE(w->lbl_info->text(), QStringLiteral("串口采集完毕。总计收集 10 行数据。"));
    startOn(pty->slavePath());
    QTest::qWait(200);
    QCOMPARE(w->lbl_info->text(), QStringLiteral("串口采集完毕。总计收集 10 行数据。"));
    w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(10, 5)));
    QCOMPARE(w->lbl_info->text(), QStringLiteral("🟢 正在接收数据... 已接收: 5 帧"));
    w->toggle_serial();
}

void TestLiveWindow::toolsWorkOnAReceptionAsOnAFile_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("receiving, looking back") << "looking back";
    QTest::newRow("ended, view moved") << "ended, moved";
    QTest::newRow("ended, view untouched") << "ended";
}

// Cursors, hover, range exports and the spectrum work on a reception as on a file:
// each against the records the capture file holds (adc1 = index, adc2 = -index).
// The condition of a search made while receiving runs on the records that come: events
// are listed as they happen, and a trigger stops following at the first, showing it and
// the records before it, while the reception goes on.
void TestLiveWindow::aTriggerStopsFollowingAtTheFirstEvent()
{
    startOn(pty->slavePath());
    auto records = [](int from, int count, bool high) {
        QByteArray bytes;
        for (int i = from; i < from + count; ++i)
            bytes += fixture::v2raw(high ? 5000 : i % 100, 0, 0, 120000, 39.9f, 116.4f, 50.0f);
        return bytes;
    };
    QVERIFY(pty->write(records(0, 3000, false)));
    QTRY_COMPARE(w->df.size(), 3000);
    w->show_events();
    auto *dialog = w->findChild<EventDialog *>();
    dialog->findChild<QLineEdit *>("event_condition")->setText("adc1 > 1000");
    dialog->findChild<QSpinBox *>("event_min_records")->setValue(3);
    dialog->findChild<QCheckBox *>("event_stop_on_trigger")->setChecked(true);
    dialog->search();
    QTRY_VERIFY(!dialog->isSearching());
    QVERIFY(dialog->events().isEmpty());
    QVERIFY(w->panels().isFollowing());

    // Too short to be an event, then one across two writes, then another.
    QVERIFY(pty->write(records(3000, 2, true) + records(3002, 500, false) + records(3502, 4, true)));
    QVERIFY(pty->write(records(3506, 3, true) + records(3509, 1000, false)));
    QTRY_COMPARE(dialog->events(), (QList<ChannelSet::Run>{{3502, 3508}}));
    QVERIFY(!w->panels().isFollowing());
    const QCPRange x = w->plot_widget->xAxis->range();
    QVERIFY2(x.lower < 3502 && x.upper > 3508, qPrintable(QStringLiteral("%1 %2").arg(x.lower).arg(x.upper)));
    QVERIFY(!dialog->findChild<QCheckBox *>("event_stop_on_trigger")->isChecked()); // once

    QVERIFY(pty->write(records(4509, 5, true) + records(4514, 100, false)));
    QTRY_COMPARE(dialog->events().size(), 2);
    QCOMPARE(dialog->events().last(), ChannelSet::Run(4509, 4513));
    QVERIFY(w->is_live_mode);
    QCOMPARE(w->plot_widget->xAxis->range(), x); // the view stays where the trigger put it
    auto *result = dialog->findChild<QLabel *>("event_result");
    QVERIFY2(result->text().contains(QStringLiteral("接收中")), qPrintable(result->text()));
    // Once the reception has ended, so has the search: it says what it found, no more.
    w->toggle_serial();
    QTRY_COMPARE(result->text(), QStringLiteral("找到 2 个事件"));
}

void TestLiveWindow::toolsWorkOnAReceptionAsOnAFile()
{
    QFETCH(QString, state);
    startOn(pty->slavePath());
    w->plot_timer.stop();
    const QByteArray sent = fixture::numberedV2(0, 20000);
    for (int first = 0; first < 20000; first += 5000)
        w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, sent.mid(first * 32, 5000 * 32)));
    QTRY_COMPARE(w->live().session()->history().size(), 20000);
    w->update_live_plot();
    QCustomPlot *plot = w->plot_widget;
    const QCPRange live = plot->xAxis->range();
    if (state != "looking back")
        w->toggle_serial();
    if (state != "ended") {
        // A press on the panel takes the view over: the records shown stay, by index.
        QTest::mousePress(plot, Qt::LeftButton, {}, plot->axisRect()->center());
        QTest::mouseRelease(plot, Qt::LeftButton, {}, plot->axisRect()->center());
        QCOMPARE(plot->xAxis->range(), QCPRange(live.lower + 15000, live.upper + 15000));
    }
    QCOMPARE(QFileInfo(w->live().session()->capturePath()).size(), sent.size());
    // A track is named after the capture it comes from, received or ended.
    {
        QTemporaryDir tracks;
        w->saveAnswers << tracks.filePath("t.geojson");
        w->export_track(0, 19999);
        QTRY_VERIFY(!w->is_exporting());
        const QJsonObject geojson = QJsonDocument::fromJson(fixture::readFile(tracks.filePath("t.geojson"))).object();
        const QString name = QFileInfo(w->live().session()->capturePath()).completeBaseName();
        QVERIFY2(!name.isEmpty() && QJsonDocument(geojson).toJson().contains(("\"name\": \"" + name + "\"").toUtf8()),
                 QJsonDocument(geojson).toJson().left(400).constData());
    }

    // The record under the mouse: the one the panel shows there.
    plot->replot();
    const double at = state == "ended" ? 1000 : 16000; // untouched: still by position among the newest
    QTest::mouseMove(plot, QPoint(2, 2)); // the pointer may stand where the next move goes (the last row)
    QTest::mouseMove(plot, QPoint(int(plot->xAxis->coordToPixel(at)), plot->axisRect()->center().y()));
    QVERIFY2(w->control<LiveLabel>("lbl_hover")->text().startsWith(QStringLiteral("🖱 #16000 ")), qPrintable(w->control<LiveLabel>("lbl_hover")->text()));

    // The visible range exported: the records the waveform shows.
    QTemporaryDir dir;
    if (state != "ended")
        plot->xAxis->setRange(1000.5, 3000.5);
    QMenu *menu = w->control<QToolButton>("btn_export_range")->menu();
    emit menu->aboutToShow();
    QVERIFY(menu->actions().at(1)->isEnabled());
    w->saveAnswers << dir.filePath("visible.csv");
    menu->actions().at(1)->trigger();
    QTRY_VERIFY(!w->is_exporting());
    QFile csv(dir.filePath("visible.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().trimmed().split('\n');
    const qsizetype first = state == "ended" ? 15000 + qsizetype(std::ceil(std::max(0.0, live.lower))) : 1001;
    const qsizetype count = state == "ended" ? 20000 - first : 2000;
    QCOMPARE(lines.size(), count + 1);
    QVERIFY2(lines[1].startsWith("4294967295," + QByteArray::number(first) + ",-" + QByteArray::number(first) + ","), lines[1].constData());

    // The cursors: ticked (an untouched view looks back for them), set and measured.
    auto *cursors = w->control<QCheckBox>("chk_cursors");
    QVERIFY(cursors->isEnabled());
    cursors->setChecked(true);
    QVERIFY(w->control<QLabel>("lbl_cursor")->isVisible());
    w->set_cursor(0, 2000);
    w->set_cursor(1, 18000);
    QTRY_VERIFY(w->cursors().statsReady());
    const QString readout = w->control<QLabel>("lbl_cursor")->text();
    QVERIFY2(readout.contains(QStringLiteral("ADC 1: 最小\u00A02000   最大\u00A018000   平均\u00A010000")), qPrintable(readout));
    emit menu->aboutToShow();
    QVERIFY(menu->actions().at(2)->isEnabled());
    if (state == "looking back") {
        w->toggle_serial();
        return; // the spectrum waits for the end of a reception
    }
    // The spectrum of the records between the cursors.
    SpectrumPanel *spectrum = w->spectrum_panel();
    w->tabs->setCurrentIndex(3);
    QTRY_VERIFY(!spectrum->isBusy() && spectrum->shownLast() == 18000);
    QCOMPARE(spectrum->shownFirst(), 2000);
    // A reset shows the whole reception, as for a file.
    w->tabs->setCurrentIndex(0);
    w->reset_view();
    QVERIFY(plot->xAxis->range().lower <= 0 && plot->xAxis->range().upper >= 19999);
}

// With 🔁 断线重连 an unplugged device does not end the reception: the window says it is
// reconnecting, the records go on into the same capture file, and the gap is marked and
// kept beside it.
void TestLiveWindow::aReceptionRidesOutAnUnplug()
{
    QTemporaryDir d;
    UnpluggablePort device(d.path());
    QVERIFY(device.plugIn());
    w->set_capture_dir(QFile::encodeName(d.filePath("captures")));
    QVERIFY(QDir().mkpath(d.filePath("captures")));
    w->control<QCheckBox>("chk_reconnect")->setChecked(true);
    startOn(device.port());
    QVERIFY(!w->control<QCheckBox>("chk_reconnect")->isEnabled());
    QTest::qWait(300);
    QVERIFY(device.write(fixture::numberedV2(0, 400)));
    QTRY_COMPARE(w->live().session()->received(), 400);
    device.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(w->lbl_info->text().startsWith(QStringLiteral("🔌 连接中断，正在重连…（第 ")), 5000);
    QVERIFY(w->is_live_mode);
    QVERIFY(w->messages.isEmpty());
    QVERIFY(device.plugIn());
    QTRY_VERIFY_WITH_TIMEOUT(w->lbl_info->text().startsWith(QStringLiteral("🟢")), 5000);
    QCOMPARE(w->panels().gaps(), QList<qsizetype>{400});
    QVERIFY(device.write(fixture::numberedV2(400, 300)));
    QTRY_COMPARE(w->live().session()->received(), 700);
    const QString capture = w->live().session()->capturePath();
    w->toggle_serial();
    QCOMPARE(fixture::readFile(capture), fixture::numberedV2(0, 700));
    QList<keptbeside::Gap> gaps;
    QString gapsError;
    QVERIFY2(keptbeside::gapsOf(capture, gaps, &gapsError), qPrintable(gapsError));
    QCOMPARE(gaps.size(), 1);
    QCOMPARE(gaps[0].afterRecord, 400);
    QVERIFY(!gaps[0].open && gaps[0].seconds > 0);
    // Opened again later, the recording shows its gap; on the track a cross where the
    // records stopped (record 399's position).
    w->open_file(capture);
    QCOMPARE(w->panels().gaps(), QList<qsizetype>{400});
    QList<QCPItemTracer *> crosses;
    for (int i = 0; i < w->traj_plot->itemCount(); ++i) {
        if (w->traj_plot->item(i)->objectName() == QStringLiteral("gap_mark"))
            crosses << qobject_cast<QCPItemTracer *>(w->traj_plot->item(i));
    }
    QCOMPARE(crosses.size(), 1);
    QCOMPARE(crosses[0]->position->coords(), QPointF(double(116.4f), double(39.9f + 99 * 1e-4f)));
}

void TestLiveWindow::liveTrajectoryFiltersPositions()
{
    startOn(pty->slavePath());
    w->plot_timer.stop();
    QByteArray bytes;
    for (int i = 0; i < 6; ++i)
        bytes += fixture::v2raw(i, 0, 0, 0, i % 2 ? 10.0f + float(i) : 0.0f, i % 2 ? 100.0f + float(i) : 0.0f, float(i));
    w->tabs->setCurrentIndex(1);
    w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, bytes));
    w->traj_plot->xAxis->setRange(99, 107);
    w->traj_plot->yAxis->setRange(9, 17);
    w->update_live_plot();
    w->traj_plot->replot();
    QList<QPointF> points;
    for (auto it = w->traj_curve->data()->constBegin(); it != w->traj_curve->data()->constEnd(); ++it)
        points << QPointF(it->key, it->value);
    QCOMPARE(points, (QList<QPointF>{{101, 11}, {103, 13}, {105, 15}}));
    QCOMPARE(w->alt_curve->dataCount(), 6);
}

void TestLiveWindow::loadAndExportAreRefusedWhileReceiving()
{
    startOn(pty->slavePath());
    w->openAnswers << "/dev/null";
    w->load_file();
    QCOMPARE(w->messageTexts(), QStringList{"警告|请先关闭串口后再加载文件。"});
    QCOMPARE(w->openDialogs, 0);
    w->exportAndWait();
    QCOMPARE(w->saveDialogs, 0);
    QCOMPARE(w->messages.size(), 2);
    QCOMPARE(w->messages[1].text, ExportController::nothingToExportText());
}

void TestLiveWindow::simulatorWithoutPortWarns()
{
    w->cb_sim_ports->clear();
    w->toggle_gps_sim();
    QCOMPARE(w->messageTexts(), QStringList{"提示|未找到有效的输出串口"});
    QVERIFY(!w->is_sim_running);
}

void TestLiveWindow::simulatorAsksOnlyForTheReceivingPort()
{
    PtyPair simPty;
    const QString question = "警告|模拟输出端口与当前接收端口相同，可能会导致端口冲突。确定要继续吗？";

    // Not receiving: the same port in both boxes asks nothing.
    w->cb_ports->setEditText(pty->slavePath());
    w->cb_sim_ports->setEditText(pty->slavePath());
    w->toggle_gps_sim();
    QVERIFY(w->questions.isEmpty());
    QVERIFY(w->is_sim_running);
    w->toggle_gps_sim();
    QVERIFY(!w->is_sim_running);

    startOn(pty->slavePath());
    w->yesNoAnswers << false;
    w->toggle_gps_sim();
    QCOMPARE(w->questions, QStringList{question});
    QVERIFY(!w->is_sim_running);
    QCOMPARE(w->btn_toggle_sim->styleSheet(), simStartStyle);

    w->yesNoAnswers << true;
    w->toggle_gps_sim();
    QCOMPARE(w->questions.size(), 2);
    QVERIFY(w->is_sim_running);
    QCOMPARE(w->btn_toggle_sim->text(), QStringLiteral("⏹ 关闭GPS动态模拟"));
    QCOMPARE(w->btn_toggle_sim->styleSheet(), stopStyle);
    w->toggle_gps_sim();
    QCOMPARE(w->btn_toggle_sim->text(), QStringLiteral("🛰 开启GPS动态模拟 (10Hz)"));

    // Another port while receiving: no question.
    w->cb_sim_ports->setEditText(simPty.slavePath());
    w->toggle_gps_sim();
    QCOMPARE(w->questions.size(), 2);
    QVERIFY(w->is_sim_running);
    QVERIFY(simPty.readAtLeast(71, 3000).startsWith("$GPGGA,"));
    QVERIFY(w->messages.isEmpty());
}

void TestLiveWindow::failingSimulatorReturnsToIdleThenReports()
{
    bool idleWhenShown = false;
    w->onMessage = [&](const TestWindow::Message &) {
        idleWhenShown = !w->is_sim_running && w->btn_toggle_sim->styleSheet() == simStartStyle
                     && w->btn_toggle_sim->text() == QStringLiteral("🛰 开启GPS动态模拟 (10Hz)");
    };
    w->cb_sim_ports->setEditText("/dev/does-not-exist-tty");
    w->toggle_gps_sim();
    QCOMPARE(w->btn_toggle_sim->styleSheet(), stopStyle);
    QTRY_COMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].icon, QMessageBox::Critical);
    QCOMPARE(w->messageTexts(), QStringList{"输出串口错误|模拟器串口发生错误：\n/dev/does-not-exist-tty: No such file or directory"});
    QVERIFY(idleWhenShown);

    // A report after the user stopped only shows the box.
    w->onMessage = nullptr;
    emit w->sim_thread()->error_occurred("late");
    QCOMPARE(w->messages.size(), 2);
    QVERIFY(!w->is_sim_running);
    QCOMPARE(w->btn_toggle_sim->styleSheet(), simStartStyle);
}

void TestLiveWindow::closingStopsBothWorkers()
{
    PtyPair simPty;
    simPty.fillTowardsMaster(); // the simulator is stuck in a write when the window closes
    startOn(pty->slavePath());
    w->cb_sim_ports->setEditText(simPty.slavePath());
    w->toggle_gps_sim();
    QVERIFY(pty->write(fixture::numberedV2(0, 10)));
    QTest::qWait(300);
    SerialReaderThread *reader = w->live().session()->worker();
    GPSSimulatorThread *sim = w->sim_thread();
    QVERIFY(reader->isRunning() && sim->isRunning());
    QVERIFY(w->close());
    QVERIFY(reader->isFinished());
    QVERIFY(sim->isFinished());
    QVERIFY(!w->is_live_mode && !w->is_sim_running);
}

void TestLiveWindow::livePanelsFollowUntilTheUserTakesOver()
{
    startOn(pty->slavePath());
    w->plot_timer.stop();
    w->tabs->setCurrentIndex(1); // the altitude panel is fed while shown; the waveform follows hidden too
    w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(0, 100)));
    w->update_live_plot();
    QCOMPARE(w->plot_widget->xAxis->range(), QCPRange(0, 99));
    // adc1 0..99, adc2 -99..0, adc3 7, with 3 % to spare at each end; data that leaves
    // the view widens it by a tenth more on each side, so that it does not twitch.
    const auto spare = [](double lo, double hi) { return QCPRange(lo - 0.03 * (hi - lo), hi + 0.03 * (hi - lo)); };
    const auto grown = [&](double lo, double hi) { return spare(lo - 0.1 * (hi - lo), hi + 0.1 * (hi - lo)); };
    QCOMPARE(w->plot_widget->yAxis->range(), grown(-99, 99));
    QCOMPARE(w->alt_plot->xAxis->range(), QCPRange(0, 99));

    // A press on the waveform panel hands the view to the user: every panel now looks
    // back over the reception and stays where it is while records come.
    QTRY_COMPARE(w->live().session()->history().size(), 100);
    w->update_live_plot();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    emit w->plot_widget->mousePress(&press);
    QVERIFY(!w->findChild<QPushButton *>("btn_follow")->isChecked());
    w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(100, 100)));
    w->update_live_plot();
    QCOMPARE(w->plot_widget->yAxis->range(), grown(-99, 99));
    QCOMPARE(w->alt_plot->xAxis->range(), QCPRange(0, 99));

    // The view reset fits it once and it follows again.
    w->reset_view();
    QCOMPARE(w->plot_widget->yAxis->range(), spare(-199, 199));
    w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(200, 100)));
    w->update_live_plot();
    QCOMPARE(w->plot_widget->yAxis->range(), grown(-299, 299));
}

void TestLiveWindow::lookingBackDuringAReception()
{
    startOn(pty->slavePath());
    w->plot_timer.stop();
    QPushButton *follow = w->findChild<QPushButton *>("btn_follow");
    QVERIFY(follow->isEnabled() && follow->isChecked());
    for (int first = 0; first < 9000; first += 3000)
        w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(first, 3000)));
    QTRY_COMPARE(w->live().session()->history().size(), 9000);
    w->update_live_plot();
    QCOMPARE(w->df.size(), 9000);
    QCOMPARE(w->plot_widget->xAxis->range(), QCPRange(0, 4999)); // the newest 5000: records 4000..8999

    // A wheel turn takes the view over: what was shown stays, now by record index.
    QWheelEvent wheel(QPointF(w->plot_widget->axisRect()->center()), QPointF(w->plot_widget->axisRect()->center()), QPoint(),
                      QPoint(0, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->plot_widget, &wheel);
    QVERIFY(!follow->isChecked());
    QCOMPARE(w->plot_widget->xAxis->range(), QCPRange(4000, 8999));
    QCOMPARE(w->plot_widget->xAxis->label(), QStringLiteral("Data Points (Index)"));
    QCOMPARE(w->df.size(), 9000); // cursors, hover and exports see the history
    QVERIFY(w->findChild<QCheckBox *>("chk_cursors")->isEnabled());

    // Back to the first records, which the newest no longer hold: adc1 is the index.
    w->plot_widget->xAxis->setRange(0, 50);
    w->plot_widget->replot();
    QCPGraph *history = nullptr;
    for (int i = 0; i < w->plot_widget->graphCount(); ++i) {
        if (w->plot_widget->graph(i)->visible() && w->plot_widget->graph(i)->name() == w->plot_widget->graph(0)->name())
            history = w->plot_widget->graph(i);
    }
    QVERIFY(history && history != w->plot_widget->graph(0));
    QVERIFY(history->data()->size() > 0);
    for (auto it = history->data()->constBegin(); it != history->data()->constEnd(); ++it)
        QCOMPARE(it->value, it->key);
    QCOMPARE(history->data()->constBegin()->key, 0.0);

    // Records keep coming; the view stays, and the dataset grows with them.
    w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(9000, 1000)));
    QTRY_COMPARE(w->live().session()->history().size(), 10000);
    w->update_live_plot();
    QCOMPARE(w->df.size(), 10000);
    QCOMPARE(w->plot_widget->xAxis->range(), QCPRange(0, 50));

    // Following again: the newest records, by position, as before.
    follow->click();
    QVERIFY(follow->isChecked());
    QCOMPARE(w->plot_widget->graphCount(), 3);
    QCOMPARE(w->plot_widget->xAxis->range(), QCPRange(0, 4999));
    QCOMPARE(w->plot_widget->xAxis->label(), QStringLiteral("Latest Points (Index)"));
    QVERIFY(!w->findChild<QCheckBox *>("chk_cursors")->isEnabled());

    // The table holds everything received, its newest rows in view while following;
    // dragging its scroll bar looks back.
    w->tabs->setCurrentWidget(w->tabs->widget(2));
    QCOMPARE(w->table_view->recordModel()->recordCount(), 10000);
    QVERIFY(w->table_view->firstRecord() > 9900);
    emit w->table_view->recordScrollBar()->sliderPressed();
    QVERIFY(!follow->isChecked());

    w->toggle_serial();
    QVERIFY(!follow->isEnabled());
    QCOMPARE(w->df.bytes(), fixture::numberedV2(0, 10000));
}

void TestLiveWindow::followingNarrowsOnlyAfterASecond()
{
    startOn(pty->slavePath());
    w->plot_timer.stop();
    auto records = [](int n, int32_t value) {
        QByteArray bytes;
        for (int i = 0; i < n; ++i)
            bytes += fixture::v2raw(value, -value, 0, 0, 0, 0, 0);
        return RecordBatch(RAW_DTYPE_V2, bytes);
    };
    // A spike widens the view at once.
    w->on_live_data_received(records(100, 10));
    w->update_live_plot();
    w->on_live_data_received(records(1, 1000));
    w->update_live_plot();
    const QCPRange wide = w->plot_widget->yAxis->range();
    QVERIFY(wide.contains(1000) && wide.contains(-1000));
    // Once it has passed (more than the newest 5000 records later), the view stays wide
    // for a second, then narrows to the data.
    w->on_live_data_received(records(6000, 10));
    w->update_live_plot();
    QCOMPARE(w->plot_widget->yAxis->range(), wide);
    QTest::qWait(1100);
    w->on_live_data_received(records(10, 10));
    w->update_live_plot();
    QVERIFY(w->plot_widget->yAxis->range().size() < 100);
    QVERIFY(w->plot_widget->yAxis->range().contains(10) && w->plot_widget->yAxis->range().contains(-10));
}

void TestLiveWindow::vanishingDeviceLeavesSimulatorRunning()
{
    PtyPair simPty;
    startOn(pty->slavePath());
    w->cb_sim_ports->setEditText(simPty.slavePath());
    w->toggle_gps_sim();
    QVERIFY(pty->write(fixture::numberedV2(0, 20)));
    QTRY_COMPARE(w->live().session()->received(), 20);
    pty->closeMaster();
    QTRY_COMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].title, QStringLiteral("接收串口错误"));
    QVERIFY(!w->is_live_mode);
    QCOMPARE(w->df.size(), 20);
    // Only the reception stopped: the simulator still writes its sentences.
    QVERIFY(w->is_sim_running);
    QVERIFY(w->sim_thread()->isRunning());
    simPty.read(200);
    QVERIFY(simPty.readAtLeast(143, 3000).contains("$GPRMC,"));
    QCOMPARE(w->messages.size(), 1);
}

void TestLiveWindow::exportFailuresAfterReceptionKeepRecords()
{
    startOn(pty->slavePath());
    QTest::qWait(50);
    QVERIFY(pty->write(fixture::numberedV2(0, 500)));
    QTRY_COMPARE(w->live().session()->received(), 500);
    w->toggle_serial();
    QCOMPARE(w->df.size(), 500);

    QTemporaryDir dir;
    w->saveAnswers << "/dev/full" << "/proc/no-such-place/out.csv" << dir.filePath("ok.csv");
    w->exportAndWait();
    w->exportAndWait();
    QCOMPARE(w->messages.size(), 2);
    for (const TestWindow::Message &m : w->messages) {
        QCOMPARE(m.icon, QMessageBox::Critical);
        QVERIFY(!m.text.isEmpty());
    }
    QCOMPARE(w->messages[0].text, QStringLiteral("/dev/full: No space left on device\n无法写完导出文件，该路径原有的文件保持原样。"));
    QCOMPARE(w->df.size(), 500);
    w->exportAndWait();
    QCOMPARE(w->messages.last().text, QStringLiteral("导出成功"));
    QCOMPARE(readAllLines(dir.filePath("ok.csv")), 501);
}

void TestLiveWindow::receptionIsCapturedToTheChosenFolder()
{
    QTemporaryDir dir;
    w->set_capture_dir(dir.filePath("caps"), false);
    QCOMPARE(w->control<QLabel>("lbl_capture")->text(), "💾 采集目录: " + dir.filePath("caps"));
    startOn(pty->slavePath());
    const QString path = w->live().session()->capturePath();
    QCOMPARE(QFileInfo(path).absolutePath(), dir.filePath("caps"));
    QCOMPARE(w->control<QLabel>("lbl_capture")->text(), "💾 正在采集到: " + path);
    QTest::qWait(50);
    const QByteArray stream = fixture::numberedV2(0, 3000);
    QVERIFY(pty->write(stream));
    // In the file while the reception runs, not only after the stop.
    QTRY_COMPARE(QFileInfo(path).size(), stream.size());
    w->toggle_serial();
    QCOMPARE(w->control<QLabel>("lbl_capture")->text(), "💾 采集文件: " + path);
    QCOMPARE(w->df.bytes(), stream);
    QCOMPARE(w->df.file()->size(), stream.size()); // df is the capture file
    QVERIFY(w->control<QLabel>("lbl_hint")->text().isEmpty());
    QVERIFY(w->messages.isEmpty());

    // No capture folder: the records stay in memory, and the window says so.
    w->set_capture_dir(QString(), false);
    QCOMPARE(w->control<QLabel>("lbl_capture")->text(), QStringLiteral("💾 不保存采集文件"));
    startOn(pty->slavePath());
    QVERIFY(w->live().session()->capturePath().isEmpty());
    QTest::qWait(50);
    QVERIFY(pty->write(stream.left(320)));
    QTRY_COMPARE(w->live().session()->received(), 10);
    w->toggle_serial();
    QCOMPARE(w->df.bytes(), stream.left(320));
    QVERIFY(!w->df.file() || !w->df.file()->isMapped()); // nothing on disk
    QVERIFY(w->messages.isEmpty());
}

void TestLiveWindow::captureFailureWarnsOnceAndLosesNothing_data()
{
    QTest::addColumn<bool>("fullDisk"); // false: the folder cannot be made
    QTest::newRow("folder cannot be made") << false;
    QTest::newRow("file size limit reached while receiving") << true;
}

void TestLiveWindow::captureFailureWarnsOnceAndLosesNothing()
{
    QFETCH(bool, fullDisk);
    QTemporaryDir dir;
    QVERIFY(fixture::writeFile(dir.filePath("plain"), "x"));
    w->set_capture_dir(fullDisk ? dir.path() : dir.filePath("plain/caps"), false);
    const QByteArray stream = receiveUnderAFileLimit(fullDisk);
    QTRY_COMPARE(w->messages.size(), 1);
    w->toggle_serial();
    endFileLimit();
    QCOMPARE(w->df.bytes(), stream); // every record, from the file and from memory
    QCOMPARE(w->messages.size(), 1); // one warning for the whole reception
    QCOMPARE(w->messages[0].icon, QMessageBox::Warning);
    const QString cause = fullDisk ? w->live().session()->capturePath() + ": File too large" : dir.filePath("plain/caps") + ": Not a directory";
    QVERIFY2(w->messages[0].text.contains(cause), qPrintable(w->messages[0].text));
    QVERIFY(w->control<QLabel>("lbl_hint")->text().contains(cause));
}

void TestLiveWindow::captureFolderIsRemembered()
{
    QTemporaryDir dir;
    QCOMPARE(w->capture_dir(), DataAnalyzerUI::default_capture_dir());
    QVERIFY(DataAnalyzerUI::default_capture_dir().endsWith("/data-analyzer/captures"));
    w->directoryAnswers << dir.path();
    w->control<QToolButton>("btn_capture_dir")->menu()->actions().at(0)->trigger(); // "选择采集目录…"
    QCOMPARE(w->capture_dir(), dir.path());
    QCOMPARE(TestWindow().capture_dir(), dir.path());
    w->control<QToolButton>("btn_capture_dir")->menu()->actions().at(2)->trigger(); // "不保存采集文件"
    QCOMPARE(TestWindow().capture_dir(), QString());
    // This run only: the setting stays.
    w->set_capture_dir(dir.filePath("once"), false);
    QCOMPARE(TestWindow().capture_dir(), QString());
    w->control<QToolButton>("btn_capture_dir")->menu()->actions().at(1)->trigger(); // "恢复默认目录"
    QCOMPARE(TestWindow().capture_dir(), DataAnalyzerUI::default_capture_dir());
}

void TestLiveWindow::recordsOnlyInMemoryAreNotDroppedUnasked_data()
{
    QTest::addColumn<bool>("fullDisk"); // false: no capture folder at all
    QTest::newRow("capture disk full") << true;
    QTest::newRow("no capture folder") << false;
}

void TestLiveWindow::recordsOnlyInMemoryAreNotDroppedUnasked()
{
    QFETCH(bool, fullDisk);
    QTemporaryDir dir;
    const QString otherFile = dir.filePath("other.dat"), saved = dir.filePath("saved.dat");
    QVERIFY(fixture::writeFile(otherFile, fixture::numberedV2(0, 10)));
    w->set_capture_dir(fullDisk ? dir.filePath("caps") : QString(), false);
    const QByteArray stream = receiveUnderAFileLimit(fullDisk);
    // Closing while receiving into memory asks as well, and a cancel keeps receiving.
    QVERIFY(!w->close());
    QVERIFY(w->is_live_mode);
    w->toggle_serial();
    endFileLimit();
    const int inMemory = fullDisk ? 20000 - 2048 : 20000;
    // The status line does not pass the capture file off as the reception.
    const QString status = w->control<QLabel>("lbl_capture")->toolTip();
    if (fullDisk)
        QVERIFY2(status.contains(QStringLiteral("只有前 2048 条记录，另有 17952 条只在内存中")), qPrintable(status));
    else
        QVERIFY2(status.contains(QStringLiteral("本次接收的 20000 条记录只在内存中")), qPrintable(status));

    // Cancelled: closing, another file and a new reception each ask, and do nothing.
    w->questions.clear();
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    w->open_file(otherFile);
    QCOMPARE(w->df.size(), 20000);
    w->toggle_serial();
    QVERIFY(!w->is_live_mode);
    QCOMPARE(w->questions.size(), 3);
    for (const QString &q : std::as_const(w->questions))
        QVERIFY2(q.contains(QStringLiteral("有 %1 条记录只在内存中").arg(inMemory)), qPrintable(q));

    if (fullDisk) {
        // Saved: the file named holds every record received, then the window closes.
        w->saveDiscardAnswers << QMessageBox::Save;
        w->saveAnswers << saved;
        QVERIFY(!w->close());
        QTRY_VERIFY(!w->isVisible());
        QCOMPARE(fixture::readFile(saved), stream);
        QCOMPARE(w->messages.last().title, QStringLiteral("完成"));
    } else {
        // Let go: the other file opens, and nothing is asked again.
        w->saveDiscardAnswers << QMessageBox::Discard;
        w->open_file(otherFile);
        QCOMPARE(w->df.size(), 10);
        QVERIFY(!QFile::exists(saved));
        QVERIFY(w->close());
        QCOMPARE(w->questions.size(), 4);
    }
}

QTEST_MAIN(TestLiveWindow)
#include "tst_livewindow.moc"

void TestLiveWindow::receptionThroughANetworkBridge()
{
    // The bridge is a server on 127.0.0.1: the same framing, count, capture and hang-up
    // as a device on a cable.
    QTemporaryDir captures;
    w->set_capture_dir(captures.path(), false);
    QTcpServer bridge;
    QVERIFY(bridge.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(bridge.serverPort());
    startOn(address);
    QVERIFY(w->is_live_mode);
    QTRY_VERIFY(bridge.hasPendingConnections());
    QTcpSocket *peer = bridge.nextPendingConnection();
    const QByteArray stream = fixture::numberedV2(0, 3000);
    for (qsizetype at = 0; at < stream.size(); at += 1000) {
        peer->write(stream.mid(at, 1000));
        QVERIFY(peer->waitForBytesWritten(5000));
    }
    QTRY_VERIFY(w->lbl_info->text().contains(QStringLiteral("已接收: 3000 帧")));
    peer->close();
    QTRY_COMPARE(w->messages.size(), 1);
    QVERIFY(!w->is_live_mode);
    const QString text = w->messages[0].text;
    QVERIFY2(text.contains(address + QStringLiteral(": 网络连接已断开（")), qPrintable(text));
    QCOMPARE(w->df.size(), 3000);
    QCOMPARE(w->df.bytes(), stream);
    const QStringList files = QDir(captures.path()).entryList({"*.dat"});
    QCOMPARE(files.size(), 1);
    QFile capture(QDir(captures.path()).filePath(files.first()));
    QVERIFY(capture.open(QIODevice::ReadOnly));
    QCOMPARE(capture.readAll(), stream);
}

void TestLiveWindow::refusedBridgeIsSaidAndCapturesNothing()
{
    QTemporaryDir captures;
    w->set_capture_dir(captures.path(), false);
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    startOn(address);
    QTRY_COMPARE(w->messages.size(), 1);
    const QStringList lines = w->messages[0].text.split('\n');
    QCOMPARE(lines.value(1), address + ": Connection refused");
    QVERIFY2(lines.value(2).contains(QStringLiteral("ser2net")), qPrintable(lines.value(2)));
    QVERIFY(!w->is_live_mode);
    QVERIFY(QDir(captures.path()).entryList({"*.dat"}).isEmpty());
    // The baud box says what it means for a bridge.
    QVERIFY(w->cb_baudrate->toolTip().contains("tcp://"));
}

// A reception gets the layout's last channel set: its records come as they are while it
// runs (no unit or channel names them yet), and with the set once it has ended.
void TestLiveWindow::aReceptionShowsItsChannelsOnceEnded()
{
    UserSettings::saveChannels("v2-raw", R"({"fields": {"adc1": {"scale": 2, "unit": "V"}},
        "channels": [{"name": "twice", "expression": "adc1 * 2", "color": "#00897B"}]})");
    startOn(pty->slavePath());
    w->plot_timer.stop();
    w->on_live_data_received(RecordBatch(RAW_DTYPE_V2, fixture::numberedV2(0, 100)));
    QTRY_COMPARE(w->live().session()->history().size(), 100);
    w->update_live_plot();
    QCOMPARE(w->curves.size(), 3);
    QCOMPARE(w->curves[0]->name(), QStringLiteral("ADC 1"));
    QCOMPARE(w->df.layout(), RAW_DTYPE_V2);
    w->toggle_serial();
    QTRY_COMPARE(w->df.layout().fields().last().name, QStringLiteral("twice"));
    QCOMPARE(w->df.size(), 100);
    QCOMPARE(w->df.number(10, w->df.layout().indexOf("adc1")), 20.0);
    QCOMPARE(w->df.number(10, w->df.layout().indexOf("twice")), 40.0);
    QCOMPARE(w->plot_widget->graphCount(), 4);
    QCOMPARE(w->plot_widget->graph(0)->name(), QStringLiteral("ADC 1 (V)"));
    QCOMPARE(w->plot_widget->graph(3)->pen().color(), QColor("#00897B"));
    QCOMPARE(w->table_view->recordModel()->columnCount(), 8);
    // The capture keeps the set beside it: opened again, it reads as it was seen.
    const QString capture = w->live().session()->capturePath();
    ChannelSet kept(RAW_DTYPE_V2);
    QString error;
    QVERIFY2(ChannelSet::fromFile(ChannelSet::fileFor(capture), RAW_DTYPE_V2, kept, &error), qPrintable(error));
    QCOMPARE(kept.channels().value(0).name, QStringLiteral("twice"));
    QCOMPARE(kept.fields()[1].scale, 2.0);
}
