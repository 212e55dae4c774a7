/*
 * Finds the runs of records where a typed condition holds and lists them together with the user's
 * bookmarks. A search leaves the dialog as a Request, runs on the worker and comes back as an
 * Outcome whose runs fill the event model. While records are being received, the m_live state
 * carries that search on, batch by batch, and appends to the same model. Saving, exporting and
 * stepping through events read the model's runs and notes, two lists of equal length in record
 * order, where an empty note marks an event found. When the dataset is replaced, the search, the
 * live state and the list are dropped before the new recording's kept entries are loaded.
 */
#include "app/eventdialog.h"
#include "app/eventmodel.h"

#include "analysis/conditionbounds.h"
#include "analysis/dataset.h"
#include "analysis/eventexport.h"
#include "analysis/readouts.h"
#include "app/translations.h"
#include "app/userprompts.h"
#include "records/keptbeside.h"
#include "exports/exportpath.h"
#include "records/safesave.h"

#include <algorithm>
#include <optional>

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

// tr() picks the singular or plural by its third argument; the number shown is put in by arg(),
// from n itself.
QString EventDialog::eventCount(qsizetype n)
{
    return tr("%1 个事件", nullptr, language::count(n)).arg(n);
}

QString EventDialog::bookmarkCount(qsizetype n)
{
    return tr("%1 个书签", nullptr, language::count(n)).arg(n);
}

// Both callbacks may be empty: without visible a search over the view finds no records, and
// without mark a bookmark goes to record 0. The worker's job uses only its Request and Outcome, no
// widget and no member of the dialog.
EventDialog::EventDialog(const Dataset &data, UserPrompts &prompts, std::function<bool(qsizetype *, qsizetype *)> visible,
                         std::function<qsizetype()> mark, QWidget *parent)
    : QDialog(parent), m_data(data), m_prompts(prompts), m_visible(std::move(visible)), m_mark(std::move(mark)),
      m_worker(
          this,
          [](Request &job, Outcome &out, const std::atomic<bool> *abandon) {
              // The table, condition and channels travel with the result, so that finished() lists
              // the runs against what was searched, even if the dataset has grown or the condition
              // was edited meanwhile.
              out.table = job.table;
              out.condition = job.condition;
              out.channels = job.channels;
              QString error;
              if (!job.channels.findRuns(job.table, job.first, job.last, job.condition, job.minRecords, out.runs, &error, 2, abandon, job.mayHold)) {
                  if (error.isEmpty())
                      return false; // abandoned
                  // A search that failed is still an outcome: it returns true with its error,
                  // which finished() shows. Only an abandoned one returns false.
                  out.error = error;
              }
              return true;
          },
          [this](const Outcome &outcome) { finished(outcome); })
{
    setWindowTitle(tr("🔍 事件"));
    setObjectName(QStringLiteral("event_dialog"));
    auto *layout = new QVBoxLayout(this);

    auto *form = new QFormLayout;
    m_condition = new QLineEdit;
    m_condition->setObjectName(QStringLiteral("event_condition"));
    m_condition->setPlaceholderText(tr("例如 adc1 > 4000 或 abs(adc2 - adc3) > 500 && gps_altitude > 40"));
    form->addRow(tr("条件:"), m_condition);
    m_check = new QLabel;
    m_check->setObjectName(QStringLiteral("event_check"));
    m_check->setWordWrap(true);
    form->addRow(QString(), m_check);

    // The simple builder: a channel above or below a value.
    auto *builder = new QHBoxLayout;
    m_channel = new QComboBox;
    m_channel->setObjectName(QStringLiteral("event_channel"));
    m_side = new QComboBox;
    m_side->addItems({tr("高于"), tr("低于")});
    m_value = new QDoubleSpinBox;
    m_value->setRange(-1e12, 1e12);
    m_value->setDecimals(3);
    auto *fill = new QPushButton(tr("↑ 填入条件"));
    builder->addWidget(m_channel, 1);
    builder->addWidget(m_side);
    builder->addWidget(m_value, 1);
    builder->addWidget(fill);
    form->addRow(tr("快速:"), builder);

    auto *options = new QHBoxLayout;
    m_minRecords = new QSpinBox;
    m_minRecords->setObjectName(QStringLiteral("event_min_records"));
    m_minRecords->setRange(1, 1000000000);
    // The suffix depends on the value, so it is set again at each change. The call by hand below
    // gives the first one: setRange() has already moved the value from 0 to 1, before the
    // connection was made.
    auto suffix = [this] { m_minRecords->setSuffix(tr(" 条", nullptr, language::count(m_minRecords->value()))); };
    connect(m_minRecords, &QSpinBox::valueChanged, this, suffix);
    suffix();
    m_range = new QComboBox;
    m_range->setObjectName(QStringLiteral("event_range"));
    m_range->addItems({tr("全部记录"), tr("可见范围")});
    options->addWidget(new QLabel(tr("最短:")));
    options->addWidget(m_minRecords);
    options->addWidget(new QLabel(tr("范围:")));
    options->addWidget(m_range);
    options->addStretch(1);
    form->addRow(QString(), options);
    m_stopOnTrigger = new QCheckBox(tr("⏸ 触发时停止跟随"));
    m_stopOnTrigger->setObjectName(QStringLiteral("event_stop_on_trigger"));
    m_stopOnTrigger->setToolTip(tr("接收时：条件在新记录上成立时停止跟随，显示事件及之前的记录；接收继续"));
    form->addRow(QString(), m_stopOnTrigger);
    layout->addLayout(form);

    auto *run = new QHBoxLayout;
    m_search = new QPushButton(tr("🔍 搜索"));
    m_search->setObjectName(QStringLiteral("event_search"));
    m_cancel = new QPushButton(tr("✖ 取消"));
    m_cancel->setObjectName(QStringLiteral("event_cancel"));
    m_cancel->setEnabled(false);
    // Return in the condition searches; no other button takes it.
    m_search->setDefault(true);
    m_cancel->setAutoDefault(false);
    fill->setAutoDefault(false);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0); // busy
    m_progress->setMaximumWidth(120);
    m_progress->hide();
    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("event_result"));
    run->addWidget(m_search);
    run->addWidget(m_cancel);
    run->addWidget(m_progress);
    run->addWidget(m_result, 1);
    layout->addLayout(run);

    m_model = new EventModel(m_data, this);
    m_list = new QTableView;
    m_list->setObjectName(QStringLiteral("event_list"));
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    // Each column as wide as what it usually holds, so the extremes show without scrolling.
    // A time after midnight carries its day; an extreme names a channel of a set too.
    const QStringList widest{QStringLiteral("99999"), QStringLiteral("999999999"), QStringLiteral("999999999"), QStringLiteral("9999999"),
                             QStringLiteral("00:00:00") + QCoreApplication::translate("readouts", " (+1天)"), QStringLiteral("99999 s"),
                             QStringLiteral("gps_altitude -99999.999")};
    // Seven widths for the model's eight columns: the last, the notes, stretches over what is
    // left.
    for (int c = 0; c < widest.size(); ++c)
        m_list->horizontalHeader()->resizeSection(c, m_list->fontMetrics().horizontalAdvance(widest[c]) + 16);
    layout->addWidget(m_list, 1);
    auto *keep = new QHBoxLayout;
    m_note = new QLineEdit;
    m_note->setObjectName(QStringLiteral("event_note"));
    m_note->setPlaceholderText(tr("书签文字（放在 A 光标处，没有光标时放在视图中间）"));
    m_note->setMinimumWidth(m_note->fontMetrics().horizontalAdvance(m_note->placeholderText()) + 24); // read whole
    auto *bookmark = new QPushButton(tr("🔖 添加书签"));
    bookmark->setObjectName(QStringLiteral("event_bookmark"));
    auto *save = new QPushButton(tr("💾 保存到记录旁"));
    save->setObjectName(QStringLiteral("event_save"));
    save->setToolTip(tr("事件、书签和条件保存为 记录名.dat.events.json，打开记录时读取"));
    auto *exporting = new QPushButton(tr("📤 导出…"));
    exporting->setObjectName(QStringLiteral("event_export"));
    exporting->setToolTip(tr("列出的事件和书签：CSV，或起点处的 GPX 航点、KML 地标、GeoJSON 点"));
    for (QPushButton *b : {bookmark, save, exporting})
        b->setAutoDefault(false);
    keep->addWidget(m_note, 1);
    keep->addWidget(bookmark);
    keep->addWidget(save);
    keep->addWidget(exporting);
    connect(exporting, &QPushButton::clicked, this, &EventDialog::exportListed);
    layout->addLayout(keep);
    connect(bookmark, &QPushButton::clicked, this, [this] {
        // A blank text is refused because the model tells a bookmark from an event by its note
        // alone; with an empty one the row would count as an event.
        if (m_data.isEmpty() || m_note->text().trimmed().isEmpty())
            return;
        addBookmark(m_mark ? m_mark() : 0, m_note->text().trimmed());
        m_note->clear();
    });
    connect(save, &QPushButton::clicked, this, &EventDialog::save);
    layout->addWidget(new QLabel(tr("单击事件在图中显示；在主窗口按 F3 / Shift+F3 转到下一个 / 上一个。")));
    resize(720, 460);

    connect(m_condition, &QLineEdit::textChanged, this, &EventDialog::checkCondition);
    connect(fill, &QPushButton::clicked, this, &EventDialog::fillFromBuilder);
    connect(m_search, &QPushButton::clicked, this, &EventDialog::search);
    // An abandoned search brings no outcome, so what finished() would put back is put back here.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_worker.cancel();
        m_searching = false;
        m_search->setEnabled(true);
        m_cancel->setEnabled(false);
        m_progress->hide();
        m_result->setText(tr("已取消"));
    });
    connect(m_list, &QTableView::clicked, this, [this](const QModelIndex &index) { showEvent(index.row()); });
    connect(&m_data, &Dataset::grown, this, &EventDialog::takeNewRecords);
    // Both signals are needed: a new search resets the model, while bookmarks and events found
    // during a reception are inserted. Either way the whole list is sent, not just the change.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { emit listed(m_model->runs()); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { emit listed(m_model->runs()); });
    // Events are of the records they were found in: other records, none.
    connect(&m_data, &Dataset::replaced, this, [this] {
        // The live state goes first, so that the old condition is not carried on over the new
        // records. The result line is cleared before loadKept(), which may write to it.
        m_live = {};
        m_worker.cancel();
        m_searching = false;
        m_cancel->setEnabled(false);
        m_progress->hide();
        m_model->set({}, RecordTable(), QString(), ChannelSet());
        m_result->clear();
        checkCondition();
        loadKept();
    });
    // Last, since both write to widgets and to the model made above. loadKept() may set the
    // condition, which runs checkCondition() again through textChanged.
    checkCondition();
    loadKept();
}

QStringList EventDialog::notes() const
{
    return m_model->notes();
}

void EventDialog::addBookmark(qsizetype record, const QString &text)
{
    // The record is brought into the table: with 100 records, 500 becomes 99. For an empty table
    // the upper bound is held at 0 rather than -1, as std::clamp needs bounds in order.
    const RecordTable table = m_data.rawRecords();
    record = std::clamp<qsizetype>(record, 0, std::max<qsizetype>(0, table.size() - 1));
    if (m_model->runs().isEmpty()) // the first entry: times are read from these records
        m_model->set({}, table, QString(), ChannelSet());
    // Selecting the row does not move the window's view, since only a click or showEvent() asks
    // for that. It does make the bookmark the place from which showNext() goes on.
    m_list->selectRow(m_model->insertNote(record, text));
}

bool EventDialog::save()
{
    // Entries are kept under the recording's file name and by record number, so there must be a
    // file, and one that is no longer growing.
    if (m_data.path().isEmpty() || m_data.isReceiving()) {
        m_result->setText(tr("✗ 这些记录还没有文件：接收结束后再保存。"));
        return false;
    }
    QJsonArray events, bookmarks;
    const QList<ChannelSet::Run> &runs = m_model->runs();
    // An event is written as a pair [first, last]. A bookmark needs only one number, as its run
    // begins and ends at the same record.
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (m_model->notes()[i].isEmpty())
            events.append(QJsonArray{qint64(runs[i].first), qint64(runs[i].second)});
        else
            bookmarks.append(QJsonObject{{"record", qint64(runs[i].first)}, {"text", m_model->notes()[i]}});
    }
    // What else is kept there (a capture's gaps) stays.
    const QJsonObject kept{{"condition", m_condition->text().trimmed()}, {"min_records", m_minRecords->value()},
                           {"events", events}, {"bookmarks", bookmarks}};
    QString error;
    const QString path = fileFor(m_data.path());
    if (!keptbeside::update(path, kept, &error)) {
        m_result->setText(tr("✗ 未能保存 %1：%2").arg(path, error));
        return false;
    }
    m_result->setText(tr("已保存 %1、%2到 %3").arg(eventCount(events.size()), bookmarkCount(bookmarks.size()), QFileInfo(path).fileName()));
    return true;
}

bool EventDialog::exportListed()
{
    const QList<ChannelSet::Run> &runs = m_model->runs();
    if (runs.isEmpty()) {
        m_result->setText(tr("没有可导出的事件或书签。"));
        return false;
    }
    // flight.dat offers flight-events, and a.b.dat offers a.b-events, since only the last suffix
    // is taken off. Records without a file offer plain events.
    const QString base = m_data.path().isEmpty() ? QStringLiteral("events") : QFileInfo(m_data.path()).completeBaseName() + QStringLiteral("-events");
    const QString path = m_prompts.ask_export_file_name(base, eventexport::filters());
    // No name means the user cancelled, so nothing is said.
    if (path.isEmpty())
        return false;
    if (safesave::sameFile(path, m_data.path())) {
        m_prompts.show_message(QMessageBox::Warning, tr("提示"), tr("不能写入正在读取的记录文件本身：%1\n请另选文件名。").arg(path));
        return false;
    }
    QList<track::Mark> marks;
    // Counts events only: an event, a bookmark and another event are exported as event 1, the
    // bookmark's own text and event 2.
    int number = 0;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QString &note = m_model->notes()[i];
        const QString name = note.isEmpty() ? tr("事件 %1：%2").arg(++number).arg(m_condition->text().trimmed()) : note;
        marks.append({runs[i].first, runs[i].second, name, note});
    }
    QString error;
    // Entries without a position are counted by write() and taken off the total told: of 5 marks
    // with 2 unplaced, 3 are reported as exported and the 2 are mentioned after them.
    qsizetype unplaced = 0;
    exportpath::Options dating;
    exportpath::dateBy(m_data.path(), m_data.endedAt(), dating);
    const QDate day = exportpath::recordingDay(m_data.rawRecords(), dating, {});
    if (!eventexport::write(path, m_data.rawRecords(), marks, QFileInfo(m_data.path()).fileName(), day, &error, &unplaced)) {
        m_result->setText(tr("✗ 未能导出 %1：%2").arg(path, error));
        return false;
    }
    QString said = tr("已导出 %1 条到 %2", nullptr, language::count(marks.size() - unplaced)).arg(marks.size() - unplaced).arg(QFileInfo(path).fileName());
    if (unplaced)
        said += tr("（%1 条没有定位，未写入）", nullptr, language::count(unplaced)).arg(unplaced);
    m_result->setText(said);
    return true;
}

void EventDialog::loadKept()
{
    if (m_data.path().isEmpty() || m_data.isReceiving())
        return;
    const QString path = fileFor(m_data.path());
    // What was kept is taken only whole: a file that does not read (a FIFO or a device
    // is not even waited on), or that names records these do not have, is said and left out.
    QJsonObject kept;
    QString why;
    const bool read = keptbeside::read(path, kept, &why);
    // A good read with nothing in it means that nothing was kept: no message, and the dialog stays
    // as it is.
    if (read && kept.isEmpty())
        return;
    const RecordTable table = m_data.rawRecords();
    QList<ChannelSet::Run> runs;
    QList<std::pair<qsizetype, QString>> marks;
    // A file of gaps only (a capture's) has no events or bookmarks yet.
    bool ok = read && (kept.value("events").isArray() || kept.value("events").isUndefined())
              && (kept.value("bookmarks").isArray() || kept.value("bookmarks").isUndefined());
    // A missing or non-numeric entry reads as -1 and fails the test a >= 0. Both ends are
    // inclusive: in a table of 8 records [3, 7] is accepted and [3, 8] is not. The loops only
    // gather and judge; no widget or model changes until everything has passed.
    for (const QJsonValue &e : kept.value("events").toArray()) {
        const QJsonArray pair = e.toArray();
        const qsizetype a = qsizetype(pair.at(0).toDouble(-1)), b = qsizetype(pair.at(1).toDouble(-1));
        ok = ok && pair.size() == 2 && a >= 0 && a <= b && b < table.size();
        runs.append({a, b});
    }
    for (const QJsonValue &m : kept.value("bookmarks").toArray()) {
        const qsizetype r = qsizetype(m.toObject().value("record").toDouble(-1));
        ok = ok && r >= 0 && r < table.size() && m.toObject().value("text").isString();
        marks.append({r, m.toObject().value("text").toString()});
    }
    if (!ok) {
        m_result->setText(tr("✗ %1 未读取：不是保存的事件，或记录不相符。").arg(QFileInfo(path).fileName()));
        return;
    }
    // The model finds the place of a bookmark, and showNext() the next event, by binary search on
    // the first record, and a file need not hold its events in that order.
    std::sort(runs.begin(), runs.end());
    m_condition->setText(kept.value("condition").toString());
    m_minRecords->setValue(kept.value("min_records").toInt(1));
    // The events must be set before the bookmarks go in, because set() starts all notes afresh.
    // insertNote() finds each row itself, so the bookmarks need no sorting.
    m_model->set(runs, table, kept.value("condition").toString(), channelSet());
    for (const auto &[record, text] : marks)
        m_model->insertNote(record, text);
    m_result->setText(tr("已读取记录旁保存的 %1、%2").arg(eventCount(runs.size()), bookmarkCount(marks.size())));
}

EventDialog::~EventDialog() = default;

// The dataset's channels are used only while they belong to the layout of its records. Otherwise a
// set made from that layout alone takes their place, so a condition is not checked against the
// fields of other records.
ChannelSet EventDialog::channelSet() const
{
    return m_data.channels().layout() == m_data.layout() ? m_data.channels() : ChannelSet(m_data.layout());
}

// Runs at every edit of the condition, and when a search starts or ends or the records are
// replaced. It keeps the builder's names up to date and alone decides from the condition whether a
// search may start.
void EventDialog::checkCondition()
{
    const ChannelSet set = channelSet();
    // The names a condition may use, for the builder.
    QStringList names;
    for (const ChannelSet::Field &f : set.fields())
        names << f.name;
    for (const ChannelSet::Channel &c : set.channels())
        names << c.name;
    QStringList shown;
    for (int i = 0; i < m_channel->count(); ++i)
        shown << m_channel->itemText(i);
    // Refilled only when the names differ, so that typing a condition does not disturb the list.
    // The former choice is kept if it still exists, else adc1 is taken; without an adc1 the first
    // name stays chosen.
    if (shown != names) {
        const QString chosen = m_channel->currentText();
        m_channel->clear();
        m_channel->addItems(names);
        m_channel->setCurrentText(names.contains(chosen) ? chosen : QStringLiteral("adc1"));
    }
    const QString text = m_condition->text().trimmed();
    if (text.isEmpty()) {
        m_check->setText(tr("条件为真（非零）的连续记录是一个事件。"));
        m_search->setEnabled(false);
        return;
    }
    // As one more channel after those there are: it may use every field and channel.
    ChannelSet with = set;
    QString error;
    // The added channel holds a plain 0 only to have a place in the list. The text is then checked
    // as if it were that channel's expression: with 2 channels, at 0 and 1, the condition is
    // checked at 2. All this happens on a copy, so the dataset's channels are untouched.
    with.addChannel({QStringLiteral("_condition"), QString(), QStringLiteral("0"), QString(), false}, &error);
    int position = 0;
    // The problem names its position already.
    const QString problem = with.checkExpression(text, set.channels().size(), &position);
    m_check->setText(problem.isEmpty() ? tr("✓ 条件可用") : QStringLiteral("✗ ") + problem);
    // m_searching is part of the test because the condition can be edited during a search, which
    // must not enable a second one.
    m_search->setEnabled(problem.isEmpty() && !m_searching && m_data.layout().isValid());
}

void EventDialog::fillFromBuilder()
{
    if (m_channel->currentText().isEmpty())
        return;
    // Up to 12 significant digits without trailing zeros: adc1, above and 4000.000 give "adc1 >
    // 4000". Setting the text also has it checked, through textChanged.
    m_condition->setText(QStringLiteral("%1 %2 %3").arg(m_channel->currentText(), m_side->currentIndex() == 0 ? QStringLiteral(">") : QStringLiteral("<"),
                                                          QString::number(m_value->value(), 'g', 12)));
}

void EventDialog::search()
{
    checkCondition();
    // The button's state is the one gate, also for calls from outside: no search starts while
    // another runs, or with an empty or faulty condition.
    if (!m_search->isEnabled())
        return;
    Request job;
    job.table = m_data.rawRecords();
    job.channels = channelSet();
    job.condition = m_condition->text().trimmed();
    job.minRecords = m_minRecords->value();
    job.mayHold = m_data.blocksFor(job.condition);
    // Inclusive: 1000 records give 999, and an empty table gives -1, a range with nothing in it.
    // For the visible range both ends are then overwritten by the callback.
    job.last = job.table.size() - 1;
    if (m_range->currentIndex() == 1 && (!m_visible || !m_visible(&job.first, &job.last))) {
        m_result->setText(tr("可见范围内没有记录。"));
        return;
    }
    // Over a reception, the search goes on over the records still to come.
    m_live = {};
    // Only a search over all records goes on; the visible range has a fixed end. With 1000 records
    // searched, from is 1000, the first record not yet read.
    if (m_data.isReceiving() && m_range->currentIndex() == 0)
        m_live = {job.channels, job.condition, job.minRecords, job.last + 1, -1};
    // Set before the request goes out: until finished() clears it, takeNewRecords() leaves new
    // records alone, and they are read later in one batch from m_live.from.
    m_searching = true;
    m_search->setEnabled(false);
    m_cancel->setEnabled(true);
    m_progress->show();
    m_result->setText(tr("搜索中…"));
    m_worker.request(std::move(job));
}

bool EventDialog::isSearching() const
{
    return m_searching;
}

const QList<ChannelSet::Run> &EventDialog::events() const
{
    return m_model->runs();
}

void EventDialog::finished(const Outcome &outcome)
{
    // Cleared before checkCondition(), which would otherwise keep the search button disabled.
    m_searching = false;
    m_cancel->setEnabled(false);
    m_progress->hide();
    checkCondition();
    if (!outcome.error.isEmpty()) {
        m_result->setText(QStringLiteral("✗ %1").arg(outcome.error));
        return;
    }
    // A copy, as its last run may be taken off. After a search of 0 to 999, from is 1000; a run
    // 990 to 999 ends at from - 1, so 990 becomes open and the run stays out of the list for now.
    QList<ChannelSet::Run> runs = outcome.runs;
    // Over a reception: a run reaching the last record searched may go on, and is taken
    // again with the records that come.
    if (m_live.from >= 0 && !runs.isEmpty() && runs.last().second == m_live.from - 1)
        m_live.open = runs.takeLast().first;
    m_model->set(runs, outcome.table, outcome.condition, outcome.channels);
    m_result->setText(tr("找到 %1 个事件", nullptr, language::count(runs.size())).arg(runs.size()));
}

// Carries the last search on over each batch: finds the runs from m_live.from to the newest
// record, joins the run left open by the batch before, holds back one that may still go on, drops
// those too short and appends the rest.
void EventDialog::takeNewRecords()
{
    // After the search's own result: its records and these are listed in order.
    if (m_live.from >= 0 && !m_searching && !m_data.isReceiving()) {
        // The reception has ended: the search has too, with what it found.
        m_live.from = -1;
        m_result->setText(tr("找到 %1 个事件", nullptr, language::count(m_model->runs().size())).arg(m_model->runs().size()));
        return;
    }
    if (m_live.from < 0 || m_searching || !m_data.isReceiving())
        return;
    const RecordTable table = m_data.rawRecords();
    if (table.size() <= m_live.from)
        return;
    QList<ChannelSet::Run> runs;
    QString error;
    // Few records a time: read here, at once.
    if (!m_live.channels.findRuns(table, m_live.from, table.size() - 1, m_live.condition, 1, runs, &error, 1)) {
        // A condition that fails here ends the live search, rather than failing again with each
        // batch.
        m_live.from = -1;
        return;
    }
    // The run under way before these records goes on into them, or ended before them.
    if (m_live.open >= 0) {
        // With open at 990 and from at 1000, a run 1000 to 1004 becomes 990 to 1004. If no run
        // begins exactly at 1000, the open one ended at 999 and is put in front as 990 to 999.
        if (!runs.isEmpty() && runs.first().first == m_live.from)
            runs.first().first = m_live.open;
        else
            runs.prepend({m_live.open, m_live.from - 1});
        m_live.open = -1;
    }
    // One that reaches the newest record may go on: carried to the next records.
    std::optional<ChannelSet::Run> underWay;
    // With 1020 records, a run 1015 to 1019 is held back and 1015 becomes open. A joined run that
    // reaches the end keeps its early first record this way, over as many batches as it lasts.
    if (!runs.isEmpty() && runs.last().second == table.size() - 1) {
        underWay = runs.takeLast();
        m_live.open = underWay->first;
    }
    // Moved on only now, since the joining above needs the old value.
    m_live.from = table.size();
    // The length is judged after the joining, which is why the search above asks for runs of just
    // 1 record: 8 records from before and 3 from this batch count as 11.
    runs.removeIf([this](const ChannelSet::Run &r) { return r.second - r.first + 1 < m_live.minRecords; });
    // The row that the first appended event will get, for the trigger below.
    const qsizetype before = m_model->runs().size();
    // Called even without new runs, because it also hands the model the grown table.
    m_model->append(runs, table);
    if (!runs.isEmpty() || underWay)
        m_result->setText(tr("找到 %1 个事件（接收中，继续对新记录搜索）", nullptr, language::count(m_model->runs().size())).arg(m_model->runs().size()));
    // A trigger: the first event long enough, ended or under way, is shown, and the
    // window stops following there; the reception goes on. Once.
    if (m_stopOnTrigger->isChecked()) {
        // An event that has ended is in the list and can be selected. One under way has no row
        // yet, so its records are asked for directly, once it is long enough. The box is unchecked
        // before either is shown, so the trigger fires once.
        if (!runs.isEmpty()) {
            m_stopOnTrigger->setChecked(false);
            showEvent(before);
        } else if (underWay && underWay->second - underWay->first + 1 >= m_live.minRecords) {
            m_stopOnTrigger->setChecked(false);
            emit showRecords(underWay->first, underWay->second);
        }
    }
}

// Shared by clicks, the trigger and showNext(). A row outside the list is ignored. The selection
// made here is where the next showNext() starts.
void EventDialog::showEvent(qsizetype i)
{
    const QList<ChannelSet::Run> &runs = m_model->runs();
    if (i < 0 || i >= runs.size())
        return;
    m_list->selectRow(int(i));
    m_list->scrollTo(m_model->index(int(i), 0));
    emit showRecords(runs[i].first, runs[i].second);
}

bool EventDialog::showNext(double at, bool backwards)
{
    const QList<ChannelSet::Run> &runs = m_model->runs();
    qsizetype i;
    // A selected row takes precedence, and at is then not used. Without one, the place is found
    // from at by the events' first records.
    if (const QModelIndexList chosen = m_list->selectionModel()->selectedRows(); !chosen.isEmpty()) {
        i = chosen.first().row() + (backwards ? -1 : 1); // from the event shown
    } else if (!backwards) {
        // The first event beginning after at, else the last beginning before it.
        i = std::upper_bound(runs.cbegin(), runs.cend(), at, [](double v, const ChannelSet::Run &r) { return v < double(r.first); }) - runs.cbegin();
    } else {
        // For events beginning at 100, 200 and 300 and at = 200, going back gives the one at 100
        // and going forward the one at 300: an event beginning exactly at the position is skipped
        // both ways.
        i = (std::lower_bound(runs.cbegin(), runs.cend(), at, [](const ChannelSet::Run &r, double v) { return double(r.first) < v; }) - runs.cbegin()) - 1;
    }
    // Before the first or past the last there is no wrapping round: the selection stays and false
    // is returned.
    if (i < 0 || i >= runs.size())
        return false;
    showEvent(i);
    return true;
}
