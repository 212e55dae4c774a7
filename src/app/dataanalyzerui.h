#pragma once

#include "bigdatamodel.h"
#include "handoff.h"
#include "recordtableview.h"
#include "gpssimulatorthread.h"
#include "recordtable.h"
#include "livelabel.h"
#include "livesession.h"
#include "rangestats.h"

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <qcustomplot.h>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QSplitter;
class QToolButton;
class QTableView;
class QCustomPlot;
class QCPAxisRect;
class QCPCurve;
class QCPGraph;
class DecimatedGraph;
class LodBuild;
class QFileSystemWatcher;
class QProgressBar;
class TrajectoryCurve;

// The tool's one window: file view, live reception, GPS simulator and CSV export.
// All window state lives on the GUI thread; the two workers report only through
// queued signals. Modal dialogs go through the virtual ask_/show_ methods so that
// tests can answer them.
class DataAnalyzerUI : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int MAX_POINTS = 5000;
    static constexpr int PLOT_INTERVAL_MS = 50;

    explicit DataAnalyzerUI(QWidget *parent = nullptr);
    ~DataAnalyzerUI() override;

    RecordLayout get_current_dtype() const;
    ColumnConfig get_column_config() const;

    void refresh_ports();
    void toggle_mouse_mode(int state);
    void reset_view();
    void load_file();
    void refresh_table(const QStringList &cols);
    void plot_static_data(const QStringList &data_cols, const QStringList &labels);
    void toggle_serial();
    void on_live_data_received(const RecordBatch &data_array);
    void on_serial_error(const QString &err_msg);
    void update_live_plot();
    void toggle_gps_sim();
    void on_sim_error(const QString &err_msg);
    // All records to a CSV file (as the export button does).
    void export_csv();
    // A panel as an image file, asked for through its context menu.
    void save_panel_image(QCustomPlot *plot);
    // The records [first, last] to a CSV file of the same form, on a worker thread with
    // progress and a cancel button; a cancelled or failed export leaves the file at the
    // chosen path as it was.
    void export_records(qsizetype first, qsizetype last);
    bool is_exporting() const { return bool(export_job); }
    void cancel_export();
    // Stops and waits for every running worker; called when the window closes.
    void stop_workers();

    // The device name of a port box: the attached device of a listed item, or a
    // typed path that matches no item; empty when there is none.
    static QString selected_device(const QComboBox *box);
    // The monotonic clock in seconds, as the rate measurement reads it.
    static double monotonic_seconds();

    // The folder new receptions are captured to; empty: no capture file. The user's
    // choice is remembered in the settings; remember false sets it for this run only.
    void set_capture_dir(const QString &dir, bool remember);
    // For this run only, the folder's name as the system spells it (not necessarily UTF-8).
    void set_capture_dir(const QByteArray &dir);
    const QString &capture_dir() const { return m_capture_dir; }
    static QString default_capture_dir();
    // The A/B cursors of the waveform and altitude panels: shown or not, where (record
    // indexes), and the readout of their range.
    void set_cursors_shown(bool shown);
    // The x axis of the waveform and altitude panels for a file: the record index, or
    // the records' GPS time of day (where the layout has one).
    void set_time_axis(bool time);
    bool is_time_axis() const;
    void set_cursor(int which, double index);
    double cursor_position(int which) const { return cursor_at[which]; }
    // The statistics between the cursors of the fields the readout lists (the plotted
    // channels, and the altitude where there is one); ready once computed.
    QList<FieldStats> cursor_stats;
    QStringList cursor_stats_labels;
    bool cursor_stats_ready = false;
    QList<QCPItemStraightLine *> cursor_lines; // A and B on each of the waveform and altitude panels

    // The user's choices kept across runs (QSettings): window geometry and splitter,
    // layout, ports and baud rates, capture folder, recent files and the last folder.
    void save_settings() const;
    void restore_settings();
    const QStringList &recent_files() const { return m_recent_files; }
    // The folder the open and save dialogs start in: the last one used.
    const QString &last_folder() const { return m_last_folder; }
    static constexpr int RECENT_FILES = 10;

    // Opens path as load_file does with the file chosen in its dialog.
    void open_file(const QString &path);
    // The file's name as the system spells it (not necessarily UTF-8).
    void open_file(const QByteArray &path);
    // Shows records read already (of the current layout) as open_file shows a file's;
    // path names them in messages and is watched for another program cutting it.
    void show_records(RecordTable table, const QString &path);
    // Chooses the layout (as the version and mode options would; V1 has no option).
    void set_layout(const RecordLayout &layout);

    // State, named as the rest of the tool speaks of it.
    RecordTable df;
    std::unique_ptr<BigDataModel> model;
    bool is_live_mode = false;
    QList<QCPGraph *> curves;
    bool is_sim_running = false;
    std::unique_ptr<GPSSimulatorThread> sim_thread;
    // The current or last reception: its worker, capture file, counts and newest records.
    std::unique_ptr<LiveSession> live_session;
    QTimer plot_timer;

    // Widgets.
    QRadioButton *rb_v2 = nullptr;
    QRadioButton *rb_raw = nullptr;
    QRadioButton *rb_corr = nullptr;
    QButtonGroup *ver_group = nullptr;
    QButtonGroup *mode_group = nullptr;
    QPushButton *btn_open = nullptr;
    QPushButton *btn_export = nullptr;
    QCheckBox *chk_mouse_mode = nullptr;
    QPushButton *btn_reset_view = nullptr;
    QCheckBox *chk_cursors = nullptr;
    QComboBox *cb_x_axis = nullptr; // the static panels' x axis: record index or GPS time
    QLabel *lbl_cursor = nullptr; // the A/B cursors' positions and the statistics between them
    LiveLabel *lbl_hover = nullptr; // the record under the mouse
    QComboBox *cb_ports = nullptr;
    QPushButton *btn_refresh_ports = nullptr;
    QComboBox *cb_baudrate = nullptr;
    QPushButton *btn_toggle_serial = nullptr;
    QComboBox *cb_sim_ports = nullptr;
    QComboBox *cb_sim_baudrate = nullptr;
    QPushButton *btn_toggle_sim = nullptr;
    LiveLabel *lbl_info = nullptr;
    LiveLabel *lbl_fps = nullptr;
    QTabWidget *tabs = nullptr;
    QCustomPlot *plot_widget = nullptr;
    QCPAxisRect *vb = nullptr;
    QCustomPlot *traj_plot = nullptr;
    QCustomPlot *alt_plot = nullptr;
    QCPCurve *traj_curve = nullptr;
    QCPGraph *alt_curve = nullptr;
    TrajectoryCurve *traj_series = nullptr;
    DecimatedGraph *alt_series = nullptr;
    RecordTableView *table_view = nullptr;
    QProgressBar *progress_bar = nullptr; // level of detail still being built for a large file
    QToolButton *btn_cancel_lod = nullptr;
    QProgressBar *export_progress = nullptr;
    QToolButton *btn_cancel_export = nullptr;
    QToolButton *btn_export_range = nullptr; // beside btn_export: all, the visible range or A-B

    QLabel *lbl_hint = nullptr; // beside lbl_info: what looks wrong with the loaded records
    QLabel *lbl_capture = nullptr; // where receptions are captured to
    QToolButton *btn_capture_dir = nullptr;
    QToolButton *btn_recent = nullptr; // beside btn_open: the recently opened files
    QSplitter *traj_splitter = nullptr;

    // The level-of-detail work for the loaded file; null once done or when there is none.
    std::unique_ptr<LodBuild> lod_build;
    // The static channel curves' series, for their pyramids.
    QList<DecimatedGraph *> channel_series;
    QList<int> channel_fields;
    // Tables up to this many records get their level of detail before the first paint.
    static constexpr qsizetype SYNC_LOD_LIMIT = qsizetype(2) << 20;
    // True when what every panel shows is the full detail of its view.
    bool is_full_detail() const;

    static const QString FPS_IDLE_TEXT;
    static const QString MARKER_HINT_TEXT;
    static const QString NOTHING_TO_EXPORT_TEXT;

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    // Dialog seams.
    virtual QString ask_open_file_name();
    virtual QString ask_save_file_name();
    virtual bool ask_yes_no(const QString &title, const QString &text);
    virtual void show_message(QMessageBox::Icon icon, const QString &title, const QString &text);
    virtual QString ask_directory(const QString &title, const QString &start);
    // A file name (.png, .svg or .pdf) and a size in pixels for a panel's image; an
    // empty name cancels.
    virtual QString ask_image_file(QSize *size);

private:
    void init_ui();
    void clear_plot_widget();
    void start_reception();
    void stop_reception();
    void stop_simulator();
    void show_received_count();
    void show_capture();
    void capture_failed(const QString &why);
    void choose_capture_dir();
    void feed_live_panels();
    void replot_live();
    void watch_df(const QString &path);
    void update_cursor_readout();
    void apply_x_axis(bool time);
    void cursor_mouse_press(QCustomPlot *plot, QMouseEvent *event);
    void cursor_mouse_move(QCustomPlot *plot, QMouseEvent *event);
    void cursor_mouse_release(QCustomPlot *plot);
    void show_hover(QCustomPlot *plot, QMouseEvent *event);
    void unwatch_df();
    static QString capture_warning_text(const QString &why);
    void set_toggle_button(QPushButton *button, const QString &text, const QString &color);
    void start_level_of_detail();
    void apply_level_of_detail(LodBuild &build);
    void check_file_shrank();

    // Live panels follow their data until the user pans or zooms one; the view reset
    // fits it and makes it follow again.
    QList<QCustomPlot *> following;
    // Live reception.
    bool capture_warned = false;     // the capture's failure has been told
    bool last_capture_shown = false; // after a stop, until the folder changes
    qint64 drawn_count = 0;          // records received when the live panels were last drawn
    QString m_capture_dir;
    QByteArray m_capture_dir_bytes; // as the system spells it
    // Tells a late failure report of an earlier simulator from the current one's.
    quint64 sim_generation = 0;

    // Export on a worker.
    // Declared before the job, so that it outlives the job's thread.
    Handoff m_handoff{this};
    struct ExportJob;
    std::unique_ptr<ExportJob> export_job;
    QTimer export_progress_timer;
    void finish_export(bool ok, const QString &path, const QString &error);
    // Runs work on a thread of its own with the progress bar and the cancel button;
    // total: the count job.done runs to, 0 for a busy bar.
    void start_export_job(qint64 total, std::function<bool(ExportJob &, QString *)> work, const QString &path);

    // Files.
    QStringList m_recent_files;
    QString m_last_folder;
    void remember_file(const QString &path);
    void fill_recent_menu();

    // Cursors.
    double cursor_at[2] = {0, 0};
    int dragged_cursor = -1;
    QCP::Interactions drag_saved_interactions;
    QCP::SelectionRectMode drag_saved_rect_mode = QCP::srmNone;
    class RangeStatsWorker *stats_worker = nullptr;
    bool panels_show_df = false; // the waveform and altitude panels show df (not live records)

    // The panels' ranges right after the last fit to a preview: still there when the
    // full detail comes, the user has not moved them, and they are fitted again.
    QList<QPair<QCPRange, QCPRange>> preview_fit;
    QFileSystemWatcher *file_watcher = nullptr;
    QString df_path; // the file df was loaded from
    bool shrink_reported = false;
    QTimer lod_progress_timer;
};
