/*
 * Drives the complete main window as a user would: a test writes a recording into a temporary
 * folder, opens it, works the controls and checks the table, plots, labels, messages and exported
 * files. Answers for the window's file and channel dialogs are queued on the TestWindow before the
 * action that asks for them, and the message boxes it would show are collected in messages.
 * Detail, statistics, spectra, searches and exports finish later, so results are awaited through
 * the event loop. Expected values are worked out from the record index, since most fixtures are
 * formulas of it.
 */
#include "analysis/clocks.h"
#include "app/channeleditor.h"
#include "plots/lodseries.h"
#include "records_fixture.h"
#include "records/samplerecords.h"
#include "app/spectrumpanel.h"
#include "testwindow.h"
#include "records/keptbeside.h"
#include "app/eventdialog.h"
#include "plots/plotpanels.h"
#include "analysis/readouts.h"
#include "app/translations.h"
#include "app/dialogs.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QTableWidget>
#include <QDir>
#include <QProgressBar>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMenu>
#include <QSplitter>
#include <QSpinBox>
#include <QSignalSpy>
#include <QDoubleSpinBox>
#include <QToolButton>
#include <QUrl>
#include <QRegularExpression>
#include <QClipboard>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTranslator>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <qcustomplot.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The frame rate label while nothing is received. It is compared both at the start and after a
// file load, which must leave it as it was.
const QString idleFps = QStringLiteral("📈 绘图帧率: -- FPS | 📥 接收率: -- 包/秒");

// Returns the points the curve holds at present, longitude as x and latitude as y. These are the
// points made for drawing, which can be fewer than the records: points that share a pixel may be
// merged.
QList<QPointF> curvePoints(QCPCurve *curve)
{
    QList<QPointF> out;
    for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it)
        out << QPointF(it->key, it->value);
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the rows
// for the slot of the same name, and init() and cleanup() run around every single row, so rows
// share neither window nor folder.
class TestWindowView : public QObject
{
    Q_OBJECT

private slots:
    void channelsReachEveryView();
    void channelEditorChecksAsTyped();
    void eventsAreFoundListedAndShown();
    void eventsAndBookmarksAreKeptWithTheRecording();
    void init();
    void cleanup();

    void startsWithTheSpecifiedControls();
    void portListsComeFromTheSystem();
    void typedPortPathIsUsedAsItIs();
    void loadsFileIntoTableAndPanels();
    void partialAndEmptyFilesChangeNothing_data();
    void partialAndEmptyFilesChangeNothing();
    void garbageFilesLoadAsRecords_data();
    void garbageFilesLoadAsRecords();
    void trajectoryShowsOnlyPositionsWhenThereAreAny_data();
    void trajectoryShowsOnlyPositionsWhenThereAreAny();
    void unreadableFileShowsDecodingError_data();
    void unreadableFileShowsDecodingError();
    void modelFormatsCellsOnDemand();
    void recordsWithoutMarkersGetAHint();
    void cursorsMeasureTheRangeBetweenThem_data();
    void cursorsMeasureTheRangeBetweenThem();
    void cursorsAreDraggedAndTheMouseIsRead();
    void optionsChangedAfterALoadLeaveTheLoadedLayout_data();
    void optionsChangedAfterALoadLeaveTheLoadedLayout();
    void changedOptionsAreSaidAndRereadInOneClick();
    void oneRunLayoutIsNotSaved();
    void hoverGoesWithItsRecords();
    void timesCountDaysFromTheFirstTimedRecord();
    void altitudeStatisticsLeaveOutRecordsWithoutAFix();
    void imageSizesInTheUsualSpellings_data();
    void imageSizesInTheUsualSpellings();
    void indexAxisTicksAreWholeRecords();
    void qtTextsAreChinese();
    void tableColumnsHoldTheirWidestValues();
    void narrowWindowCutsNoControl();
    void tableCopiesSelectedCellsInCompactRows();
    void choicesSurviveARestart();
    void rangeExportsAreLinesOfTheFullExport_data();
    void rangeExportsAreLinesOfTheFullExport();
    void longExportShowsProgressAndCancelKeepsTheTarget();
    void panelsAreSavedAsImages();
    void largeImagesAreCancellableOrRefused();
    void timeAxisLabelsRecordsByTheirTime();
    void trajectoryHoverNamesTheNearestRecord_data();
    void trajectoryHoverNamesTheNearestRecord();
    void anotherFileLetsGoOfTheLastOne();
    void recentAndDroppedFilesOpen();
    void mouseModeSwitchesAllPanels();
    void resetViewFitsAllData();
    void decimationKeepsEveryExtreme();
    void exportWritesEveryField();
    void exportWithNothingLoadedDoesNothing();
    void exportFailureIsReportedAndKeepsFile();
    void billionRecordTableReachesTheLastRecord();
    void fileCutWhileOpenIsReported();
    void largeFileShowsProgressUntilFullDetail_data();
    void largeFileShowsProgressUntilFullDetail();
    void spectrumFollowsTheViewAndTheCursors();
    void spectrumSaysWhatItShows();
    void spectrumSaysWhyItShowsNothing_data();
    void spectrumSaysWhyItShowsNothing();
    void olderSpectraNeverReplaceANewerMessage();
    void trackExportNeedsAPosition();
    void fileBeingWrittenIsFollowed();
    void readoutsAndHintsNeverWidenTheWindow();
    void exportDialogTypeFollowsTheName();
    void tracksAndDataExportFromTheMenu_data();
    void tracksAndDataExportFromTheMenu();

private:
    // Writes the bytes under the given name in this test's folder and returns the full path. The
    // same name used twice in one test replaces the first file.
    QString writeDat(const QByteArray &bytes, const QString &name = "data.dat");
    // Declared before the window, so that by the rules of member destruction the window goes first
    // even where cleanup() has not run.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestWindow> w;
};

// The settings are cleared before the window is built, because a window takes up the choices of
// the last one that was closed; otherwise one test's layout or ports would leak into the next.
void TestWindowView::init()
{
    dir = std::make_unique<QTemporaryDir>();
    clearUserSettings();
    w = std::make_unique<TestWindow>();
    w->show();
}

void TestWindowView::cleanup()
{
    // The window goes before the folder, so that it has let go of its files when the folder is
    // deleted.
    w.reset();
    dir.reset();
}

QString TestWindowView::writeDat(const QByteArray &bytes, const QString &name)
{
    const QString path = dir->filePath(name);
    fixture::writeFile(path, bytes);
    return path;
}

void TestWindowView::startsWithTheSpecifiedControls()
{
    QCOMPARE(w->windowTitle(), QStringLiteral("🚀 高性能数据分析工具 (含经纬度地图与海拔曲线)"));
    QCOMPARE(w->size(), QSize(1300, 900));
    // Labels and buttons are found by their text among all children, so the test holds wherever
    // the layout puts them.
    QStringList buttons;
    for (QPushButton *b : w->findChildren<QPushButton *>())
        buttons << b->text();
    for (const char *text : {"📂 打开文件", "💾 导出CSV", "⟲ 复位视图", "🔄 刷新端口", "▶ 打开接收串口", "🛰 开启GPS动态模拟 (10Hz)"})
        QVERIFY2(buttons.contains(QString::fromUtf8(text)), text);
    QStringList labels;
    for (QLabel *l : w->findChildren<QLabel *>())
        labels << l->text();
    for (const char *text : {"版本:", "模式:", "🔌 接收串口:", "📡 输出串口:", "波特率:"})
        QVERIFY2(labels.contains(QString::fromUtf8(text)), text);

    QCOMPARE(w->rb_v2->text(), QStringLiteral("V2 (带GPS与海拔)"));
    QVERIFY(w->rb_v2->isChecked());
    QCOMPARE(w->rb_raw->text(), QStringLiteral("原始数据 (Raw)"));
    QVERIFY(w->rb_raw->isChecked());
    QCOMPARE(w->rb_corr->text(), QStringLiteral("校正数据 (Corr)"));
    QCOMPARE(w->chk_mouse_mode->text(), QStringLiteral("🔍 鼠标框选放大"));
    QVERIFY(!w->chk_mouse_mode->isChecked());
    // A click on the checked button of an exclusive group must leave it checked. With a single
    // version on offer, there would otherwise be no version chosen at all.
    QTest::mouseClick(w->rb_v2, Qt::LeftButton);
    QVERIFY(w->rb_v2->isChecked()); // the only version option cannot be cleared
    // Version and mode are separate groups: choosing the corrected mode clears the raw button but
    // must not touch the version button.
    QTest::mouseClick(w->rb_corr, Qt::LeftButton);
    QVERIFY(w->rb_v2->isChecked() && !w->rb_raw->isChecked());
    QCOMPARE(w->get_current_dtype().name(), QStringLiteral("v2-corr"));
    w->rb_raw->setChecked(true);

    auto items = [](QComboBox *box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    // The receiving side offers 2000000 baud in addition to the rates of the simulator's list.
    QCOMPARE(items(w->cb_baudrate), (QStringList{"9600", "115200", "230400", "460800", "921600", "2000000"}));
    QCOMPARE(items(w->cb_sim_baudrate), (QStringList{"9600", "115200", "230400", "460800", "921600"}));
    QCOMPARE(w->cb_baudrate->currentText(), QStringLiteral("115200"));
    QCOMPARE(w->cb_sim_baudrate->currentText(), QStringLiteral("115200"));
    QCOMPARE(w->btn_toggle_serial->styleSheet(), QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold;"));
    QCOMPARE(w->btn_toggle_sim->styleSheet(), QStringLiteral("background-color: #FF9800; color: white; font-weight: bold;"));

    QCOMPARE(w->lbl_info->text(), QStringLiteral("请加载文件或打开串口接收数据..."));
    QCOMPARE(w->lbl_info->styleSheet(), QStringLiteral("color: blue; font-weight: bold;"));
    QCOMPARE(w->lbl_fps->text(), idleFps);
    QCOMPARE(w->lbl_fps->styleSheet(), QStringLiteral("color: #E91E63; font-weight: bold;"));

    QCOMPARE(w->tabs->count(), 4);
    QCOMPARE(w->tabs->tabText(0), QStringLiteral("📈 波形图 (Plot)"));
    QCOMPARE(w->tabs->tabText(1), QStringLiteral("🗺️ 轨迹与海拔 (Trajectory)"));
    QCOMPARE(w->tabs->tabText(2), QStringLiteral("🔢 数据表 (Table)"));
    QCOMPARE(w->tabs->tabText(3), QStringLiteral("📊 频谱 (Spectrum)"));
    QCOMPARE(w->tabs->currentIndex(), 0);
    // Before the first file the table has no record model at all, rather than an empty one. Other
    // tests rely on this to tell that a load changed nothing.
    QVERIFY(!w->table_view->recordModel());
    QVERIFY(w->table_view->alternatingRowColors());

    QCOMPARE(w->plot_widget->xAxis->label(), QStringLiteral("Data Points (Index)"));
    QCOMPARE(w->plot_widget->yAxis->label(), QStringLiteral("Value"));
    QVERIFY(!w->plot_widget->legend->visible()); // no curve, no empty legend frame
    QCOMPARE(w->traj_plot->xAxis->label(), QStringLiteral("Longitude (经度)"));
    QCOMPARE(w->traj_plot->yAxis->label(), QStringLiteral("Latitude (纬度)"));
    QCOMPARE(w->alt_plot->xAxis->label(), QStringLiteral("Data Points (Index)"));
    QCOMPARE(w->alt_plot->yAxis->label(), QStringLiteral("Altitude (m)"));
    // The title is taken from row 0, column 0 of the plot's layout, so a panel passed in here must
    // have a text element in that cell.
    auto title = [](QCustomPlot *p) { return qobject_cast<QCPTextElement *>(p->plotLayout()->element(0, 0))->text(); };
    QCOMPARE(title(w->traj_plot), QStringLiteral("🗺️ 实时轨迹 (经度 vs 纬度)"));
    QCOMPARE(title(w->alt_plot), QStringLiteral("⛰️ 海拔高度 (Altitude)"));
    QCOMPARE(w->traj_curve->pen().color(), QColor("#0000FF"));
    QCOMPARE(w->traj_curve->pen().widthF(), 2.0);
    QCOMPARE(w->traj_curve->scatterStyle().shape(), QCPScatterStyle::ssDisc);
    QCOMPARE(w->traj_curve->scatterStyle().size(), 3.0);
    QCOMPARE(w->alt_curve->pen().color(), QColor("#00FF00"));
    QCOMPARE(w->alt_curve->scatterStyle().shape(), QCPScatterStyle::ssNone);
    // Opacity is stored as alpha from 0 to 255: 0.3 × 255 = 76.5 gives 77, and 0.5 × 255 = 127.5
    // gives 128.
    QCOMPARE(w->plot_widget->xAxis->grid()->pen().color().alpha(), 77);  // opacity 0.3
    QCOMPARE(w->traj_plot->xAxis->grid()->pen().color().alpha(), 128);   // opacity 0.5
    // The redraw timer must stay idle until there is something to receive. Its 50 ms interval
    // would mean 20 ticks a second.
    QVERIFY(!w->plot_timer.isActive());
    QCOMPARE(w->plot_timer.interval(), 50);
}

void TestWindowView::portListsComeFromTheSystem()
{
    // The expected list is asked of the system at run time, so the test holds on a machine with
    // any number of ports, including none.
    const auto ports = QSerialPortInfo::availablePorts();
    for (QComboBox *box : {w->cb_ports, w->cb_sim_ports}) {
        QCOMPARE(box->count(), ports.size());
        for (int i = 0; i < ports.size(); ++i) {
            QCOMPARE(box->itemText(i), ports[i].systemLocation() + " - " + ports[i].description());
            // The item's data carries the bare device path, while its text adds the description.
            // selected_device() needs the former, since the text as a whole cannot be opened.
            QCOMPARE(box->itemData(i).toString(), ports[i].systemLocation());
        }
        // An empty combo box has index -1; with ports present, the first one is preselected.
        QCOMPARE(box->currentIndex(), ports.isEmpty() ? -1 : 0);
    }
}

void TestWindowView::typedPortPathIsUsedAsItIs()
{
    w->cb_ports->clear();
    w->cb_ports->addItem("/dev/ttyUSB7 - Some adapter", "/dev/ttyUSB7");
    // The text matches the listed item, so the path comes from the item's data and not from the
    // text with its description.
    QCOMPARE(DataAnalyzerUI::selected_device(w->cb_ports), QStringLiteral("/dev/ttyUSB7"));
    // setEditText() changes the text but not the current index. The index still points at the
    // listed adapter here, so the answer has to come from the typed text.
    w->cb_ports->setEditText("/dev/pts/42");
    QCOMPARE(DataAnalyzerUI::selected_device(w->cb_ports), QStringLiteral("/dev/pts/42"));
    // Blanks count as no device, and give the same empty string as an empty box.
    w->cb_ports->setEditText("  ");
    QCOMPARE(DataAnalyzerUI::selected_device(w->cb_ports), QString());
    w->cb_ports->clear();
    QCOMPARE(DataAnalyzerUI::selected_device(w->cb_ports), QString());
    // A bridge's address, typed, is used as it is and stays through a refresh.
    w->cb_ports->setEditText("tcp://[::1]:4001");
    w->cb_sim_ports->setEditText("tcp://bridge.local:4002");
    // A refresh fills both lists anew from the system. What the user typed is in neither list and
    // must still survive.
    w->refresh_ports();
    QCOMPARE(DataAnalyzerUI::selected_device(w->cb_ports), QStringLiteral("tcp://[::1]:4001"));
    QCOMPARE(DataAnalyzerUI::selected_device(w->cb_sim_ports), QStringLiteral("tcp://bridge.local:4002"));
}

void TestWindowView::loadsFileIntoTableAndPanels()
{
    // Two records without a position, then three with one.
    QByteArray bytes = fixture::v2raw(-12, 5, 6, 100, 0.0f, 0.0f, 10.0f)
                     + fixture::v2raw(1, 2, 3, 101, 39.9f, 0.0f, 11.0f)
                     + fixture::v2raw(7, 8, 9, 102, 39.904202f, 116.397209f, 43.5f)
                     + fixture::v2raw(7, 8, 9, 103, 40.0f, 117.0f, 44.0f)
                     + fixture::v2raw(7, 8, 9, 104, 41.0f, 118.0f, 45.0f);
    // Five records of 32 bytes and 7 bytes more: 167 / 32 leaves a remainder of 7, which is
    // dropped without a message. Of the five, the first has no coordinates and the second has a
    // latitude but no longitude, so neither belongs on the track.
    w->openAnswers << writeDat(bytes + QByteArray(7, '\x01'));
    w->load_file();
    QVERIFY(w->messages.isEmpty());
    QCOMPARE(w->df.size(), 5);
    QCOMPARE(w->lbl_info->text(), QStringLiteral("文件加载成功 | 5 行 | 版本: V2"));
    QCOMPARE(w->lbl_fps->text(), idleFps);

    QAbstractItemModel *m = w->table_view->recordModel();
    QVERIFY(m);
    QCOMPARE(m->rowCount(), 5);
    QStringList headers;
    for (int c = 0; c < m->columnCount(); ++c)
        headers << m->headerData(c, Qt::Horizontal).toString();
    // The columns must stay adjustable by hand.
    QCOMPARE(w->table_view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QCOMPARE(headers, (QStringList{"adc1", "adc2", "adc3", "gps_time", "gps_latitude", "gps_longitude", "gps_altitude"}));
    // Column 0 is adc1: the marker at the start of a record has no column in the table, though it
    // is part of the CSV export.
    QCOMPARE(m->index(0, 0).data().toString(), QStringLiteral("-12"));
    QCOMPARE(m->index(2, 3).data().toString(), QStringLiteral("102"));
    // Floats are shown with six decimals, so 43.5 reads 43.500000 in the altitude column.
    QCOMPARE(m->index(2, 4).data().toString(), QStringLiteral("39.904202"));
    QCOMPARE(m->index(2, 6).data().toString(), QStringLiteral("43.500000"));

    QCOMPARE(w->plot_widget->graphCount(), 3);
    const QStringList names{"ADC 1", "ADC 2", "ADC 3"};
    const QList<QColor> colors{QColor("#FF0000"), QColor("#00AA00"), QColor("#0000FF")};
    for (int i = 0; i < 3; ++i) {
        QCPGraph *g = w->plot_widget->graph(i);
        QCOMPARE(g->name(), names[i]);
        QCOMPARE(g->pen().color(), colors[i]);
        QCOMPARE(g->pen().widthF(), 1.5);
        QCOMPARE(g->dataCount(), 5);
    }
    QCOMPARE(w->plot_widget->graph(0)->data()->at(0)->value, -12.0);
    // One legend entry per graph. The same count after the second load below shows that old
    // entries are removed with their graphs.
    QCOMPARE(w->plot_widget->legend->itemCount(), 3);
    QVERIFY(w->plot_widget->legend->visible());
    // File graphs are not kept in this list, so it has to stay empty here.
    QVERIFY(w->curves.isEmpty());

    // Only the three records with both coordinates, in record order.
    QCOMPARE(curvePoints(w->traj_curve),
             (QList<QPointF>{{double(116.397209f), double(39.904202f)}, {117.0, 40.0}, {118.0, 41.0}}));
    // The altitude curve keeps all five records, including the two that the trajectory leaves out.
    QCOMPARE(w->alt_curve->dataCount(), 5);
    QCOMPARE(w->alt_curve->data()->at(4)->value, 45.0);

    // A second file replaces the curves and their legend entries.
    w->openAnswers << writeDat(fixture::numberedV2(0, 3), "second.dat");
    w->load_file();
    QCOMPARE(w->df.size(), 3);
    QCOMPARE(w->plot_widget->graphCount(), 3);
    QCOMPARE(w->plot_widget->legend->itemCount(), 3);
}

void TestWindowView::partialAndEmptyFilesChangeNothing_data()
{
    QTest::addColumn<int>("bytes");
    QTest::newRow("empty") << 0;
    // One byte short of a whole record, the longest file that still holds none.
    QTest::newRow("31 bytes") << 31;
}

void TestWindowView::partialAndEmptyFilesChangeNothing()
{
    QFETCH(int, bytes);
    w->openAnswers << writeDat(fixture::numberedV2(0, 2), "first.dat");
    w->load_file();
    // The model's address is kept as well as the label's text: the same pointer afterwards shows
    // that the table was not rebuilt for the refused file.
    QAbstractItemModel *before = w->table_view->recordModel();
    const QString info = w->lbl_info->text();
    w->openAnswers << writeDat(fixture::numberedV2(0, 1).left(bytes), "short.dat");
    w->load_file();
    // Said, so that a capture cut right after its start does not look like a dead button.
    QCOMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].icon, QMessageBox::Warning);
    QVERIFY2(w->messages[0].text.contains(QStringLiteral("short.dat 中没有完整的记录（%1 字节").arg(bytes)), qPrintable(w->messages[0].text));
    QCOMPARE(w->df.size(), 2);
    QCOMPARE(w->table_view->recordModel(), before);
    QCOMPARE(w->lbl_info->text(), info);
    QCOMPARE(w->plot_widget->graph(0)->dataCount(), 2);
}

void TestWindowView::garbageFilesLoadAsRecords_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("records"); // 0: the file changes nothing
    QTest::newRow("0 bytes") << 0 << 0;
    QTest::newRow("31 bytes") << 31 << 0;
    // The 33rd byte starts a second record that is not complete, so one record remains.
    QTest::newRow("33 bytes") << 33 << 1;
    // Exactly 31250 records of 32 bytes, with nothing left over.
    QTest::newRow("1,000,000 bytes") << 1000000 << 31250;
}

void TestWindowView::garbageFilesLoadAsRecords()
{
    QFETCH(int, bytes);
    QFETCH(int, records);
    // Nothing in a file is checked: any bytes are records, read from byte 0.
    QByteArray garbage(bytes, Qt::Uninitialized);
    // A xorshift generator with a fixed seed: the bytes look random but are the same on every run,
    // so a failure can be repeated. The seed must not be zero, since xorshift never leaves that
    // state.
    quint32 x = 2463534242u;
    for (char &c : garbage) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        c = char(x);
    }
    w->openAnswers << writeDat(garbage);
    w->load_file();
    QCOMPARE(w->messages.size(), records > 0 ? 0 : 1); // no whole record: said
    QCOMPARE(w->df.size(), records);
    if (records > 0) {
        QCOMPARE(w->table_view->recordModel()->rowCount(), records);
        // The table holds the file's bytes unchanged, cut at the last whole record: the 33-byte
        // file gives its first 32 bytes.
        QCOMPARE(w->df.bytes(), garbage.left(records * 32));
        // Random bits read as floats can be NaN or huge. The altitude curve must still end up with
        // something to draw.
        QCOMPARE(w->alt_curve->dataCount() > 0, true);
    } else {
        // The window was fresh, so an unusable file leaves it without any model.
        QVERIFY(!w->table_view->recordModel());
    }
}

void TestWindowView::trajectoryShowsOnlyPositionsWhenThereAreAny_data()
{
    QTest::addColumn<bool>("anyValid");
    QTest::newRow("no position anywhere: all points, at 0,0") << false;
    QTest::newRow("some positions: only those") << true;
}

void TestWindowView::trajectoryShowsOnlyPositionsWhenThereAreAny()
{
    QFETCH(bool, anyValid);
    QByteArray bytes;
    for (int i = 0; i < 6; ++i) {
        // Records 1, 3 and 5 get a position, latitude 10 + i and longitude 100 + i. They appear
        // below as the points (101, 11), (103, 13) and (105, 15).
        const bool valid = anyValid && i % 2 == 1;
        bytes += fixture::v2raw(i, i, i, uint32_t(i), valid ? 10.0f + float(i) : 0.0f, valid ? 100.0f + float(i) : 0.0f, 0.0f);
    }
    w->openAnswers << writeDat(bytes);
    w->load_file();
    // The series behind the curve knows how many points belong to the track. The curve itself
    // holds what was drawn, and the two differ when points fall on the same pixel.
    auto *series = static_cast<TrajectoryCurve *>(LodSeries::of(w->traj_curve));
    QVERIFY(series);
    if (anyValid) {
        QCOMPARE(series->pointCount(), 3);
        QCOMPARE(curvePoints(w->traj_curve), (QList<QPointF>{{101, 11}, {103, 13}, {105, 15}}));
    } else {
        QCOMPARE(series->pointCount(), 6);
        // Six points on one pixel draw as one.
        QCOMPARE(curvePoints(w->traj_curve), (QList<QPointF>{{0, 0}}));
    }
    // The altitude curve is flat at zero with one point per record.
    QCOMPARE(w->alt_curve->dataCount(), 6);
    for (auto it = w->alt_curve->data()->constBegin(); it != w->alt_curve->data()->constEnd(); ++it)
        QCOMPARE(it->value, 0.0);
}

void TestWindowView::unreadableFileShowsDecodingError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("removed after choosing") << "missing" << "No such file or directory";
    QTest::newRow("a directory") << "directory" << "Is a directory";
    QTest::newRow("a character device") << "device" << " 不是普通文件（设备或管道不能作为数据文件读取）";
    QTest::newRow("a FIFO") << "fifo" << " 不是普通文件（设备或管道不能作为数据文件读取）";
    QTest::newRow("size 0 but unreadable") << "procmem" << "Input/output error";
    QTest::newRow("no permission") << "unreadable" << "Permission denied";
}

void TestWindowView::unreadableFileShowsDecodingError()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    // A good file is loaded first, so that the check for 4 records further down shows that the
    // failed load left the old ones in place.
    w->openAnswers << writeDat(fixture::numberedV2(0, 4), "good.dat");
    w->load_file();
    QString path;
    if (kind == "missing") {
        path = dir->filePath("gone.dat");
    } else if (kind == "directory") {
        path = dir->path();
    } else if (kind == "device") {
        // Reading this device would never come to an end, so it has to be refused for its kind and
        // not by trying to read it.
        path = "/dev/zero";
    } else if (kind == "fifo") {
        path = dir->filePath("fifo");
        // An ordinary open of a FIFO for reading waits until a writer appears. Nobody writes to
        // this one, so a window that simply opened it would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "procmem") {
        // Reports size 0, and reading at offset 0 fails.
        path = dir->filePath("mem.dat");
        QVERIFY(QFile::link("/proc/self/mem", path));
    } else {
        if (::geteuid() == 0)
            QSKIP("root reads files without read permission");
        path = writeDat(fixture::numberedV2(0, 1), "secret.dat");
        // Takes every permission from the file. Deleting it later depends on the rights on the
        // folder, so the cleanup still works.
        QFile::setPermissions(path, QFileDevice::Permissions());
    }
    w->openAnswers << path;
    w->load_file();
    // A single message over both loads: the good file was silent and the bad one spoke once.
    QCOMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].icon, QMessageBox::Critical);
    QCOMPARE(w->messages[0].title, QStringLiteral("解析错误"));
    // The file's name comes first, then the system's text.
    QVERIFY2(w->messages[0].text.startsWith(path), qPrintable(w->messages[0].text));
    QVERIFY2(w->messages[0].text.contains(text), qPrintable(w->messages[0].text));
    QVERIFY(w->messages[0].text.endsWith(QStringLiteral("\n无法打开这个数据文件，显示的记录保持不变。"))); // said in Chinese too
    QCOMPARE(w->df.size(), 4);
    // Still usable: the next file loads.
    w->openAnswers << writeDat(fixture::numberedV2(0, 6), "next.dat");
    w->load_file();
    QCOMPARE(w->df.size(), 6);
}

void TestWindowView::recordsWithoutMarkersGetAHint()
{
    // A V1 file read as V2: most records do not start with the marker.
    QByteArray v1;
    // A V1 record takes 20 bytes, so the 64 records make 1280 bytes. Read as V2 at 32 bytes each,
    // they come out as the 40 rows expected below.
    for (int i = 0; i < 64; ++i)
        v1 += fixture::v1raw(i, i, i, 0, 0x0A0D);
    w->openAnswers << writeDat(v1, "v1.dat") << writeDat(fixture::numberedV2(0, 64), "v2.dat");
    w->load_file();
    QCOMPARE(w->lbl_info->text(), QStringLiteral("文件加载成功 | 40 行 | 版本: V2"));
    QCOMPARE(w->control<QLabel>("lbl_hint")->text(), Dataset::markerHintText());
    w->load_file();
    // The hint belongs to the records shown, so loading a file that fits the layout takes it away
    // again.
    QCOMPARE(w->control<QLabel>("lbl_hint")->text(), QString());
    QVERIFY(w->messages.isEmpty());

    // Chosen as the V1 layout, as the command line does, the same file reads right.
    w->set_layout(RAW_DTYPE_V1);
    // There is no button for V1, so choosing that layout has to leave the version group with
    // nothing checked while the mode button still follows.
    QVERIFY(!w->rb_v2->isChecked() && w->rb_raw->isChecked());
    QCOMPARE(w->get_current_dtype(), RAW_DTYPE_V1);
    w->open_file(dir->filePath("v1.dat"));
    QCOMPARE(w->lbl_info->text(), QStringLiteral("文件加载成功 | 64 行 | 版本: V1"));
    QCOMPARE(w->control<QLabel>("lbl_hint")->text(), QString());
    QCOMPARE(w->table_view->recordModel()->columnCount(), 4);
    // V1 records have no coordinates, so the track is empty. Nothing may be left from a V2 file
    // shown before.
    QCOMPARE(w->traj_curve->dataCount(), 0);
    w->set_layout(CORRECTED_DTYPE_V2);
    QVERIFY(w->rb_v2->isChecked() && w->rb_corr->isChecked());
}

void TestWindowView::modelFormatsCellsOnDemand()
{
    // The fixture writes integers, so the floats are passed as their bit patterns. The corrected
    // layout then reads the same four bytes back as 1.25 and -2.0.
    const RecordTable t(CORRECTED_DTYPE_V1, fixture::v1raw(int32_t(fixture::bits(1.25f)), int32_t(fixture::bits(-2.0f)), 0, 4660, 9));
    BigDataModel m(t, columnConfigFor(false, false).cols);
    // The tester queries the model as a view would, and fails the test on any breach of the rules
    // for item models.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(m.columnCount(), 4);
    QCOMPARE(m.headerData(3, Qt::Horizontal).toString(), QStringLiteral("checksum"));
    QCOMPARE(m.index(0, 0).data().toString(), QStringLiteral("1.250000"));
    QCOMPARE(m.index(0, 1).data().toString(), QStringLiteral("-2.000000"));
    QCOMPARE(m.index(0, 3).data().toString(), QStringLiteral("4660"));
    // The cells cannot be edited: there is no value for the edit role, and the editable flag is
    // missing below.
    QVERIFY(!m.index(0, 0).data(Qt::EditRole).isValid());
    QVERIFY(!m.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!(m.flags(m.index(0, 0)) & Qt::ItemIsEditable));
}

void TestWindowView::mouseModeSwitchesAllPanels()
{
    const QList<QCustomPlot *> plots{w->plot_widget, w->traj_plot, w->alt_plot};
    for (QCustomPlot *p : plots)
        QCOMPARE(p->selectionRectMode(), QCP::srmNone);
    // With a selection rectangle mode set, QCustomPlot uses a left drag for the rectangle instead
    // of panning. One checkbox must switch all three panels, or they would react differently to
    // the same gesture.
    w->chk_mouse_mode->setChecked(true);
    for (QCustomPlot *p : plots)
        QCOMPARE(p->selectionRectMode(), QCP::srmZoom);
    w->chk_mouse_mode->setChecked(false);
    for (QCustomPlot *p : plots) {
        QCOMPARE(p->selectionRectMode(), QCP::srmNone);
        // Panning has to be available again once the mode is off, not merely the rectangle gone.
        QVERIFY(p->interactions().testFlag(QCP::iRangeDrag));
    }
}

void TestWindowView::resetViewFitsAllData()
{
    QByteArray bytes;
    // Channel 1 runs from 0 to 99 apart from one value of 5000 at record 123457. Fitting the view
    // has to find that record among 200000, even though few of them get a drawn point of their
    // own.
    for (int i = 0; i < 200000; ++i)
        bytes += fixture::v2raw(i == 123457 ? 5000 : i % 100, 0, 0, 0, 30.0f + float(i) * 1e-5f, 100.0f + float(i) * 1e-5f, float(i % 7));
    w->openAnswers << writeDat(bytes);
    w->load_file();
    // The views are moved away first, so that the checks below cannot pass on ranges left from the
    // load.
    w->plot_widget->xAxis->setRange(10, 20);
    w->plot_widget->yAxis->setRange(-1, 1);
    w->traj_plot->xAxis->setRange(0, 1);
    w->plot_widget->replot();
    w->traj_plot->replot();
    w->reset_view();
    // Record indexes from the first to the last; values with 3 % to spare at each end,
    // so that the extremes are not drawn on the frame (longitude is a value too).
    auto spare = [](double lo, double hi) { return QCPRange(lo - 0.03 * (hi - lo), hi + 0.03 * (hi - lo)); };
    QCOMPARE(w->plot_widget->xAxis->range(), QCPRange(0, 199999));
    // The margin is 3 % of the span: 0 to 5000 becomes -150 to 5150. The index axis gets none and
    // ends exactly on the last record.
    QCOMPARE(w->plot_widget->yAxis->range(), spare(0, 5000));
    // The upper end is rounded to a float first, since that is how the record stores it. At this
    // size a float cannot hold every step of 0.00001 degrees exactly.
    QCOMPARE(w->traj_plot->xAxis->range(), spare(100.0, double(100.0f + 199999 * 1e-5f)));
    QCOMPARE(w->alt_plot->yAxis->range(), spare(0, 6));
    QCOMPARE(w->alt_plot->xAxis->range(), QCPRange(0, 199999));
    // Tick labels near both ends of the value axes.
    for (QCPAxis *axis : {w->plot_widget->yAxis, w->traj_plot->xAxis, w->alt_plot->yAxis}) {
        QVector<double> ticks;
        QVector<QString> labels;
        // Asks the ticker directly for the fitted range, independent of the last replot.
        axis->ticker()->generate(axis->range(), axis->parentPlot()->locale(), 'g', 6, ticks, nullptr, &labels);
        double first = 1e300, last = -1e300;
        for (double t : ticks) {
            // The ticker may also return a tick just outside the range at either end. Those are
            // not visible and must not count.
            if (axis->range().contains(t)) {
                first = std::min(first, t);
                last = std::max(last, t);
            }
        }
        // The first and the last visible tick may each lie at most a quarter of the axis away from
        // its end, so that both extremes can be read off.
        QVERIFY(first - axis->range().lower <= axis->range().size() * 0.25);
        QVERIFY(axis->range().upper - last <= axis->range().size() * 0.25);
    }
}

void TestWindowView::decimationKeepsEveryExtreme()
{
    // One spike up and one down among a million records: both must be drawn at full view.
    QByteArray bytes(1000000 * 32, '\0');
    // Record 0 is 3, record 654321 is 1000000 and record 999999 is -7; the others are zero bytes.
    // The low value sits on the very last record, where a reduction that works in whole blocks
    // could miss it.
    for (int i : {0, 654321, 999999}) {
        const QByteArray r = fixture::v2raw(i == 654321 ? 1000000 : (i == 999999 ? -7 : 3), 0, 0, 0, 0, 0, 0);
        bytes.replace(i * 32, 32, r);
    }
    w->openAnswers << writeDat(bytes);
    w->load_file();
    QCPGraph *g = w->plot_widget->graph(0);
    QVERIFY(g->dataCount() < 10000); // drawn points follow pixels, not records
    double hi = -1e300, lo = 1e300, hiKey = -1;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
        // The key is remembered with the value: the peak must be drawn at its own record, not at
        // the middle or start of the block that was reduced.
        if (it->value > hi) { hi = it->value; hiKey = it->key; }
        lo = std::min(lo, it->value);
    }
    QCOMPARE(hi, 1000000.0);
    QCOMPARE(hiKey, 654321.0);
    QCOMPARE(lo, -7.0);
    // Zoomed in far enough, every record is drawn as it is.
    w->plot_widget->xAxis->setRange(654300, 654340);
    w->plot_widget->replot();
    // The view covers 41 records, 654300 to 654340. Up to 45 points leaves room for neighbours
    // beyond the edges, which the line needs to run out of the frame.
    QVERIFY(g->dataCount() <= 45);
    // Without the expanded range, findBegin() gives the first point at or after the key, here the
    // spike itself.
    QCOMPARE(g->data()->findBegin(654321, false)->value, 1000000.0);
}

void TestWindowView::exportWritesEveryField()
{
    // The values are chosen for their text: negative integers, floats that need several digits,
    // and floats that are whole numbers.
    w->openAnswers << writeDat(fixture::v2raw(-5, 6, 7, 8, 39.90421f, 116.39721f, 43.0f) + fixture::v2raw(1, 2, 3, 4, 0.5f, 0, -1.0f));
    w->load_file();
    const QString out = dir->filePath("out.csv");
    w->saveAnswers << out;
    w->exportAndWait();
    QCOMPARE(w->messageTexts(), QStringList{"完成|导出成功"});
    QCOMPARE(w->messages[0].icon, QMessageBox::Information);
    QCOMPARE(w->messages[0].detail, QStringLiteral("2 条记录 → ") + out); // what went where
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The export includes start_byte, which the table leaves out. Floats are written with as many
    // digits as the float needs, so 39.90421 comes out without the further digits of its value as
    // a double, and whole ones keep a .0 that marks them as floats.
    QCOMPARE(f.readAll(), QByteArray("start_byte,adc1,adc2,adc3,gps_time,gps_latitude,gps_longitude,gps_altitude\n"
                                     "4294967295,-5,6,7,8,39.90421,116.39721,43.0\n"
                                     "4294967295,1,2,3,4,0.5,0.0,-1.0\n"));
    // Cancelling the dialog writes and says nothing.
    w->exportAndWait();
    // No answer was queued for the second export, which stands for a cancelled dialog. The one
    // message is that of the first export.
    QCOMPARE(w->messages.size(), 1);
}

void TestWindowView::exportWithNothingLoadedDoesNothing()
{
    w->saveAnswers << dir->filePath("never.csv");
    w->exportAndWait();
    // The dialog must not even open. Otherwise the user would choose a name first and then learn
    // that there is nothing to write.
    QCOMPARE(w->saveDialogs, 0);
    QCOMPARE(w->messageTexts(), QStringList{"提示|" + ExportController::nothingToExportText()});
    QVERIFY(!QFile::exists(dir->filePath("never.csv")));
}

void TestWindowView::exportFailureIsReportedAndKeepsFile()
{
    w->openAnswers << writeDat(fixture::numberedV2(0, 3));
    w->load_file();
    // On Linux every write to this device fails with "no space left", which tests a full disk
    // without filling one.
    w->saveAnswers << "/dev/full";
    w->exportAndWait();
    QCOMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].icon, QMessageBox::Critical);
    QCOMPARE(w->messages[0].text, QStringLiteral("/dev/full: No space left on device\n无法写完导出文件，该路径原有的文件保持原样。"));
    QVERIFY(!w->messageTexts().contains("完成|导出成功"));
    QCOMPARE(w->df.size(), 3);
}

void TestWindowView::billionRecordTableReachesTheLastRecord()
{
    // 10^9 records (32 GB) in a sparse file: only the last record is written.
    const qint64 n = 1000000000;
    const QString path = dir->filePath("billion.dat");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // resize() extends the file without writing data, so a file system with sparse files uses
        // hardly any space for the 32 GB.
        if (!f.resize(n * 32))
            QSKIP("this file system does not take sparse files that large");
        // Seeking to the start of the last record leaves everything before it as a hole that reads
        // as zeros. The file is closed at the end of this block, so the record has reached it
        // before the window opens it.
        QVERIFY(f.seek((n - 1) * 32));
        f.write(fixture::v2raw(-5, 6, 7, 235959, 39.5f, 116.25f, 43.5f));
    }
    w->openAnswers << path;
    w->load_file();
    QVERIFY(w->messages.isEmpty());
    QCOMPARE(w->lbl_info->text(), QStringLiteral("文件加载成功 | 1000000000 行 | 版本: V2"));
    w->tabs->setCurrentIndex(2);
    QTest::qWait(50);
    RecordTableView *view = w->table_view;
    // The view's own model has rows for the visible part of the table. recordModel() in the other
    // tests is the model with a row for each record.
    QAbstractItemModel *shown = view->model();
    QVERIFY(shown->rowCount() > 0 && shown->rowCount() < 200); // the rows on screen, nothing per record
    QVERIFY(!shown->headerData(0, Qt::Vertical).isValid());

    // Reads the cells of a row counted from the top of the screen. The record it shows is
    // firstRecord() + r.
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < shown->columnCount(); ++c)
            cells << shown->index(r, c).data().toString();
        return cells;
    };
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view->currentRecord(), n - 1);
    // At the end, the last visible row is the last record, so the first visible one is the record
    // count minus the rows on screen.
    QCOMPARE(view->firstRecord(), n - shown->rowCount());
    QCOMPARE(view->recordScrollBar()->value(), view->recordScrollBar()->maximum());
    QCOMPARE(row(shown->rowCount() - 1),
             (QStringList{"-5", "6", "7", "235959", "39.500000", "116.250000", "43.500000"}));
    // The records in the hole read as zero bytes, so the top row starts with 0.
    QCOMPARE(row(0).first(), QStringLiteral("0"));

    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->currentRecord(), 0);
    QCOMPARE(view->firstRecord(), 0);
    QTest::keyClick(view, Qt::Key_PageDown);
    // From record 0 a page down moves to the last row on screen without scrolling.
    QCOMPARE(view->currentRecord(), qint64(shown->rowCount() - 1));
    QTest::keyClick(view, Qt::Key_Down);
    // One step further goes beyond the screen: the current record moves on by one, and the view
    // scrolls by just one row, as the next check shows.
    QCOMPARE(view->currentRecord(), qint64(shown->rowCount()));
    QCOMPARE(view->firstRecord(), 1);
    // The scroll bar reaches every record: its middle is the middle of the file.
    view->recordScrollBar()->setValue(view->recordScrollBar()->maximum() / 2);
    // One thousandth of the file, a million records, is allowed as the distance from the exact
    // middle.
    QVERIFY(std::abs(view->firstRecord() - n / 2) < n / 1000);
}

void TestWindowView::fileCutWhileOpenIsReported()
{
    // The numbers in this fixture differ from zero at the end, record 19999 holding 19999, so a
    // zero read there later shows that the value no longer comes from the file.
    const QString path = writeDat(fixture::numberedV2(0, 20000), "cut.dat");
    w->openAnswers << path;
    w->load_file();
    QVERIFY(w->messages.isEmpty());
    QVERIFY(QFile::resize(path, 1000 * 32));
    // Another program cut the file: the user is told once, and the window reads
    // zeros where the records were instead of crashing.
    QTRY_COMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].title, QStringLiteral("警告"));
    QVERIFY2(w->messages[0].text.contains("截断"), qPrintable(w->messages[0].text));
    QVERIFY(w->control<QLabel>("lbl_hint")->text().contains("截断"));
    w->tabs->setCurrentIndex(2);
    // Ctrl+End goes to record 19999, far behind the cut at 1000. The table keeps its old length
    // and shows 0 there.
    QTest::keyClick(w->table_view, Qt::Key_End, Qt::ControlModifier);
    QAbstractItemModel *shown = w->table_view->model();
    QCOMPARE(shown->index(shown->rowCount() - 1, 0).data().toString(), QStringLiteral("0"));
    // Fitting and redrawing touches the lost range again in all three panels. The count at the end
    // shows that this brings no second message.
    w->reset_view();
    for (QCustomPlot *plot : {w->plot_widget, w->traj_plot, w->alt_plot})
        plot->replot();
    QCOMPARE(w->messages.size(), 1);
}

void TestWindowView::largeFileShowsProgressUntilFullDetail_data()
{
    QTest::addColumn<bool>("channels");
    QTest::newRow("as read") << false;
    QTest::newRow("with a derived channel, applied on the worker") << true;
}

void TestWindowView::largeFileShowsProgressUntilFullDetail()
{
    QFETCH(bool, channels);
    // More records than are made ready before the first paint.
    const qint64 n = Pyramids::SYNC_LIMIT + 100000;
    samples::Generator gen(RAW_DTYPE_V2, n, 3, samples::Shape::Survey);
    QByteArray big;
    // All records are generated in a single call, so the bytes can later also serve as the
    // reference for the expected channel values.
    gen.next(big, n);
    const QString bigPath = writeDat(big, "big.dat"), small = writeDat(fixture::numberedV2(0, 500), "small.dat");
    QFile::remove(ChannelSet::fileFor(bigPath));
    if (channels)
        QVERIFY(fixture::writeFile(ChannelSet::fileFor(bigPath), R"json({"channels": [{"name": "mag", "expression": "sqrt(adc1^2 + adc2^2)"}]})json"));
    w->openAnswers << bigPath;
    w->load_file();
    QVERIFY(w->control<QProgressBar>("progress_bar")->isVisible());
    // load_file() has to return before the detail is complete: the window can be used while the
    // worker goes on, and the progress bar says so.
    QVERIFY(!w->is_full_detail());
    QTRY_VERIFY_WITH_TIMEOUT(w->is_full_detail(), 60000);
    QVERIFY(!w->control<QProgressBar>("progress_bar")->isVisible());
    // The index range does not depend on the detail, so the view already reaches the last record.
    QCOMPARE(w->plot_widget->xAxis->range().upper, double(n - 1));
    if (channels) {
        // The channel's curve, with detail of its own, and its values in the records.
        QCOMPARE(w->plot_widget->graphCount(), 4);
        // A second table over the same bytes without the channel gives the inputs for the expected
        // value. Field 0 is the marker, so adc1 and adc2 are fields 1 and 2.
        const RecordTable raw(RAW_DTYPE_V2, big);
        const int field = w->df.layout().indexOf("mag");
        // First, middle and last record, so that a channel applied to just the first part of the
        // file would be noticed.
        for (qsizetype i : {qsizetype(0), n / 2, n - 1})
            QCOMPARE(w->df.number(i, field), std::sqrt(raw.number(i, 1) * raw.number(i, 1) + raw.number(i, 2) * raw.number(i, 2)));
        const Dataset *data = w->panels().dataset();
        // Not every field has a pyramid. The position in pyramidFields() is therefore looked up
        // first, as the field number itself would pick the wrong one.
        const MinMaxPyramid &mag = data->pyramids().fields().at(data->roles().pyramidFields().indexOf(field));
        double lo, hi;
        // A square root is not negative, so a lower bound below 0 would show that the detail was
        // made from another field.
        QVERIFY(mag.bounds(lo, hi) && lo >= 0 && hi > lo);
    }
    big.clear();

    // Opening another file ends the work for the last one: what comes is the new file's.
    w->openAnswers << bigPath << small;
    w->load_file();
    // The second file must be opened while this work is still going on, or the test would not show
    // that it is abandoned.
    QVERIFY(w->panels().isBuildingDetail());
    w->load_file();
    QVERIFY(!w->panels().isBuildingDetail());
    QVERIFY(!w->control<QProgressBar>("progress_bar")->isVisible());
    // Leaves time for a late result of the big file. Should one still be taken over, the record
    // count and the range below would no longer fit.
    QTest::qWait(300);
    QVERIFY(w->is_full_detail());
    QCOMPARE(w->df.size(), 500);
    QCOMPARE(w->plot_widget->xAxis->range().upper, 499.0);
    QVERIFY(w->plot_widget->graph(0)->dataCount() <= 500);
}

namespace {

// 200 corrected records: a noisy channel with spikes, the index, a channel with gaps
// (NaN), and a time of day that passes midnight (23:59:50 + i/10 s).
constexpr int cursorRecords = 200;
// A sine of amplitude 100 with 1000 added at multiples of 17. The maximum of a range therefore
// depends on whether it includes such a record, which shows errors at the ends of the range.
float channelX(int i) { return float(100 * std::sin(i * 0.37) + (i % 17 == 0 ? 1000 : 0)); }
// Every tenth record, from record 3 on, is NaN. The others repeat the values from -3.5 to 2.5.
float channelZ(int i) { return i % 10 == 3 ? std::numeric_limits<float>::quiet_NaN() : float(i % 7) - 3.5f; }
// Ten records share a second. Record 99 gives 235959; with record 100 the seconds reach 86400,
// wrap to 0 and give 000000.
quint32 timeOf(int i)
{
    const int s = (23 * 3600 + 59 * 60 + 50 + i / 10) % 86400;
    return quint32(s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60);
}
// The integer-typed channel fields take the bit patterns of floats, so this file makes sense as
// corrected data. Read as raw data, the same bytes are large integers, which other tests use to
// tell the layouts apart.
QByteArray cursorFixture()
{
    QByteArray bytes;
    for (int i = 0; i < cursorRecords; ++i) {
        fixture::V2 r;
        r.ch1 = fixture::bits(channelX(i));
        r.ch2 = fixture::bits(float(i));
        r.ch3 = fixture::bits(channelZ(i));
        r.gpsTime = timeOf(i);
        r.lat = 39.9f;
        r.lon = 116.4f;
        r.alt = float(i % 50);
        bytes += fixture::v2(r);
    }
    return bytes;
}

} // namespace

void TestWindowView::cursorsMeasureTheRangeBetweenThem_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("delta");
    QTest::newRow("a before b") << 10.0 << 90.0 << 10 << 90 << "Δ: 80 条 (8 s)";
    QTest::newRow("b before a") << 90.0 << 10.0 << 10 << 90 << "Δ: 80 条 (8 s)";
    QTest::newRow("one record") << 17.0 << 17.0 << 17 << 17 << "Δ: 0 条 (0 s)";
    // Record 0 is at 23:59:50 and record 190 at 00:00:09. The difference must come out as 19 s and
    // not as nearly a day backwards.
    QTest::newRow("past midnight") << 0.0 << 190.0 << 0 << 190 << "Δ: 190 条 (19 s)";
    // Positions outside the file are limited to the first and the last record, 0 and 199.
    QTest::newRow("beyond the ends, between records") << -40.0 << 1e6 << 0 << cursorRecords - 1 << "Δ: 199 条 (19 s)";
    // 3.4 and 5.6 round to records 3 and 6. Both lie in the same second, so the time difference is
    // 0 s.
    QTest::newRow("rounded to records") << 3.4 << 5.6 << 3 << 6 << "Δ: 3 条 (0 s)";
}

void TestWindowView::cursorsMeasureTheRangeBetweenThem()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, delta);
    // Without records there is nothing to measure, so the checkbox stays disabled until a file is
    // open.
    QVERIFY(!w->control<QCheckBox>("chk_cursors")->isEnabled()); // nothing to measure yet
    w->rb_corr->setChecked(true);
    w->open_file(writeDat(cursorFixture()));
    w->control<QCheckBox>("chk_cursors")->setChecked(true);
    QVERIFY(w->control<QLabel>("lbl_cursor")->isVisible());
    w->set_cursor(0, a);
    w->set_cursor(1, b);
    // The statistics come some time after the cursors are set. Reading them earlier could give
    // those of the previous range.
    QTRY_VERIFY(w->cursors().statsReady());
    QCOMPARE(w->cursors().statsLabels(), (QStringList{"X Axis", "Y Axis", "Z Axis", "海拔"}));
    QVERIFY2(w->control<QLabel>("lbl_cursor")->text().contains(delta), qPrintable(w->control<QLabel>("lbl_cursor")->text()));

    // Worked out here from the formulas, not from the file.
    const std::function<double(int)> values[4] = {
        [](int i) { return double(channelX(i)); }, [](int i) { return double(i); },
        [](int i) { return double(channelZ(i)); }, [](int i) { return double(i % 50); }};
    // The order here has to match statsLabels(): the three channels, then the altitude. The
    // fixture gives every record a position, so no altitude is left out.
    for (int k = 0; k < 4; ++k) {
        double lo = 1e300, hi = -1e300, sum = 0, squares = 0;
        int count = 0;
        for (int i = from; i <= to; ++i) {
            const double v = values[k](i);
            // NaN is neither counted nor summed. In the range 3 to 6 the third channel has its gap
            // at record 3, so its count is 3 for four records.
            if (std::isnan(v))
                continue;
            ++count;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
            squares += v * v;
        }
        const FieldStats &s = w->cursors().stats()[k];
        QCOMPARE(s.count, count);
        QCOMPARE(s.min, lo);
        QCOMPARE(s.max, hi);
        QCOMPARE(s.peakToPeak(), hi - lo);
        // Mean and RMS may differ in the last digits, depending on the order of summation. The 1
        // in the bound keeps it usable when the mean is near zero. Minimum and maximum are values
        // from the file and are compared without this allowance.
        QVERIFY(std::abs(s.mean - sum / count) <= 1e-9 * (1 + std::abs(sum / count)));
        QVERIFY(std::abs(s.rms - std::sqrt(squares / count)) <= 1e-9 * (1 + std::sqrt(squares / count)));
    }
    // Off again: the readout goes, and a new file keeps them off.
    w->control<QCheckBox>("chk_cursors")->setChecked(false);
    QVERIFY(!w->control<QLabel>("lbl_cursor")->isVisible());
    // The cursor lines stay in existence and are hidden, so switching the cursors on again can
    // reuse them.
    QVERIFY(!w->cursors().lines().isEmpty() && !w->cursors().lines()[0]->visible());
}

void TestWindowView::cursorsAreDraggedAndTheMouseIsRead()
{
    w->rb_corr->setChecked(true);
    w->open_file(writeDat(cursorFixture()));
    w->control<QCheckBox>("chk_cursors")->setChecked(true);
    QCustomPlot *plot = w->plot_widget;
    plot->replot();
    const QCPRange view = plot->xAxis->range();
    const int y = plot->axisRect()->center().y();
    // The press has to land on the cursor line itself: the same drag elsewhere in the plot pans
    // the view.
    const int from = int(plot->xAxis->coordToPixel(w->cursor_position(0)));
    QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(from, y));
    QTest::mouseMove(plot, QPoint(from + 120, y));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(from + 120, y));
    // The cursor moved to the record under the mouse, and the view did not pan.
    QCOMPARE(w->cursor_position(0), double(qRound64(plot->xAxis->pixelToCoord(from + 120))));
    QCOMPARE(plot->xAxis->range(), view);
    QTRY_VERIFY(w->cursors().statsReady());
    // Setting this environment variable to a file name saves a picture of the window at this
    // point. The test's result does not depend on it.
    if (qEnvironmentVariableIsSet("CURSOR_SHOT")) {
        QTest::qWait(100);
        w->grab().save(qEnvironmentVariable("CURSOR_SHOT"));
    }

    // Away from the cursors a drag pans as before.
    const int at = int(plot->xAxis->coordToPixel(100));
    QTest::mouseMove(plot, QPoint(at, y));
    QVERIFY2(w->control<LiveLabel>("lbl_hover")->text().startsWith(QStringLiteral("🖱 #100 (")), qPrintable(w->control<LiveLabel>("lbl_hover")->text()));
    // The second channel is the record index, so the value shown can be checked against the record
    // named.
    QVERIFY(w->control<LiveLabel>("lbl_hover")->text().contains(QStringLiteral("Y Axis: 100.000000")));
    // In the corner, outside the axis rect, there is no record under the mouse and the readout has
    // to be empty.
    QTest::mouseMove(plot, QPoint(plot->width() - 2, 2)); // off the axis rect
    QCOMPARE(w->control<LiveLabel>("lbl_hover")->text(), QString());
}

void TestWindowView::optionsChangedAfterALoadLeaveTheLoadedLayout_data()
{
    QTest::addColumn<bool>("loadCorrected"); // then the other mode is chosen
    QTest::newRow("corrected, then raw chosen") << true;
    QTest::newRow("raw, then corrected chosen") << false;
}

// The readouts, the cursor statistics, the table and the export follow the layout the
// records were read with, whatever the options say after the load.
void TestWindowView::optionsChangedAfterALoadLeaveTheLoadedLayout()
{
    QFETCH(bool, loadCorrected);
    (loadCorrected ? w->rb_corr : w->rb_raw)->setChecked(true);
    w->open_file(writeDat(cursorFixture()));
    (loadCorrected ? w->rb_raw : w->rb_corr)->setChecked(true);

    // The second channel holds the float i, or its bits read as an integer.
    const QString second = loadCorrected ? QStringLiteral("Y Axis: 100.000000")
                                         : QStringLiteral("ADC 2: %1").arg(qint32(fixture::bits(100.0f)));
    QCustomPlot *plot = w->plot_widget;
    plot->replot();
    QTest::mouseMove(plot, QPoint(int(plot->xAxis->coordToPixel(100)), plot->axisRect()->center().y()));
    QVERIFY2(w->control<LiveLabel>("lbl_hover")->text().contains(second), qPrintable(w->control<LiveLabel>("lbl_hover")->text()));

    w->control<QCheckBox>("chk_cursors")->setChecked(true);
    w->set_cursor(0, 10);
    w->set_cursor(1, 90);
    QTRY_VERIFY(w->cursors().statsReady());
    QCOMPARE(w->cursors().statsLabels().first(), loadCorrected ? QStringLiteral("X Axis") : QStringLiteral("ADC 1"));
    // Records 10 to 90 with both ends included make 81.
    QCOMPARE(w->cursors().stats()[1].count, 81);
    // The maximum is at record 90 in either layout, because the bit patterns of positive floats,
    // read as integers, have the same order as the floats.
    QCOMPARE(w->cursors().stats()[1].max, loadCorrected ? 90.0 : double(qint32(fixture::bits(90.0f))));
    QCOMPARE(w->model->headerData(0, Qt::Horizontal).toString(), loadCorrected ? QStringLiteral("corr_x") : QStringLiteral("adc1"));

    const QString csv = dir->filePath("out.csv");
    w->saveAnswers << csv;
    w->exportAndWait();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The header line names the first channel differently for each layout, so it shows which one
    // the export used.
    QVERIFY(f.readLine().startsWith(loadCorrected ? "start_byte,corr_x," : "start_byte,adc1,"));
}

void TestWindowView::changedOptionsAreSaidAndRereadInOneClick()
{
    w->rb_raw->setChecked(true);
    w->open_file(writeDat(cursorFixture()));
    auto *reread = w->control<QToolButton>("btn_reread");
    QVERIFY(!reread->isVisible());
    // click() is used rather than setChecked(), as it also sends the signal for a choice made by
    // the user.
    w->rb_corr->click();
    QVERIFY(reread->isVisible());
    QVERIFY2(w->control<QLabel>("lbl_hint")->text().contains(QStringLiteral("显示的记录按 v2-raw 读取")),
             qPrintable(w->control<QLabel>("lbl_hint")->text()));
    QCOMPARE(w->df.layout(), RAW_DTYPE_V2); // nothing changes by itself
    // A view other than the full range, so that the check after rereading can tell whether the
    // place was kept.
    w->plot_widget->xAxis->setRange(50, 80);
    reread->click();
    QCOMPARE(w->df.layout(), CORRECTED_DTYPE_V2);
    QCOMPARE(w->plot_widget->xAxis->range(), QCPRange(50, 80)); // the same place
    QVERIFY(!reread->isVisible());
    QVERIFY(w->control<QLabel>("lbl_hint")->text().isEmpty());
    // Back to the options the records were read with: nothing to offer.
    w->rb_raw->click();
    // Now the records are corrected and the option is raw, so the offer appears in the other
    // direction too.
    QVERIFY(reread->isVisible());
    w->rb_corr->click();
    QVERIFY(!reread->isVisible());
}

void TestWindowView::oneRunLayoutIsNotSaved()
{
    w->set_layout(CORRECTED_DTYPE_V2); // the user's choice
    // Closing the window writes its choices to the settings, where the windows created below find
    // them.
    QVERIFY(w->close());
    {
        TestWindow second;
        // The second argument makes the layout hold for this window alone, and its close() must
        // not write it over the saved one.
        second.set_layout(RAW_DTYPE_V1, false); // as --layout v1-raw
        QCOMPARE(second.get_current_dtype(), RAW_DTYPE_V1);
        QVERIFY(second.close());
    }
    // Built after the second window was closed, so it would start as V1 if that close had saved
    // its layout.
    TestWindow third;
    QCOMPARE(third.get_current_dtype(), CORRECTED_DTYPE_V2);
}

void TestWindowView::hoverGoesWithItsRecords()
{
    w->open_file(writeDat(cursorFixture(), "first.dat"));
    QCustomPlot *plot = w->plot_widget;
    plot->replot();
    QTest::mouseMove(plot, QPoint(int(plot->xAxis->coordToPixel(140)), plot->axisRect()->center().y()));
    // A second movement, so that the readout has to follow the mouse and not stay at the record
    // read first.
    QTest::mouseMove(plot, QPoint(int(plot->xAxis->coordToPixel(150)), plot->axisRect()->center().y()));
    QVERIFY2(w->control<LiveLabel>("lbl_hover")->text().startsWith(QStringLiteral("🖱 #150")), qPrintable(w->control<LiveLabel>("lbl_hover")->text()));
    // The new file has 10 records, so record 150 no longer exists. The readout has to go at once,
    // without waiting for the mouse to move.
    w->open_file(writeDat(fixture::numberedV2(0, 10), "second.dat"));
    QCOMPARE(w->control<LiveLabel>("lbl_hover")->text(), QString());
}

void TestWindowView::timesCountDaysFromTheFirstTimedRecord()
{
    // No time, then a time before midnight, then one after it, then no time again.
    const QByteArray bytes = fixture::v2WithTimes({999999u, 235959u, 1u, 246000u});
    // 999999 and 246000 are not times of day, the latter because it has 24 hours and 60 minutes.
    // The other two are 23:59:59 and 00:00:01.
    const RecordTable table(RAW_DTYPE_V2, bytes);
    const int field = RAW_DTYPE_V2.indexOf("gps_time");
    const int first = readouts::firstTimeOfDay(table, field);
    // The search skips record 0, which has no time, and returns seconds of the day: 82800 + 3540 +
    // 59 = 86399.
    QCOMPARE(first, 23 * 3600 + 59 * 60 + 59);
    QCOMPARE(readouts::recordTime(table, 0, field, first), QStringLiteral("无时间"));
    QCOMPARE(readouts::recordTime(table, 1, field, first), QStringLiteral("23:59:59"));
    // One second after midnight is less than the first time found, so it must belong to the
    // following day and gets the day mark.
    QCOMPARE(readouts::recordTime(table, 2, field, first), QStringLiteral("00:00:01 (+1天)"));
    QCOMPARE(readouts::recordTime(table, 3, field, first), QStringLiteral("无时间"));
    const QString range = readouts::cursorRange(table, 0, 2, {}, nullptr, first);
    QVERIFY2(range.startsWith(QStringLiteral("📏 A: #0 (无时间)   B: #2 (00:00:01 (+1天))   Δ: 2 条")), qPrintable(range));
    // The axis labels the same way.
    w->open_file(writeDat(bytes));
    w->set_time_axis(true);
    // The view spans just four records with half a record to spare on each side, so that each of
    // them can get a tick.
    w->plot_widget->xAxis->setRange(-0.5, 3.5);
    w->plot_widget->replot();
    // Label texts are made by a replot, which is why the one above is needed before they are read.
    const QVector<QString> labels = w->plot_widget->xAxis->tickVectorLabels();
    QVERIFY2(labels.contains(QStringLiteral("00:00:01 (+1天)")) && labels.contains(QStringLiteral("无时间")),
             qPrintable(QStringList(labels.begin(), labels.end()).join('|')));
}

void TestWindowView::altitudeStatisticsLeaveOutRecordsWithoutAFix()
{
    // Records 0 and 2 have no fix: their altitude 0 is no altitude.
    QByteArray bytes;
    const float alt[4] = {0, 50, 0, 52};
    // Odd records have a fix, with altitudes 50 and 52. Even ones have neither latitude nor
    // longitude.
    for (int i = 0; i < 4; ++i) {
        fixture::V2 r;
        r.lat = i % 2 ? 39.9f : 0;
        r.lon = i % 2 ? 116.4f : 0;
        r.alt = alt[i];
        bytes += fixture::v2(r);
    }
    w->open_file(writeDat(bytes));
    w->control<QCheckBox>("chk_cursors")->setChecked(true);
    w->set_cursor(0, 0);
    w->set_cursor(1, 3);
    QTRY_VERIFY(w->cursors().statsReady());
    const FieldStats &s = w->cursors().stats().last();
    QCOMPARE(w->cursors().statsLabels().last(), QStringLiteral("海拔"));
    QCOMPARE(s.count, 2);
    QCOMPARE(s.leftOut, 2);
    // (50 + 52) / 2 = 51. With the two zeros counted, it would be 25.5.
    QCOMPARE(s.mean, 51.0);
    QCOMPARE(s.min, 50.0);
    QCOMPARE(w->cursors().stats().first().count, 4); // the channels count every record
    QVERIFY2(w->control<QLabel>("lbl_cursor")->text().contains(QStringLiteral("（2 条无定位记录未计入）")),
             qPrintable(w->control<QLabel>("lbl_cursor")->text()));
}

void TestWindowView::imageSizesInTheUsualSpellings_data()
{
    // An invalid QSize marks the texts that must be refused, so a single column covers both the
    // value and whether there is one.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("size"); // invalid: not read
    QTest::newRow("x") << "800x600" << QSize(800, 600);
    QTest::newRow("capital X") << "800X600" << QSize(800, 600);
    QTest::newRow("by, spaces") << " 800 by 600 " << QSize(800, 600);
    QTest::newRow("times sign") << "800×600" << QSize(800, 600);
    QTest::newRow("star") << "800*600" << QSize(800, 600);
    QTest::newRow("comma") << "800, 600" << QSize(800, 600);
    QTest::newRow("one number") << "800" << QSize();
    QTest::newRow("words") << "wide x high" << QSize();
    QTest::newRow("missing height") << "800x" << QSize();
}

void TestWindowView::imageSizesInTheUsualSpellings()
{
    QFETCH(QString, text);
    QFETCH(QSize, size);
    QSize got;
    // The return value tells whether the text was read. The size is looked at only after success,
    // as nothing is expected of it otherwise.
    QCOMPARE(plotpanels::parseImageSize(text, &got), size.isValid());
    if (size.isValid())
        QCOMPARE(got, size);
}

void TestWindowView::indexAxisTicksAreWholeRecords()
{
    w->open_file(writeDat(fixture::numberedV2(0, 100000)));
    // The first view is only 4.5 records wide, where evenly spread ticks would tend to fall
    // between records. The second lies beyond the end of the file at seven-digit indexes, and the
    // third begins before record 0.
    for (const QCPRange &view : {QCPRange(51286.2, 51290.7), QCPRange(1025810, 1025816), QCPRange(-3, 99999)}) {
        w->plot_widget->xAxis->setRange(view);
        w->plot_widget->replot();
        const QVector<double> ticks = w->plot_widget->xAxis->tickVector();
        const QVector<QString> labels = w->plot_widget->xAxis->tickVectorLabels();
        QVERIFY(ticks.size() >= 2);
        for (int i = 0; i < ticks.size(); ++i) {
            QCOMPARE(ticks[i], std::round(ticks[i]));
            // The label must be the plain number with all its digits, so that neighbouring records
            // such as 1025811 and 1025812 can be told apart.
            QCOMPARE(labels[i], QString::number(qint64(ticks[i])));
        }
    }
}

void TestWindowView::qtTextsAreChinese()
{
    QVERIFY(language::install(qApp, QStringLiteral("zh")));
    // This text belongs to Qt itself and not to the program, so it shows whether Qt's own
    // translation was installed too.
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    // Taken away again: the other tests compare the system's English texts.
    language::uninstall(qApp);
    // Checked only after the translator is gone: a failing QVERIFY returns at once and would
    // otherwise leave the Chinese texts in place for the tests that follow.
    QVERIFY2(cancel != QStringLiteral("Cancel"), qPrintable(cancel));
}

void TestWindowView::tableColumnsHoldTheirWidestValues()
{
    // Small values on the first screen, the widest ones far down.
    QByteArray bytes = fixture::numberedV2(0, 50000);
    // Record 50000 holds values that are long as text, such as -2147483648 and 4294967295. Widths
    // measured on the first rows alone would be too small for it.
    bytes += fixture::v2raw(std::numeric_limits<int32_t>::min(), -2000000000, 2147483647, 4294967295u, -1e9f, -179.99999f, -12345.5f);
    w->open_file(writeDat(bytes));
    RecordTableView *view = w->table_view;
    const BigDataModel *model = view->recordModel();
    QCOMPARE(model->columnCount(), 7);
    for (int c = 0; c < model->columnCount(); ++c) {
        const QString text = model->cell(50000, c);
        // The column must be wider than the bare text, since the cell needs some padding as well.
        QVERIFY2(view->columnWidth(c) > view->fontMetrics().horizontalAdvance(text), qPrintable(text));
    }
}

void TestWindowView::narrowWindowCutsNoControl()
{
    w->resize(1024, 700);
    QTest::qWait(50);
    // A window cannot be made narrower than its layout allows. A width of exactly 1024 therefore
    // shows that the contents fit this size at all.
    QCOMPARE(w->width(), 1024);
    // Returns the names of controls that are cut off, so a failure says which ones they are.
    const QStringList cut = cutControls(w.get());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
}

void TestWindowView::tableCopiesSelectedCellsInCompactRows()
{
    w->openAnswers << writeDat(fixture::numberedV2(0, 100));
    w->load_file();
    QTableView *view = w->table_view;
    // As high as the text needs, not Qt's 30 px.
    QVERIFY(view->verticalHeader()->defaultSectionSize() < 30);
    QVERIFY(view->verticalHeader()->defaultSectionSize() >= view->fontMetrics().height());

    QAbstractItemModel *m = view->model();
    // A block of two rows and three columns, then a single cell in row 4. Row 3 has nothing
    // selected and must not leave an empty line in the copy.
    view->selectionModel()->select(QItemSelection(m->index(1, 0), m->index(2, 2)), QItemSelectionModel::ClearAndSelect);
    view->selectionModel()->select(m->index(4, 1), QItemSelectionModel::Select);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // Cells are separated by tabs and rows end with a line break. Row 4 gives just -4, without
    // tabs for the columns that are not selected.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1\t-1\t7\n2\t-2\t7\n-4\n"));
}

void TestWindowView::choicesSurviveARestart()
{
    w->resize(1150, 700);
    // The size is read back instead of being assumed, as the window system may not grant exactly
    // what was asked for.
    const QSize size = w->size();
    w->set_layout(CORRECTED_DTYPE_V2);
    w->cb_ports->setEditText("/dev/ttyTEST0");
    w->cb_baudrate->setCurrentText("921600");
    w->cb_sim_ports->setEditText("/dev/ttyTEST1");
    w->cb_sim_baudrate->setCurrentText("9600");
    w->tabs->setCurrentIndex(1);
    w->control<QSplitter>("traj_splitter")->setSizes({120, 360});
    // Compared as saved state rather than as 120 and 360, because the splitter scales the sizes it
    // is given to the space it has.
    const QByteArray splitter = w->control<QSplitter>("traj_splitter")->saveState();
    w->set_capture_dir(dir->filePath("caps"), true);
    w->set_time_axis(true);
    w->open_file(writeDat(fixture::numberedV2(0, 5), "kept.dat"));
    w->control<QComboBox>("cb_window")->setCurrentIndex(2);
    w->control<QSpinBox>("sb_segment")->setValue(1000);
    w->control<QSpinBox>("sb_overlap")->setValue(100);
    w->control<QCheckBox>("chk_auto_rate")->setChecked(false);
    w->control<QDoubleSpinBox>("sb_rate")->setValue(250.5);
    w->control<QComboBox>("cb_psd_x")->setCurrentIndex(1);
    w->control<QComboBox>("cb_image_channel")->setCurrentIndex(3); // none
    // The choices are written when the window closes, so everything to be kept has to be set
    // before this line.
    QVERIFY(w->close());

    // Built while the first window still exists but is closed; what it knows can have come only
    // from the settings.
    TestWindow again;
    QCOMPARE(again.size(), size);
    QCOMPARE(again.get_current_dtype(), CORRECTED_DTYPE_V2);
    QCOMPARE(again.cb_ports->currentText(), QStringLiteral("/dev/ttyTEST0"));
    QCOMPARE(again.cb_baudrate->currentText(), QStringLiteral("921600"));
    QCOMPARE(again.cb_sim_ports->currentText(), QStringLiteral("/dev/ttyTEST1"));
    QCOMPARE(again.cb_sim_baudrate->currentText(), QStringLiteral("9600"));
    QCOMPARE(again.control<QSplitter>("traj_splitter")->saveState(), splitter);
    QCOMPARE(again.capture_dir(), dir->filePath("caps"));
    QCOMPARE(again.recent_files(), QStringList{dir->filePath("kept.dat")});
    // The folder of the last opened file, with which the next dialog can start.
    QCOMPARE(again.last_folder(), dir->path());
    QVERIFY(again.is_time_axis());
    QCOMPARE(again.control<QComboBox>("cb_window")->currentIndex(), 2);
    QCOMPARE(again.control<QSpinBox>("sb_segment")->value(), 1000);
    QCOMPARE(again.control<QSpinBox>("sb_overlap")->value(), 100);
    QVERIFY(!again.control<QCheckBox>("chk_auto_rate")->isChecked());
    QCOMPARE(again.control<QDoubleSpinBox>("sb_rate")->value(), 250.5);
    QCOMPARE(again.control<QComboBox>("cb_psd_x")->currentIndex(), 1);
    again.open_file(dir->filePath("kept.dat"));
    // The entry is compared by its text, once the file's channels are in the list again.
    QCOMPARE(again.control<QComboBox>("cb_image_channel")->currentText(), QStringLiteral("不显示"));
}

void TestWindowView::recentAndDroppedFilesOpen()
{
    QVERIFY(!w->control<QToolButton>("btn_recent")->isEnabled());
    const QString a = writeDat(fixture::numberedV2(0, 3), "a.dat"), b = writeDat(fixture::numberedV2(0, 4), "b.dat");
    w->open_file(a);
    w->open_file(b);
    w->open_file(a); // moves to the front, once
    // The most recent file comes first, and opening a file again moves its entry instead of adding
    // another.
    QCOMPARE(w->recent_files(), (QStringList{a, b}));
    QList<QAction *> actions = w->control<QToolButton>("btn_recent")->menu()->actions();
    QCOMPARE(actions.at(0)->text(), a);
    QCOMPARE(actions.at(1)->text(), b);
    // Triggering the entry is what a click in the menu does. b.dat is the file with 4 records,
    // which the size check recognizes.
    actions.at(1)->trigger();
    QCOMPARE(w->df.size(), 4);

    // A file dropped on the window opens as if chosen in the dialog.
    const QString c = writeDat(fixture::numberedV2(0, 6), "c.dat");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(c)});
    // The enter event has to be accepted before a real drop could follow. Both events are sent
    // directly to the window, without a drag by the window system.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &drop);
    // The file may be opened after the drop event has returned, so the record count is awaited.
    QTRY_COMPARE(w->df.size(), 6);
    QCOMPARE(w->recent_files().first(), c);
    QCOMPARE(w->lbl_info->text(), QStringLiteral("文件加载成功 | 6 行 | 版本: V2"));

    // Two files at once are not taken.
    mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    QDragEnterEvent two(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &two);
    // One window shows one file, so the refusal comes at the enter event, where the user can still
    // see it from the cursor.
    QVERIFY(!two.isAccepted());
}

void TestWindowView::rangeExportsAreLinesOfTheFullExport_data()
{
    QTest::addColumn<int>("menuEntry"); // 0 all, 1 visible range, 2 between the cursors
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("all") << 0 << 0 << 999;
    // The view is set to 100.4 to 250.7. Record 100 lies just outside and record 250 just inside,
    // so the range is 101 to 250.
    QTest::newRow("visible range") << 1 << 101 << 250;
    // The cursors are set the wrong way round, A at 300 and B at 120. The export still goes from
    // the lower to the higher record.
    QTest::newRow("between the cursors") << 2 << 120 << 300;
}

void TestWindowView::rangeExportsAreLinesOfTheFullExport()
{
    QFETCH(int, menuEntry);
    QFETCH(int, first);
    QFETCH(int, last);
    w->open_file(writeDat(fixture::numberedV2(0, 1000)));
    w->saveAnswers << dir->filePath("full.csv");
    w->exportAndWait();
    w->plot_widget->xAxis->setRange(100.4, 250.7);
    w->control<QCheckBox>("chk_cursors")->setChecked(true);
    w->set_cursor(0, 300);
    w->set_cursor(1, 120);
    w->saveAnswers << dir->filePath("part.csv");
    // The entries are brought up to date when the menu is about to show. Since the test never
    // opens the menu, it sends that signal itself.
    w->control<QToolButton>("btn_export_range")->menu()->aboutToShow();
    QAction *entry = w->control<QToolButton>("btn_export_range")->menu()->actions().at(menuEntry);
    QVERIFY(entry->isEnabled());
    entry->trigger();
    // The export runs on after trigger() has returned, and the file is complete only when it ends.
    QVERIFY(QTest::qWaitFor([&] { return !w->is_exporting(); }, 30000));
    QCOMPARE(w->messageTexts(), (QStringList{"完成|导出成功", "完成|导出成功"}));

    QFile full(dir->filePath("full.csv")), part(dir->filePath("part.csv"));
    QVERIFY(full.open(QIODevice::ReadOnly) && part.open(QIODevice::ReadOnly));
    const QList<QByteArray> all = full.readAll().split('\n');
    QList<QByteArray> expected{all[0]};
    expected += all.mid(first + 1, last - first + 1);
    expected += QByteArray(); // after the last line's '\n'
    QCOMPARE(part.readAll().split('\n'), expected);
}

void TestWindowView::longExportShowsProgressAndCancelKeepsTheTarget()
{
    // A million survey records: more CSV than a moment's work.
    QByteArray bytes;
    samples::Generator gen(RAW_DTYPE_V2, 1000000, 3, samples::Shape::Survey);
    // Appends up to 65536 records per call, until the generator has delivered its million.
    while (gen.next(bytes, 1 << 16)) {}
    w->open_file(writeDat(bytes));
    const QString target = dir->filePath("keep.csv");
    // The target exists already, with contents that a cancelled export must leave untouched.
    QVERIFY(fixture::writeFile(target, "old contents\n"));
    // Two answers, one for each of the two exports below.
    w->saveAnswers << target << target;
    // Cancelled at once.
    w->export_csv();
    QVERIFY(w->is_exporting());
    // Cancelled before the event loop has run again, so the request must also hold for an export
    // that has barely begun.
    w->cancel_export();
    QVERIFY(QTest::qWaitFor([&] { return !w->is_exporting(); }, 30000));
    QCOMPARE(w->messageTexts(), QStringList{"提示|导出已取消，" + target + " 保持原样。"});
    // Cancelled from its button once the progress shows (where this machine is slow
    // enough for the progress to show at all).
    w->export_csv();
    // On a fast machine the export may be over before the progress bar appears, so either outcome
    // ends the wait.
    QTRY_VERIFY(w->control<QProgressBar>("export_progress")->isVisible() || !w->is_exporting());
    if (w->is_exporting()) {
        QVERIFY(w->control<QToolButton>("btn_cancel_export")->isVisible());
        QTest::mouseClick(w->control<QToolButton>("btn_cancel_export"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !w->is_exporting(); }, 30000));
    }
    // A cancel that comes once the file is complete is too late, and says so truly.
    if (w->messages.last().text != QStringLiteral("导出成功")) {
        QCOMPARE(w->messages.last().text, "导出已取消，" + target + " 保持原样。");
    } else {
        QFile done(target);
        QVERIFY(done.open(QIODevice::ReadOnly));
        // A million records and the header line make 1000001 line breaks.
        QCOMPARE(done.readAll().count('\n'), 1000001); // whole, not cut short
        // Puts the old contents back, so that the common check below fits this branch too.
        QVERIFY(fixture::writeFile(target, "old contents\n"));
    }
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old contents\n"));
    // The export writes under a temporary name first. Neither the cancelled nor the finished
    // export may leave such a file behind, hidden files included.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).filter(".csvsave").size(), 0); // no leftovers
    QVERIFY(!w->control<QProgressBar>("export_progress")->isVisible());
}

void TestWindowView::panelsAreSavedAsImages()
{
    w->open_file(writeDat(fixture::numberedV2(0, 500)));
    // The answers are used in this order: one for each panel in the loop below, and the last for
    // the refused bitmap. The waveform is saved twice, once as pixels and once as vectors.
    w->imageAnswers << qMakePair(dir->filePath("wave.png"), QSize(800, 500)) << qMakePair(dir->filePath("track.svg"), QSize(640, 400))
                    << qMakePair(dir->filePath("alt.pdf"), QSize(640, 400)) << qMakePair(dir->filePath("wave.svg"), QSize(640, 400))
                    << qMakePair(dir->filePath("wave.bmp"), QSize(640, 400));
    // Each written on a worker: the next waits until it is done.
    for (QCustomPlot *plot : {w->plot_widget, w->traj_plot, w->alt_plot, w->plot_widget}) {
        w->save_panel_image(plot);
        // Waiting here keeps one export from starting while the last is still running.
        QTRY_VERIFY(!w->is_exporting());
    }
    QVERIFY(w->messages.isEmpty());
    const QImage png(dir->filePath("wave.png"));
    QCOMPARE(png.size(), QSize(800, 500));
    // Counts pixels of exactly the pen's red; blended pixels at the edges of a line do not count.
    // Hence the low bound of 100 out of 400000.
    int red = 0;
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x)
            red += png.pixel(x, y) == qRgb(255, 0, 0);
    QVERIFY(red > 100); // the first channel's pen where its data is
    QFile svg(dir->filePath("track.svg")), pdf(dir->filePath("alt.pdf"));
    QVERIFY(svg.open(QIODevice::ReadOnly) && pdf.open(QIODevice::ReadOnly));
    const QByteArray svgText = svg.readAll();
    // The width asked for must appear in the file, not the size of the panel on screen.
    QVERIFY(svgText.contains("<svg") && svgText.contains("width=\"640\""));
    QVERIFY(pdf.readAll().startsWith("%PDF"));
    // In a vector image the curves are lines, not the pixel runs drawn on screen.
    QFile waveSvg(dir->filePath("wave.svg"));
    QVERIFY(waveSvg.open(QIODevice::ReadOnly));
    const QByteArray waveText = waveSvg.readAll();
    QVERIFY(waveText.contains("stroke=\"#ff0000\""));
    // Pixel runs would each become a small rectangle in the file, hundreds of them. A few
    // rectangles remain allowed for background, legend and frame.
    QVERIFY2(waveText.count("<rect") < 20, qPrintable(QString::number(waveText.count("<rect"))));
    // Another kind of file is refused with a reason.
    w->save_panel_image(w->plot_widget);
    // No message had come before this one, as checked above, so it belongs to the bitmap.
    QCOMPARE(w->messages.size(), 1);
    QCOMPARE(w->messages[0].title, QStringLiteral("保存图像失败"));
    QVERIFY(!QFile::exists(dir->filePath("wave.bmp")));
}

// A large PNG is encoded and written on a worker with a cancel that leaves the target
// as it was; one whose pixels would not fit the memory bound is refused at once.
void TestWindowView::largeImagesAreCancellableOrRefused()
{
    w->open_file(writeDat(fixture::numberedV2(0, 500)));
    const QString target = dir->filePath("big.png");
    QVERIFY(fixture::writeFile(target, "old picture\n"));
    w->imageAnswers << qMakePair(target, QSize(6000, 6000));
    w->save_panel_image(w->plot_widget);
    // save_panel_image() has returned although the picture is not finished. The cancel on the next
    // line depends on that.
    QVERIFY(w->is_exporting()); // the window goes on meanwhile
    w->cancel_export();
    QTRY_VERIFY(!w->is_exporting());
    QCOMPARE(w->messages.size(), 1);
    QVERIFY2(w->messages[0].text.contains(QStringLiteral("导出已取消")), qPrintable(w->messages[0].text));
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old picture\n"));
    // The partly written picture must not stay behind under its temporary name.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).filter(".csvsave").size(), 0);

    // The list is emptied so that the count below concerns the second picture alone.
    w->messages.clear();
    w->imageAnswers << qMakePair(target, QSize(20000, 20000));
    w->save_panel_image(w->plot_widget);
    // Checked without waiting: the refusal comes before any work is started.
    QVERIFY(!w->is_exporting());
    QCOMPARE(w->messages.size(), 1);
    // 20000 × 20000 pixels at 4 bytes each are 1.6·10⁹ bytes, and divided by 1048576 that is 1525
    // whole MB.
    QVERIFY2(w->messages[0].text.contains(QStringLiteral("1525 MB")), qPrintable(w->messages[0].text));
}

void TestWindowView::timeAxisLabelsRecordsByTheirTime()
{
    QByteArray bytes = cursorFixture();
    const quint32 noTime = 999999;
    // Overwrites the time of record 150: 32 bytes per record, with the time at byte 16, after the
    // 4-byte marker and three 4-byte channels.
    std::memcpy(bytes.data() + 150 * 32 + 16, &noTime, 4);
    w->open_file(writeDat(bytes));
    auto labels = [](QCPAxis *axis) {
        QVector<double> ticks;
        QVector<QString> texts;
        // Asks the axis's ticker for labels over the complete file, independent of the view and
        // the width of the panel.
        axis->ticker()->generate(QCPRange(0, 199), QLocale::c(), 'g', 6, ticks, nullptr, &texts);
        QMap<double, QString> out;
        // The texts are stored by position, so the checks can ask for a record without knowing how
        // many ticks there are.
        for (int i = 0; i < ticks.size(); ++i)
            out[ticks[i]] = texts.value(i);
        return out;
    };
    w->set_time_axis(true);
    for (QCPAxis *axis : {w->plot_widget->xAxis, w->alt_plot->xAxis}) {
        QCOMPARE(axis->label(), QStringLiteral("GPS Time (时:分:秒)"));
        // Both index axes, waveform and altitude, have to show times, or the same record would be
        // labelled differently in the two panels.
        const QMap<double, QString> at = labels(axis);
        QCOMPARE(at.value(0), QStringLiteral("23:59:50"));
        QCOMPARE(at.value(50), QStringLiteral("23:59:55"));
        QCOMPARE(at.value(100), QStringLiteral("00:00:00 (+1天)")); // past midnight, still later
        QCOMPARE(at.value(150), QStringLiteral("无时间"));
    }
    // A reception shows positions; the choice comes back with the next file.
    w->set_time_axis(false);
    QCOMPARE(w->plot_widget->xAxis->label(), QStringLiteral("Data Points (Index)"));
    // The same position has its record number as label again.
    QCOMPARE(labels(w->plot_widget->xAxis).value(100), QStringLiteral("100"));
}

void TestWindowView::trajectoryHoverNamesTheNearestRecord_data()
{
    QTest::addColumn<int>("records");
    QTest::newRow("short track, drawn as a curve") << 100;
    QTest::newRow("long track, rasterized, searched by blocks") << 60000;
}

void TestWindowView::trajectoryHoverNamesTheNearestRecord()
{
    QFETCH(int, records);
    // A diagonal line; the first record has no fix.
    QByteArray bytes;
    for (int i = 0; i < records; ++i) {
        // The track runs through one degree in both directions for either number of records, so
        // the same geometry is tested with sparse and with dense points.
        const float step = 1.0f / float(records);
        bytes += i == 0 ? fixture::v2raw(i, 0, 0, 0, 0, 0, 0) : fixture::v2raw(i, 0, 0, 0, 39.0f + float(i) * step, 116.0f + float(i) * step, 0);
    }
    w->open_file(writeDat(bytes));
    w->tabs->setCurrentIndex(1);
    QCustomPlot *plot = w->traj_plot;
    plot->replot();
    // Record 42 of the short track and 25200 of the long one, well away from both ends.
    const int target = records * 42 / 100;
    const QPoint at(int(plot->xAxis->coordToPixel(116.0 + double(target) / records)), int(plot->yAxis->coordToPixel(39.0 + double(target) / records)));
    QTest::mouseMove(plot, at);
    const QString text = w->control<LiveLabel>("lbl_hover")->text();
    QVERIFY2(text.startsWith(QStringLiteral("🖱 #")) && text.contains(QStringLiteral("经度: 116.")) && text.contains(QStringLiteral("纬度: 39.")), qPrintable(text));
    // Takes the number between the # and the next space, the record the readout names.
    const qsizetype shown = text.section(QLatin1Char('#'), 1).section(QLatin1Char(' '), 0, 0).toLongLong();
    // On the long track many records share a pixel, so a difference of up to 301 is accepted
    // there. The short one allows 1.
    QVERIFY2(std::abs(shown - target) <= records / 200 + 1, qPrintable(text)); // within a pixel or so
    // Far from the track: nothing.
    QTest::mouseMove(plot, QPoint(plot->axisRect()->left() + 5, plot->axisRect()->bottom() - 5));
    QCOMPARE(w->control<LiveLabel>("lbl_hover")->text(), QString());
}

// Opening another file leaves the last one neither mapped nor open, whatever drew it.
void TestWindowView::anotherFileLetsGoOfTheLastOne()
{
    QByteArray bytes;
    for (int i = 0; i < 60000; ++i)
        bytes += fixture::v2raw(i, 0, 0, 0, 39.0f + float(i % 600) * 1e-4f, 116.0f + float(i / 600) * 1e-4f, 0);
    const QString big = writeDat(bytes, QStringLiteral("big.dat"));
    w->open_file(big);
    w->tabs->setCurrentIndex(1);
    // Until the detail is complete, work on the big file is still going on. The drag below is
    // meant to start from the finished state.
    QTRY_VERIFY_WITH_TIMEOUT(w->is_full_detail(), 60000);
    // A drag of the trajectory, so that its worker has a raster to move.
    w->traj_plot->xAxis->moveRange(w->traj_plot->xAxis->pixelToCoord(10) - w->traj_plot->xAxis->pixelToCoord(0));
    w->traj_plot->replot();
    QTRY_VERIFY_WITH_TIMEOUT(w->is_full_detail(), 60000);
    // Looks for the file in the memory maps and among the open descriptors of this process. Either
    // one would keep its disk space in use even after it is deleted.
    auto holds = [&] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        // If the maps cannot be read, the answer is "held", so the test fails instead of passing
        // without having looked.
        if (!maps.open(QIODevice::ReadOnly) || maps.readAll().contains(QFile::encodeName(big)))
            return true;
        for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
            if (fd.symLinkTarget() == big)
                return true;
        return false;
    };
    // Makes sure that the search finds the file while it is open. Without this, the final check
    // would also pass if the search did not work.
    QVERIFY(holds());
    w->open_file(writeDat(fixture::numberedV2(0, 100), QStringLiteral("small.dat")));
    // Workers may keep the old records for a moment until they notice the change, so the release
    // is awaited.
    QTRY_VERIFY(!holds());
}

// The functions defined further down are slots declared in the class above, so the test runner
// knows them already. Their place after main() makes no difference.
QTEST_MAIN(TestWindowView)
#include "tst_window.moc"

namespace {

// Raw V2 records at 1000 a second (the GPS time says so): adc1 a tone of 125 Hz, adc2 a
// tone of 40 Hz, adc3 silent.
QByteArray tones(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        // Starts at 12:00:00 and moves on by a second every 1000 records, which is how the window
        // can work out 1000 Hz from the GPS time.
        const int second = 12 * 3600 + i / 1000;
        const uint32_t time = uint32_t(second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60);
        // The 125 Hz tone has 8 samples per period. Rounding to whole counts changes it by at most
        // half a count in 10000, which the tolerances below absorb.
        bytes += fixture::v2raw(int32_t(std::lround(10000 * std::sin(2 * std::numbers::pi * 125 * i / 1000.0))),
                                int32_t(std::lround(500 * std::sin(2 * std::numbers::pi * 40 * i / 1000.0))), 0, time,
                                39.9f, 116.4f, 50.f);
    }
    return bytes;
}

} // namespace

void TestWindowView::spectrumFollowsTheViewAndTheCursors()
{
    w->open_file(writeDat(tones(40000)));
    SpectrumPanel *panel = w->spectrum_panel();
    QSignalSpy shown(panel, &SpectrumPanel::shown);
    // Nothing is computed while the tab is behind.
    w->plot_widget->xAxis->setRange(0, 20000);
    QTest::qWait(300);
    // The view has changed, but with the spectrum tab hidden that must not cause any computation.
    QCOMPARE(shown.count(), 0);
    w->tabs->setCurrentIndex(3);
    // Several results may arrive in a row, so the wait ends only when one has been shown and
    // nothing more is under way.
    QVERIFY(QTest::qWaitFor([&] { return shown.count() > 0 && !panel->isBusy(); }, 10000));
    QCOMPARE(panel->shownFirst(), 0);
    QCOMPARE(panel->shownLast(), 20000);
    const QString status = w->control<QLabel>("lbl_spectrum_status")->text();
    QVERIFY2(status.contains(QStringLiteral("采样率 1000 Hz（GPS 时间）")), qPrintable(status));
    const QString peaks = w->control<QLabel>("lbl_peaks")->text();
    // Frequencies come in steps of 1000 / 4096 Hz. 125 Hz is exactly step 512, while 40 Hz falls
    // between two, the nearer being 164 × 1000 / 4096 = 40.0391 Hz.
    QVERIFY2(peaks.contains(QStringLiteral("125 Hz")) && peaks.contains(QStringLiteral("40.0391 Hz")), qPrintable(peaks)); // the bin nearest 40 Hz
    QCustomPlot *density = panel->densityPlot();
    QCOMPARE(density->graphCount(), 3);
    // A channel has the same colour in both plots, so it can be recognized without reading the
    // legend.
    QCOMPARE(density->graph(1)->pen().color(), w->plot_widget->plottable(1)->pen().color());
    // The spectrogram spans the range on the waveform's axis, no wider than its pixels.
    auto *map = qobject_cast<QCPColorMap *>(panel->imagePlot()->plottable(0));
    QVERIFY(map && map->visible());
    // More columns than pixels could not be seen and would only cost time.
    QVERIFY(map->data()->keySize() <= panel->imagePlot()->axisRect()->width());
    QCOMPARE(panel->imagePlot()->xAxis->range(), QCPRange(0, 20000));

    // Hover reads the level at the frequency under the mouse.
    const int x = int(density->xAxis->coordToPixel(125)), y = int(density->yAxis->coordToPixel(density->yAxis->range().center()));
    density->replot();
    QTest::mouseMove(density, QPoint(x, y));
    // The tone's power is 10000² / 2 = 5·10⁷. Spread over the Hann window's 1.5 steps of 1000 /
    // 4096 Hz, that is 1.365·10⁸ per Hz, or 81.35 dB.
    QVERIFY2(w->control<QLabel>("lbl_spectrum_hover")->text().contains("🖱 125 Hz | ADC 1 81.35 dB"), qPrintable(w->control<QLabel>("lbl_spectrum_hover")->text()));

    // A zoom of the waveform, then the cursors, give the range.
    shown.clear();
    // Fractional ends are rounded inwards: the range is made of the records inside the view, 5001
    // to 15000.
    w->plot_widget->xAxis->setRange(5000.4, 15000.6);
    QVERIFY(QTest::qWaitFor([&] { return shown.count() > 0 && !panel->isBusy(); }, 10000));
    QCOMPARE(panel->shownFirst(), 5001);
    QCOMPARE(panel->shownLast(), 15000);
    shown.clear();
    w->set_cursors_shown(true);
    w->set_cursor(0, 30000);
    w->set_cursor(1, 22000);
    // Between the two cursor calls a range with only the first cursor moved may be computed as
    // well. The condition on shownFirst() waits for the final one, and the cursors then take
    // precedence over the view.
    QVERIFY(QTest::qWaitFor([&] { return shown.count() > 0 && !panel->isBusy() && panel->shownFirst() == 22000; }, 10000));
    QCOMPARE(panel->shownLast(), 30000);

    // A setting asks again; the linear y axis only redraws.
    shown.clear();
    w->control<QComboBox>("cb_scaling")->setCurrentIndex(1);
    QVERIFY(QTest::qWaitFor([&] { return shown.count() > 0 && !panel->isBusy(); }, 10000));
    QVERIFY(density->yAxis->label().contains(QStringLiteral("dB 单位²")));
    w->control<QComboBox>("cb_psd_y")->setCurrentIndex(1);
    // Checked at once, without waiting for a result: the y axis changes only the drawing, and the
    // values are already there.
    QVERIFY(!density->yAxis->label().contains(QStringLiteral("dB")));
    // The tone's power, A²/2 = 5·10⁷, is the highest value of the linear spectrum.
    double highest = 0;
    for (auto it = density->graph(0)->data()->constBegin(); it != density->graph(0)->data()->constEnd(); ++it)
        highest = std::max(highest, it->value);
    // 125 Hz lies exactly on a step, so no power is lost between two of them and 0.1 % is enough
    // as tolerance.
    QVERIFY2(std::abs(highest / 5e7 - 1) < 1e-3, qPrintable(QString::number(highest)));
}

void TestWindowView::spectrumSaysWhatItShows()
{
    w->open_file(writeDat(tones(400000)));
    SpectrumPanel *panel = w->spectrum_panel();
    QSignalSpy shown(panel, &SpectrumPanel::shown);
    auto *rate = w->control<QDoubleSpinBox>("sb_rate");
    // The typed value differs from the true 1000 Hz, so it can be seen which of the two the box
    // shows.
    rate->setValue(20); // typed, and not in use while the GPS time gives the rate
    w->plot_widget->xAxis->setRange(0, 40000);
    w->tabs->setCurrentIndex(3);
    QVERIFY(QTest::qWaitFor([&] { return shown.count() > 0 && !panel->isBusy(); }, 10000));
    // The box shows the rate in use.
    QCOMPARE(rate->value(), 1000.0);
    QVERIFY(!rate->isEnabled());
    w->control<QCheckBox>("chk_auto_rate")->setChecked(false);
    // The typed 20 Hz had been kept in the background and comes back once the automatic rate is
    // off.
    QCOMPARE(rate->value(), 20.0);
    QVERIFY(rate->isEnabled());
    w->control<QCheckBox>("chk_auto_rate")->setChecked(true);

    // The spectrogram reads record, time, frequency and level under the mouse.
    QVERIFY(QTest::qWaitFor([&] { return !panel->isBusy() && panel->shownLast() == 40000; }, 10000));
    QCustomPlot *image = panel->imagePlot(), *density = panel->densityPlot();
    // Positions are converted to pixels below, which needs axes that match the range just
    // computed.
    image->replot();
    QTest::mouseMove(image, QPoint(int(image->xAxis->coordToPixel(20000)), int(image->yAxis->coordToPixel(125))));
    auto *hover = w->control<QLabel>("lbl_spectrum_hover");
    // One pixel covers many records and several frequencies, so the pattern accepts any record
    // from 20000 to 29999 and 120 to 129 Hz. Record 20000 itself is at 12:00:20.
    QVERIFY2(QRegularExpression(QStringLiteral("^🖱 时频图：#2\\d{4} \\(12:00:\\d\\d\\) \\| 12\\d(\\.\\d+)? Hz \\| -?\\d+\\.\\d\\d dB$"))
                 .match(hover->text()).hasMatch(), qPrintable(hover->text()));
    // A new result clears what the mouse read of the last.
    shown.clear();
    w->plot_widget->xAxis->setRange(0, 30000);
    QVERIFY(QTest::qWaitFor([&] { return shown.count() > 0 && !panel->isBusy(); }, 10000));
    // The mouse has not moved, but the value it read belonged to the old spectrogram.
    QCOMPARE(hover->text(), QString());

    // A linear scale leaves room above the highest peak for the legend.
    w->control<QComboBox>("cb_psd_y")->setCurrentIndex(1);
    double highest = 0;
    for (auto it = density->graph(0)->data()->constBegin(); it != density->graph(0)->data()->constEnd(); ++it)
        highest = std::max(highest, it->value);
    // The axis must end at least a quarter above the highest value.
    QVERIFY(density->yAxis->range().upper >= 1.25 * highest);
    // Pixel rows are counted downwards, so a bottom edge less than the peak's row means that the
    // legend ends above the peak.
    QVERIFY2(density->legend->outerRect().bottom() < density->yAxis->coordToPixel(highest), qPrintable(QStringLiteral("%1 %2 %3").arg(density->legend->outerRect().bottom()).arg(density->yAxis->coordToPixel(highest)).arg(density->axisRect()->rect().height())));

    // Cancelled: what stays is said to be the last result, not the one asked for.
    shown.clear();
    // Segments then start only one record apart: with 4096 points each, the 30001 records give
    // 25906 segments. That lasts long enough to be cancelled.
    w->control<QSpinBox>("sb_overlap")->setValue(4095); // a long computation
    QVERIFY(QTest::qWaitFor([&] { return panel->isBusy(); }, 5000));
    QTest::mouseClick(w->control<QToolButton>("btn_cancel_spectrum"), Qt::LeftButton);
    const QString status = w->control<QLabel>("lbl_spectrum_status")->text();
    QVERIFY2(status.contains(QStringLiteral("图中仍是上一次的结果（可见范围 #0–#30000），不是当前范围和设置的频谱")), qPrintable(status));
    // The three curves of the last result stay visible, which is why the status has to say that
    // they are not the current ones.
    QCOMPARE(density->graphCount(), 3);
}

void TestWindowView::spectrumSaysWhyItShowsNothing_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("segment");
    QTest::addColumn<int>("overlap");
    QTest::addColumn<double>("typedRate");
    QTest::addColumn<QString>("says");
    // V1 records cannot give a rate, and 0 typed means that there is none, so the user has to be
    // told what is missing.
    QTest::newRow("V1 without a typed rate") << "v1-raw" << 10000 << 1024 << -1 << 0.0 << QStringLiteral("V1 记录没有 GPS 时间");
    QTest::newRow("V1 with a typed rate") << "v1-raw" << 10000 << 1024 << -1 << 500.0 << QString();
    QTest::newRow("range shorter than a segment") << "v2-raw" << 3000 << 4096 << -1 << 1000.0 << QStringLiteral("只有 3000 条记录，少于一段");
    QTest::newRow("overlap of a whole segment") << "v2-raw" << 10000 << 1024 << 1024 << 1000.0 << QStringLiteral("重叠（1024 点）必须小于段长");
    // Segments of 1024 that overlap by half start every 512 records, and 10000 records hold 18 of
    // them. The last one starts at 8704 and ends at 9727, so the 272 records after it are not
    // counted.
    QTest::newRow("only NaN") << "v2-corr" << 10000 << 1024 << -1 << 1000.0 << QStringLiteral("18 段都含 NaN 或无穷大（9728 条记录）"); // the segments end at record 9727
}

void TestWindowView::spectrumSaysWhyItShowsNothing()
{
    QFETCH(QString, layout);
    QFETCH(int, records);
    QFETCH(int, segment);
    QFETCH(int, overlap);
    QFETCH(double, typedRate);
    QFETCH(QString, says);
    QByteArray bytes;
    // In the v2-corr case only the first channel is NaN, the others being zero. The whole segment
    // counts as unusable all the same, for all channels.
    for (int i = 0; i < records; ++i) {
        if (layout == "v1-raw")
            bytes += fixture::v1raw(i % 7, 0, 0, 0, 0x0A0D);
        else if (layout == "v2-corr")
            bytes += fixture::v2({0xFFFFFFFFu, fixture::bits(std::nanf("")), 0, 0, 120000, 0, 0, 0});
        else
            bytes += fixture::v2raw(i % 7, 0, 0, uint32_t(120000 + i / 1000), 0, 0, 0);
    }
    // layoutNamed() is dereferenced directly, so the names in the rows above have to be names it
    // knows.
    w->set_layout(*layoutNamed(layout));
    w->open_file(writeDat(bytes));
    SpectrumPanel *panel = w->spectrum_panel();
    // The settings are made while the tab is still hidden. The first result shown is therefore
    // already the one for this row.
    w->control<QSpinBox>("sb_segment")->setValue(segment);
    w->control<QSpinBox>("sb_overlap")->setValue(overlap);
    w->control<QDoubleSpinBox>("sb_rate")->setValue(typedRate);
    QSignalSpy shown(panel, &SpectrumPanel::shown);
    w->tabs->setCurrentIndex(3);
    QVERIFY(QTest::qWaitFor([&] { return shown.count() > 0 && !panel->isBusy(); }, 10000));
    const QString status = w->control<QLabel>("lbl_spectrum_status")->text();
    // An empty text marks the row that should work: a spectrum appears, and the status names the
    // typed rate as its source.
    if (says.isEmpty()) {
        QCOMPARE(panel->densityPlot()->graphCount(), 3);
        QVERIFY2(status.contains(QStringLiteral("采样率 500 Hz（输入；V1 记录没有 GPS 时间）")), qPrintable(status));
        return;
    }
    // Said beside the plot and in it: never a silent empty plot.
    QVERIFY2(status.startsWith(QStringLiteral("⚠")) && status.contains(says), qPrintable(status));
    QCOMPARE(panel->densityPlot()->graphCount(), 0);
    // The message is the first item in the plot. It has to be visible there too, since an empty
    // plot by itself explains nothing.
    auto *message = qobject_cast<QCPItemText *>(panel->densityPlot()->item(0));
    QVERIFY(message && message->visible() && message->text().contains(says));
}

void TestWindowView::olderSpectraNeverReplaceANewerMessage()
{
    // A long computation is under way when the view shrinks below one segment: its
    // result must not come over the message (nor over the next file's).
    w->open_file(writeDat(tones(400000)));
    w->control<QSpinBox>("sb_segment")->setValue(256);
    // An overlap of 255 out of 256 starts a segment at every record, nearly 400000 in all, so the
    // work is still going on when the view changes.
    w->control<QSpinBox>("sb_overlap")->setValue(255);
    SpectrumPanel *panel = w->spectrum_panel();
    w->tabs->setCurrentIndex(3);
    QVERIFY(QTest::qWaitFor([&] { return panel->isBusy(); }, 5000));
    // 0 to 100 are 101 records, fewer than the 256 of one segment. The message comes without a
    // computation and so overtakes the long one.
    w->plot_widget->xAxis->setRange(0, 100);
    QVERIFY(QTest::qWaitFor([&] { return !panel->isBusy(); }, 5000));
    // Gives the abandoned computation time to deliver something. The old curves must not come back
    // after that.
    QTest::qWait(1500);
    const QString status = w->control<QLabel>("lbl_spectrum_status")->text();
    QVERIFY2(status.contains(QStringLiteral("只有 101 条记录")), qPrintable(status));
    QCOMPARE(panel->densityPlot()->graphCount(), 0);
}

void TestWindowView::readoutsAndHintsNeverWidenTheWindow()
{
    // A survey with long numbers in every readout, cursors shown and the mouse on it.
    QByteArray bytes;
    samples::Generator gen(CORRECTED_DTYPE_V2, 3000, 5, samples::Shape::Survey);
    // Appends 4096 records per call until the 3000 wanted are reached, so the first call already
    // delivers them all.
    while (gen.next(bytes, 1 << 12)) {}
    w->set_layout(CORRECTED_DTYPE_V2);
    w->open_file(writeDat(bytes));
    w->control<QCheckBox>("chk_cursors")->setChecked(true);
    w->set_cursor(0, 10);
    w->set_cursor(1, 2900);
    QTRY_VERIFY(w->cursors().statsReady());
    QCustomPlot *plot = w->plot_widget;
    // The mouse stands in the middle of the plot, so the hover text has long values when the width
    // is measured.
    QTest::mouseMove(plot, QPoint(plot->axisRect()->center().x(), plot->axisRect()->center().y()));
    QVERIFY(!w->control<LiveLabel>("lbl_hover")->text().isEmpty());
    // The options now differ from the records shown: the hint says how they were read.
    w->set_layout(RAW_DTYPE_V2);
    auto *hint = w->control<QLabel>("lbl_hint");
    QVERIFY(hint->text().startsWith(QStringLiteral("ℹ 显示的记录按 v2-corr 读取")));
    w->resize(1024, 740);
    QTest::qWait(50);
    // A label with a fixed long text would raise the minimum width of the whole window. It must
    // stay within 1024 whatever the texts are.
    QVERIFY2(w->minimumSizeHint().width() <= 1024, qPrintable(QString::number(w->minimumSizeHint().width())));
    QCOMPARE(w->width(), 1024);
    // The hint must not pay for this by shrinking to nothing; 200 pixels leave enough to read how
    // it begins.
    QVERIFY2(hint->isVisible() && hint->width() >= 200, qPrintable(QString::number(hint->width())));
    for (const char *name : {"btn_reset_view", "btn_follow", "lbl_hover", "lbl_fps"}) {
        const QWidget *c = w->control(name);
        // The right edge of each control is converted to window coordinates, as its own position
        // refers to the parent it sits in.
        QVERIFY2(c->mapTo(w.get(), QPoint(c->width(), 0)).x() <= 1024, name);
    }
}

void TestWindowView::fileBeingWrittenIsFollowed()
{
    // A recorder appends to the file while it is shown, in whole records and, last,
    // half of one; a second process, as another program writes.
    const QByteArray all = fixture::numberedV2(0, 30000);
    const QString path = writeDat(all.left(10000 * 32), "growing.dat");
    w->open_file(path);
    QCOMPARE(w->df.size(), 10000);
    QVERIFY(w->plot_widget->xAxis->range().upper >= 9999); // the view shows the end
    w->tabs->setCurrentIndex(2);
    QCOMPARE(w->table_view->recordModel()->recordCount(), 10000);
    // Record 10000 is one past the end, so the view goes as far down as it can. It should then
    // move along as the file grows.
    w->table_view->scrollToRecord(10000); // the last rows
    QStringList script;
    for (int k = 0; k < 4; ++k) {
        const QString chunk = dir->filePath(QStringLiteral("chunk%1").arg(k));
        // Each part is written to a file of its own first. The shell then only has to append it,
        // in four steps of 5000 records with pauses between them.
        QVERIFY(fixture::writeFile(chunk, all.mid((10000 + k * 5000) * 32, 5000 * 32)));
        script << QStringLiteral("cat '%1' >> '%2'; sleep 0.3").arg(chunk, path);
    }
    // The text is exactly 16 bytes long, half of a V2 record, and must not appear as a record.
    script << QStringLiteral("printf 'half of a record' >> '%1'").arg(path);
    QProcess recorder;
    recorder.start("sh", {"-c", script.join("; ")});
    QVERIFY(recorder.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(w->df.size(), 30000, 10000);
    QVERIFY(recorder.waitForFinished(10000));
    // Two more checks for growth pass after the recorder has ended, so an incomplete record would
    // have been taken in by now.
    QTest::qWait(2 * clocks::GROWTH_CHECK_MS);
    // Whole records only, byte for byte the file's.
    QCOMPARE(w->df.size(), 30000);
    // The bytes are compared with the file on disk, cut after the last whole record.
    QCOMPARE(w->df.bytes(), fixture::readFile(path).left(30000 * 32));
    // The table, its last rows in view; the panels, the view moved on with the records.
    QTRY_COMPARE(w->table_view->recordModel()->recordCount(), 30000);
    // The view was at the end and has followed it, so the first visible row must be close to
    // record 30000.
    QVERIFY(w->table_view->firstRecord() > 29900);
    QCOMPARE(w->table_view->recordModel()->data(w->table_view->recordModel()->index(29999, 0)).toString(), QStringLiteral("29999"));
    QCPRange keys, values;
    for (int i = 0; i < 3; ++i) {
        // bounds() describes the data behind the curve rather than the points drawn, so it shows
        // whether the new records have reached the series.
        QVERIFY(LodSeries::of(w->plot_widget->graph(i))->bounds(keys, values));
        QCOMPARE(keys.upper, 29999.0);
    }
    QVERIFY(LodSeries::of(w->alt_curve)->bounds(keys, values));
    QCOMPARE(keys.upper, 29999.0);
    QVERIFY(w->plot_widget->xAxis->range().upper >= 29999);
    // The records that came are measured like the rest.
    w->set_cursors_shown(true);
    // This range lies wholly in the appended part. adc1 is the record index, so the minimum and
    // maximum in the readout are the cursor positions themselves.
    w->set_cursor(0, 20000);
    w->set_cursor(1, 29999);
    QTRY_VERIFY(w->cursors().statsReady());
    QVERIFY(w->control<QLabel>("lbl_cursor")->text().contains(QStringLiteral("ADC 1: 最小\u00A020000   最大\u00A029999")));
}

void TestWindowView::trackExportNeedsAPosition()
{
    // No fix at all: the track is not offered.
    QByteArray noFix;
    for (int i = 0; i < 50; ++i)
        noFix += fixture::v2raw(i, 0, 0, 120000, 0, 0, 50);
    w->open_file(writeDat(noFix, "nofix.dat"));
    QMenu *menu = w->control<QToolButton>("btn_export_range")->menu();
    // The state of the entries is decided when the menu is about to show, so the signal is sent
    // before they are looked at.
    emit menu->aboutToShow();
    QMenu *trackMenu = nullptr;
    // The track submenu is recognized by the symbol its title begins with.
    for (QAction *a : menu->actions())
        if (a->menu() && a->text().startsWith(QStringLiteral("🗺")))
            trackMenu = a->menu();
    QVERIFY(trackMenu && !trackMenu->isEnabled());
    // Fixes, but none in the range: said plainly, before any file is asked for.
    QByteArray some = noFix;
    // The positions are in records 50 to 99, so the range 10 to 40 used below holds none although
    // the file as a whole does.
    for (int i = 0; i < 50; ++i)
        some += fixture::v2raw(i, 0, 0, 120000, 39.9f, 116.3f, 50);
    w->open_file(writeDat(some, "some.dat"));
    emit menu->aboutToShow();
    // The same submenu object as before is enabled now, so the menu has to be updated and not
    // built anew.
    QVERIFY(trackMenu->isEnabled());
    w->export_track(10, 40);
    QCOMPARE(w->saveDialogs, 0);
    QCOMPARE(w->messageTexts(), QStringList{"提示|" + ExportController::noPositionInRangeText()});
}

void TestWindowView::exportDialogTypeFollowsTheName()
{
    // The real dialog: the type shown is the name's, and choosing a type renames the file.
    QString shownFilter, renamed;
    // exportFileName() does not return while the dialog is open. The timer is therefore set up
    // before the call and fires inside the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        shownFilter = dialog->selectedNameFilter();
        // These are the object names Qt gives the controls in its own file dialog. A native dialog
        // of the platform would not have them.
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(types && name);
        const int mat = types->findText(QStringLiteral("MATLAB (*.mat)"));
        types->setCurrentIndex(mat);
        // setCurrentIndex() does not send activated(), which stands for a choice by the user, so
        // it is sent by hand.
        emit types->activated(mat);
        renamed = name->text();
        // Closes the dialog, which lets the blocked call return with an empty name.
        dialog->reject();
    });
    const QString chosen = dialogs::exportFileName(w.get(), dir->path(), QStringLiteral("survey.h5"),
                                                   QStringLiteral("NumPy (*.npy);;HDF5 (*.h5);;MATLAB (*.mat)"));
    QVERIFY(chosen.isEmpty());
    QCOMPARE(shownFilter, QStringLiteral("HDF5 (*.h5)"));
    QCOMPARE(renamed, QStringLiteral("survey.mat"));
}

void TestWindowView::tracksAndDataExportFromTheMenu_data()
{
    QTest::addColumn<int>("submenu"); // 0: track, 1: data
    QTest::addColumn<int>("range");   // 0: all, 1: visible, 2: between the cursors
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expect"); // what the file holds, as a pattern
    // The gap of 20 records without a fix must split the track in two, not be bridged by a
    // straight line.
    QTest::newRow("track, all, KML: two lines") << 0 << 0 << "t.kml" << "(?s)<LineString>.*<LineString>.*</MultiGeometry>";
    // The view from 0 to 50 holds 51 records, all from the first part of the track, so there is
    // one segment with 51 points.
    QTest::newRow("track, visible, GPX: the first segment") << 0 << 1 << "t.gpx" << "<trkseg>\\n(<trkpt[^\\n]*\\n){51}</trkseg>\\n</trk>";
    // Cursors at 100 and 280 include both ends, which makes 181 records. Those without a fix are
    // exported as data too.
    QTest::newRow("data, between the cursors, npy") << 1 << 2 << "d.npy" << "'shape': \\(181,\\)";
    // A netCDF-4 file is an HDF5 file inside, so it starts with the HDF5 signature. The names of
    // the convention and of the feature type follow further on.
    QTest::newRow("data, all, netCDF: a CF trajectory") << 1 << 0 << "d.nc" << "(?s)^\\x{89}HDF.*CF-1\\.8.*trajectory";
    QTest::newRow("data, all, typed without a suffix: none written") << 1 << 0 << "d" << "";
}

void TestWindowView::tracksAndDataExportFromTheMenu()
{
    QFETCH(int, submenu);
    QFETCH(int, range);
    QFETCH(QString, file);
    QFETCH(QString, expect);
    // 100 fixes, 20 records without one, 180 fixes.
    QByteArray bytes;
    for (int i = 0; i < 300; ++i) {
        // Records 100 to 119 have neither latitude nor longitude.
        const bool fix = i < 100 || i >= 120;
        bytes += fixture::v2raw(i, 0, 0, 120000 + i / 10, fix ? 39.9f + i * 1e-5f : 0, fix ? 116.3f : 0, 50);
    }
    w->open_file(writeDat(bytes, "survey.dat"));
    w->plot_widget->xAxis->setRange(0, 50);
    w->control<QCheckBox>("chk_cursors")->setChecked(true);
    w->set_cursor(0, 100);
    w->set_cursor(1, 280);
    QMenu *menu = w->control<QToolButton>("btn_export_range")->menu();
    emit menu->aboutToShow();
    QList<QMenu *> submenus;
    for (QAction *a : menu->actions())
        if (a->menu())
            submenus << a->menu();
    // The two submenus come in the order the submenu column of the rows counts on: track first,
    // then data.
    QCOMPARE(submenus.size(), 2);
    QCOMPARE(submenus[0]->title(), QStringLiteral("🗺 导出轨迹 (GPX/KML/GeoJSON)"));
    QCOMPARE(submenus[1]->title(), QStringLiteral("📦 导出数据 (NPY/HDF5/MAT/netCDF)"));
    const QString target = dir->filePath(file);
    w->saveAnswers << target;
    // Both submenus list their ranges in the same order: all, visible, between the cursors.
    QAction *entry = submenus[submenu]->actions().at(range);
    QVERIFY(entry->isEnabled());
    entry->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !w->is_exporting(); }, 30000));
    QCOMPARE(w->exportOffers.size(), 1);
    // The name offered is derived from the recording's name, with a suffix that suits the kind of
    // export.
    QVERIFY(w->exportOffers[0].startsWith(submenu == 0 ? "survey.gpx|GPX (*.gpx)" : "survey.h5|NumPy (*.npy)"));
    // Without a suffix the format is not known. Nothing is written, and the message names the
    // possible suffixes.
    if (expect.isEmpty()) {
        QCOMPARE(w->messages.size(), 1);
        QVERIFY(w->messages[0].text.contains(".npy"));
        QVERIFY(!QFile::exists(target));
        return;
    }
    QCOMPARE(w->messageTexts(), QStringList{"完成|导出成功"});
    QFile out(target);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // Latin-1 turns each byte into one character, so a pattern can be matched against binary files
    // as well.
    const QString text = QString::fromLatin1(out.readAll());
    QVERIFY2(QRegularExpression(expect).match(text).hasMatch(), qPrintable(text.left(600)));
}

// A channel set saved beside a recording: calibrated fields and a derived channel in the
// table, on the waveform, in the hover readout, the A/B statistics and the exports; the
// editor's set replaces it and is saved there; a file that does not read is said.
void TestWindowView::channelsReachEveryView()
{
    const QString path = writeDat(fixture::numberedV2(0, 2000), "cal.dat"); // adc1 = i, adc2 = -i, adc3 = 7
    QVERIFY(fixture::writeFile(ChannelSet::fileFor(path), R"({"fields": {"adc1": {"scale": 0.5, "offset": 1, "unit": "V", "label": "Coil"}},
        "channels": [{"name": "total", "expression": "adc1 + adc2", "unit": "V", "color": "#8E24AA"}]})"));
    // Opening the recording also reads the channel file next to it; nothing else has to be chosen.
    w->open_file(path);
    QVERIFY2(w->messages.isEmpty(), qPrintable(w->messageTexts().join('\n')));
    // The table: the layout's columns, then the channel; values calibrated.
    QAbstractItemModel *table = w->table_view->recordModel();
    // Seven columns of the layout without its marker, and the derived channel as the eighth.
    QCOMPARE(table->columnCount(), 8);
    QCOMPARE(table->headerData(7, Qt::Horizontal).toString(), QStringLiteral("total"));
    QCOMPARE(w->df.number(10, w->df.layout().indexOf("adc1")), 6.0);  // 10 × 0.5 + 1
    QCOMPARE(w->df.number(10, w->df.layout().indexOf("total")), -4.0);  // 6 - 10
    // The waveform: a fourth curve in its colour, named with its unit.
    QCOMPARE(w->plot_widget->graphCount(), 4);
    // The label from the channel file replaces the standard name, and the unit follows in
    // brackets.
    QCOMPARE(w->plot_widget->graph(0)->name(), QStringLiteral("Coil (V)"));
    QCOMPARE(w->plot_widget->graph(3)->name(), QStringLiteral("total (V)"));
    QCOMPARE(w->plot_widget->graph(3)->pen().color(), QColor("#8E24AA"));
    // The hover and the A/B statistics list it.
    QCustomPlot *plot = w->plot_widget;
    plot->xAxis->setRange(0, 100);
    plot->replot();
    QTest::mouseMove(plot, QPoint(int(plot->xAxis->coordToPixel(40)), plot->axisRect()->center().y()));
    const QString hover = w->control<LiveLabel>("lbl_hover")->text();
    // Record 40 is 40 × 0.5 + 1 = 21 for the calibrated channel. The derived one works on that
    // value: 21 - 40 = -19.
    QVERIFY2(hover.contains(QStringLiteral("Coil (V): 21")) && hover.contains(QStringLiteral("total (V): -19")), qPrintable(hover));
    w->control<QCheckBox>("chk_cursors")->setChecked(true);
    w->set_cursor(0, 10);
    w->set_cursor(1, 20);
    QTRY_VERIFY(w->cursors().statsReady());
    // The derived channel comes after the three of the layout and before the altitude, so index 3
    // below is its entry.
    QCOMPARE(w->cursors().statsLabels(), (QStringList{"Coil (V)", "ADC 2", "ADC 3", "total (V)", "海拔"}));
    QCOMPARE(w->cursors().stats()[3].min, -9.0); // at 20: 0.5 × 20 + 1 - 20
    // The CSV export: the channel after the layout's own columns.
    w->saveAnswers << dir->filePath("cal.csv");
    w->exportAndWait();
    QFile csv(dir->filePath("cal.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readLine().trimmed(), QByteArray("start_byte,adc1,adc2,adc3,gps_time,gps_latitude,gps_longitude,gps_altitude,total"));
    // Record 0 has the calibrated value 0 × 0.5 + 1, written as 1.0 because calibration makes it a
    // float. The channels without calibration stay integers.
    QVERIFY(csv.readLine().startsWith("4294967295,1.0,0,7,"));
    csv.close();

    // The editor's set applies at once, is saved beside the recording and remembered.
    ChannelSet edited(RAW_DTYPE_V2);
    QString error;
    QVERIFY(edited.setChannels({{"mag", "nT", "sqrt(adc1^2+adc2^2+adc3^2)", QString(), true}}, &error));
    // The queued set stands for what the user would confirm in the channel editor, which the
    // button opens.
    w->channelAnswers << edited;
    w->control<QPushButton>("btn_channels")->click();
    // Still four curves: the new set replaces the old one together with its calibration and its
    // derived channel, and does not add to it.
    QCOMPARE(w->plot_widget->graphCount(), 4);
    QCOMPARE(w->plot_widget->graph(3)->name(), QStringLiteral("mag (nT)"));
    QCOMPARE(w->plot_widget->yAxis->label(), QStringLiteral("Value")); // counts and nT
    ChannelSet saved;
    // Reads the set back from the file beside the recording; comparing the JSON covers all of its
    // parts at once.
    QVERIFY(ChannelSet::fromFile(ChannelSet::fileFor(path), RAW_DTYPE_V2, saved, &error));
    QCOMPARE(saved.toJson(), edited.toJson());
    const QString other = writeDat(fixture::numberedV2(0, 50), "other.dat");
    w->open_file(other);
    QCOMPARE(w->df.layout().fields().last().name, QStringLiteral("mag")); // the layout's last set

    // A channel file that does not read: said, and the records shown as they are.
    QVERIFY(fixture::writeFile(ChannelSet::fileFor(other), "{broken"));
    w->messages.clear();
    // The same file as before, now with a channel file that cannot be read. The message must come,
    // and the set remembered for the layout must not take its place.
    w->open_file(other);
    QCOMPARE(w->messages.size(), 1);
    QVERIFY2(w->messages[0].text.contains(QStringLiteral("通道文件未读取")), qPrintable(w->messages[0].text));
    QCOMPARE(w->df.layout(), RAW_DTYPE_V2);
    QCOMPARE(w->plot_widget->graphCount(), 3);
}

// Runs where a condition holds, planted: at the file's start and end, across a block of
// the detail (256 records), exactly the minimum length, and shorter ones left out.
void TestWindowView::eventsAreFoundListedAndShown()
{
    const QList<std::pair<int, int>> planted{{0, 4}, {100, 100}, {254, 258}, {500, 502}, {700, 701}, {2995, 2999}};
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i) {
        const bool high = std::any_of(planted.cbegin(), planted.cend(), [i](auto r) { return i >= r.first && i <= r.second; });
        // Raised records have 5000 + i, the others at most 899, so the limit of 1000 separates
        // them cleanly. The added index makes the highest value of each run known: it is that of
        // its last record.
        bytes += fixture::v2raw(high ? 5000 + i : i % 900, 0, 0, 120000 + i / 10, 39.9f, 116.4f, 50.0f);
    }
    w->open_file(writeDat(bytes, "events.dat"));
    w->show_events();
    auto *dialog = w->findChild<EventDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    auto *condition = dialog->findChild<QLineEdit *>("event_condition");
    auto *search = dialog->findChild<QPushButton *>("event_search");
    // Checked as typed: a condition that does not read cannot be searched for.
    condition->setText("adc1 >");
    // The text is checked on every change, without pressing the search button.
    QVERIFY(dialog->findChild<QLabel *>("event_check")->text().startsWith(QStringLiteral("✗")));
    QVERIFY(!search->isEnabled());
    condition->setText("adc1 > 1000");
    QVERIFY(search->isEnabled());
    // A minimum of 3 keeps the run 500 to 502, which has exactly that length, and leaves out the
    // runs at 100 and 700 with one and two records.
    dialog->findChild<QSpinBox *>("event_min_records")->setValue(3);
    search->click();
    QTRY_VERIFY(!dialog->isSearching());
    // Both ends of a run are included. The one from 254 to 258 must come out as one event although
    // it crosses record 256.
    const QList<ChannelSet::Run> expected{{0, 4}, {254, 258}, {500, 502}, {2995, 2999}};
    QCOMPARE(dialog->events(), expected);
    QCOMPARE(dialog->findChild<QLabel *>("event_result")->text(), QStringLiteral("找到 4 个事件"));
    // Every event found is marked along the top of the waveform and the altitude panel.
    for (QCustomPlot *plot : {w->plot_widget, w->alt_plot})
        QCOMPARE(plot->findChildren<QCPLayerable *>("event_strip").size(), 1);
    // The panels have to mark exactly the events that the dialog lists.
    QCOMPARE(w->panels().marks(), expected);
    QAbstractItemModel *list = dialog->findChild<QTableView *>("event_list")->model();
    QCOMPARE(list->rowCount(), 4);
    // Event 2, counted from 0, is the run from 500 to 502: column 1 has its first record, column 3
    // the number of records, column 4 the time and column 6 the extreme value.
    QCOMPARE(list->index(2, 1).data().toLongLong(), 500);
    QCOMPARE(list->index(2, 3).data().toLongLong(), 3);
    QCOMPARE(list->index(2, 4).data().toString(), QStringLiteral("12:00:50"));
    QCOMPARE(list->index(2, 6).data().toString(), QStringLiteral("adc1\u00a05502")); // the highest, as compared with >

    // Chosen, an event is in view with margin and marked; F3 and Shift+F3 step through them.
    auto inView = [&](qsizetype first, qsizetype last) {
        const QCPRange x = w->plot_widget->xAxis->range();
        return x.lower < first && x.upper > last && x.size() < 200;
    };
    // Marks are told from the other items of a plot by their object name, since the cursors and
    // messages are items as well.
    auto marks = [&](QCustomPlot *plot) {
        QList<QCPAbstractItem *> found;
        for (int i = 0; i < plot->itemCount(); ++i) {
            if (plot->item(i)->objectName() == QStringLiteral("event_mark"))
                found << plot->item(i);
        }
        return found;
    };
    // Rows are counted from 0, so this is the third event, 500 to 502.
    dialog->showEvent(2);
    QVERIFY(inView(500, 502));
    QCOMPARE(marks(w->plot_widget).size(), 1);
    QCOMPARE(marks(w->alt_plot).size(), 1);
    // On the track: a ring at the event's first position.
    QCOMPARE(marks(w->traj_plot).size(), 2);
    auto *at = qobject_cast<QCPItemTracer *>(marks(w->traj_plot).last());
    QVERIFY(at);
    QCOMPARE(at->position->coords(), QPointF(double(116.4f), double(39.9f)));
    auto *band = static_cast<QCPItemRect *>(marks(w->plot_widget).first());
    // The band reaches half a record beyond both ends. An event of one record therefore still has
    // a width that can be seen.
    QCOMPARE(band->topLeft->coords().x(), 499.5);
    QCOMPARE(band->bottomRight->coords().x(), 502.5);
    QTest::keyClick(w.get(), Qt::Key_F3);
    // F3 goes on from event 2 to event 3, the last one, and Shift+F3 back again.
    QVERIFY(inView(2995, 2999));
    QTest::keyClick(w.get(), Qt::Key_F3, Qt::ShiftModifier);
    QVERIFY(inView(500, 502));
    // After three changes there is still one mark, so the previous one is removed every time.
    QCOMPARE(marks(w->plot_widget).size(), 1);

    // In the visible range only.
    w->plot_widget->xAxis->setRange(0, 300);
    w->plot_widget->replot();
    // Entry 1 limits the search to the view, 0 to 300, and of the four events only the first two
    // lie there.
    dialog->findChild<QComboBox *>("event_range")->setCurrentIndex(1);
    search->click();
    QTRY_VERIFY(!dialog->isSearching());
    QCOMPARE(dialog->events(), (QList<ChannelSet::Run>{{0, 4}, {254, 258}}));
    // Extremes as the condition sees them: calibrated (a negative scale turns the highest
    // count into the lowest value), and of derived channels.
    ChannelSet calibrated(RAW_DTYPE_V2);
    QString error;
    // A scale of -0.5 turns 5502 counts into -2751, and the derived channel doubles that to -5502.
    QVERIFY(calibrated.setCalibration("adc1", -0.5, 0, &error));
    QVERIFY(calibrated.setChannels({{"twice", "", "adc1 * 2", QString(), true}}, &error));
    w->channelAnswers << calibrated;
    w->control<QPushButton>("btn_channels")->click();
    QTRY_VERIFY(w->dataset().showsChannels());
    dialog->findChild<QComboBox *>("event_range")->setCurrentIndex(0);
    // Below -500 after calibration means more than 1000 counts before it, and the second half of
    // the condition says the same of the derived channel. The runs found must therefore be the
    // same as before.
    condition->setText("adc1 < -500 && twice < -1000");
    search->click();
    QTRY_VERIFY(!dialog->isSearching());
    QCOMPARE(dialog->events(), expected);
    // With < the extreme shown is the lowest value, given for both names in the condition.
    QCOMPARE(list->index(2, 6).data().toString(), QStringLiteral("adc1\u00a0-2751; twice\u00a0-5502"));
    // Another file: its own records, no old marks.
    w->open_file(writeDat(fixture::numberedV2(0, 50), "other.dat"));
    // All three panels lose their marks, because the record numbers would point at unrelated
    // records of the new file.
    QVERIFY(marks(w->plot_widget).isEmpty() && marks(w->alt_plot).isEmpty() && marks(w->traj_plot).isEmpty());
    QVERIFY(dialog->events().isEmpty());
    QVERIFY(w->panels().marks().isEmpty());
}

// Events found and bookmarks are saved beside the recording with their condition, and
// listed again when it opens; a file that does not read, or names records the recording
// lacks, is said and left out.
void TestWindowView::eventsAndBookmarksAreKeptWithTheRecording()
{
    QByteArray bytes;
    // Ten records per second, written as minutes and seconds: record 1234 is 2 minutes and 3
    // seconds after 12:00:00, so 120203.
    for (int i = 0; i < 3000; ++i)
        bytes += fixture::v2raw((i >= 500 && i < 510) || i >= 2990 ? 5000 : 7, 0, 0, 120000 + i / 600 * 100 + i / 10 % 60, 39.9f,
                                116.4f, 50.0f);
    const QString path = writeDat(bytes, "kept.dat"), other = writeDat(fixture::numberedV2(0, 50), "other.dat");
    QFile::remove(EventDialog::fileFor(path));
    w->open_file(path);
    w->show_events();
    auto *dialog = w->findChild<EventDialog *>();
    auto *condition = dialog->findChild<QLineEdit *>("event_condition");
    condition->setText("adc1 > 1000");
    dialog->findChild<QSpinBox *>("event_min_records")->setValue(3);
    dialog->search();
    QTRY_VERIFY(!dialog->isSearching());
    w->set_cursors_shown(true);
    // The bookmark is set at cursor A, which is why the cursor is placed first.
    w->set_cursor(0, 1234);
    dialog->findChild<QLineEdit *>("event_note")->setText(QStringLiteral("检查线圈"));
    dialog->findChild<QPushButton *>("event_bookmark")->click();
    // Bookmarks and events share one list in the order of their records. A bookmark is a run of
    // one record.
    const QList<ChannelSet::Run> listed{{500, 509}, {1234, 1234}, {2990, 2999}};
    QCOMPARE(dialog->events(), listed);
    QCOMPARE(dialog->notes(), (QStringList{QString(), QStringLiteral("检查线圈"), QString()}));
    // Saving is a step of its own. Opening the other file below empties the list, so what comes
    // back afterwards was read from the file.
    dialog->findChild<QPushButton *>("event_save")->click();
    QVERIFY2(dialog->findChild<QLabel *>("event_result")->text().startsWith(QStringLiteral("已保存 2 个事件、1 个书签")),
             qPrintable(dialog->findChild<QLabel *>("event_result")->text()));

    w->open_file(other);
    QVERIFY(dialog->events().isEmpty());
    // The condition is cleared by hand, so that its return with the recording can be told from
    // text that was simply left in the field.
    condition->clear();
    w->open_file(path);
    QCOMPARE(dialog->events(), listed);
    QCOMPARE(dialog->notes()[1], QStringLiteral("检查线圈"));
    QCOMPARE(condition->text(), QStringLiteral("adc1 > 1000"));
    QCOMPARE(dialog->findChild<QSpinBox *>("event_min_records")->value(), 3);
    QCOMPARE(dialog->findChild<QTableView *>("event_list")->model()->index(1, 7).data().toString(), QStringLiteral("🔖 检查线圈"));

    // The first is not valid JSON. The second is, but names record 50 in a file whose last record
    // is 49, and has to be refused as well.
    for (const QByteArray &bad : {QByteArray("{broken"), QByteArray(R"({"events": [[0, 50]], "bookmarks": []})")}) {
        QVERIFY(fixture::writeFile(EventDialog::fileFor(other), bad));
        w->open_file(other);
        QVERIFY(dialog->events().isEmpty());
        QVERIFY(dialog->findChild<QLabel *>("event_result")->text().contains(QStringLiteral("未读取")));
    }

    w->open_file(path);
    // Exported: the CSV lists them; the map formats, read back by gpsbabel and GDAL, hold
    // a point where each begins.
    // Times in UTC, dated by the start its capture kept beside it, as every export dates them.
    QString error;
    // The records hold a time of day but no date. The kept start supplies it, and lies two seconds
    // before the first record's 12:00:00.
    QVERIFY(keptbeside::keepStart(path, QDateTime(QDate(2026, 12, 1), QTime(11, 59, 58), Qt::UTC), &error));
    const QString csvPath = dir->filePath("kept-events.csv");
    w->saveAnswers << csvPath;
    QVERIFY(dialog->exportListed());
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // One line per entry with both ends included, so 500 to 509 counts 10 records. The note column
    // stays empty for events found by the search.
    QCOMPARE(csv.readAll(), QByteArray("first,last,records,time_first,time_last,note\n"
                                       "500,509,10,2026-12-01T12:00:50Z,2026-12-01T12:00:50Z,\n"
                                       "1234,1234,1,2026-12-01T12:02:03Z,2026-12-01T12:02:03Z,检查线圈\n"
                                       "2990,2999,10,2026-12-01T12:04:59Z,2026-12-01T12:04:59Z,\n"));
    // Returns the program's output, or nothing if it ended with an error, so that the checks on
    // the contents then fail.
    auto run = [](const QString &program, const QStringList &args) {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(30000);
        return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
    };
    // The checks up to here have already run; only reading the files back with the two programs is
    // skipped.
    if (QStandardPaths::findExecutable("gpsbabel").isEmpty() || QStandardPaths::findExecutable("ogrinfo").isEmpty())
        QSKIP("gpsbabel or ogrinfo is not installed (the README's test command installs them)");
    w->saveAnswers << dir->filePath("kept-events.gpx");
    QVERIFY(dialog->exportListed());
    const QByteArray waypoints = run("gpsbabel", {"-i", "gpx", "-f", dir->filePath("kept-events.gpx"), "-o", "unicsv", "-F", "-"});
    // gpsbabel writes a header line and one line per waypoint, four lines for the three entries.
    QVERIFY2(waypoints.count('\n') == 4 && waypoints.contains("39.9") && waypoints.contains("116.4") && waypoints.contains("检查线圈"),
             waypoints.constData());
    for (const char *suffix : {"kml", "geojson"}) {
        const QString path = dir->filePath(QStringLiteral("kept-events.") + suffix);
        w->saveAnswers << path;
        QVERIFY(dialog->exportListed());
        // Opens the file read-only and asks for a summary of all layers, without the single
        // features.
        const QByteArray info = run("ogrinfo", {"-ro", "-al", "-so", path});
        // The extent begins with the longitude. Latitude and longitude written in the wrong order
        // would show here.
        QVERIFY2(info.contains("Feature Count: 3") && info.contains("Extent: (116.4"), info.constData());
    }

}

void TestWindowView::channelEditorChecksAsTyped()
{
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setChannels({{"d", "V", "adc1-adc2", QString(), true}}, &error));
    ChannelEditor editor(set);
    // The editor writes the outcome of its check into this label after each change, and the OK
    // button follows it.
    auto *status = editor.findChild<QLabel *>("channel_status");
    QVERIFY(status->text().startsWith(QStringLiteral("✓")));
    // A name that is not there: the error, where it is, and no OK.
    editor.channelTable()->item(0, 1)->setText("adc1-gain");
    // The mark stands under the character at fault: gain begins at the sixth character of
    // adc1-gain, after five blanks.
    QVERIFY2(status->text().startsWith(QStringLiteral("✗ d: 第 6 个字符处的名称 gain 未定义\nadc1-gain\n     ^")), qPrintable(status->text()));
    QVERIFY(!editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled());
    // The cell itself is coloured too, so the faulty row can be found in a longer table.
    QCOMPARE(editor.channelTable()->item(0, 1)->background().color(), QColor("#FFCDD2"));
    // A scale that is not a number.
    editor.channelTable()->item(0, 1)->setText("adc1-adc2");
    editor.fieldTable()->item(1, 3)->setText("2,5");
    // A decimal comma is not accepted in the scale; the message names the field it concerns.
    QVERIFY2(status->text().contains(QStringLiteral("adc1：比例和偏移须为有限的数")), qPrintable(status->text()));
    editor.fieldTable()->item(1, 3)->setText("2.5");
    editor.fieldTable()->item(1, 2)->setText("mV");
    QVERIFY(status->text().startsWith(QStringLiteral("✓")));
    // Row 1 of the field table is adc1, the first field after the marker, as the checks on the
    // result confirm.
    const ChannelSet result = editor.result();
    QCOMPARE(result.fields()[1].scale, 2.5);
    QCOMPARE(result.unitOf("adc1"), QStringLiteral("mV"));
    QCOMPARE(result.channels()[0].expression, QStringLiteral("adc1-adc2"));
    // An empty expression: no mark under nothing; and the dialog keeps its place and size
    // whatever the message.
    editor.show();
    // The geometry is settled only once the window is really on screen, so it is measured after
    // that.
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QRect before = editor.geometry();
    const int statusHeight = status->height();
    editor.channelTable()->item(0, 1)->setText("");
    QVERIFY2(!status->text().contains(u'^') && status->text().contains(QStringLiteral("表达式为空")), qPrintable(status->text()));
    QCOMPARE(status->height(), statusHeight);
    editor.channelTable()->item(0, 1)->setText("sqrt(adc1*2+adc2*3+adc3-1");
    // The bracket opened after sqrt is never closed. The mark points at that bracket, the fifth
    // character, and not at the end of the text where the error is noticed.
    QVERIFY2(status->text().endsWith(QStringLiteral("\nsqrt(adc1*2+adc2*3+adc3-1\n    ^")), qPrintable(status->text()));
    QCOMPARE(status->height(), statusHeight);
    // Position and size are as before, although the messages had different numbers of lines.
    // Otherwise the fields would move under the user's hands while typing.
    QCOMPARE(editor.geometry(), before);
}
