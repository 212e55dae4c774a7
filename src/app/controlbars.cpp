/*
 * Builds the main window's control rows and tabs, and holds the small pieces of state handling
 * that concern those widgets alone. The constructor creates the widgets and leaves the pointers to
 * them in public members; apart from the detail progress, it is for other code to connect their
 * signals. The receive and simulator buttons are created blank, so showReceiving and
 * showSimulating have to run once before the window looks complete. Port boxes show a descriptive
 * text and keep the device path as item data: fillPorts writes both, selectedDevice turns the
 * shown text back into a path, and restore and store exchange the shown text with the settings.
 */
#include "app/controlbars.h"
#include "app/translations.h"
#include "app/named.h"

#include "analysis/dataset.h"

#include "app/elidinglabel.h"
#include "app/livelabel.h"
#include "app/recordtableview.h"
#include "analysis/usersettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcustomplot.h>

QString ControlBars::startPromptText()
{
    return tr("请加载文件或打开串口接收数据...");
}

// Used both when the label is created and when showReceiving(false) resets it, so the idle wording
// stays the same in the two places.
QString ControlBars::fpsIdleText()
{
    return tr("📈 绘图帧率: -- FPS | 📥 接收率: -- 包/秒");
}

namespace {

// Shared by both toggle buttons, so that stopping looks the same for receiving and simulating; the
// start colours differ and stand in their own methods.
const QString stopStyle = QStringLiteral("background-color: #f44336; color: white; font-weight: bold;");

// A tool button with an empty menu; the caller or the code that connects the button fills it
// through menu().
QToolButton *menuButton(const QString &text, const QString &tip, const char *name)
{
    auto *button = named(new QToolButton, name);
    button->setText(text);
    button->setToolTip(tip);
    // The button has no action of its own, so a plain click opens the menu at once.
    button->setPopupMode(QToolButton::InstantPopup);
    // setMenu does not take ownership, so the button is given as the menu's parent and deletes it
    // with itself.
    button->setMenu(new QMenu(button));
    return button;
}

// Both port boxes are editable, for ports the system does not list (virtual pairs,
// adapters the enumeration misses); a typed path is used as it is.
QComboBox *portBox(const char *name)
{
    auto *box = named(new QComboBox, name);
    box->setEditable(true);
    // Without this, Enter would add the typed text as an item that has no device path as data, and
    // selectedDevice would then return an empty string for it.
    box->setInsertPolicy(QComboBox::NoInsert);
    // Together with the size policy below, the width follows this length and not the longest port
    // description, which may be very long.
    box->setMinimumContentsLength(24);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // A free function has no tr() of its own; going through ControlBars keeps the text in that
    // translation context.
    box->setToolTip(ControlBars::tr("串口设备（如 /dev/ttyUSB0），或网络串口服务器（如 ser2net）的地址：tcp://主机:端口"));
    return box;
}

// The box is not editable, so setCurrentText only selects an item that exists: rates must contain
// 115200, or the first rate stays selected.
QComboBox *baudBox(const QStringList &rates, const char *name)
{
    auto *box = named(new QComboBox, name);
    box->addItems(rates);
    box->setCurrentText(QStringLiteral("115200"));
    box->setToolTip(ControlBars::tr("串口的波特率。网络串口 (tcp://) 不传送波特率：它是网络串口服务器一侧设置的值，请在那里设成与设备相同。"));
    return box;
}

// Starts hidden and is shown only while its task runs. The maximum sets the resolution, not the
// text: %p is a percentage of the range, so 500 of 1000 reads 50.
QProgressBar *progress(const QString &format, int maximum, const char *name)
{
    auto *bar = named(new QProgressBar, name);
    bar->setRange(0, maximum);
    bar->setFormat(format);
    bar->setMaximumWidth(220);
    bar->hide();
    return bar;
}

} // namespace

// Most widgets are created without a parent; they get one when their row is added to the main
// layout or their page to the tabs. The order of the calls is therefore the order on screen, and
// also the default order of the Tab key.
ControlBars::ControlBars(QWidget *owner, QVBoxLayout *main, QCustomPlot *waveform, QCustomPlot *trajectory, QCustomPlot *altitude)
{
    // Row 1: version, mode, file, export, view.
    auto *row1 = new QHBoxLayout;
    row1->addWidget(new QLabel(tr("版本:")));
    rb_v2 = named(new QRadioButton(tr("V2 (带GPS与海拔)")), "rb_v2");
    rb_v2->setChecked(true);
    // A button group is no widget and no layout adopts it, so it needs owner as its parent.
    // Version and mode have separate groups because radio buttons exclude each other within a
    // group: in a shared one, checking rb_raw would uncheck rb_v2.
    ver_group = named(new QButtonGroup(owner), "ver_group");
    ver_group->addButton(rb_v2);
    row1->addWidget(rb_v2);
    row1->addSpacing(15);
    row1->addWidget(new QLabel(tr("模式:")));
    rb_raw = named(new QRadioButton(tr("原始数据 (Raw)")), "rb_raw");
    rb_raw->setChecked(true);
    rb_corr = named(new QRadioButton(tr("校正数据 (Corr)")), "rb_corr");
    mode_group = named(new QButtonGroup(owner), "mode_group");
    mode_group->addButton(rb_raw);
    mode_group->addButton(rb_corr);
    row1->addWidget(rb_raw);
    row1->addWidget(rb_corr);
    row1->addSpacing(15);
    btn_open = named(new QPushButton(tr("📂 打开文件")), "btn_open");
    row1->addWidget(btn_open);
    btn_recent = menuButton(QStringLiteral("🕘"), tr("最近打开的文件"), "btn_recent");
    row1->addWidget(btn_recent);
    btn_export = named(new QPushButton(tr("💾 导出CSV")), "btn_export");
    row1->addWidget(btn_export);
    btn_export_range = menuButton(QStringLiteral("▾"), tr("导出部分记录"), "btn_export_range");
    row1->addWidget(btn_export_range);
    row1->addStretch();
    chk_mouse_mode = named(new QCheckBox(tr("🔍 鼠标框选放大")), "chk_mouse_mode");
    row1->addWidget(chk_mouse_mode);
    btn_reset_view = named(new QPushButton(tr("⟲ 复位视图")), "btn_reset_view");
    row1->addWidget(btn_reset_view);
    // While receiving: on while the panels follow the newest records; a pan or zoom
    // turns it off, a click turns it on again.
    btn_follow = named(new QPushButton(tr("⏩ 跟随最新")), "btn_follow");
    // Starts checked but disabled: following is the default, and the button means something only
    // once a reception enables it.
    btn_follow->setCheckable(true);
    btn_follow->setChecked(true);
    btn_follow->setEnabled(false);
    btn_follow->setToolTip(tr("接收时：显示最新的数据。拖动或缩放图表可回看本次接收的全部数据。"));
    row1->addWidget(btn_follow);
    main->addLayout(row1);

    // Row 2: receiving port.
    auto *row2 = new QHBoxLayout;
    row2->addWidget(new QLabel(tr("🔌 接收串口:")));
    cb_ports = portBox("cb_ports");
    row2->addWidget(cb_ports);
    btn_refresh_ports = named(new QPushButton(tr("🔄 刷新端口")), "btn_refresh_ports");
    row2->addWidget(btn_refresh_ports);
    chk_reconnect = named(new QCheckBox(tr("🔁 断线重连")), "chk_reconnect");
    chk_reconnect->setToolTip(tr("串口拔出或网络桥重启后自动重新连接，记录继续写入同一个采集文件；中断处记在 记录名.dat.events.json"));
    row2->addWidget(chk_reconnect);
    row2->addWidget(new QLabel(tr("波特率:")));
    cb_baudrate = baudBox({"9600", "115200", "230400", "460800", "921600", "2000000"}, "cb_baudrate");
    row2->addWidget(cb_baudrate);
    // Text and colour come from showReceiving, which is the one place that knows both states.
    btn_toggle_serial = named(new QPushButton, "btn_toggle_serial");
    row2->addWidget(btn_toggle_serial);
    btn_capture_dir = menuButton(QStringLiteral("📁"), tr("采集文件保存位置"), "btn_capture_dir");
    row2->addWidget(btn_capture_dir);
    // A long path never widens the window; a narrow one shows its start and its file name.
    lbl_capture = named(new ElidingLabel(nullptr, Qt::ElideMiddle), "lbl_capture");
    row2->addWidget(lbl_capture, 1);
    main->addLayout(row2);

    // Row 3: simulator output port.
    auto *row3 = new QHBoxLayout;
    row3->addWidget(new QLabel(tr("📡 输出串口:")));
    cb_sim_ports = portBox("cb_sim_ports");
    row3->addWidget(cb_sim_ports);
    row3->addWidget(new QLabel(tr("波特率:")));
    cb_sim_baudrate = baudBox({"9600", "115200", "230400", "460800", "921600"}, "cb_sim_baudrate");
    row3->addWidget(cb_sim_baudrate);
    btn_toggle_sim = named(new QPushButton, "btn_toggle_sim");
    row3->addWidget(btn_toggle_sim);
    row3->addStretch();
    main->addLayout(row3);

    // Information row.
    auto *info = new QHBoxLayout;
    lbl_info = named(new LiveLabel(startPromptText()), "lbl_info");
    lbl_info->setStyleSheet(QStringLiteral("color: blue; font-weight: bold;"));
    info->addWidget(lbl_info);
    lbl_hint = named(new ElidingLabel, "lbl_hint");
    lbl_hint->setStyleSheet(QStringLiteral("color: #E65100;"));
    // The free room of the row is the hint's: a long warning ends in "…" rather than
    // widening the window past the screen.
    info->addWidget(lbl_hint, 1);
    btn_reread = named(new QToolButton, "btn_reread");
    btn_reread->setText(tr("🔄 按所选版本/模式重新读取"));
    // Hidden at the start; whoever finds that the shown file could be read with other options
    // shows it.
    btn_reread->hide();
    info->addWidget(btn_reread);
    progress_bar = progress(tr("⏳ 细节加载中 %p%"), 100, "progress_bar");
    info->addWidget(progress_bar);
    btn_cancel_lod = named(new QToolButton, "btn_cancel_lod");
    btn_cancel_lod->setText(tr("✖ 取消"));
    btn_cancel_lod->setToolTip(tr("停止加载细节（保留预览）"));
    btn_cancel_lod->hide();
    info->addWidget(btn_cancel_lod);
    // A thousand steps instead of a hundred, so the bar moves smoothly in a long export. Values
    // must be given in thousandths: a quarter done is 250, shown as 25%.
    export_progress = progress(tr("💾 导出中 %p%"), 1000, "export_progress");
    info->addWidget(export_progress);
    btn_cancel_export = named(new QToolButton, "btn_cancel_export");
    btn_cancel_export->setText(tr("✖ 取消导出"));
    btn_cancel_export->hide();
    info->addWidget(btn_cancel_export);
    lbl_fps = named(new LiveLabel(fpsIdleText()), "lbl_fps");
    lbl_fps->setStyleSheet(QStringLiteral("color: #E91E63; font-weight: bold;"));
    info->addWidget(lbl_fps);
    main->addLayout(info);

    // Cursor readout and the record under the mouse.
    // The measuring controls stand with the readouts they drive, so that the first row
    // fits a 1024-pixel screen.
    auto *measure = new QHBoxLayout;
    measure->addWidget(new QLabel(tr("X轴:")));
    cb_x_axis = named(new QComboBox, "cb_x_axis");
    cb_x_axis->addItems({tr("索引"), tr("GPS 时间")});
    measure->addWidget(cb_x_axis);
    btn_channels = named(new QPushButton(tr("⚙ 通道")), "btn_channels");
    btn_channels->setToolTip(tr("字段的名称、单位、标定和派生通道"));
    measure->addWidget(btn_channels);
    btn_events = named(new QPushButton(tr("🔍 事件")), "btn_events");
    btn_events->setToolTip(tr("找出条件成立的每一段记录（F3 / Shift+F3：下一个 / 上一个）"));
    measure->addWidget(btn_events);
    chk_cursors = named(new QCheckBox(tr("📏 A/B 光标")), "chk_cursors");
    chk_cursors->setEnabled(false); // until a file is shown
    measure->addWidget(chk_cursors);
    measure->addSpacing(15);
    // The readouts never widen the window: the record under the mouse takes the rest of
    // the row and ends in "…"; the statistics have a row of their own and wrap.
    measure->addStretch(1);
    lbl_hover = named(new LiveLabel, "lbl_hover");
    lbl_hover->setElided(true);
    measure->addWidget(lbl_hover, 4);
    main->addLayout(measure);
    lbl_cursor = named(new QLabel, "lbl_cursor");
    lbl_cursor->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbl_cursor->setWordWrap(true);
    // With the width ignored, the text's preferred width does not count in the layout: the label
    // takes the width it is given and wraps within it.
    lbl_cursor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbl_cursor->hide();
    main->addWidget(lbl_cursor);

    tabs = named(new QTabWidget, "tabs");
    // Bilingual, and each language named in itself, for whoever cannot read the others;
    // beside the tabs, where the rows of controls have no room left at 1024 px.
    btn_language = menuButton(QStringLiteral("🌐"), tr("🌐 语言 / Language"), "btn_language");
    btn_language->setAutoRaise(true);
    for (const QString &code : language::available()) {
        QAction *action = btn_language->menu()->addAction(language::nameOf(code));
        // The code is stored twice: in the object name, to find the action, and as data, for the
        // handler that switches the language.
        action->setObjectName(QStringLiteral("act_lang_") + code);
        action->setData(code);
    }
    tabs->setCornerWidget(btn_language, Qt::TopRightCorner);
    main->addWidget(tabs);
    waveform->setObjectName(QStringLiteral("plot_widget"));
    tabs->addTab(waveform, tr("📈 波形图 (Plot)"));
    auto *trajTab = new QWidget;
    auto *trajLayout = new QVBoxLayout(trajTab);
    auto *mapRow = new QHBoxLayout;
    btn_basemap = named(new QPushButton(tr("🗺 底图…")), "btn_basemap");
    btn_basemap->setToolTip(tr("轨迹下的底图: 本机的 MBTiles 文件或 XYZ 瓦片文件夹 (不联网)"));
    // Parented to the button for the same reason as in menuButton: QPushButton::setMenu does not
    // take ownership either.
    auto *mapMenu = new QMenu(btn_basemap);
    act_tiles_file = named(mapMenu->addAction(tr("🗂 MBTiles 文件…")), "act_tiles_file");
    act_tiles_dir = named(mapMenu->addAction(tr("📁 瓦片文件夹 (XYZ)…")), "act_tiles_dir");
    act_tiles_none = named(mapMenu->addAction(tr("🚫 不用底图")), "act_tiles_none");
    btn_basemap->setMenu(mapMenu);
    lbl_basemap = named(new ElidingLabel, "lbl_basemap");
    cb_color_by = named(new QComboBox, "cb_color_by");
    cb_color_by->setToolTip(tr("轨迹按通道着色: 每个像素上记录的平均值 (viridis)"));
    cb_color_by->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    mapRow->addWidget(btn_basemap);
    mapRow->addWidget(lbl_basemap, 1);
    mapRow->addWidget(new QLabel(tr("🎨 着色:")));
    mapRow->addWidget(cb_color_by);
    trajLayout->addLayout(mapRow);
    // The two panels share one page, and the splitter between them is what restore and store
    // remember.
    traj_splitter = named(new QSplitter(Qt::Vertical), "traj_splitter");
    trajectory->setObjectName(QStringLiteral("traj_plot"));
    altitude->setObjectName(QStringLiteral("alt_plot"));
    traj_splitter->addWidget(trajectory);
    traj_splitter->addWidget(altitude);
    trajLayout->addWidget(traj_splitter);
    tabs->addTab(trajTab, tr("🗺️ 轨迹与海拔 (Trajectory)"));
    table_view = named(new RecordTableView, "table_view");
    table_view->setAlternatingRowColors(true);
    table_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tabs->addTab(table_view->withScrollBar(), tr("🔢 数据表 (Table)"));
}

// Clearing a box also loses its text, so both texts are copied first. The ports are enumerated
// once and put in both boxes, which therefore list the same items in the same order.
void ControlBars::fillPorts()
{
    // What is typed (a path, a bridge's address) stays through a refresh.
    const QString typedPort = cb_ports->currentText(), typedSimPort = cb_sim_ports->currentText();
    cb_ports->clear();
    cb_sim_ports->clear();
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
        // For example the text "/dev/ttyUSB0 - USB Serial" with the data "/dev/ttyUSB0";
        // selectedDevice relies on this pairing.
        const QString text = QStringLiteral("%1 - %2").arg(port.systemLocation(), port.description());
        cb_ports->addItem(text, port.systemLocation());
        cb_sim_ports->addItem(text, port.systemLocation());
    }
    for (auto [box, typed] : {std::pair{cb_ports, typedPort}, std::pair{cb_sim_ports, typedSimPort}}) {
        // findText compares the whole text, so a bare "/dev/ttyUSB0" does not match "/dev/ttyUSB0
        // - USB Serial" and is put back as typed. setEditText leaves the current index on the
        // first item, which is why selectedDevice compares texts before it believes the index.
        if (!typed.isEmpty() && box->findText(typed) < 0)
            box->setEditText(typed);
    }
}

QString ControlBars::selectedDevice(const QComboBox *box)
{
    const QString text = box->currentText().trimmed();
    if (text.isEmpty())
        return {};
    const int index = box->currentIndex();
    // In an editable box the index may still point to an item while something else is typed, so
    // the item counts only if its text is the one shown. The untrimmed text is compared because a
    // port without a description is listed as "/dev/ttyS0 - ", with a space at its end.
    if (index >= 0 && box->itemText(index) == box->currentText())
        return box->itemData(index).toString();
    // Reached when a listed text was set through setEditText, as restore does, without its item
    // becoming current.
    const int match = box->findText(text);
    if (match >= 0)
        return box->itemData(match).toString();
    return text;
}

// An empty setting leaves its box as it is, so with no remembered rate the default of 115200
// stays.
void ControlBars::restore(const UserSettings &settings)
{
    traj_splitter->restoreState(settings.splitter);
    // A port or rate typed before is offered again, whether or not it is listed now.
    auto choose = [](QComboBox *box, const QString &text) {
        if (text.isEmpty())
            return;
        // A port is only written into the edit field, not added as an item: an added item would
        // carry no device path for selectedDevice.
        if (box->isEditable()) {
            box->setEditText(text);
            return;
        }
        // A rate box ignores a text it does not list, so an unlisted rate such as 250000 is
        // appended first and then selected.
        if (box->findText(text) < 0)
            box->addItem(text);
        box->setCurrentText(text);
    };
    choose(cb_ports, settings.port);
    chk_reconnect->setChecked(settings.reconnect);
    choose(cb_baudrate, settings.baud);
    choose(cb_sim_ports, settings.simPort);
    choose(cb_sim_baudrate, settings.simBaud);
}

// The counterpart of restore: a field added to one belongs in the other. Ports are kept as the
// text shown, description included, not as the device path.
void ControlBars::store(UserSettings &settings) const
{
    settings.splitter = traj_splitter->saveState();
    settings.port = cb_ports->currentText();
    settings.reconnect = chk_reconnect->isChecked();
    settings.baud = cb_baudrate->currentText();
    settings.simPort = cb_sim_ports->currentText();
    settings.simBaud = cb_sim_baudrate->currentText();
}

// Changes only how the controls look and which are enabled; it neither opens nor closes a port.
void ControlBars::showReceiving(bool receiving)
{
    btn_toggle_serial->setText(receiving ? tr("⏹ 关闭串口停止接收") : tr("▶ 打开接收串口"));
    btn_toggle_serial->setStyleSheet(receiving ? stopStyle : QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold;"));
    // The folder and the reconnect choice are fixed for the length of a reception, so both are
    // locked until it ends.
    btn_capture_dir->setEnabled(!receiving);
    chk_reconnect->setEnabled(!receiving);
    // The last measured rates would otherwise stay on screen after the reception has ended.
    if (!receiving)
        lbl_fps->setText(fpsIdleText());
}

void ControlBars::showSimulating(bool simulating)
{
    btn_toggle_sim->setText(simulating ? tr("⏹ 关闭GPS动态模拟") : tr("🛰 开启GPS动态模拟 (10Hz)"));
    btn_toggle_sim->setStyleSheet(simulating ? stopStyle : QStringLiteral("background-color: #FF9800; color: white; font-weight: bold;"));
}

// Call it once for a dataset: a second call would connect everything again. The bar and the cancel
// button appear and disappear together.
void ControlBars::showDetailProgress(Dataset &data)
{
    QObject::connect(btn_cancel_lod, &QToolButton::clicked, &data, &Dataset::cancelDetail);
    // This struct is no QObject, so progress_bar is the context that ends the connection when it
    // is destroyed. The lambda uses this, so the struct must stay where it is while data can emit.
    QObject::connect(&data, &Dataset::detailStarted, progress_bar, [this] {
        // Set back before showing, or the bar would briefly show where the previous run ended.
        progress_bar->setValue(0);
        progress_bar->show();
        btn_cancel_lod->show();
    });
    // The value goes in unscaled, so it has to be a percentage from 0 to 100; QProgressBar ignores
    // values outside its range.
    QObject::connect(&data, &Dataset::detailProgress, progress_bar, &QProgressBar::setValue);
    QObject::connect(&data, &Dataset::detailFinished, progress_bar, [this] {
        progress_bar->hide();
        btn_cancel_lod->hide();
    });
}
