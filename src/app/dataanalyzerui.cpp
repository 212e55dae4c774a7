#include "dataanalyzerui.h"

#include "csvwriter.h"
#include "safesave.h"
#include "portfailure.h"
#include "lodbuild.h"
#include "rungraph.h"
#include "livelabel.h"
#include "rangestatsworker.h"
#include "lodseries.h"
#include "recordtableview.h"
#include "plotpanels.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSettings>

#include <sys/stat.h>
#include <QStandardPaths>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <chrono>
#include <cstring>

const QString DataAnalyzerUI::FPS_IDLE_TEXT = QStringLiteral("📈 绘图帧率: -- FPS | 📥 接收率: -- 包/秒");

namespace {

const QColor curveColors[3] = {QColor("#FF0000"), QColor("#00AA00"), QColor("#0000FF")};
constexpr double curveWidth = 1.5;
const QString startStyle = QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold;");
const QString stopStyle = QStringLiteral("background-color: #f44336; color: white; font-weight: bold;");
const QString simStartStyle = QStringLiteral("background-color: #FF9800; color: white; font-weight: bold;");
const QString serialStartText = QStringLiteral("▶ 打开接收串口");
const QString serialStopText = QStringLiteral("⏹ 关闭串口停止接收");
const QString simStartText = QStringLiteral("🛰 开启GPS动态模拟 (10Hz)");
const QString simStopText = QStringLiteral("⏹ 关闭GPS动态模拟");

// Most records of a data file begin with FF FF FF FF; when most do not, the version
// or mode chosen does not fit the file, or it is no data file. A sample spread over
// the file decides, so this costs the same for any size: runs of 64 records at 64
// places, since each page of a mapped file first touched costs far more than reading
// it (tens of microseconds on some virtual machines).
bool mostRecordsLackMarker(const RecordTable &table)
{
    const qsizetype n = table.size();
    constexpr qsizetype runs = 64, run = 64;
    qsizetype marked = 0, looked = 0;
    for (qsizetype r = 0; r < runs; ++r) {
        const qsizetype first = n <= runs * run ? r * run : r * (n / runs);
        for (qsizetype i = first; i < std::min(n, first + run); ++i, ++looked)
            marked += table.raw<quint32>(i, 0) == 0xFFFFFFFFu;
    }
    return marked * 2 < looked;
}

const QString captureDirKey = QStringLiteral("capture/dir");

// The user's settings of the tool, whatever the program's name (tests, benchmarks).
// Null when they are kept in something other than a regular file: QSettings reads its
// file as soon as it is made, and a FIFO there would hang the start.
std::unique_ptr<QSettings> userSettings()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/data-analyzer/data-analyzer.conf");
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return nullptr;
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("data-analyzer"), QStringLiteral("data-analyzer"));
}

qint64 fileSize(const QByteArray &name)
{
    struct stat st {};
    return ::stat(name.constData(), &st) == 0 ? qint64(st.st_size) : 0;
}


} // namespace

const QString DataAnalyzerUI::NOTHING_TO_EXPORT_TEXT = QStringLiteral("没有可导出的数据：请先打开文件，或完成一次收到数据的接收。");
const QString DataAnalyzerUI::MARKER_HINT_TEXT =
    QStringLiteral("⚠ 多数记录不以 FF FF FF FF 开头：版本或模式可能选错了，或者这不是数据文件。");

namespace {

QCustomPlot *makePlot(const QString &title, const QString &bottom, const QString &left, double gridOpacity)
{
    auto *plot = new QCustomPlot;
    plotpanels::setup(plot, title, bottom, left, gridOpacity);
    return plot;
}

} // namespace

DataAnalyzerUI::DataAnalyzerUI(QWidget *parent)
    : QMainWindow(parent)
{
    qRegisterMetaType<RecordBatch>();
    setWindowTitle(QStringLiteral("🚀 高性能数据分析工具 (含经纬度地图与海拔曲线)"));
    resize(1300, 900);
    // Antialiasing is switched off per panel, as each is built (plotpanels::setup).
    init_ui();
    restore_settings();
    setAcceptDrops(true);
    plot_timer.setInterval(PLOT_INTERVAL_MS);
    connect(&plot_timer, &QTimer::timeout, this, &DataAnalyzerUI::update_live_plot);
}

DataAnalyzerUI::~DataAnalyzerUI()
{
    stop_workers();
    lod_build.reset();
    if (table_view)
        table_view->setRecordModel(nullptr);
}

void DataAnalyzerUI::init_ui()
{
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *main = new QVBoxLayout(central);

    // Row 1: version, mode, file, export, view.
    auto *row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(QStringLiteral("版本:")));
    rb_v2 = new QRadioButton(QStringLiteral("V2 (带GPS与海拔)"));
    rb_v2->setChecked(true);
    ver_group = new QButtonGroup(this);
    ver_group->addButton(rb_v2);
    row1->addWidget(rb_v2);
    row1->addSpacing(15);
    row1->addWidget(new QLabel(QStringLiteral("模式:")));
    rb_raw = new QRadioButton(QStringLiteral("原始数据 (Raw)"));
    rb_raw->setChecked(true);
    rb_corr = new QRadioButton(QStringLiteral("校正数据 (Corr)"));
    mode_group = new QButtonGroup(this);
    mode_group->addButton(rb_raw);
    mode_group->addButton(rb_corr);
    row1->addWidget(rb_raw);
    row1->addWidget(rb_corr);
    row1->addSpacing(15);
    btn_open = new QPushButton(QStringLiteral("📂 打开文件"));
    connect(btn_open, &QPushButton::clicked, this, &DataAnalyzerUI::load_file);
    row1->addWidget(btn_open);
    btn_recent = new QToolButton;
    btn_recent->setText(QStringLiteral("🕘"));
    btn_recent->setToolTip(QStringLiteral("最近打开的文件"));
    btn_recent->setPopupMode(QToolButton::InstantPopup);
    btn_recent->setMenu(new QMenu(btn_recent));
    row1->addWidget(btn_recent);
    btn_export = new QPushButton(QStringLiteral("💾 导出CSV"));
    connect(btn_export, &QPushButton::clicked, this, &DataAnalyzerUI::export_csv);
    row1->addWidget(btn_export);
    btn_export_range = new QToolButton;
    btn_export_range->setText(QStringLiteral("▾"));
    btn_export_range->setToolTip(QStringLiteral("导出部分记录"));
    btn_export_range->setPopupMode(QToolButton::InstantPopup);
    auto *exportMenu = new QMenu(btn_export_range);
    exportMenu->addAction(QStringLiteral("导出全部记录…"), this, &DataAnalyzerUI::export_csv);
    exportMenu->addAction(QStringLiteral("导出可见范围…"), this, [this] {
        const QCPRange view = plot_widget->xAxis->range();
        const double first = std::ceil(std::max(0.0, view.lower)), last = std::floor(std::min(view.upper, double(df.size() - 1)));
        if (!df.isEmpty() && first > last) {
            show_message(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("可见范围内没有记录。"));
            return;
        }
        export_records(qsizetype(first), qsizetype(last));
    });
    QAction *betweenCursors = exportMenu->addAction(QStringLiteral("导出 A–B 之间…"), this, [this] {
        export_records(qsizetype(std::min(cursor_at[0], cursor_at[1])), qsizetype(std::max(cursor_at[0], cursor_at[1])));
    });
    connect(exportMenu, &QMenu::aboutToShow, this, [this, betweenCursors] {
        betweenCursors->setEnabled(chk_cursors->isChecked() && panels_show_df);
    });
    btn_export_range->setMenu(exportMenu);
    row1->addWidget(btn_export_range);
    row1->addStretch();
    chk_mouse_mode = new QCheckBox(QStringLiteral("🔍 鼠标框选放大"));
    connect(chk_mouse_mode, &QCheckBox::stateChanged, this, &DataAnalyzerUI::toggle_mouse_mode);
    row1->addWidget(chk_mouse_mode);
    btn_reset_view = new QPushButton(QStringLiteral("⟲ 复位视图"));
    connect(btn_reset_view, &QPushButton::clicked, this, &DataAnalyzerUI::reset_view);
    row1->addWidget(btn_reset_view);
    row1->addWidget(new QLabel(QStringLiteral("X轴:")));
    cb_x_axis = new QComboBox;
    cb_x_axis->addItems({QStringLiteral("索引"), QStringLiteral("GPS 时间")});
    connect(cb_x_axis, &QComboBox::currentIndexChanged, this, [this](int index) { apply_x_axis(index == 1); });
    row1->addWidget(cb_x_axis);
    chk_cursors = new QCheckBox(QStringLiteral("📏 A/B 光标"));
    chk_cursors->setEnabled(false); // until a file is shown
    connect(chk_cursors, &QCheckBox::toggled, this, &DataAnalyzerUI::set_cursors_shown);
    row1->addWidget(chk_cursors);
    main->addLayout(row1);

    // Both port boxes are editable, for ports the system does not list (virtual
    // pairs, adapters the enumeration misses); a typed path is used as it is.
    auto makePortBox = [] {
        auto *box = new QComboBox;
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setMinimumContentsLength(24);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        return box;
    };
    auto makeBaudBox = [](const QStringList &rates) {
        auto *box = new QComboBox;
        box->addItems(rates);
        box->setCurrentText(QStringLiteral("115200"));
        return box;
    };

    // Row 2: receiving port.
    auto *row2 = new QHBoxLayout;
    row2->addWidget(new QLabel(QStringLiteral("🔌 接收串口:")));
    cb_ports = makePortBox();
    row2->addWidget(cb_ports);
    btn_refresh_ports = new QPushButton(QStringLiteral("🔄 刷新端口"));
    connect(btn_refresh_ports, &QPushButton::clicked, this, &DataAnalyzerUI::refresh_ports);
    row2->addWidget(btn_refresh_ports);
    row2->addWidget(new QLabel(QStringLiteral("波特率:")));
    cb_baudrate = makeBaudBox({"9600", "115200", "230400", "460800", "921600", "2000000"});
    row2->addWidget(cb_baudrate);
    btn_toggle_serial = new QPushButton(serialStartText);
    btn_toggle_serial->setStyleSheet(startStyle);
    connect(btn_toggle_serial, &QPushButton::clicked, this, &DataAnalyzerUI::toggle_serial);
    row2->addWidget(btn_toggle_serial);
    btn_capture_dir = new QToolButton;
    btn_capture_dir->setText(QStringLiteral("📁"));
    btn_capture_dir->setToolTip(QStringLiteral("采集文件保存位置"));
    btn_capture_dir->setPopupMode(QToolButton::InstantPopup);
    auto *captureMenu = new QMenu(btn_capture_dir);
    captureMenu->addAction(QStringLiteral("选择采集目录…"), this, &DataAnalyzerUI::choose_capture_dir);
    captureMenu->addAction(QStringLiteral("恢复默认目录"), this, [this] { set_capture_dir(default_capture_dir(), true); });
    captureMenu->addAction(QStringLiteral("不保存采集文件"), this, [this] { set_capture_dir(QString(), true); });
    btn_capture_dir->setMenu(captureMenu);
    row2->addWidget(btn_capture_dir);
    lbl_capture = new QLabel;
    lbl_capture->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row2->addWidget(lbl_capture, 1);
    main->addLayout(row2);

    // Row 3: simulator output port.
    auto *row3 = new QHBoxLayout;
    row3->addWidget(new QLabel(QStringLiteral("📡 输出串口:")));
    cb_sim_ports = makePortBox();
    row3->addWidget(cb_sim_ports);
    row3->addWidget(new QLabel(QStringLiteral("波特率:")));
    cb_sim_baudrate = makeBaudBox({"9600", "115200", "230400", "460800", "921600"});
    row3->addWidget(cb_sim_baudrate);
    btn_toggle_sim = new QPushButton(simStartText);
    btn_toggle_sim->setStyleSheet(simStartStyle);
    connect(btn_toggle_sim, &QPushButton::clicked, this, &DataAnalyzerUI::toggle_gps_sim);
    row3->addWidget(btn_toggle_sim);
    row3->addStretch();
    main->addLayout(row3);

    refresh_ports();

    // Information row.
    auto *info = new QHBoxLayout;
    lbl_info = new LiveLabel(QStringLiteral("请加载文件或打开串口接收数据..."));
    lbl_info->setStyleSheet(QStringLiteral("color: blue; font-weight: bold;"));
    info->addWidget(lbl_info);
    lbl_hint = new QLabel;
    lbl_hint->setStyleSheet(QStringLiteral("color: #E65100;"));
    // A long warning is cut at the window's edge (the whole text in its tooltip) rather
    // than widening the window past the screen.
    lbl_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    info->addWidget(lbl_hint);
    progress_bar = new QProgressBar;
    progress_bar->setRange(0, 100);
    progress_bar->setFormat(QStringLiteral("⏳ 细节加载中 %p%"));
    progress_bar->setMaximumWidth(220);
    progress_bar->hide();
    info->addWidget(progress_bar);
    btn_cancel_lod = new QToolButton;
    btn_cancel_lod->setText(QStringLiteral("✖ 取消"));
    btn_cancel_lod->setToolTip(QStringLiteral("停止加载细节（保留预览）"));
    btn_cancel_lod->hide();
    connect(btn_cancel_lod, &QToolButton::clicked, this, [this] {
        lod_build.reset();
        lod_progress_timer.stop();
        progress_bar->hide();
        btn_cancel_lod->hide();
    });
    info->addWidget(btn_cancel_lod);
    export_progress = new QProgressBar;
    export_progress->setRange(0, 1000);
    export_progress->setFormat(QStringLiteral("💾 导出中 %p%"));
    export_progress->setMaximumWidth(220);
    export_progress->hide();
    info->addWidget(export_progress);
    btn_cancel_export = new QToolButton;
    btn_cancel_export->setText(QStringLiteral("✖ 取消导出"));
    btn_cancel_export->hide();
    connect(btn_cancel_export, &QToolButton::clicked, this, &DataAnalyzerUI::cancel_export);
    info->addWidget(btn_cancel_export);
    lod_progress_timer.setInterval(100);
    connect(&lod_progress_timer, &QTimer::timeout, this, [this] {
        if (lod_build)
            progress_bar->setValue(int(lod_build->progress() * 100));
    });
    file_watcher = new QFileSystemWatcher(this);
    connect(file_watcher, &QFileSystemWatcher::fileChanged, this, &DataAnalyzerUI::check_file_shrank);
    info->addStretch();
    lbl_fps = new LiveLabel(FPS_IDLE_TEXT);
    lbl_fps->setStyleSheet(QStringLiteral("color: #E91E63; font-weight: bold;"));
    info->addWidget(lbl_fps);
    main->addLayout(info);

    // Cursor readout and the record under the mouse.
    auto *measure = new QHBoxLayout;
    lbl_cursor = new QLabel;
    lbl_cursor->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbl_cursor->hide();
    measure->addWidget(lbl_cursor);
    measure->addStretch();
    lbl_hover = new LiveLabel;
    measure->addWidget(lbl_hover);
    main->addLayout(measure);
    stats_worker = new RangeStatsWorker(this);
    connect(stats_worker, &RangeStatsWorker::ready, this, [this](qsizetype, qsizetype, const QList<FieldStats> &stats) {
        cursor_stats = stats;
        cursor_stats_ready = true;
        update_cursor_readout();
    });

    tabs = new QTabWidget;
    main->addWidget(tabs);

    plot_widget = makePlot(QString(), QStringLiteral("Data Points (Index)"), QStringLiteral("Value"), 0.3);
    // The legend shows the curve names; with no curve yet it would be an empty frame.
    plot_widget->legend->setVisible(false);
    vb = plot_widget->axisRect();
    // The curves get a buffer of their own, so a live refresh redraws only them.
    plot_widget->layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);
    tabs->addTab(plot_widget, QStringLiteral("📈 波形图 (Plot)"));

    auto *trajTab = new QWidget;
    auto *trajLayout = new QVBoxLayout(trajTab);
    auto *splitter = traj_splitter = new QSplitter(Qt::Vertical);
    traj_plot = makePlot(QStringLiteral("🗺️ 实时轨迹 (经度 vs 纬度)"), QStringLiteral("Longitude (经度)"),
                         QStringLiteral("Latitude (纬度)"), 0.5);
    plotpanels::setKeyMargin(traj_plot, true); // longitude is a value like latitude
    traj_curve = new QCPCurve(traj_plot->xAxis, traj_plot->yAxis);
    traj_curve->setPen(QPen(QColor("#0000FF"), 2));
    traj_curve->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, QColor("#0000FF"), QColor("#0000FF"), 3));
    traj_series = new TrajectoryCurve(traj_curve);
    // Degrees need more digits than the default six to tell ticks apart on a short track.
    traj_plot->xAxis->setNumberPrecision(9);
    traj_plot->yAxis->setNumberPrecision(9);
    alt_plot = makePlot(QStringLiteral("⛰️ 海拔高度 (Altitude)"), QStringLiteral("Data Points (Index)"),
                        QStringLiteral("Altitude (m)"), 0.5);
    alt_curve = plotpanels::addGraph(alt_plot, QColor("#00FF00"), 2, QString());
    alt_series = new DecimatedGraph(alt_curve);
    splitter->addWidget(traj_plot);
    splitter->addWidget(alt_plot);
    trajLayout->addWidget(splitter);
    tabs->addTab(trajTab, QStringLiteral("🗺️ 轨迹与海拔 (Trajectory)"));

    table_view = new RecordTableView;
    table_view->setAlternatingRowColors(true);
    table_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tabs->addTab(table_view->withScrollBar(), QStringLiteral("🔢 数据表 (Table)"));
    // The A/B cursors: dashed lines on the overlay layer, which is drawn on its own.
    for (QCustomPlot *plot : {plot_widget, alt_plot}) {
        for (const QColor &color : {QColor("#FF6F00"), QColor("#6A1B9A")}) {
            auto *line = new QCPItemStraightLine(plot);
            line->setLayer(QStringLiteral("overlay"));
            line->setPen(QPen(color, 1.5, Qt::DashLine));
            line->setSelectable(false);
            line->setVisible(false);
            cursor_lines.append(line);
        }
        plot->setMouseTracking(true);
        connect(plot, &QCustomPlot::mousePress, this, [this, plot](QMouseEvent *e) { cursor_mouse_press(plot, e); });
        connect(plot, &QCustomPlot::mouseMove, this, [this, plot](QMouseEvent *e) { cursor_mouse_move(plot, e); });
        connect(plot, &QCustomPlot::mouseRelease, this, [this, plot](QMouseEvent *) { cursor_mouse_release(plot); });
    }
    // The record under the mouse on the trajectory.
    traj_plot->setMouseTracking(true);
    connect(traj_plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *e) { show_hover(traj_plot, e); });
    // Each panel's context menu saves it as an image.
    for (QCustomPlot *plot : {plot_widget, traj_plot, alt_plot}) {
        plot->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(plot, &QWidget::customContextMenuRequested, this, [this, plot](const QPoint &at) {
            QMenu menu;
            menu.addAction(QStringLiteral("🖼 保存图像 (PNG/SVG/PDF)…"), this, [this, plot] { save_panel_image(plot); });
            menu.exec(plot->mapToGlobal(at));
        });
    }
    // A press or a wheel turn on a panel is the user taking over its view.
    for (QCustomPlot *plot : {plot_widget, traj_plot, alt_plot}) {
        connect(plot, &QCustomPlot::mousePress, this, [this, plot] { following.removeAll(plot); });
        connect(plot, &QCustomPlot::mouseWheel, this, [this, plot] { following.removeAll(plot); });
    }
    // The live refresh skips hidden panels; bring them up to date when shown.
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        if (is_live_mode) {
            feed_live_panels();
            for (QCustomPlot *plot : std::as_const(following))
                plotpanels::followData(plot);
        }
        for (QCustomPlot *plot : {plot_widget, traj_plot, alt_plot}) {
            if (plot->isVisible())
                plot->replot(QCustomPlot::rpQueuedReplot);
        }
    });
}

RecordLayout DataAnalyzerUI::get_current_dtype() const
{
    return layoutFor(rb_v2->isChecked(), rb_raw->isChecked());
}

void DataAnalyzerUI::set_layout(const RecordLayout &layout)
{
    // The version group has the one V2 option, which a click cannot clear.
    ver_group->setExclusive(false);
    rb_v2->setChecked(layout == RAW_DTYPE_V2 || layout == CORRECTED_DTYPE_V2);
    ver_group->setExclusive(true);
    (layout == RAW_DTYPE_V1 || layout == RAW_DTYPE_V2 ? rb_raw : rb_corr)->setChecked(true);
}

ColumnConfig DataAnalyzerUI::get_column_config() const
{
    return columnConfigFor(rb_v2->isChecked(), rb_raw->isChecked());
}

void DataAnalyzerUI::refresh_ports()
{
    cb_ports->clear();
    cb_sim_ports->clear();
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        const QString text = QStringLiteral("%1 - %2").arg(port.systemLocation(), port.description());
        cb_ports->addItem(text, port.systemLocation());
        cb_sim_ports->addItem(text, port.systemLocation());
    }
}

QString DataAnalyzerUI::selected_device(const QComboBox *box)
{
    const QString text = box->currentText().trimmed();
    if (text.isEmpty())
        return {};
    const int index = box->currentIndex();
    if (index >= 0 && box->itemText(index) == box->currentText())
        return box->itemData(index).toString();
    const int match = box->findText(text);
    if (match >= 0)
        return box->itemData(match).toString();
    return text;
}

void DataAnalyzerUI::toggle_mouse_mode(int state)
{
    const bool zoom = state == Qt::Checked;
    for (QCustomPlot *plot : {vb->parentPlot(), traj_plot, alt_plot})
        plotpanels::setRectangleZoom(plot, zoom);
}

void DataAnalyzerUI::reset_view()
{
    for (QCustomPlot *plot : {plot_widget, traj_plot, alt_plot}) {
        plotpanels::fitToData(plot);
        if (is_live_mode && !following.contains(plot))
            following.append(plot);
    }
}

// ---------------------------------------------------------------------------
// Files, table and static plots

void DataAnalyzerUI::load_file()
{
    if (is_live_mode) {
        show_message(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("请先关闭串口后再加载文件。"));
        return;
    }
    const QString path = ask_open_file_name();
    if (path.isEmpty())
        return;
    open_file(path);
}

void DataAnalyzerUI::open_file(const QString &path)
{
    open_file(QFile::encodeName(path));
}

void DataAnalyzerUI::open_file(const QByteArray &name)
{
    const QString path = QFile::decodeName(name);
    const RecordLayout layout = get_current_dtype();
    QString error;
    bool notRegular = false;
    RecordTable table = RecordTable::open(name, layout, &error, &notRegular);
    if (notRegular)
        error = QStringLiteral("%1 不是普通文件（设备或管道不能作为数据文件读取）").arg(path);
    if (!error.isEmpty()) {
        show_message(QMessageBox::Critical, QStringLiteral("解析错误"), error);
        return;
    }
    if (table.isEmpty()) {
        // What is shown stays; a silent nothing looked like a broken button.
        show_message(QMessageBox::Warning, QStringLiteral("提示"),
                     QStringLiteral("%1 中没有完整的记录（%2 字节，一条 %3 记录 %4 字节）。")
                         .arg(path).arg(fileSize(name)).arg(layout.name()).arg(layout.size()));
        return;
    }
    show_records(std::move(table), path);
    remember_file(path);
}

void DataAnalyzerUI::show_records(RecordTable table, const QString &path)
{
    lod_build.reset(); // the last file's work ends here
    df = std::move(table);
    unwatch_df();
    if (df.file())
        watch_df(path);
    lbl_hint->setText(mostRecordsLackMarker(df) ? MARKER_HINT_TEXT : QString());
    const ColumnConfig config = get_column_config();
    lbl_info->setText(QStringLiteral("文件加载成功 | %1 行 | 版本: %2")
                          .arg(df.size())
                          .arg(rb_v2->isChecked() ? QStringLiteral("V2") : QStringLiteral("V1")));
    lbl_fps->setText(FPS_IDLE_TEXT);
    refresh_table(config.cols);
    plot_static_data(config.data_cols, config.labels);
}

void DataAnalyzerUI::watch_df(const QString &path)
{
    unwatch_df();
    file_watcher->addPath(path);
    df_path = path;
}

void DataAnalyzerUI::unwatch_df()
{
    if (!file_watcher->files().isEmpty())
        file_watcher->removePaths(file_watcher->files());
    df_path.clear();
    shrink_reported = false;
}

void DataAnalyzerUI::refresh_table(const QStringList &cols)
{
    auto next = std::make_unique<BigDataModel>(df, cols);
    table_view->setRecordModel(next.get());
    model = std::move(next);
    table_view->resizeColumnsToContents();
}

void DataAnalyzerUI::clear_plot_widget()
{
    lod_build.reset();
    channel_series.clear();
    channel_fields.clear();
    plot_widget->clearGraphs();
    plot_widget->legend->setVisible(false);
    curves.clear();
}

void DataAnalyzerUI::plot_static_data(const QStringList &data_cols, const QStringList &labels)
{
    clear_plot_widget();
    for (int i = 0; i < data_cols.size() && i < 3; ++i) {
        QCPGraph *graph = plotpanels::addGraph(plot_widget, curveColors[i], curveWidth, labels.value(i));
        graph->setAdaptiveSampling(true);
        auto *series = new DecimatedGraph(graph);
        series->setSource(df, df.layout().indexOf(data_cols[i]));
        channel_series.append(series);
        channel_fields.append(df.layout().indexOf(data_cols[i]));
    }
    plot_widget->legend->setVisible(true);
    plot_widget->xAxis->setLabel(QStringLiteral("Data Points (Index)"));

    // The trajectory and altitude data are set before the fit, so one fit and one
    // replot of each panel show the file.
    if (rb_v2->isChecked()) {
        traj_series->setSource(df, df.layout().indexOf("gps_longitude"), df.layout().indexOf("gps_latitude"));
        alt_series->setSource(df, df.layout().indexOf("gps_altitude"));
    } else {
        traj_series->setSource(RecordTable(), -1, -1);
        alt_series->setSource(RecordTable(), -1);
    }
    reset_view();
    start_level_of_detail();
    panels_show_df = true;
    apply_x_axis(is_time_axis());
    chk_cursors->setEnabled(true);
    if (chk_cursors->isChecked())
        set_cursors_shown(true); // placed in the new file's view
}

void DataAnalyzerUI::start_level_of_detail()
{
    lod_build.reset();
    if (df.isEmpty())
        return;
    QList<int> fields = channel_fields;
    const bool v2 = rb_v2->isChecked();
    if (v2)
        fields.append(df.layout().indexOf("gps_altitude"));
    auto build = std::make_unique<LodBuild>(df, fields, v2 ? df.layout().indexOf("gps_longitude") : -1,
                                            v2 ? df.layout().indexOf("gps_latitude") : -1);
    // The panels were fitted to what could be seen quickly; once the full detail is
    // there, panels the user has not moved meanwhile are fitted to all of it.
    preview_fit.clear();
    for (QCustomPlot *plot : {plot_widget, traj_plot, alt_plot})
        preview_fit.append({plot->xAxis->range(), plot->yAxis->range()});
    if (df.size() <= SYNC_LOD_LIMIT) {
        build->run();
        apply_level_of_detail(*build);
        return;
    }
    progress_bar->setValue(0);
    progress_bar->show();
    btn_cancel_lod->show();
    lod_progress_timer.start();
    connect(build.get(), &LodBuild::finished, this, [this] {
        // Taken out first: what apply shows may run an event loop (a message box).
        LodBuild *done = lod_build.release();
        done->deleteLater();
        apply_level_of_detail(*done);
    });
    build->start();
    lod_build = std::move(build);
}

void DataAnalyzerUI::apply_level_of_detail(LodBuild &build)
{
    lod_progress_timer.stop();
    progress_bar->hide();
    btn_cancel_lod->hide();
    const LodBuild::Result &result = build.result();
    for (int i = 0; i < channel_series.size() && i < result.fields.size(); ++i)
        channel_series[i]->setPyramid(result.fields[i]);
    if (rb_v2->isChecked() && result.fields.size() > channel_series.size()) {
        alt_series->setPyramid(result.fields.last());
        traj_series->setPyramids(result.lon, result.lat, result.onlyValid);
    }
    const QList<QCustomPlot *> plots{plot_widget, traj_plot, alt_plot};
    for (int i = 0; i < plots.size() && i < preview_fit.size(); ++i) {
        if (plots[i]->xAxis->range() == preview_fit[i].first && plots[i]->yAxis->range() == preview_fit[i].second)
            plotpanels::fitToData(plots[i], false);
        plots[i]->replot(QCustomPlot::rpQueuedReplot);
    }
    preview_fit.clear();
    check_file_shrank();
}

bool DataAnalyzerUI::is_full_detail() const
{
    if (lod_build)
        return false;
    for (QCustomPlot *plot : {plot_widget, traj_plot, alt_plot}) {
        for (int i = 0; i < plot->plottableCount(); ++i) {
            if (LodSeries *series = LodSeries::of(plot->plottable(i)); series && !series->isUpToDate())
                return false;
        }
    }
    return true;
}

void DataAnalyzerUI::check_file_shrank()
{
    const MappedFile *file = df.file();
    if (shrink_reported || !file || !file->shrank())
        return;
    shrink_reported = true;
    const QString text = QStringLiteral("⚠ 文件在打开后被其他程序截断（打开时 %1 字节，现在 %2 字节）。截断部分的记录显示为 0，请重新打开文件。")
                             .arg(file->size())
                             .arg(std::max<qint64>(0, file->currentSize()));
    lbl_hint->setText(text);
    show_message(QMessageBox::Warning, QStringLiteral("警告"), text);
}

// ---------------------------------------------------------------------------
// Live reception

void DataAnalyzerUI::toggle_serial()
{
    if (is_live_mode)
        stop_reception();
    else
        start_reception();
}

void DataAnalyzerUI::start_reception()
{
    const QString device = selected_device(cb_ports);
    if (device.isEmpty()) {
        show_message(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("未找到有效串口"));
        return;
    }
    const int baudrate = cb_baudrate->currentText().toInt();
    const RecordLayout layout = get_current_dtype();

    df = RecordTable();
    unwatch_df();
    // The panels show the newest records now, not df: no cursors over them.
    panels_show_df = false;
    chk_cursors->setChecked(false);
    chk_cursors->setEnabled(false);
    lbl_hover->setText(QString());

    clear_plot_widget();
    traj_series->setSource(RecordTable(), -1, -1);
    alt_series->setSource(RecordTable(), -1);
    apply_x_axis(false); // the live records by their position (the choice stays for files)
    plot_widget->xAxis->setLabel(QStringLiteral("Latest Points (Index)"));
    const ColumnConfig config = get_column_config();
    for (int i = 0; i < 3; ++i) {
        curves.append(plotpanels::addGraph(plot_widget, curveColors[i], curveWidth, config.labels.value(i)));
    }
    plot_widget->legend->setVisible(true);
    plot_widget->replot();
    traj_plot->replot();
    alt_plot->replot();

    following = {plot_widget, traj_plot, alt_plot};
    drawn_count = 0;
    lbl_fps->setText(QStringLiteral("📈 绘图帧率: 计算中... | 📥 接收率: 计算中..."));

    // The previous worker has ended; replacing the session only frees it.
    live_session = std::make_unique<LiveSession>(device, baudrate, layout, m_capture_dir_bytes, MAX_POINTS);
    live_session->last_fps_time = monotonic_seconds();
    capture_warned = false;
    // The session goes with its connections when the next one replaces it, so a report
    // always belongs to the last reception (which may be stopped already).
    connect(live_session.get(), &LiveSession::failed, this, [this, device](const QString &message) {
        on_serial_error(portfailure::text(device, message));
    });
    live_session->start();
    plot_timer.start();

    is_live_mode = true;
    set_toggle_button(btn_toggle_serial, serialStopText, stopStyle);
    for (QRadioButton *rb : {rb_v2, rb_raw, rb_corr})
        rb->setEnabled(false);
    btn_capture_dir->setEnabled(false);
    show_capture();
    if (live_session->captureFailed())
        capture_failed(live_session->captureFailure());
}

void DataAnalyzerUI::stop_reception()
{
    // Every record the worker framed is in the session and the capture file after this.
    live_session->stop();
    plot_timer.stop();
    is_live_mode = false;
    set_toggle_button(btn_toggle_serial, serialStartText, startStyle);
    lbl_fps->setText(FPS_IDLE_TEXT);
    for (QRadioButton *rb : {rb_v2, rb_raw, rb_corr})
        rb->setEnabled(true);
    btn_capture_dir->setEnabled(true);
    if (live_session->captureFailed())
        capture_failed(live_session->captureFailure());

    // df is the capture file, mapped: the records are not held in memory a second time.
    // A reception that received nothing empties the table too, so that the table, the
    // count and the export all say the same: nothing.
    QString error;
    df = live_session->records(&error);
    if (df.file() && !live_session->capturePath().isEmpty())
        watch_df(live_session->capturePath());
    refresh_table(get_column_config().cols);
    lbl_info->setText(QStringLiteral("串口采集完毕。总计收集 %1 行数据。").arg(df.size()));
    lbl_hint->setText(live_session->captureFailed() ? capture_warning_text(live_session->captureFailure()) : QString());
    last_capture_shown = true;
    show_capture();
    if (!error.isEmpty())
        show_message(QMessageBox::Critical, QStringLiteral("采集文件错误"), error);
}

void DataAnalyzerUI::on_live_data_received(const RecordBatch &data_array)
{
    // The way every batch of the worker goes: into the capture file, then the count.
    live_session->deliver(data_array);
    live_session->takeArrived();
    show_received_count();
}

void DataAnalyzerUI::show_received_count()
{
    lbl_info->setText(QStringLiteral("🟢 正在接收数据... 已接收: %1 帧").arg(live_session->current_packet_count));
}

void DataAnalyzerUI::on_serial_error(const QString &err_msg)
{
    if (is_live_mode)
        stop_reception();
    show_message(QMessageBox::Critical, QStringLiteral("接收串口错误"), QStringLiteral("发生错误：\n") + err_msg);
}

double DataAnalyzerUI::monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void DataAnalyzerUI::update_live_plot()
{
    // Batches are taken once a tick: the label and the panels change at most 20 times
    // a second, however many reads the port makes.
    if (live_session->takeArrived() > 0)
        show_received_count();
    double fps = 0, pps = 0;
    if (live_session->countFrame(monotonic_seconds(), fps, pps)) {
        // printf rounds exact halves to even, as the rate label should.
        lbl_fps->setText(QString::asprintf("📈 绘图帧率: %.1f FPS | 📥 接收率: %.0f 包/秒", fps, pps));
    }
    if (!capture_warned && live_session->captureFailed())
        capture_failed(live_session->captureFailure());
    // Nothing new since the last refresh: the panels show it already.
    if (live_session->newest().size() == 0 || live_session->current_packet_count == drawn_count)
        return;
    drawn_count = live_session->current_packet_count;

    const RecordTable kept = live_session->newest().view();
    const ColumnConfig config = get_column_config();
    for (int i = 0; i < curves.size() && i < config.data_cols.size(); ++i)
        static_cast<RunGraph *>(curves[i])->setValues(kept, kept.layout().indexOf(config.data_cols[i]));
    feed_live_panels();
    replot_live();
}

void DataAnalyzerUI::feed_live_panels()
{
    // The trajectory and altitude panels keep their records: they get a copy, and only
    // while they are shown (a hidden tab is fed when it is shown).
    if (!live_session || !rb_v2->isChecked() || !traj_plot->isVisible() || live_session->newest().size() == 0)
        return;
    const RecordTable kept = live_session->newest().copy();
    traj_series->setSource(kept, kept.layout().indexOf("gps_longitude"), kept.layout().indexOf("gps_latitude"));
    alt_series->setSource(kept, kept.layout().indexOf("gps_altitude"));
}

void DataAnalyzerUI::replot_live()
{
    for (QCustomPlot *plot : {plot_widget, traj_plot, alt_plot}) {
        const bool moved = following.contains(plot) && plotpanels::followData(plot);
        // Panels on a hidden tab are drawn when their tab is shown.
        if (!plot->isVisible())
            continue;
        // While the axes stay, only the curves' layer is drawn again; the axes, grid,
        // labels and legend keep their buffers.
        if (moved || plot != plot_widget)
            plot->replot(QCustomPlot::rpQueuedReplot);
        else
            plot->layer(QStringLiteral("main"))->replot();
    }
}

// ---------------------------------------------------------------------------
// Settings, recent files, dropped files

void DataAnalyzerUI::save_settings() const
{
    const std::unique_ptr<QSettings> stored = userSettings();
    if (!stored)
        return;
    QSettings &settings = *stored;
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/splitter"), traj_splitter->saveState());
    settings.setValue(QStringLiteral("records/layout"), get_current_dtype().name());
    settings.setValue(QStringLiteral("ports/receive"), cb_ports->currentText());
    settings.setValue(QStringLiteral("ports/baud"), cb_baudrate->currentText());
    settings.setValue(QStringLiteral("ports/simulator"), cb_sim_ports->currentText());
    settings.setValue(QStringLiteral("ports/simulatorBaud"), cb_sim_baudrate->currentText());
    settings.setValue(QStringLiteral("files/recent"), m_recent_files);
    settings.setValue(QStringLiteral("files/lastFolder"), m_last_folder);
    settings.setValue(QStringLiteral("plots/timeAxis"), is_time_axis());
}

void DataAnalyzerUI::restore_settings()
{
    const std::unique_ptr<QSettings> stored = userSettings();
    if (!stored) {
        qWarning("data-analyzer: the settings file is not a regular file; the settings are not read or saved");
        set_capture_dir(default_capture_dir(), false);
        return;
    }
    const QSettings &settings = *stored;
    set_capture_dir(settings.value(captureDirKey, default_capture_dir()).toString(), false);
    show_capture();
    restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
    traj_splitter->restoreState(settings.value(QStringLiteral("window/splitter")).toByteArray());
    if (const RecordLayout *layout = layoutNamed(settings.value(QStringLiteral("records/layout")).toString()))
        set_layout(*layout);
    // A port or rate typed before is offered again, whether or not it is listed now.
    auto choose = [](QComboBox *box, const QString &text) {
        if (text.isEmpty())
            return;
        if (box->isEditable()) {
            box->setEditText(text);
            return;
        }
        if (box->findText(text) < 0)
            box->addItem(text);
        box->setCurrentText(text);
    };
    // A rate is taken only as the command line would take it.
    auto baud = [&settings](const QString &key) {
        bool ok = false;
        const qlonglong value = settings.value(key).toString().toLongLong(&ok);
        return ok && value >= 1 && value <= 12000000 ? QString::number(value) : QString();
    };
    choose(cb_ports, settings.value(QStringLiteral("ports/receive")).toString().left(4096));
    choose(cb_baudrate, baud(QStringLiteral("ports/baud")));
    choose(cb_sim_ports, settings.value(QStringLiteral("ports/simulator")).toString().left(4096));
    choose(cb_sim_baudrate, baud(QStringLiteral("ports/simulatorBaud")));
    m_recent_files = settings.value(QStringLiteral("files/recent")).toStringList().mid(0, RECENT_FILES);
    m_last_folder = settings.value(QStringLiteral("files/lastFolder")).toString();
    fill_recent_menu();
    cb_x_axis->setCurrentIndex(settings.value(QStringLiteral("plots/timeAxis")).toBool() ? 1 : 0);
}

void DataAnalyzerUI::remember_file(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_recent_files.removeAll(absolute);
    m_recent_files.prepend(absolute);
    while (m_recent_files.size() > RECENT_FILES)
        m_recent_files.removeLast();
    m_last_folder = QFileInfo(absolute).absolutePath();
    fill_recent_menu();
}

void DataAnalyzerUI::fill_recent_menu()
{
    QMenu *menu = btn_recent->menu();
    menu->clear();
    for (const QString &path : std::as_const(m_recent_files)) {
        menu->addAction(path, this, [this, path] {
            if (is_live_mode) {
                show_message(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("请先关闭串口后再加载文件。"));
                return;
            }
            open_file(path);
        });
    }
    if (!m_recent_files.isEmpty()) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("清除列表"), this, [this] {
            m_recent_files.clear();
            fill_recent_menu();
        });
    }
    btn_recent->setEnabled(!m_recent_files.isEmpty());
}

void DataAnalyzerUI::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!is_live_mode && urls.size() == 1 && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void DataAnalyzerUI::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (is_live_mode || urls.size() != 1 || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    const QString path = urls.first().toLocalFile();
    // Opened once the drop has finished: a message box must not run inside it.
    QTimer::singleShot(0, this, [this, path] { open_file(path); });
}

QString DataAnalyzerUI::default_capture_dir()
{
    // The data folder of the tool's own name, also when a test or benchmark runs the window.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("data-analyzer/captures"));
}

void DataAnalyzerUI::set_capture_dir(const QByteArray &dir)
{
    set_capture_dir(QFile::decodeName(dir), false);
    m_capture_dir_bytes = dir;
}

void DataAnalyzerUI::set_capture_dir(const QString &dir, bool remember)
{
    m_capture_dir = dir;
    m_capture_dir_bytes = QFile::encodeName(dir);
    last_capture_shown = false; // the label shows the new folder now
    if (remember)
        if (const std::unique_ptr<QSettings> settings = userSettings())
            settings->setValue(captureDirKey, dir);
    show_capture();
}

void DataAnalyzerUI::choose_capture_dir()
{
    const QString dir = ask_directory(QStringLiteral("选择采集目录"), m_capture_dir.isEmpty() ? default_capture_dir() : m_capture_dir);
    if (!dir.isEmpty())
        set_capture_dir(dir, true);
}

void DataAnalyzerUI::show_capture()
{
    QString text;
    if (live_session && !live_session->capturePath().isEmpty() && (is_live_mode || last_capture_shown)) {
        const QString path = live_session->capturePath();
        text = (is_live_mode ? QStringLiteral("💾 正在采集到: %1") : QStringLiteral("💾 采集文件: %1")).arg(path);
        if (!is_live_mode && !QFileInfo::exists(path))
            text += QStringLiteral("（已被其他程序删除或移走）");
    }
    else if (live_session && is_live_mode)
        text = QStringLiteral("💾 本次接收未写入采集文件（数据保存在内存中）");
    else if (m_capture_dir.isEmpty())
        text = QStringLiteral("💾 不保存采集文件");
    else
        text = QStringLiteral("💾 采集目录: %1").arg(m_capture_dir);
    lbl_capture->setText(portfailure::elided(text));
    lbl_capture->setToolTip(text);
}

QString DataAnalyzerUI::capture_warning_text(const QString &why)
{
    return QStringLiteral("⚠ 采集文件无法写入（%1）。接收继续，之后的数据保存在内存中，停止后仍可导出。").arg(why);
}

void DataAnalyzerUI::capture_failed(const QString &why)
{
    if (capture_warned)
        return;
    capture_warned = true;
    lbl_hint->setText(capture_warning_text(why));
    // Told once, and not from inside the refresh tick: the box runs an event loop.
    QTimer::singleShot(0, this, [this, why] { show_message(QMessageBox::Warning, QStringLiteral("采集文件"), capture_warning_text(why)); });
}

// ---------------------------------------------------------------------------
// A/B cursors and the record under the mouse

namespace {

// gps_time as hhmmss; empty when it is no time of day.
QString timeOfDay(const RecordTable &table, qsizetype row, int field, int *seconds = nullptr)
{
    if (field < 0 || row < 0 || row >= table.size())
        return {};
    const quint32 t = table.raw<quint32>(row, table.layout().fields().at(field).offset);
    const quint32 h = t / 10000, m = t / 100 % 100, s = t % 100;
    if (h > 23 || m > 59 || s > 59)
        return {};
    if (seconds)
        *seconds = int(h * 3600 + m * 60 + s);
    return QStringLiteral("%1:%2:%3").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

QString number(double v)
{
    return QString::number(v, 'g', 7);
}

} // namespace

namespace {

// Tick labels of a record index axis as the records' GPS time of day. The axis stays
// the record index, so every record keeps its place (and the level of detail works as
// for the index); a time that passed midnight since the first record says so, and a
// record whose time is no time of day is labelled as such rather than left out.
class TimeOfDayTicker : public QCPAxisTicker
{
public:
    TimeOfDayTicker(RecordTable table, int field) : m_table(std::move(table)), m_field(field)
    {
        timeOfDay(m_table, 0, m_field, &m_first);
    }

protected:
    QString getTickLabel(double tick, const QLocale &, QChar, int) override
    {
        const qsizetype i = qRound64(tick);
        if (i < 0 || i >= m_table.size() || std::abs(tick - double(i)) > 1e-6)
            return {};
        int seconds = 0;
        const QString time = timeOfDay(m_table, i, m_field, &seconds);
        if (time.isEmpty())
            return QStringLiteral("无时间");
        return seconds < m_first ? time + QStringLiteral(" (+1天)") : time;
    }

private:
    RecordTable m_table;
    int m_field;
    int m_first = 0;
};

} // namespace

bool DataAnalyzerUI::is_time_axis() const
{
    return cb_x_axis->currentIndex() == 1;
}

void DataAnalyzerUI::set_time_axis(bool time)
{
    cb_x_axis->setCurrentIndex(time ? 1 : 0); // applied through the box's signal
}

void DataAnalyzerUI::apply_x_axis(bool time)
{
    const int field = df.layout().indexOf("gps_time");
    const bool show = time && panels_show_df && field >= 0;
    for (QCustomPlot *plot : {plot_widget, alt_plot}) {
        if (show) {
            plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TimeOfDayTicker(df, field)));
            plot->xAxis->setLabel(QStringLiteral("GPS Time (时:分:秒)"));
        } else {
            plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
            if (panels_show_df)
                plot->xAxis->setLabel(QStringLiteral("Data Points (Index)"));
        }
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
}

void DataAnalyzerUI::set_cursors_shown(bool shown)
{
    if (chk_cursors->isChecked() != shown) {
        chk_cursors->setChecked(shown); // comes back here through toggled
        return;
    }
    shown = shown && panels_show_df;
    for (QCPItemStraightLine *line : std::as_const(cursor_lines))
        line->setVisible(shown);
    lbl_cursor->setVisible(shown);
    if (!shown) {
        stats_worker->cancel();
        cursor_stats_ready = false;
    } else {
        // Both in the waveform's view, a quarter from each side.
        const QCPRange view = plot_widget->xAxis->range();
        cursor_at[0] = view.lower + view.size() / 4;
        cursor_at[1] = view.upper - view.size() / 4;
        set_cursor(0, cursor_at[0]);
        set_cursor(1, cursor_at[1]);
    }
    for (QCustomPlot *plot : {plot_widget, alt_plot})
        plot->layer(QStringLiteral("overlay"))->replot();
}

void DataAnalyzerUI::set_cursor(int which, double index)
{
    const qsizetype last = std::max<qsizetype>(0, df.size() - 1);
    cursor_at[which] = double(std::clamp<qsizetype>(qRound64(index), 0, last));
    for (int k = which; k < cursor_lines.size(); k += 2) {
        cursor_lines[k]->point1->setCoords(cursor_at[which], 0);
        cursor_lines[k]->point2->setCoords(cursor_at[which], 1);
    }
    for (QCustomPlot *plot : {plot_widget, alt_plot})
        plot->layer(QStringLiteral("overlay"))->replot();
    cursor_stats_ready = false;
    cursor_stats_labels.clear();
    QList<int> fields;
    const ColumnConfig config = get_column_config();
    for (int i = 0; i < config.data_cols.size() && i < 3; ++i) {
        fields << df.layout().indexOf(config.data_cols[i]);
        cursor_stats_labels << config.labels.value(i);
    }
    if (df.layout().hasField("gps_altitude")) {
        fields << df.layout().indexOf("gps_altitude");
        cursor_stats_labels << QStringLiteral("海拔");
    }
    if (!df.isEmpty() && chk_cursors->isChecked())
        stats_worker->request(df, fields, qsizetype(std::min(cursor_at[0], cursor_at[1])), qsizetype(std::max(cursor_at[0], cursor_at[1])));
    update_cursor_readout();
}

void DataAnalyzerUI::update_cursor_readout()
{
    const qsizetype a = qsizetype(cursor_at[0]), b = qsizetype(cursor_at[1]);
    const int timeField = df.layout().indexOf("gps_time");
    int ta = 0, tb = 0;
    const QString timeA = timeOfDay(df, a, timeField, &ta), timeB = timeOfDay(df, b, timeField, &tb);
    auto at = [](qsizetype i, const QString &time) {
        return time.isEmpty() ? QStringLiteral("#%1").arg(i) : QStringLiteral("#%1 (%2)").arg(i).arg(time);
    };
    QString text = QStringLiteral("📏 A: %1   B: %2   Δ: %3 条").arg(at(a, timeA), at(b, timeB)).arg(std::abs(b - a));
    if (!timeA.isEmpty() && !timeB.isEmpty()) {
        // A recording that runs past midnight goes on counting.
        int dt = (b >= a ? tb - ta : ta - tb);
        if (dt < 0)
            dt += 24 * 3600;
        text += QStringLiteral(" (%1 s)").arg(dt);
    }
    for (int i = 0; i < cursor_stats_labels.size(); ++i) {
        text += QStringLiteral("\n%1: ").arg(cursor_stats_labels[i]);
        if (!cursor_stats_ready || i >= cursor_stats.size()) {
            text += QStringLiteral("计算中…");
            continue;
        }
        const FieldStats &s = cursor_stats[i];
        if (s.count == 0) {
            text += QStringLiteral("无有效数值");
            continue;
        }
        text += QStringLiteral("最小 %1   最大 %2   平均 %3   RMS %4   峰峰值 %5")
                    .arg(number(s.min), number(s.max), number(s.mean), number(s.rms), number(s.peakToPeak()));
    }
    lbl_cursor->setText(text);
}

void DataAnalyzerUI::cursor_mouse_press(QCustomPlot *plot, QMouseEvent *event)
{
    if (!chk_cursors->isChecked() || !panels_show_df || event->button() != Qt::LeftButton)
        return;
    // A press on a cursor line (within a few pixels) drags it instead of the view.
    const double x = event->position().x();
    int nearest = -1;
    double distance = 6;
    for (int which = 0; which < 2; ++which) {
        const double d = std::abs(plot->xAxis->coordToPixel(cursor_at[which]) - x);
        if (d <= distance) {
            distance = d;
            nearest = which;
        }
    }
    if (nearest < 0)
        return;
    dragged_cursor = nearest;
    drag_saved_interactions = plot->interactions();
    drag_saved_rect_mode = plot->selectionRectMode();
    plot->setInteraction(QCP::iRangeDrag, false);
    plot->setSelectionRectMode(QCP::srmNone);
}

void DataAnalyzerUI::cursor_mouse_move(QCustomPlot *plot, QMouseEvent *event)
{
    if (dragged_cursor >= 0) {
        set_cursor(dragged_cursor, plot->xAxis->pixelToCoord(event->position().x()));
        return;
    }
    show_hover(plot, event);
}

void DataAnalyzerUI::cursor_mouse_release(QCustomPlot *plot)
{
    if (dragged_cursor < 0)
        return;
    dragged_cursor = -1;
    plot->setInteractions(drag_saved_interactions);
    plot->setSelectionRectMode(drag_saved_rect_mode);
}

void DataAnalyzerUI::show_hover(QCustomPlot *plot, QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (plot == traj_plot) {
        // The nearest record within a few pixels of the mouse.
        constexpr double reach = 6;
        const double lon = plot->xAxis->pixelToCoord(pos.x()), lat = plot->yAxis->pixelToCoord(pos.y());
        const double dLon = std::abs(plot->xAxis->pixelToCoord(pos.x() + reach) - lon);
        const double dLat = std::abs(plot->yAxis->pixelToCoord(pos.y() + reach) - lat);
        const qsizetype record = panels_show_df && plot->axisRect()->rect().contains(pos.toPoint())
            ? traj_series->nearestRecord(lon, lat, dLon, dLat) : -1;
        if (record < 0) {
            lbl_hover->setText(QString());
            return;
        }
        const QString time = timeOfDay(df, record, df.layout().indexOf("gps_time"));
        lbl_hover->setText(QStringLiteral("🖱 #%1%2   经度: %3   纬度: %4")
                               .arg(record)
                               .arg(time.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(time))
                               .arg(df.cellText(record, df.layout().indexOf("gps_longitude")),
                                    df.cellText(record, df.layout().indexOf("gps_latitude"))));
        return;
    }
    const qsizetype i = qRound64(plot->xAxis->pixelToCoord(pos.x()));
    const int altitude = df.layout().indexOf("gps_altitude");
    if (!panels_show_df || df.isEmpty() || !plot->axisRect()->rect().contains(pos.toPoint()) || i < 0 || i >= df.size()
        || (plot == alt_plot && altitude < 0)) {
        lbl_hover->setText(QString());
        return;
    }
    const QString time = timeOfDay(df, i, df.layout().indexOf("gps_time"));
    QString text = QStringLiteral("🖱 #%1").arg(i);
    if (!time.isEmpty())
        text += QStringLiteral(" (%1)").arg(time);
    if (plot == alt_plot) {
        text += QStringLiteral("   海拔: %1 m").arg(df.cellText(i, altitude));
    } else {
        const ColumnConfig config = get_column_config();
        for (int k = 0; k < config.data_cols.size() && k < 3; ++k)
            text += QStringLiteral("   %1: %2").arg(config.labels.value(k), df.cellText(i, df.layout().indexOf(config.data_cols[k])));
    }
    lbl_hover->setText(text);
}

// ---------------------------------------------------------------------------
// GPS simulator

void DataAnalyzerUI::toggle_gps_sim()
{
    if (is_sim_running) {
        stop_simulator();
        return;
    }
    const QString device = selected_device(cb_sim_ports);
    if (device.isEmpty()) {
        show_message(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("未找到有效的输出串口"));
        return;
    }
    if (is_live_mode && device == selected_device(cb_ports)) {
        if (!ask_yes_no(QStringLiteral("警告"),
                        QStringLiteral("模拟输出端口与当前接收端口相同，可能会导致端口冲突。确定要继续吗？")))
            return;
    }
    const int baudrate = cb_sim_baudrate->currentText().toInt();
    sim_thread = std::make_unique<GPSSimulatorThread>(device, baudrate);
    const quint64 generation = ++sim_generation;
    connect(sim_thread.get(), &GPSSimulatorThread::error_occurred, this, [this, generation, device](const QString &message) {
        if (generation == sim_generation)
            on_sim_error(portfailure::text(device, message));
        else
            show_message(QMessageBox::Critical, QStringLiteral("输出串口错误"), QStringLiteral("模拟器串口发生错误：\n") + portfailure::text(device, message));
    });
    sim_thread->start();
    is_sim_running = true;
    set_toggle_button(btn_toggle_sim, simStopText, stopStyle);
}

void DataAnalyzerUI::stop_simulator()
{
    sim_thread->stop();
    sim_thread->wait();
    is_sim_running = false;
    set_toggle_button(btn_toggle_sim, simStartText, simStartStyle);
}

void DataAnalyzerUI::on_sim_error(const QString &err_msg)
{
    if (is_sim_running)
        stop_simulator();
    show_message(QMessageBox::Critical, QStringLiteral("输出串口错误"), QStringLiteral("模拟器串口发生错误：\n") + err_msg);
}

// ---------------------------------------------------------------------------
// Export

struct DataAnalyzerUI::ExportJob
{
    QByteArray path; // as the system spells it
    bool tell_success = true; // a box says it is done (images: the file is the answer)
    std::thread thread;
    std::atomic<qint64> done{0};
    qint64 total = 0;
    std::atomic<bool> cancel{false};
    bool shown = false;
    ~ExportJob()
    {
        cancel = true;
        if (thread.joinable())
            thread.join();
    }
};

void DataAnalyzerUI::export_csv()
{
    export_records(0, df.size() - 1);
}

void DataAnalyzerUI::export_records(qsizetype first, qsizetype last)
{
    if (df.isEmpty()) {
        // Saying nothing here looked like a broken button.
        show_message(QMessageBox::Information, QStringLiteral("提示"), NOTHING_TO_EXPORT_TEXT);
        return;
    }
    if (export_job) {
        show_message(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("正在导出，请等它完成或取消。"));
        return;
    }
    first = std::clamp<qsizetype>(first, 0, df.size() - 1);
    last = std::clamp<qsizetype>(last, first, df.size() - 1);
    const QString path = ask_save_file_name();
    if (path.isEmpty())
        return;
    m_last_folder = QFileInfo(path).absolutePath();

    start_export_job(last - first + 1, [table = df, file = df_path, first, last](ExportJob &job, QString *err) {
        return safesave::saveWith(job.path, [&](QIODevice &out, QString *e) {
            constexpr qsizetype chunk = qsizetype(1) << 16;
            qsizetype next = first;
            const bool written = csv::writeStream(table.layout(), [&]() -> csv::Slice {
                if (job.cancel.load() || next > last)
                    return {};
                const qsizetype n = std::min(chunk, last - next + 1);
                csv::Slice slice{table, next, n};
                next += n;
                job.done = next - first;
                return slice;
            }, out, e);
            if (!written)
                return false;
            if (job.cancel.load()) {
                *e = QStringLiteral("已取消");
                return false;
            }
            // A file another program cut meanwhile would be written with zeros for what
            // it lost: that is a failed export, and the old file at path stays.
            if (table.file() && table.file()->shrank()) {
                *e = QStringLiteral("数据文件在导出期间被其他程序截断：%1").arg(file);
                return false;
            }
            return true;
        }, err);
    }, path);
}

void DataAnalyzerUI::start_export_job(qint64 total, std::function<bool(ExportJob &, QString *)> work, const QString &path)
{
    export_job = std::make_unique<ExportJob>();
    ExportJob *job = export_job.get();
    job->total = std::max<qint64>(total, 0);
    job->tell_success = total >= 0;
    job->path = QFile::encodeName(path);
    // No count to show (an image being encoded): a busy bar.
    export_progress->setRange(0, total > 0 ? 1000 : 0);
    export_progress->setValue(0);
    // Short exports finish before anything is shown; longer ones show their progress.
    export_progress_timer.disconnect();
    export_progress_timer.setInterval(100);
    connect(&export_progress_timer, &QTimer::timeout, this, [this, job] {
        if (export_job.get() != job)
            return;
        if (!job->shown) {
            job->shown = true;
            export_progress->show();
            btn_cancel_export->show();
        }
        if (job->total > 0)
            export_progress->setValue(int(1000.0 * double(job->done.load()) / double(job->total)));
    });
    QTimer::singleShot(300, this, [this, job] {
        if (export_job.get() == job)
            export_progress_timer.start();
    });
    job->thread = std::thread([this, job, work = std::move(work), path] {
        QString error;
        const bool ok = work(*job, &error);
        m_handoff.post([this, ok, path, error] { finish_export(ok, path, error); });
    });
}

void DataAnalyzerUI::save_panel_image(QCustomPlot *plot)
{
    if (export_job) {
        show_message(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("正在导出，请等它完成或取消。"));
        return;
    }
    QSize size = plot->size();
    const QString path = ask_image_file(&size);
    if (path.isEmpty())
        return;
    m_last_folder = QFileInfo(path).absolutePath();
    // Painted here, where the panel lives (quick: the curves are drawn per pixel
    // column); encoded and written on a worker, which is what takes long for a big PNG.
    plotpanels::PaintedImage painted;
    QString error;
    if (!plotpanels::paintPanel(plot, QFileInfo(path).suffix().toLower(), size, &painted, &error)) {
        show_message(QMessageBox::Warning, QStringLiteral("保存图像失败"), error);
        return;
    }
    start_export_job(-1, [this, painted = std::move(painted), target = QFile::encodeName(path)](ExportJob &job, QString *err) {
        return plotpanels::writeImage(painted, target, &job.cancel, err);
    }, path);
}

void DataAnalyzerUI::cancel_export()
{
    if (export_job)
        export_job->cancel = true;
}

void DataAnalyzerUI::finish_export(bool ok, const QString &path, const QString &error)
{
    if (!export_job)
        return; // given up when the window closed
    // A cancel that came after the file was complete was too late: it is saved.
    const bool cancelled = !ok && export_job->cancel.load();
    const bool tell = export_job->tell_success;
    export_job.reset(); // joins the finished thread
    export_progress_timer.stop();
    export_progress->hide();
    btn_cancel_export->hide();
    if (cancelled) {
        show_message(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("导出已取消，%1 保持原样。").arg(path));
        return;
    }
    if (!ok) {
        show_message(QMessageBox::Critical, QStringLiteral("导出失败"), QStringLiteral("%1: %2").arg(path, error));
        return;
    }
    if (tell)
        show_message(QMessageBox::Information, QStringLiteral("完成"), QStringLiteral("导出成功"));
}

// ---------------------------------------------------------------------------

void DataAnalyzerUI::set_toggle_button(QPushButton *button, const QString &text, const QString &style)
{
    button->setText(text);
    button->setStyleSheet(style);
}

void DataAnalyzerUI::stop_workers()
{
    export_job.reset(); // cancels and waits: the file at its path stays as it was
    if (is_live_mode)
        stop_reception();
    if (is_sim_running)
        stop_simulator();
    // Ended workers whose failure report is still queued are only waited for.
    if (live_session)
        live_session->stop();
    if (sim_thread) {
        sim_thread->stop();
        sim_thread->wait();
    }
}

void DataAnalyzerUI::closeEvent(QCloseEvent *event)
{
    save_settings();
    stop_workers();
    QMainWindow::closeEvent(event);
}

QString DataAnalyzerUI::ask_open_file_name()
{
    return QFileDialog::getOpenFileName(this, QStringLiteral("选择文件"), m_last_folder, QStringLiteral("Data (*.dat);;All (*)"));
}

QString DataAnalyzerUI::ask_save_file_name()
{
    return QFileDialog::getSaveFileName(this, QStringLiteral("保存"), QDir(m_last_folder).filePath(QStringLiteral("export.csv")),
                                        QStringLiteral("CSV (*.csv)"));
}

QString DataAnalyzerUI::ask_image_file(QSize *size)
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存图像"), QDir(m_last_folder).filePath(QStringLiteral("plot.png")),
                                                      QStringLiteral("PNG (*.png);;SVG (*.svg);;PDF (*.pdf)"));
    if (path.isEmpty())
        return {};
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("图像尺寸"), QStringLiteral("宽 x 高（像素）:"), QLineEdit::Normal,
                                               QStringLiteral("%1x%2").arg(size->width()).arg(size->height()), &ok);
    const QStringList parts = text.split(QLatin1Char('x'));
    if (!ok || parts.size() != 2)
        return {};
    *size = QSize(parts[0].trimmed().toInt(), parts[1].trimmed().toInt());
    return path;
}

QString DataAnalyzerUI::ask_directory(const QString &title, const QString &start)
{
    return QFileDialog::getExistingDirectory(this, title, start);
}

bool DataAnalyzerUI::ask_yes_no(const QString &title, const QString &text)
{
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void DataAnalyzerUI::show_message(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}
