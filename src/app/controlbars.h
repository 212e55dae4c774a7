#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

class Dataset;
class ElidingLabel;
class LiveLabel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QCustomPlot;
class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;
class RecordTableView;
struct UserSettings;

// The window's rows of controls, its tabs and its table, laid out with their texts:
// layout only, no behaviour (the controllers and the window connect them). Every
// control's objectName is its name here, so tests find it with findChild.
struct ControlBars
{
    Q_DECLARE_TR_FUNCTIONS(ControlBars)

public:
    // Builds into layout, with the panels on the first two tabs.
    ControlBars(QWidget *owner, QVBoxLayout *layout, QCustomPlot *waveform, QCustomPlot *trajectory, QCustomPlot *altitude);

    // Version, mode, file, export and view.
    QRadioButton *rb_v2, *rb_raw, *rb_corr;
    QButtonGroup *ver_group, *mode_group;
    QPushButton *btn_open, *btn_export, *btn_reset_view, *btn_follow, *btn_channels, *btn_events;
    QToolButton *btn_recent, *btn_export_range;
    QToolButton *btn_language; // its menu: act_lang_CODE for each language, its code as data
    QCheckBox *chk_mouse_mode, *chk_cursors;
    QComboBox *cb_x_axis;
    // Receiving port and capture.
    QComboBox *cb_ports, *cb_baudrate;
    QPushButton *btn_refresh_ports, *btn_toggle_serial;
    QCheckBox *chk_reconnect;
    QToolButton *btn_capture_dir;
    QLabel *lbl_capture;
    // Simulator port.
    QComboBox *cb_sim_ports, *cb_sim_baudrate;
    QPushButton *btn_toggle_sim;
    // Information, progress and readouts.
    LiveLabel *lbl_info, *lbl_fps, *lbl_hover;
    ElidingLabel *lbl_hint;
    QLabel *lbl_cursor;
    QProgressBar *progress_bar, *export_progress;
    QToolButton *btn_cancel_lod, *btn_cancel_export;
    QToolButton *btn_reread; // beside lbl_hint: the shown file read again with the options chosen
    // The tabs.
    QTabWidget *tabs;
    QSplitter *traj_splitter;
    // Above the track: the base map, chosen from a menu (an MBTiles file, an XYZ tile
    // folder, none), and its name.
    QPushButton *btn_basemap;
    QAction *act_tiles_file, *act_tiles_dir, *act_tiles_none;
    ElidingLabel *lbl_basemap;
    QComboBox *cb_color_by; // the field or channel the track is coloured by; first: none
    RecordTableView *table_view;

    static QString fpsIdleText();
    static QString startPromptText();

    // The ports, baud rates and splitter as remembered, and back.
    void restore(const UserSettings &settings);
    void store(UserSettings &settings) const;

    // The progress bar and cancel button of data's detail while it is built.
    void showDetailProgress(Dataset &data);
    // The receive and simulator buttons as they read while stopped or running.
    void showReceiving(bool receiving);
    void showSimulating(bool simulating);

    // Lists the machine's serial ports in both port boxes.
    void fillPorts();
    // The device name of a port box: the attached device of a listed item, or a typed
    // path that matches no item; empty when there is none.
    static QString selectedDevice(const QComboBox *box);
};
