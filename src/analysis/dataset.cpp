#include "analysis/dataset.h"

#include "analysis/clocks.h"
#include "analysis/conditionbounds.h"
#include "analysis/readouts.h"

#include <QFile>
#include <QFileSystemWatcher>

#include <sys/stat.h>

#include <optional>
#include <thread>

// Applying a channel set to many records, on a thread of its own.
struct Dataset::Applying
{
    std::atomic<bool> cancel{false};
    std::atomic<qint64> progress{0}; // records applied
    std::thread thread;
    ~Applying()
    {
        cancel = true;
        if (thread.joinable())
            thread.join();
    }
};

QString Dataset::channelsRefusedStart()
{
    return tr("⚠ 通道未应用：");
}
QString Dataset::markerHintText()
{
    return tr("⚠ 多数记录不以 FF FF FF FF 开头：版本或模式可能选错了，或者这不是数据文件。");
}

Dataset::Dataset(QObject *parent)
    : QObject(parent), m_watcher(new QFileSystemWatcher(this))
{
    m_channelMemoryLimit = ChannelSet::memoryLimit();
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        if (!m_shrinkTold && m_table.file() && m_table.file()->shrank())
            emit shrank();
    });
    m_progress.setInterval(clocks::PROGRESS_MS);
    connect(&m_progress, &QTimer::timeout, this, [this] {
        emit detailProgress(m_applying ? int(m_applying->progress.load() * 100 / std::max<qsizetype>(1, m_table.size()))
                                       : m_pyramids.progress());
    });
    connect(&m_pyramids, &Pyramids::started, this, [this] {
        m_progress.start();
        emit detailStarted();
    });
    connect(&m_pyramids, &Pyramids::finished, this, [this] {
        m_progress.stop();
        emit detailFinished();
    });
    // Records added to a file with channels applied are applied anew at most this often.
    m_reapply.setSingleShot(true);
    m_reapply.setInterval(1000);
    connect(&m_reapply, &QTimer::timeout, this, [this] {
        if (m_applying) {
            m_reapply.start(); // the pass under way ends first: restarted, it might never end
            return;
        }
        applyChannels(true, true);
    });
    m_growth.setInterval(clocks::GROWTH_CHECK_MS);
    connect(&m_growth, &QTimer::timeout, this, [this] {
        if (m_table.file() && m_table.file()->shrank())
            return; // cut by the other program: told as such, not followed
        struct stat st {};
        const qint64 whole = m_table.layout().size() > 0 ? qint64(m_table.size()) * m_table.layout().size() : 0;
        if (::stat(m_pathBytes.constData(), &st) != 0)
            return;
        if (st.st_dev != m_watchedDevice || st.st_ino != m_watchedInode) {
            m_growth.stop(); // another file under the name now: not more of these records
            return;
        }
        if (st.st_size < whole + m_table.layout().size())
            return;
        // The file mapped again at its new length: the records held are its first ones.
        QString error;
        const RecordTable longer = RecordTable::open(m_pathBytes, m_table.layout(), &error);
        if (error.isEmpty() && longer.size() > m_table.size())
            grow(longer);
    });
}

Dataset::~Dataset() = default;

void Dataset::watchGrowth()
{
    struct stat st {};
    if (!m_table.file() || m_pathBytes.isEmpty() || ::stat(m_pathBytes.constData(), &st) != 0)
        return;
    // The file read, as the system knows it: a file put under its name later is another.
    m_watchedDevice = quint64(st.st_dev);
    m_watchedInode = quint64(st.st_ino);
    m_growth.start();
}

void Dataset::setRecords(RecordTable table, const QString &path, bool watch)
{
    setRecords(std::move(table), QFile::encodeName(path), watch);
}

void Dataset::setRecords(RecordTable table, const QByteArray &pathBytes, bool watch)
{
    const QString path = QFile::decodeName(pathBytes);
    m_pathBytes = pathBytes;
    m_table = std::move(table);
    m_path = path;
    m_endedAt = QDateTime();
    m_shrinkTold = false;
    m_receiving = false;
    m_growth.stop();
    applyChannels(false);
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (watch && m_table.file() && !path.isEmpty())
        m_watcher->addPath(path);
    emit replaced();
}

void Dataset::grow(const RecordTable &table, const RecordTable &newest, qsizetype newestFirst)
{
    if (!m_table.layout().isValid() || !(table.layout() == m_table.layout())) {
        setRecords(table, QByteArray(), false);
        return;
    }
    if (table.size() <= m_table.size())
        return;
    const qsizetype before = m_table.size();
    m_table = table;
    if (m_shown.layout() == m_table.layout() && !m_applying) {
        m_shown = m_table;
    } else {
        // The channels are applied to all of them anew, shortly.
        if (!m_reapply.isActive())
            m_reapply.start();
        return;
    }
    // Too much at once to read on this thread: built anew on the worker.
    if (!m_pyramids.isBuilding() && table.size() - before > Pyramids::GROW_ON_WORKER)
        m_pyramids.build(m_shown, m_roles);
    else
        m_pyramids.extend(m_shown, newest, newestFirst);
    if (m_firstTime < 0)
        m_firstTime = readouts::firstTimeOfDay(m_shown, m_shown.layout().indexOf(gps::TIME));
    emit grown();
}

void Dataset::setChannels(const ChannelSet &channels, bool apply)
{
    // The same set again (an editor closed with OK and no change): nothing to redo.
    if (apply && channels.layout() == m_channels.layout() && channels.toJson() == m_channels.toJson())
        return;
    m_channels = channels;
    if (apply)
        applyChannels(true, true);
}

void Dataset::show(const RecordTable &shown, Detail detail, const QList<MinMaxPyramid> &built)
{
    m_shown = shown;
    m_columns = m_shown.layout().isValid() ? columnConfigFor(m_shown.layout()) : ColumnConfig();
    m_roles = fieldRoles(m_shown.layout());
    if (m_trackOnly) {
        m_roles.channels.clear();
        m_roles.labels.clear();
        m_roles.altitude = -1;
    }
    // The curves' names as the user set them, with their units.
    if (showsChannels()) {
        for (int i = 0; i < m_roles.channels.size(); ++i) {
            const QString name = m_shown.layout().fields()[m_roles.channels[i]].name;
            const int field = m_table.layout().indexOf(name);
            QString label = field >= 0 && !m_channels.fields()[field].label.isEmpty() ? m_channels.fields()[field].label : m_roles.labels[i];
            if (const QString unit = m_channels.unitOf(name); !unit.isEmpty())
                label += QStringLiteral(" (%1)").arg(unit);
            m_roles.labels[i] = label;
            if (i < m_columns.labels.size())
                m_columns.labels[i] = label;
        }
    }
    m_firstTime = readouts::firstTimeOfDay(m_shown, m_shown.layout().indexOf(gps::TIME));
    m_progress.stop();
    const bool wasBuilding = m_pyramids.isBuilding();
    switch (detail) {
    case Detail::Build: m_pyramids.build(m_shown, m_roles); break;
    case Detail::Built: m_pyramids.adopt(m_shown, m_roles, built); break;
    case Detail::Later: m_pyramids.clear(); break;
    }
    if (wasBuilding && !m_pyramids.isBuilding())
        emit detailFinished(); // the last records' build ended with them
}

void Dataset::applyChannels(bool told, bool keepShown)
{
    if (m_applying) {
        m_applying.reset(); // its work ends with it
        m_progress.stop();
        emit detailFinished();
    }
    m_reapply.stop();
    const quint64 round = ++m_applyRound;
    bool applies = !m_receiving && !m_table.isEmpty() && m_channels.layout() == m_table.layout() && !m_channels.isIdentity();
    m_channelsRefused.clear();
    if (const qint64 need = qint64(m_channels.computedLayout().size()) * m_table.size(); applies && need > m_channelMemoryLimit) {
        // Far better shown as read than failing for memory, or pushing everything else out.
        applies = false;
        m_channelsRefused = channelsRefusedStart() + tr("%1 条记录加上通道需要 %2 GiB 内存，超过上限 %3 GiB（本机内存的一半）。datatool stats / csv 可逐段计算。")
                                .arg(m_table.size())
                                .arg(double(need) / double(1 << 30), 0, 'f', 1)
                                .arg(double(m_channelMemoryLimit) / double(1 << 30), 0, 'f', 1);
    }
    if (!applies || m_table.size() <= Pyramids::SYNC_LIMIT) {
        show(applies ? m_channels.apply(m_table) : m_table);
        if (told)
            emit channelsApplied();
        return;
    }
    // Until the channels are applied on the worker: the records with the set before
    // (more of the same records, or another set), else the records as read, whose
    // detail is left to the pass that applies the channels (it builds it as it goes).
    const bool keep = keepShown && m_shown.layout() == m_channels.appliedLayout();
    const bool asRead = m_shown.size() == m_table.size() && m_shown.sameMemory(m_table); // an ended reception's
    if (!keep && !asRead)
        show(m_table, Detail::Later);
    m_applying = std::make_unique<Applying>();
    m_progress.start();
    emit detailStarted();
    // Started once the caller's work is done (the first paint), as the detail's build.
    QMetaObject::invokeMethod(this, [this, round] {
        if (round != m_applyRound || !m_applying)
            return;
        Applying *work = m_applying.get();
        work->thread = std::thread([this, work, round, table = m_table, channels = m_channels] {
            const QList<MinMaxPyramid::Source> sources = Pyramids::sourcesFor(fieldRoles(channels.appliedLayout()));
            std::optional<MinMaxPyramid::Builder> builder;
            ChannelSet::Pass pass;
            pass.begin = [&](const RecordTable &out) { builder.emplace(out, sources); };
            pass.written = [&](qsizetype from, qsizetype to) {
                builder->scan(from, to);
                work->progress.fetch_add(to - from, std::memory_order_relaxed);
            };
            RecordTable out;
            if (!channels.apply(table, 0, table.size(), out, &work->cancel, pass))
                return;
            QList<MinMaxPyramid> built = builder->finish();
            if (fieldRoles(out.layout()).hasTrack() && !Pyramids::completeTrack(out, sources, built, &work->cancel))
                return;
            m_handoff.post([this, round, out, built] {
                if (round != m_applyRound || !m_applying)
                    return;
                m_applying.reset();
                show(out, Detail::Built, built);
                emit channelsApplied();
                emit detailFinished();
                // Records that came meanwhile (a file being written) are applied next.
                if (m_table.size() > out.size() && !m_reapply.isActive())
                    m_reapply.start();
            });
        });
    }, Qt::QueuedConnection);
    if (told || !keep)
        emit channelsApplied();
}

ChannelSet::MayHold Dataset::blocksFor(const QString &condition) const
{
    // The detail is of the values the search computes: the set applied, or none to apply.
    const bool sameValues = showsChannels() || !(m_channels.layout() == m_table.layout()) || m_channels.isIdentity();
    if (!sameValues || !m_pyramids.isReady() || m_pyramids.isBuilding() || m_pyramids.size() != m_table.size())
        return {};
    // Only fields read as integers (calibrated or not): never NaN nor infinite, so their
    // pyramids' extremes are those of every record.
    QHash<QString, MinMaxPyramid> pyramids;
    const QList<int> fields = m_roles.pyramidFields();
    for (qsizetype i = 0; i < fields.size() && i < m_pyramids.fields().size(); ++i) {
        const QString &name = m_shown.layout().fields()[fields[i]].name;
        const int raw = m_table.layout().indexOf(name);
        if (raw >= 0 && QList<FieldType>{FieldType::I32, FieldType::U32, FieldType::U16}.contains(m_table.layout().fields()[raw].type))
            pyramids.insert(name, m_pyramids.fields()[i]);
    }
    return conditionbounds::mayHold(condition, pyramids);
}

void Dataset::beginReception(const RecordLayout &layout, const QString &capture)
{
    setRecords(RecordTable(layout, QByteArray()), QByteArray(), false);
    m_receiving = true;
    m_capture = capture;
}

QString Dataset::sourceName() const
{
    if (!m_path.isEmpty())
        return m_path;
    return m_receiving && !m_capture.isEmpty() ? m_capture : QStringLiteral("reception");
}

void Dataset::endReception(RecordTable table, const QByteArray &path)
{
    const bool same = m_receiving && table.layout() == m_table.layout() && table.size() >= m_table.size();
    if (!same || table.isEmpty()) {
        setRecords(std::move(table), path, !path.isEmpty());
        return;
    }
    // The same records, and those that came since the last refresh: the detail is
    // extended, not built again.
    m_receiving = false;
    m_pathBytes = path;
    m_path = QFile::decodeName(path);
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!path.isEmpty() && table.file())
        m_watcher->addPath(m_path);
    if (table.size() > m_table.size()) {
        grow(table);
    } else {
        m_table = m_shown = table; // read from the file from now on
        emit grown();
    }
    // Its records with the channels now, as a file's.
    if (m_channels.layout() == m_table.layout() && !m_channels.isIdentity())
        applyChannels(true);
}

void Dataset::cancelDetail()
{
    if (!m_pyramids.isBuilding())
        return;
    m_pyramids.cancel();
    m_progress.stop();
    emit detailFinished();
}

QString Dataset::markerHint() const
{
    // Most records of a data file begin with FF FF FF FF; when most do not, the version
    // or mode chosen does not fit the file, or it is no data file. A sample spread over
    // the file decides, so this costs the same for any size: runs of 64 records at 64
    // places, since each page of a mapped file first touched costs far more than reading
    // it (tens of microseconds on some virtual machines).
    const qsizetype n = m_table.size();
    constexpr qsizetype runs = 64, run = 64;
    qsizetype marked = 0, looked = 0;
    for (qsizetype r = 0; r < runs; ++r) {
        const qsizetype first = n <= runs * run ? r * run : r * (n / runs);
        for (qsizetype i = first; i < std::min(n, first + run); ++i, ++looked)
            marked += m_table.raw<quint32>(i, 0) == 0xFFFFFFFFu;
    }
    return looked > 0 && marked * 2 < looked ? markerHintText() : QString();
}

QString Dataset::takeShrinkReport()
{
    const MappedFile *file = m_table.file();
    if (m_shrinkTold || !file || !file->shrank())
        return {};
    m_shrinkTold = true;
    return tr("⚠ 文件在打开后被其他程序截断（打开时 %1 字节，现在 %2 字节）。截断部分的记录显示为 0，请重新打开文件。")
        .arg(file->size())
        .arg(std::max<qint64>(0, file->currentSize()));
}
