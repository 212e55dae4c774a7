/*
 * Builds the main window and joins its parts: user actions and signals arrive here, and the
 * dataset, panels, cursors, exports, reception and simulator objects do the work. A file passes
 * from open_file through settle_unsaved to show_loaded, which fills the dataset and then the
 * panels. A reception passes from toggle_serial to the live controller, whose started and stopped
 * signals flip m_live_mode. That flag, the dataset and m_saved_layout are state that several steps
 * share. Settings are restored once the controls are wired; closing settles unsaved records, saves
 * the settings and stops the workers, in that order.
 */
#include "app/dataanalyzerui.h"

#include "app/dialogs.h"
#include "app/elidinglabel.h"
#include "app/eventdialog.h"
#include "app/translations.h"
#include "records/keptbeside.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QShortcut>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Members are built in the order the header declares them, not the order of this list, so a part
// must be declared before whatever takes a widget or value out of it. m_live_mode and
// m_sim_running come last in the class: references may bind to them early, but their values are
// not to be read until the other members are built.
DataAnalyzerUI::DataAnalyzerUI(QWidget *parent)
    : QMainWindow(parent), WindowPrompts(this),
      m_central(new QWidget(this)),
      m_bars(this, new QVBoxLayout(m_central), m_panels.waveform(), m_panels.trajectory(), m_panels.altitude()),
      m_live(m_dataset, m_panels, *this, m_bars, this),
      m_sim(m_bars, *this, this),
      m_cursors(m_dataset, m_panels, m_bars.chk_cursors, m_bars.lbl_cursor, m_bars.lbl_hover, m_bars.cb_x_axis, this),
      m_exports(m_dataset, *this, m_bars.export_progress, m_bars.btn_cancel_export, this),
      m_recent(m_bars.btn_recent, UserSettings::RECENT_FILES, this), m_channels(m_dataset, *this, m_bars.btn_channels, this),
      m_table(m_dataset, m_panels, m_bars.table_view, m_bars.tabs, m_live_mode, this),
      m_spectrum(new SpectrumPanel(m_dataset, m_panels, m_cursors, m_bars.tabs)),
      df(m_dataset.records()), model(m_table.model()), is_live_mode(m_live_mode), curves(m_panels.curves()),
      is_sim_running(m_sim_running), plot_timer(m_live.timer()),
      rb_v2(m_bars.rb_v2), rb_raw(m_bars.rb_raw), rb_corr(m_bars.rb_corr), ver_group(m_bars.ver_group),
      mode_group(m_bars.mode_group), btn_open(m_bars.btn_open), btn_export(m_bars.btn_export),
      chk_mouse_mode(m_bars.chk_mouse_mode), btn_reset_view(m_bars.btn_reset_view), cb_ports(m_bars.cb_ports),
      btn_refresh_ports(m_bars.btn_refresh_ports), cb_baudrate(m_bars.cb_baudrate), btn_toggle_serial(m_bars.btn_toggle_serial),
      cb_sim_ports(m_bars.cb_sim_ports), cb_sim_baudrate(m_bars.cb_sim_baudrate), btn_toggle_sim(m_bars.btn_toggle_sim),
      lbl_info(m_bars.lbl_info), lbl_fps(m_bars.lbl_fps), tabs(m_bars.tabs), plot_widget(m_panels.waveform()),
      vb(m_panels.waveform()->axisRect()), traj_plot(m_panels.trajectory()), alt_plot(m_panels.altitude()),
      traj_curve(m_panels.trajectoryCurve()), alt_curve(m_panels.altitudeCurve()), table_view(m_bars.table_view)
{
    // The dataset and the panels are members and still get the window as QObject parent. They are
    // not deleted twice: members are destroyed before the QObject base and leave the parent's
    // child list as they go.
    m_dataset.setParent(this);
    m_panels.setParent(this);
    // A queued signal stores its arguments by metatype, so the batch type has to be known to Qt
    // before one can cross threads.
    qRegisterMetaType<RecordBatch>();
    setWindowTitle(tr("🚀 高性能数据分析工具 (含经纬度地图与海拔曲线)"));
    resize(1300, 900);
    setCentralWidget(m_central);
    // Wiring comes before restoring, so options set from the settings already reach connected
    // slots such as offer_reread. The restored geometry in turn replaces the default size set
    // above.
    init_ui();
    restore_settings();
    // A first start, or settings from a larger screen: the window fits the screen it is on.
    if (const QScreen *screen = this->screen()) {
        const QSize room = screen->availableGeometry().size();
        // Each side is cut on its own: 1300x900 on a screen with 1280x1000 free becomes 1280x900.
        // availableGeometry leaves out task bars and docks.
        if (width() > room.width() || height() > room.height())
            resize(std::min(width(), room.width()), std::min(height(), room.height()));
    }
    setAcceptDrops(true);
}

DataAnalyzerUI::~DataAnalyzerUI()
{
    // A QThread must not be destroyed while it runs, and m_map_opener is a member that goes right
    // after this body.
    if (m_map_opener)
        m_map_opener->wait(); // a tile file's queries end within their bound
    stop_workers();
    // The view is a child widget and outlives the members, among them the table feed that holds
    // the model. It lets go of the model here, while both still exist.
    table_view->setRecordModel(nullptr);
}

void DataAnalyzerUI::show_events()
{
    if (!m_events) {
        // The dialog is made once and kept, so its list of events survives closing and reopening.
        // Both callbacks ask for the range and the position when they are called, not when the
        // dialog is made.
        m_events = new EventDialog(
            m_dataset, *this, [this](qsizetype *first, qsizetype *last) { return m_cursors.records(recordrange::Span::Visible, first, last); },
            [this] {
                // Cursor A where the cursors are shown, else the middle of the view.
                return m_cursors.isShown() ? qsizetype(std::llround(cursor_position(0)))
                                           : qsizetype(std::llround(plot_widget->xAxis->range().center()));
            },
            this);
        m_events->setWindowFlag(Qt::Tool);
        connect(m_events, &EventDialog::showRecords, &m_panels, &PanelSet::showRecords);
        connect(m_events, &EventDialog::listed, &m_panels, &PanelSet::setMarks);
    }
    m_events->show();
    m_events->raise();
    m_events->activateWindow();
}

void DataAnalyzerUI::next_event(bool backwards)
{
    if (!m_events || m_events->events().isEmpty()) {
        m_bars.lbl_hint->setText(tr("ℹ 没有事件：先在「🔍 事件」中搜索。"));
        return;
    }
    // The search starts from the middle of the visible range, not from a remembered event, so
    // panning or zooming changes which event F3 reaches next. A false result means nothing lies
    // further in that direction.
    if (!m_events->showNext(plot_widget->xAxis->range().center(), backwards))
        m_bars.lbl_hint->setText(backwards ? tr("ℹ 这是第一个事件。") : tr("ℹ 这是最后一个事件。"));
}

void DataAnalyzerUI::init_language()
{
    auto *group = new QActionGroup(this);
    for (QAction *action : m_bars.btn_language->menu()->actions()) {
        const QString code = action->data().toString();
        action->setCheckable(true);
        // setChecked does not emit triggered, so marking the running language here saves nothing;
        // a pick from the menu does.
        action->setChecked(language::current() == code);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, code] { choose_language(code); });
    }
}

void DataAnalyzerUI::choose_language(const QString &code)
{
    // Saved before the comparison on purpose: picking the running language again takes back
    // another one chosen earlier in this session. In that case nothing will change at the next
    // start, so no message is shown.
    UserSettings::saveLanguage(code);
    if (code == language::current())
        return;
    // The texts are not swapped in place (every label, menu and open dialog would have
    // to be rebuilt); the window says it in the language chosen, which its user reads.
    const QString name = code == QLatin1String(language::SOURCE)
        ? language::translate(code, "ControlBars", QT_TRANSLATE_NOOP("ControlBars", "中文"))
        : language::nameOf(code);
    show_message(QMessageBox::Information, m_bars.btn_language->toolTip(),
                 language::translate(code, "DataAnalyzerUI", QT_TRANSLATE_NOOP("DataAnalyzerUI", "🌐 下次启动时界面将使用%1。")).arg(name));
}

void DataAnalyzerUI::init_ui()
{
    connect(btn_open, &QPushButton::clicked, this, &DataAnalyzerUI::load_file);
    connect(btn_export, &QPushButton::clicked, this, &DataAnalyzerUI::export_csv);
    m_exports.fillMenu(m_bars.btn_export_range->menu(), m_panels, m_cursors);
    // Options changed while records are shown apply to the next file; the shown records
    // keep the layout they were read with, and the window says so and offers a re-read.
    for (QButtonGroup *group : {ver_group, mode_group}) {
        // buttonClicked comes from the user's clicks, while buttonToggled also fires when code
        // sets a button. So a layout set by set_layout updates the re-read offer but does not
        // become the saved choice by this route.
        connect(group, &QButtonGroup::buttonClicked, this, [this] { m_saved_layout = get_current_dtype().name(); });
        connect(group, &QButtonGroup::buttonToggled, this, &DataAnalyzerUI::offer_reread);
    }
    connect(&m_dataset, &Dataset::replaced, this, &DataAnalyzerUI::offer_reread);
    connect(m_bars.btn_reread, &QToolButton::clicked, this, &DataAnalyzerUI::reread);
    connect(chk_mouse_mode, &QCheckBox::stateChanged, this, &DataAnalyzerUI::toggle_mouse_mode);
    connect(btn_reset_view, &QPushButton::clicked, this, &DataAnalyzerUI::reset_view);
    connect(m_bars.btn_events, &QPushButton::clicked, this, &DataAnalyzerUI::show_events);
    init_base_map();
    init_language();
    connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this, [this] { next_event(false); });
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this), &QShortcut::activated, this, [this] { next_event(true); });
    connect(btn_refresh_ports, &QPushButton::clicked, this, &DataAnalyzerUI::refresh_ports);
    connect(btn_toggle_serial, &QPushButton::clicked, this, &DataAnalyzerUI::toggle_serial);
    connect(btn_toggle_sim, &QPushButton::clicked, this, &DataAnalyzerUI::toggle_gps_sim);
    // Keeps m_sim_running, and with it the public is_sim_running reference, in step with the
    // controller.
    connect(&m_sim, &SimController::runningChanged, this, [this](bool running) { m_sim_running = running; });
    refresh_ports();

    m_bars.showDetailProgress(m_dataset);
    connect(&m_dataset, &Dataset::detailFinished, this, &DataAnalyzerUI::check_file_shrank);
    connect(&m_dataset, &Dataset::shrank, this, &DataAnalyzerUI::check_file_shrank);
    // Looking back during a reception: cursors, hover and exports work on the history.
    connect(m_bars.btn_follow, &QPushButton::clicked, &m_panels, &PanelSet::setFollowing);
    // Looking back during a reception treats the history as still records: the spectrum stops
    // receiving and the cursors work on what is held. Following again reverses both.
    connect(&m_panels, &PanelSet::followingChanged, this, [this](bool following) {
        m_bars.btn_follow->setChecked(following);
        m_spectrum->setReceiving(is_live_mode && following);
        following ? m_cursors.liveShown() : m_cursors.recordsShown();
    });
    // Derived channels and calibrations: every view shows the records anew.
    connect(&m_dataset, &Dataset::channelsApplied, this, [this] {
        // A refusal is said, and taken back once the set is applied; other warnings (a
        // reception's capture) stay.
        if (!m_dataset.channelsRefused().isEmpty())
            m_bars.lbl_hint->setText(m_dataset.channelsRefused());
        else if (m_bars.lbl_hint->text().startsWith(Dataset::channelsRefusedStart()))
            m_bars.lbl_hint->setText(m_dataset.markerHint());
        // The column list is taken from the dataset, which has the new channels by now. The empty
        // lists passed on the next line are fine because plot_static_data ignores its arguments.
        refresh_table(m_dataset.columns().cols);
        plot_static_data({}, {});
    });
    connect(&m_live, &LiveController::started, this, [this] {
        // The flag is set first because the calls after it, and the slots they may set off, read
        // it. The layout options are locked until the reception stops, since its records are
        // stored in the layout it began with.
        m_live_mode = true;
        m_channels.recordsComing(QString(), m_dataset.layout());
        m_bars.btn_follow->setEnabled(true);
        m_bars.btn_follow->setChecked(true);
        enable_layout_options(false);
        m_cursors.liveShown();
        m_spectrum->setReceiving(true);
    });
    // Undoes the started handler, again with the flag first. The channels now get the dataset's
    // path, where the start could give them just an empty one.
    connect(&m_live, &LiveController::stopped, this, [this] {
        m_live_mode = false;
        m_bars.btn_follow->setEnabled(false);
        // An ended reception is measured, exported and listed as a file is.
        m_cursors.recordsShown();
        m_channels.receptionEnded(m_dataset.path());
        m_table.showGrowth();
        enable_layout_options(true);
        m_spectrum->setReceiving(false);
    });

    m_spectrum->setObjectName(QStringLiteral("spectrum_panel"));
    tabs->addTab(m_spectrum, tr("📊 频谱 (Spectrum)"));
    // The two spectrum plots are not among m_panels.panels(), so they are added here to get the
    // same image saving.
    m_exports.offerImageSaving(m_panels.panels() + QList<QCustomPlot *>{m_spectrum->densityPlot(), m_spectrum->imagePlot()});
    // open_file does not look at the live flag itself, so a recent file is refused here during a
    // reception, with the same message as load_file.
    connect(&m_recent, &RecentFiles::chosen, this, [this](const QString &path) {
        if (is_live_mode)
            show_message(QMessageBox::Warning, tr("警告"), tr("请先关闭串口后再加载文件。"));
        else
            open_file(path);
    });
    // The live refresh skips hidden panels; bring them up to date when shown.
    connect(tabs, &QTabWidget::currentChanged, &m_panels, &PanelSet::refreshShown);
}

RecordLayout DataAnalyzerUI::get_current_dtype() const
{
    return layoutFor(rb_v2->isChecked(), rb_raw->isChecked());
}

ColumnConfig DataAnalyzerUI::get_column_config() const
{
    return columnConfigFor(rb_v2->isChecked(), rb_raw->isChecked());
}

// Sets the buttons so that get_current_dtype gives this layout back. CORRECTED_DTYPE_V2 checks
// rb_v2 and rb_corr; RAW_DTYPE_V1 clears rb_v2 and checks rb_raw. With remember false,
// m_saved_layout keeps its value and save_settings writes that one.
void DataAnalyzerUI::set_layout(const RecordLayout &layout, bool remember)
{
    if (remember)
        m_saved_layout = layout.name();
    // The version group has the one V2 option, which a click cannot clear.
    ver_group->setExclusive(false);
    rb_v2->setChecked(layout == RAW_DTYPE_V2 || layout == CORRECTED_DTYPE_V2);
    ver_group->setExclusive(true);
    (layout == RAW_DTYPE_V1 || layout == RAW_DTYPE_V2 ? rb_raw : rb_corr)->setChecked(true);
}

void DataAnalyzerUI::enable_layout_options(bool enabled)
{
    for (QRadioButton *rb : {rb_v2, rb_raw, rb_corr})
        rb->setEnabled(enabled);
}

void DataAnalyzerUI::refresh_ports()
{
    m_bars.fillPorts();
}

void DataAnalyzerUI::toggle_mouse_mode(int state)
{
    m_panels.setRectangleZoom(state == Qt::Checked);
}

void DataAnalyzerUI::reset_view()
{
    m_panels.reset();
}

void DataAnalyzerUI::load_file()
{
    if (is_live_mode) {
        show_message(QMessageBox::Warning, tr("警告"), tr("请先关闭串口后再加载文件。"));
        return;
    }
    const QString path = ask_open_file_name();
    if (!path.isEmpty())
        open_file(path);
}

void DataAnalyzerUI::open_file(const QString &path)
{
    open_file(QFile::encodeName(path));
}

// Works on the name's raw bytes, because decoding a name that is not valid in the system's
// encoding can lose what is needed to find the file again. The decoded path serves messages, the
// recent list and the folder. On each early return the shown records stay.
void DataAnalyzerUI::open_file(const QByteArray &name)
{
    const QString path = QFile::decodeName(name);
    const RecordLayout layout = get_current_dtype();
    QString error;
    bool notRegular = false;
    RecordTable table = RecordTable::open(name, layout, &error, &notRegular);
    // A device or pipe gets its own text in place of the one from open, then takes the common
    // error path below.
    if (notRegular)
        error = tr("%1 不是普通文件（设备或管道不能作为数据文件读取）").arg(path);
    if (!error.isEmpty()) {
        // The system's own text may be English: a Chinese line says what failed.
        show_message(QMessageBox::Critical, tr("解析错误"), error + tr("\n无法打开这个数据文件，显示的记录保持不变。"));
        return;
    }
    if (table.isEmpty()) {
        // What is shown stays; a silent nothing looked like a broken button.
        show_message(QMessageBox::Warning, tr("提示"),
                     tr("%1 中没有完整的记录（%2 字节，一条 %3 记录 %4 字节）。")
                         .arg(path).arg(QFileInfo(path).size()).arg(layout.name()).arg(layout.size()));
        return;
    }
    // Asked once the file is known to open: a file that does not replaces nothing.
    if (!settle_unsaved(
            //: Fills %2 of the unsaved-records question: what happens once the user answers.
            tr("打开其他文件"), [this, name] { open_file(name); }))
        return;
    // Reached when the records may be replaced. After a save the resume callback calls open_file
    // again from the top, so the file is read anew; it holds the name by value because it may run
    // after this call has returned.
    show_loaded(std::move(table), name);
    m_recent.add(path);
    remember_folder(path);
}

// Goes straight to show_loaded: no question about unsaved records, and the path enters neither the
// recent list nor the last folder.
void DataAnalyzerUI::show_records(RecordTable table, const QString &path)
{
    show_loaded(std::move(table), QFile::encodeName(path));
}

void DataAnalyzerUI::show_loaded(RecordTable table, const QByteArray &path)
{
    // The order matters: the layout is read before the table is moved away, and the channels learn
    // of the path and layout before the records arrive. Growth is watched once the dataset holds
    // the new file.
    m_channels.recordsComing(QFile::decodeName(path), table.layout());
    m_dataset.setRecords(std::move(table), path, true);
    m_dataset.watchGrowth();
    m_bars.lbl_hint->setText(m_dataset.hint());
    // The version is told by the records themselves: a layout with a TIME field is V2, one without
    // it is V1. The option buttons may have been changed since the file was read.
    lbl_info->setText(tr("文件加载成功 | %1 行 | 版本: %2")
                          .arg(df.size())
                          .arg(m_dataset.field(gps::TIME) >= 0 ? QStringLiteral("V2") : QStringLiteral("V1")));
    lbl_fps->setText(ControlBars::fpsIdleText());
    plot_static_data(m_dataset.columns().data_cols, m_dataset.columns().labels);
    QList<qsizetype> gaps; // of a capture whose link was lost and came back
    QList<keptbeside::Gap> kept;
    // Comes after the dataset's hint was set, so a failure to read the gaps replaces that hint.
    // The records stay shown either way.
    if (QString error; !keptbeside::gapsOf(QFile::decodeName(path), kept, &error, m_dataset.size()))
        m_bars.lbl_hint->setText(tr("⚠ 间断记录无法读取：%1").arg(error));
    for (const keptbeside::Gap &g : std::as_const(kept))
        gaps << qsizetype(g.afterRecord);
    // Passed on even when the list is empty, as for a file without gaps.
    m_panels.setGaps(gaps);
}

void DataAnalyzerUI::plot_static_data(const QStringList &, const QStringList &)
{
    // The columns are the dataset's, captured when its records were read.
    m_panels.show(m_dataset);
    m_cursors.recordsShown();
}

void DataAnalyzerUI::offer_reread()
{
    // Layouts are compared by value, and a reception or an empty dataset counts as no difference.
    // The button also needs a path, since records without a file cannot be read again; the hint is
    // shown regardless.
    const bool differs = !is_live_mode && !m_dataset.isEmpty() && !(m_dataset.layout() == get_current_dtype());
    m_bars.btn_reread->setVisible(differs && !m_dataset.path().isEmpty());
    if (differs)
        m_bars.lbl_hint->setText(tr("ℹ 显示的记录按 %1 读取，所选版本/模式用于下一个文件。").arg(m_dataset.layout().name()));
    else if (m_bars.lbl_hint->text().startsWith(QStringLiteral("ℹ")))
        m_bars.lbl_hint->setText(m_dataset.hint());
}

// The range is taken before open_file, because loading draws the panels anew. If the load fails or
// is declined, the dataset and its layout are unchanged and the same range is simply set again.
// With another record size an index means another place in the file, so the new view is left
// alone.
void DataAnalyzerUI::reread()
{
    // The same records at the same place of the index axis (a mode keeps the record size).
    const QCPRange view = plot_widget->xAxis->range();
    const RecordLayout before = m_dataset.layout();
    open_file(m_dataset.pathBytes());
    if (m_dataset.layout().size() == before.size()) {
        for (QCustomPlot *plot : m_panels.indexPanels()) {
            plot->xAxis->setRange(view);
            plot->replot(QCustomPlot::rpQueuedReplot);
        }
    }
}

// Connected to both detailFinished and shrank. An empty report is the ordinary case and ends here
// without a message.
void DataAnalyzerUI::check_file_shrank()
{
    const QString text = m_dataset.takeShrinkReport();
    if (text.isEmpty())
        return;
    m_bars.lbl_hint->setText(text);
    show_message(QMessageBox::Warning, tr("警告"), text);
}

void DataAnalyzerUI::toggle_serial()
{
    // Asked when starting, since a new reception would drop the unsaved records; stopping one goes
    // straight through. The callback calls toggle_serial again, which then reads the layout
    // options afresh.
    if (!is_live_mode && !settle_unsaved(
            //: Fills %2 of the unsaved-records question: what happens once the user answers.
            tr("开始新的接收"), [this] { toggle_serial(); }))
        return;
    m_live.toggle(get_current_dtype());
}

void DataAnalyzerUI::on_live_data_received(const RecordBatch &data_array)
{
    m_live.receive(data_array);
}

void DataAnalyzerUI::on_serial_error(const QString &err_msg)
{
    m_live.fail(err_msg);
}

void DataAnalyzerUI::update_live_plot()
{
    m_live.refresh();
}

void DataAnalyzerUI::toggle_gps_sim()
{
    // While receiving, the simulator is told which port is selected for the reception; otherwise
    // it gets an empty name.
    m_sim.toggle(is_live_mode ? selected_device(cb_ports) : QString());
}

void DataAnalyzerUI::on_sim_error(const QString &err_msg)
{
    m_sim.fail(err_msg);
}

void DataAnalyzerUI::export_csv()
{
    // Both ends are included: 1000 records give 0 to 999. With no records the range is 0 to -1,
    // which holds nothing.
    export_records(0, df.size() - 1);
}

void DataAnalyzerUI::export_records(qsizetype first, qsizetype last)
{
    m_exports.exportRecords(first, last);
}

void DataAnalyzerUI::save_panel_image(QCustomPlot *plot)
{
    m_exports.savePanelImage(plot);
}

bool DataAnalyzerUI::settle_unsaved(const QString &action, const std::function<void()> &resume)
{
    return m_live.settleUnsaved(m_exports, action, resume);
}

// Runs from closeEvent and again from the destructor, so each step has to be harmless when nothing
// is running any more.
void DataAnalyzerUI::stop_workers()
{
    m_exports.abandon(); // cancels and waits: the file at its path stays as it was
    m_live.stop();
    m_sim.shutdown();
    // An ended worker whose failure report is still queued is only waited for.
    if (m_live.session())
        m_live.session()->stop();
}

void DataAnalyzerUI::save_settings() const
{
    UserSettings s;
    m_bars.store(s);
    s.geometry = saveGeometry();
    // The user's own choice, not the layout in use, so one set for this run alone is not written.
    s.layout = m_saved_layout;
    s.recentFiles = m_recent.files();
    s.lastFolder = m_last_folder;
    s.timeAxis = is_time_axis();
    s.baseMap = m_base_map;
    m_spectrum->store(s.spectrum);
    s.save();
}

void DataAnalyzerUI::restore_settings()
{
    bool usable = false;
    const UserSettings s = UserSettings::load(&usable);
    if (!usable)
        qWarning("data-analyzer: the settings file is not a regular file; the settings are not read or saved");
    // The folder comes from the settings, so it is not marked as a new choice to remember.
    set_capture_dir(s.captureDir, false);
    restoreGeometry(s.geometry);
    m_bars.restore(s);
    // An unknown or empty name gives a null pointer. The layout the buttons show then becomes the
    // saved one, so m_saved_layout holds a valid name from here on.
    if (const RecordLayout *layout = layoutNamed(s.layout))
        set_layout(*layout);
    else
        m_saved_layout = get_current_dtype().name();
    m_recent.set(s.recentFiles);
    m_last_folder = s.lastFolder;
    set_time_axis(s.timeAxis);
    m_spectrum->restore(s.spectrum);
    restore_base_map(s.baseMap);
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
    // Checked again rather than relying on dragEnterEvent, as a reception may begin or end while
    // the file is held over the window.
    if (is_live_mode || urls.size() != 1 || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    const QString path = urls.first().toLocalFile();
    // Opened once the drop has finished: a message box must not run inside it.
    QTimer::singleShot(0, this, [this, path] { open_file(path); });
}

void DataAnalyzerUI::closeEvent(QCloseEvent *event)
{
    // On false the window stays open. If the user chose to save, the callback calls close()
    // afterwards, which comes back through this method with the records settled.
    if (!settle_unsaved(
            //: Fills %2 of the unsaved-records question: what happens once the user answers.
            tr("关闭窗口"), [this] { close(); })) {
        event->ignore();
        return;
    }
    // Settings are taken while the controls and workers are still as the user left them; the
    // workers are stopped before the base class accepts the close.
    save_settings();
    stop_workers();
    QMainWindow::closeEvent(event);
}
