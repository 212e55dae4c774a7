/*
 * Builds the min/max pyramids in run(), which start() puts on a worker thread and a caller may
 * also use directly. The result is stored before m_done is raised, so a reader must see isDone()
 * before it touches result(). A cancelled build leaves both as they were and emits nothing.
 */
#include "analysis/lodbuild.h"

LodBuild::LodBuild(RecordTable table, QList<int> fields, int lonField, int latField, QObject *parent)
    : QObject(parent), m_table(std::move(table)), m_fields(std::move(fields)), m_lonField(lonField), m_latField(latField)
{
    // At least 1, because progress() divides by it and the table may be empty.
    m_work = std::max<qint64>(1, m_table.size());
}

LodBuild::~LodBuild()
{
    // Raised before the join so that the build can stop early; a std::thread still joinable when
    // destroyed would end the program.
    m_cancel.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void LodBuild::start()
{
    m_thread = std::thread([this] {
        run();
        if (m_done.load())
            QMetaObject::invokeMethod(this, &LodBuild::finished, Qt::QueuedConnection);
    });
}

double LodBuild::progress() const
{
    return std::min(1.0, double(m_progress.load()) / double(m_work));
}

void LodBuild::run()
{
    QList<MinMaxPyramid::Source> sources;
    for (int f : m_fields)
        sources.append({f, -1, -1});
    const bool track = m_lonField >= 0 && m_latField >= 0;
    if (track) {
        sources.append({m_lonField, m_lonField, m_latField});
        sources.append({m_latField, m_lonField, m_latField});
    }
    QList<MinMaxPyramid> built;
    if (!MinMaxPyramid::build(m_table, sources, built, &m_cancel, &m_progress))
        return;
    Result result;
    result.fields = built.mid(0, m_fields.size());
    if (track) {
        // The track follows the plotted fields: with three of those, longitude is built[3] and
        // latitude built[4].
        result.lon = built[m_fields.size()];
        result.lat = built[m_fields.size() + 1];
        double lo, hi;
        result.onlyValid = result.lon.bounds(lo, hi);
        if (!result.onlyValid) {
            // No record has a position: the track is all records, as drawn then.
            QList<MinMaxPyramid> all;
            if (!MinMaxPyramid::build(m_table, {{m_lonField, -1, -1}, {m_latField, -1, -1}}, all, &m_cancel))
                return;
            result.lon = all[0];
            result.lat = all[1];
        }
    }
    m_result = std::move(result);
    m_done.store(true);
}
