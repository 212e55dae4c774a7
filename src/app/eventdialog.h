#pragma once

#include "records/keptbeside.h"

#include "analysis/channelset.h"
#include "analysis/latestrequest.h"

#include <QDialog>

#include <functional>

class Dataset;
class EventModel;
class UserPrompts;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;

// Events: the runs of records where a condition holds (an expression over the fields
// and channels, as the channels are written), at least so many records long, in all
// the records or those in view. Searched on a worker, with cancel; listed with their
// records, times and length; choosing one (a click, F3 / Shift+F3 in the window) asks
// for it to be shown. Non-modal: the window stays in use beside it.
class EventDialog : public QDialog
{
    Q_OBJECT

public:
    // visible: the records in view (see CursorController::records), false when none;
    // mark: the record a bookmark goes to (see addBookmark).
    EventDialog(const Dataset &data, UserPrompts &prompts, std::function<bool(qsizetype *, qsizetype *)> visible,
                std::function<qsizetype()> mark, QWidget *parent = nullptr);
    ~EventDialog() override;

    // Starts a search with what the dialog holds (as its button does).
    void search();
    bool isSearching() const;
    // The events found by the last search, inclusive [first, last] record pairs.
    const QList<ChannelSet::Run> &events() const;
    // Shows the event after (before) the record at, and selects it; false when none.
    bool showNext(double at, bool backwards);
    // Selects and shows event i.
    void showEvent(qsizetype i);
    // Each listed entry's note: empty for an event found, the text of a bookmark.
    QStringList notes() const;
    // A bookmark: a note at a record (cursor A where the cursors are shown, else the
    // middle of the view), listed with the events.
    void addBookmark(qsizetype record, const QString &text);
    // The events listed and the bookmarks, with the condition, beside the recording
    // (fileFor); false and what went wrong in the result line.
    bool save();
    static QString fileFor(const QString &recording) { return keptbeside::fileFor(recording); }
    // The listed events and bookmarks to a file the user names: CSV, GPX, KML or GeoJSON.
    bool exportListed();

signals:
    void showRecords(qsizetype first, qsizetype last);
    // What the list holds now (events and bookmarks), in record order.
    void listed(const QList<ChannelSet::Run> &runs);

private:
    // "N events", "N bookmarks", in the singular or plural the language needs.
    static QString eventCount(qsizetype n);
    static QString bookmarkCount(qsizetype n);
    struct Request
    {
        RecordTable table;
        ChannelSet channels;
        QString condition;
        qsizetype minRecords = 1, first = 0, last = -1;
        ChannelSet::MayHold mayHold;
    };
    struct Outcome
    {
        QList<ChannelSet::Run> runs;
        QString error;
        RecordTable table;
        QString condition;
        ChannelSet channels;
    };
    ChannelSet channelSet() const;
    void checkCondition();
    // During a reception: the condition of the last search over the records come since.
    void takeNewRecords();
    // What was kept beside the recording just opened, if anything.
    void loadKept();
    void fillFromBuilder();
    void finished(const Outcome &outcome);

    const Dataset &m_data;
    UserPrompts &m_prompts;
    std::function<bool(qsizetype *, qsizetype *)> m_visible;
    std::function<qsizetype()> m_mark;
    QLineEdit *m_note;
    QLineEdit *m_condition;
    QLabel *m_check;
    QComboBox *m_channel, *m_side, *m_range;
    QDoubleSpinBox *m_value;
    QSpinBox *m_minRecords;
    QPushButton *m_search, *m_cancel;
    QProgressBar *m_progress;
    QLabel *m_result;
    QTableView *m_list;
    EventModel *m_model;
    QCheckBox *m_stopOnTrigger;
    bool m_searching = false;
    // The search that goes on over a reception's new records: each read once, from
    // `from` on; a run that reached the newest record is carried as `open` (its first).
    struct Live
    {
        ChannelSet channels;
        QString condition;
        qsizetype minRecords = 1;
        qsizetype from = -1; // -1: none
        qsizetype open = -1; // -1: none under way
    } m_live;
    LatestRequestWorker<Request, Outcome> m_worker; // last: joined before the rest goes
};
