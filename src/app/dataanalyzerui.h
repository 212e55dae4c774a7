#pragma once

#include "analysis/bigdatamodel.h"
#include "app/controlbars.h"
#include "app/channelcontroller.h"
#include "app/cursorcontroller.h"
#include "analysis/dataset.h"
#include "app/livelabel.h"
#include "app/recordtableview.h"
#include "app/exportcontroller.h"
#include "app/livecontroller.h"
#include "plots/panelset.h"
#include "app/recentfiles.h"
#include "app/simcontroller.h"
#include "app/spectrumpanel.h"
#include "app/tablefeed.h"
#include "app/windowprompts.h"
#include "analysis/usersettings.h"

#include <QMainWindow>
#include <QThread>
#include <QTimer>

#include <memory>

// The tool's one window: it builds the panels, the rows of controls and the table,
// composes the parts that do the work (the dataset of the shown records, the panels,
// the live reception, the simulator, the cursors and the exports) and wires them. Its
// public face is the names the tool is specified with; everything else is in its parts.
// All window state lives on the GUI thread. Modal dialogs go through the UserPrompts
// methods, so that tests can answer them.
class DataAnalyzerUI : public QMainWindow, public WindowPrompts
{
    Q_OBJECT

    // The parts, made before the public names below refer into them.
    Dataset m_dataset;
    PanelSet m_panels;
    QWidget *m_central;
    ControlBars m_bars;
    LiveController m_live;
    SimController m_sim;
    CursorController m_cursors;
    ExportController m_exports;
    RecentFiles m_recent;
    ChannelController m_channels;
    TableFeed m_table;
    SpectrumPanel *m_spectrum;
    class EventDialog *m_events = nullptr;

public:
    static constexpr int MAX_POINTS = LiveController::MAX_POINTS;

    explicit DataAnalyzerUI(QWidget *parent = nullptr);
    ~DataAnalyzerUI() override;

    // The layout and columns the options choose (for the next file or reception; the
    // shown records keep the ones they were read with).
    RecordLayout get_current_dtype() const;
    ColumnConfig get_column_config() const;
    // remember false: for this run only (--layout), not saved as the user's choice.
    void set_layout(const RecordLayout &layout, bool remember = true);

    void refresh_ports();
    void toggle_mouse_mode(int state);
    void reset_view();
    void load_file();
    void open_file(const QString &path);
    void open_file(const QByteArray &path); // as the system spells it (not necessarily UTF-8)
    // Shows records read already; path names them and is watched for another program
    // cutting it.
    void show_records(RecordTable table, const QString &path);
    void refresh_table(const QStringList &cols) { m_table.refresh(cols); }
    void plot_static_data(const QStringList &data_cols, const QStringList &labels);
    void toggle_serial();
    void on_live_data_received(const RecordBatch &data_array);
    void on_serial_error(const QString &err_msg);
    void update_live_plot();
    void toggle_gps_sim();
    void on_sim_error(const QString &err_msg);
    void export_csv();
    void export_records(qsizetype first, qsizetype last);
    // The GPS track, or the records for numpy/HDF5/MATLAB, of [first, last].
    void export_track(qsizetype first, qsizetype last) { m_exports.exportAs(ExportController::Kind::Track, first, last); }
    void export_data(qsizetype first, qsizetype last) { m_exports.exportAs(ExportController::Kind::Data, first, last); }
    void save_panel_image(QCustomPlot *plot);
    bool is_exporting() const { return m_exports.isExporting(); }
    void cancel_export() { m_exports.cancel(); }
    // Stops and waits for every running worker; called when the window closes.
    void stop_workers();
    // Before an action that would drop records no file holds (closing, a new reception,
    // another file): true when there are none or the user lets them go; otherwise
    // false, and after a save the user asked for, resume runs the action.
    bool settle_unsaved(const QString &action, const std::function<void()> &resume);

    void set_capture_dir(const QString &dir, bool remember) { m_live.setCaptureDir(dir, remember); }
    void set_capture_dir(const QByteArray &dir) { m_live.setCaptureDir(dir); }
    const QString &capture_dir() const { return m_live.captureDir(); }
    static QString default_capture_dir() { return UserSettings::defaultCaptureDir(); }
    // The events dialog, opened (made on first use); the next (previous) event found.
    void show_events();
    void next_event(bool backwards);
    void set_cursors_shown(bool shown) { m_cursors.setShown(shown); }
    void set_cursor(int which, double index) { m_cursors.setCursor(which, index); }
    double cursor_position(int which) const { return m_cursors.position(which); }
    void set_time_axis(bool time) { m_cursors.setTimeAxis(time); }
    bool is_time_axis() const { return m_cursors.isTimeAxis(); }
    bool is_full_detail() const { return m_panels.isFullDetail(); }
    SpectrumPanel *spectrum_panel() const { return m_spectrum; }

    // The base map under the track: an MBTiles file or an XYZ tile folder; empty: none.
    // A path that does not serve is said (in a message, or quietly beside the button)
    // and changes nothing.
    bool set_base_map(const QString &path, bool quiet = false);
    const QString &base_map() const { return m_base_map; }
    // What is wrong with a base map that does not open (a TileSource::Problem).
    static QString base_map_problem(const QString &path, int problem);

    // The window's language from the next start (a code, see language::isKnown),
    // remembered; the window says so in that language.
    void choose_language(const QString &code);

    void save_settings() const;
    void restore_settings();
    const QStringList &recent_files() const { return m_recent.files(); }
    static QString selected_device(const QComboBox *box) { return ControlBars::selectedDevice(box); }

    // State, named as the rest of the tool speaks of it.
    const RecordTable &df;
    const std::unique_ptr<BigDataModel> &model;
    const bool &is_live_mode;
    const QList<QCPGraph *> &curves;
    const bool &is_sim_running;
    GPSSimulatorThread *sim_thread() const { return m_sim.thread(); }
    QTimer &plot_timer;

    // Widgets.
    QRadioButton *const rb_v2, *const rb_raw, *const rb_corr;
    QButtonGroup *const ver_group, *const mode_group;
    QPushButton *const btn_open, *const btn_export;
    QCheckBox *const chk_mouse_mode;
    QPushButton *const btn_reset_view;
    QComboBox *const cb_ports;
    QPushButton *const btn_refresh_ports;
    QComboBox *const cb_baudrate;
    QPushButton *const btn_toggle_serial;
    QComboBox *const cb_sim_ports, *const cb_sim_baudrate;
    QPushButton *const btn_toggle_sim;
    LiveLabel *const lbl_info, *const lbl_fps;
    QTabWidget *const tabs;
    QCustomPlot *const plot_widget;
    QCPAxisRect *const vb;
    QCustomPlot *const traj_plot, *const alt_plot;
    QCPCurve *const traj_curve;
    QCPGraph *const alt_curve;
    RecordTableView *const table_view;

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;


private:
    void init_ui();
    void init_base_map();
    // The base map the settings remember, opened on a thread of its own: a file that is
    // slow to answer holds neither the start nor the window; a map chosen meanwhile wins.
    void restore_base_map(const QString &path);
    void show_base_map(const QString &path, std::shared_ptr<class TileSource> tiles, int problem, bool quiet);
    void init_language();
    void enable_layout_options(bool enabled);
    void check_file_shrank();
    void offer_reread();
    void show_loaded(RecordTable table, const QByteArray &path);
    void reread();

    QString m_saved_layout; // the layout the user chose, as settings keep it
    QString m_base_map;
    std::unique_ptr<QThread> m_map_opener;
    quint64 m_map_choice = 0; // counts the maps chosen, so that a late restore is dropped
    bool m_live_mode = false;
    bool m_sim_running = false;
};
