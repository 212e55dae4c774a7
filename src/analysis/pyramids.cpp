#include "analysis/pyramids.h"

namespace {

quint64 nextStream()
{
    static std::atomic<quint64> streams{0};
    return ++streams;
}

} // namespace

// A build: what it reads and makes, and, on the worker, its thread.
struct Pyramids::Work
{
    RecordTable table;
    QList<MinMaxPyramid::Source> sources; // see sourcesFor
    QList<MinMaxPyramid> built;           // see completeTrack
    std::atomic<bool> cancel{false};
    std::atomic<qint64> progress{0};
    std::thread thread;

    ~Work()
    {
        cancel.store(true);
        if (thread.joinable())
            thread.join();
    }
    bool hasTrack() const { return sources.size() >= 2 && sources.last().filterA >= 0; }
    bool run()
    {
        if (sources.isEmpty())
            return true;
        if (!MinMaxPyramid::build(table, sources, built, &cancel, &progress))
            return false;
        return !hasTrack() || completeTrack(table, sources, built, &cancel);
    }
};

QList<MinMaxPyramid::Source> Pyramids::sourcesFor(const FieldRoles &roles)
{
    QList<MinMaxPyramid::Source> sources;
    for (int f : roles.pyramidFields())
        sources.append({f, -1, -1});
    if (roles.hasTrack()) {
        sources.append({roles.longitude, roles.longitude, roles.latitude});
        sources.append({roles.latitude, roles.longitude, roles.latitude});
    }
    return sources;
}

bool Pyramids::completeTrack(const RecordTable &table, const QList<MinMaxPyramid::Source> &sources,
                             QList<MinMaxPyramid> &built, const std::atomic<bool> *cancel)
{
    // The track over all records is built only where no record has a position.
    double lo, hi;
    if (built[built.size() - 2].bounds(lo, hi))
        return true;
    QList<MinMaxPyramid> all;
    if (!MinMaxPyramid::build(table, {{sources[sources.size() - 2].field, -1, -1}, {sources.last().field, -1, -1}}, all, cancel))
        return false;
    built += all;
    return true;
}

void Pyramids::adopt(const RecordTable &table, const FieldRoles &roles, const QList<MinMaxPyramid> &built)
{
    Work work;
    work.table = table;
    work.sources = sourcesFor(roles);
    work.built = built;
    m_work.reset();
    m_roles = roles;
    m_pending = RecordTable();
    m_stream = nextStream();
    take(work);
}

Pyramids::Pyramids(QObject *parent)
    : QObject(parent)
{
}

Pyramids::~Pyramids() = default;

void Pyramids::build(const RecordTable &table, const FieldRoles &roles)
{
    auto work = std::make_unique<Work>();
    work->table = table;
    work->sources = sourcesFor(roles);
    m_work.reset();
    m_roles = roles;
    m_ready = false;
    m_pending = RecordTable();
    m_stream = nextStream();
    if (table.size() <= SYNC_LIMIT || work->sources.isEmpty()) {
        work->run();
        take(*work);
        return;
    }
    m_work = std::move(work);
    const quint64 stream = m_stream;
    // Started once the caller's work is done (the panels' first preview), so that the
    // build's threads do not compete with it for the cores.
    QMetaObject::invokeMethod(this, [this, stream] {
        if (m_work && m_stream == stream)
            start(*m_work, stream);
    }, Qt::QueuedConnection);
    emit started();
}

void Pyramids::start(Work &work, quint64 stream)
{
    Work *w = &work;
    w->thread = std::thread([this, w, stream] {
        if (w->run())
            m_handoff.post([this, stream] {
                if (!m_work || m_stream != stream)
                    return; // cancelled, or another build since
                std::unique_ptr<Work> done = std::move(m_work);
                done->thread.join();
                take(*done);
                emit finished();
            });
    });
}

void Pyramids::take(Work &work)
{
    const int n = int(m_roles.pyramidFields().size());
    m_fields = work.built.mid(0, n);
    if (m_roles.hasTrack()) {
        m_lonValid = work.built[n];
        m_latValid = work.built[n + 1];
        // Over all records only while none has a position.
        m_lonAll = work.built.value(n + 2);
        m_latAll = work.built.value(n + 3);
    }
    m_size = work.table.size();
    m_released = m_size / MinMaxPyramid::BASE_BLOCK * MinMaxPyramid::BASE_BLOCK;
    // Positions are kept for records that come one batch at a time; a file is read
    // from its pyramids.
    m_positions = StridePositions();
    m_strided = m_size == 0;
    m_ready = true;
    if (m_pending.size() > m_size)
        extend(m_pending);
    m_pending = RecordTable();
}

void Pyramids::clear()
{
    cancel();
    m_ready = false;
    m_size = 0;
    m_fields.clear();
    m_lonAll = m_latAll = m_lonValid = m_latValid = MinMaxPyramid();
    m_positions = StridePositions();
}

void Pyramids::cancel()
{
    m_work.reset();
    m_stream = nextStream();
    m_pending = RecordTable();
}

int Pyramids::progress() const
{
    if (!m_work)
        return 100;
    return int(std::min<qint64>(100, m_work->progress.load() * 100 / std::max<qsizetype>(1, m_work->table.size())));
}

void Pyramids::extend(const RecordTable &table, const RecordTable &newest, qsizetype newestFirst)
{
    if (m_work) {
        m_pending = table;
        return;
    }
    if (!m_ready || table.size() <= m_size)
        return;
    qsizetype read = table.size();
    const bool all = !trackOnlyValid();
    for (MinMaxPyramid &p : m_fields)
        read = std::min(read, p.extend(table, &newest, newestFirst));
    if (hasTrack()) {
        for (MinMaxPyramid *p : {&m_lonValid, &m_latValid})
            read = std::min(read, p->extend(table, &newest, newestFirst));
        if (all) {
            for (MinMaxPyramid *p : {&m_lonAll, &m_latAll})
                read = std::min(read, p->extend(table, &newest, newestFirst));
            if (trackOnlyValid())
                m_lonAll = m_latAll = MinMaxPyramid(); // a first fix: the track is the fixes from now on
        }
        if (m_strided) {
            const QList<RecordField> &f = table.layout().fields();
            m_positions.extend(table.size(), table, newest, newestFirst, f.at(m_roles.longitude).offset,
                               f.at(m_roles.latitude).offset);
        }
    }
    m_size = table.size();
    // Read once, for every pyramid: the pages go back (the records stay in the file or
    // the memory file). A megabyte at a time: each give-back costs a system call and a
    // flush of every core's page cache.
    const qsizetype whole = m_size / MinMaxPyramid::BASE_BLOCK * MinMaxPyramid::BASE_BLOCK;
    const qsizetype step = (qsizetype(1) << 20) / std::max(1, table.layout().size());
    m_released = std::min(m_released, read);
    if (whole - m_released >= step) {
        table.release(m_released, whole - m_released);
        m_released = whole;
    }
}

bool Pyramids::trackOnlyValid() const
{
    double lo, hi;
    return m_lonValid.bounds(lo, hi);
}

std::shared_ptr<const StridePositions> Pyramids::positions() const
{
    return m_strided ? m_positions.snapshot() : nullptr;
}
