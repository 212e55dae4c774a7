#pragma once

#include "analysis/exportjob.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class CursorController;
class Dataset;
class PanelSet;
class QMenu;
class QCustomPlot;
class QProgressBar;
class QToolButton;
class UserPrompts;

// Exports: records of the dataset as CSV (all, or a range) and a panel as an image, one
// at a time, each written on a worker with the progress bar and a cancel that leaves
// the target as it was.
class ExportController : public QObject
{
    Q_OBJECT

public:
    ExportController(const Dataset &data, UserPrompts &prompts, QProgressBar *progress, QToolButton *cancelButton,
                     QObject *parent = nullptr);
    ~ExportController() override;

    // The export menu: all records, the visible range or those between the cursors, as
    // CSV, as a track or as data for numpy, HDF5 or MATLAB; each offered where it applies.
    void fillMenu(QMenu *menu, const PanelSet &panels, const CursorController &cursors);
    // The records [first, last] (clamped) to a CSV file the user names.
    void exportRecords(qsizetype first, qsizetype last);
    // The GPS track (GPX, KML, GeoJSON), or the records for numpy, HDF5 or MATLAB, of
    // [first, last] (clamped), in the format of the file type the user chooses.
    enum class Kind { Track, Data };
    void exportAs(Kind kind, qsizetype first, qsizetype last);
    // Where every record is to be saved as a data file (.dat), as the user names it;
    // empty when cancelled.
    QString askSavePath();
    // Every record to path, for records no file holds; saved() runs once the file is
    // complete. False (and said) when there is nothing to save or an export is running.
    bool saveAll(const QString &path, const std::function<void()> &saved);
    // The panel as an image file of a kind and size the user chooses.
    void savePanelImage(QCustomPlot *plot);
    // Each plot's context menu saves it as an image.
    void offerImageSaving(const QList<QCustomPlot *> &plots);
    bool isExporting() const { return bool(m_job); }
    void cancel();
    // Gives up a running export: its target stays as it was.
    void abandon() { m_job.reset(); }

    static QString nothingToExportText();
    static QString noPositionInRangeText();
    // Ranges up to this many records are looked through for a position on the spot.
    static constexpr qsizetype POSITION_SCAN_LIMIT = qsizetype(1) << 20;

private:
    // Said when path is the recording shown (by any name): nothing is written over it.
    bool isTheRecording(const QString &path);
    bool busy();
    // done: what the box says when the file is complete (none when empty), with what
    // went where under it; then runs after.
    struct Done
    {
        QString text, detail;
        std::function<void()> then;
    };
    void start(qint64 total, ExportJob::Work work, const QString &path, const Done &done);
    void finish(bool ok, bool cancelled, const QString &error, const QString &path, const Done &done);
    static Done exported(qint64 records, const QString &path);

    const Dataset &m_data;
    UserPrompts &m_prompts;
    QProgressBar *m_progress;
    QToolButton *m_cancelButton;
    std::unique_ptr<ExportJob> m_job;
    QTimer m_progressTimer;
    QTimer m_showDelay; // short exports end before their progress is shown
};
