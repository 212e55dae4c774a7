#include "plots/trajectorylayer.h"

#include <cmath>

namespace {

// Both give the same raster: the same records, fields and choice, every record looked
// at. Block boxes change no pixel, only the time. Records are compared by address,
// which is safe because the worker keeps the last track (and so its records) alive:
// no other records can have been mapped there meanwhile.
bool sameTrack(const TrackSource &a, const TrackSource &b)
{
    return a.table.sameMemory(b.table) && a.table.size() == b.table.size()
        && a.lonOffset == b.lonOffset && a.latOffset == b.latOffset && a.onlyValid == b.onlyValid && a.mercator == b.mercator
        && a.colorField == b.colorField && a.colorLo == b.colorLo && a.colorHi == b.colorHi && a.sample.all()
        && b.sample.all();
}

// b is a of one growing stream with the same or more records: a's raster of a view
// needs only b's newer records painted onto it.
bool grownFrom(const TrackSource &a, const TrackSource &b)
{
    return a.stream != 0 && a.stream == b.stream && a.table.size() <= b.table.size() && a.lonOffset == b.lonOffset
        && a.latOffset == b.latOffset && a.onlyValid == b.onlyValid && a.mercator == b.mercator && a.colorField < 0
        && b.colorField < 0 && a.sample.all() && b.sample.all();
}

} // namespace

TrajectoryLayer::TrajectoryLayer(QCPAxis *keyAxis, QCPAxis *valueAxis, QColor color)
    : QCPLayerable(keyAxis->parentPlot(), QString(), keyAxis->axisRect()),
      m_keyAxis(keyAxis), m_valueAxis(valueAxis), m_color(std::move(color))
{
    m_worker = std::thread([this] { workerLoop(); });
}

TrajectoryLayer::~TrajectoryLayer()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        ++m_generation;
    }
    m_wake.notify_all();
    m_worker.join();
}

void TrajectoryLayer::setTrack(std::shared_ptr<const TrackSource> track, bool keepImage)
{
    {
        std::lock_guard lock(m_mutex);
        m_track = std::move(track);
        m_pending.reset();
        ++m_generation;
    }
    m_wake.notify_all(); // the worker lets go of a last track that is not this one
    m_requested.reset();
    if (!keepImage || !m_track)
        m_image = QImage();
    else if (!m_image.isNull() && !m_imageIsPreview)
        m_requested = m_imageView; // the full image of this view is already shown
}

void TrajectoryLayer::growTrack(std::shared_ptr<const TrackSource> track)
{
    setTrack(std::move(track), true);
    m_imageIsPreview = true; // shown, but no longer all of the track
    m_requested.reset();
}

void TrajectoryLayer::showImage(const RasterView &view, const QImage &image)
{
    m_image = image;
    m_imageView = view;
    m_imageIsPreview = true;
}

RasterView TrajectoryLayer::currentView() const
{
    return {m_keyAxis->range(), m_valueAxis->range(), m_keyAxis->axisRect()->size()};
}

bool TrajectoryLayer::isUpToDate() const
{
    // An axis rect squeezed to nothing (a panel too small for its margins) shows nothing.
    const QSize size = m_keyAxis->axisRect()->size();
    if (size.width() <= 0 || size.height() <= 0)
        return true;
    return !m_track || (!m_image.isNull() && !m_imageIsPreview && m_imageView == currentView() && m_requested
                        && *m_requested == m_imageView);
}

void TrajectoryLayer::requestCurrentView()
{
    if (!m_track)
        return;
    const RasterView view = currentView();
    if (m_requested && *m_requested == view)
        return;
    m_requested = view;
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::make_pair(view, m_track);
        ++m_generation;
    }
    m_wake.notify_all();
}

void TrajectoryLayer::workerLoop()
{
    // The last raster made, for a view that the next one may only move.
    std::shared_ptr<const TrackSource> lastTrack;
    RasterView lastView;
    QImage lastImage;
    // Once the layer shows other records (another file, a reception, nothing), the last
    // track is let go at once: its file is not kept mapped and open for it.
    auto stale = [&] { return lastTrack && !(m_track && (sameTrack(*lastTrack, *m_track) || grownFrom(*lastTrack, *m_track))); };
    for (;;) {
        std::pair<RasterView, std::shared_ptr<const TrackSource>> job;
        quint64 generation = 0;
        std::shared_ptr<const TrackSource> dropped; // released outside the lock
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_quit || m_pending.has_value() || stale(); });
            if (m_quit)
                return;
            if (stale()) {
                dropped = std::move(lastTrack);
                lastTrack.reset();
                lastImage = QImage();
            }
            if (!m_pending)
                continue;
            job = std::move(*m_pending);
            m_pending.reset();
            generation = m_generation.load();
        }
        const bool grown = lastTrack && !sameTrack(*lastTrack, *job.second) && grownFrom(*lastTrack, *job.second);
        if (lastTrack && !sameTrack(*lastTrack, *job.second) && !(grown && lastView == job.first)) {
            lastTrack.reset();
            lastImage = QImage();
        }
        QPoint shift;
        std::optional<QImage> image;
        if (lastTrack && grown)
            image = grownRaster(*job.second, lastImage, job.first, lastTrack->table.size(), m_color, &m_generation, generation);
        // A coloured pixel is a mean over its neighbours: it is not known from a part.
        else if (lastTrack && job.second->colorField < 0 && wholePixelShift(lastView, job.first, shift))
            image = shiftedRaster(*job.second, lastImage, job.first, shift, m_color, &m_generation, generation);
        else
            image = rasterizeTrack(*job.second, job.first, m_color, &m_generation, generation);
        if (!image)
            continue;
        lastTrack = job.second;
        lastView = job.first;
        lastImage = *image;
        m_handoff.post([this, generation, view = job.first, img = std::move(*image)] {
            deliver(generation, view, img);
        });
    }
}

void TrajectoryLayer::deliver(quint64 generation, const RasterView &view, const QImage &image)
{
    if (generation != m_generation.load())
        return; // a newer view was asked for meanwhile
    m_image = image;
    m_imageView = view;
    m_imageIsPreview = false;
    parentPlot()->replot(QCustomPlot::rpQueuedReplot);
    emit rasterShown();
}

void TrajectoryLayer::applyDefaultAntialiasingHint(QCPPainter *painter) const
{
    painter->setAntialiasing(false);
}

QRect TrajectoryLayer::clipRect() const
{
    return m_keyAxis->axisRect()->rect();
}

void TrajectoryLayer::draw(QCPPainter *painter)
{
    if (m_image.isNull() || !m_track)
        return;
    // Where the image's view lies in the current one: the same place when up to date,
    // moved and scaled while a new image is on its way.
    const double left = m_keyAxis->coordToPixel(m_imageView.keys.lower);
    const double right = m_keyAxis->coordToPixel(m_imageView.keys.upper);
    const double top = m_valueAxis->coordToPixel(m_imageView.values.upper);
    const double bottom = m_valueAxis->coordToPixel(m_imageView.values.lower);
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom))
        return;
    const QRectF target(left, top, right - left, bottom - top);
    if (std::abs(target.width() - m_image.width()) < 1e-6 && std::abs(target.height() - m_image.height()) < 1e-6)
        painter->drawImage(QPointF(std::round(target.left()), std::round(target.top())), m_image);
    else
        painter->drawImage(target, m_image);
}
