#pragma once

#include "analysis/handoff.h"
#include "plots/trajectoryraster.h"

#include <QObject>

#include <condition_variable>
#include <mutex>
#include <thread>

// Draws the newest raster of a track on its axis rect and asks a worker thread for a
// new one whenever the view changes. Until that arrives, the last image is drawn moved
// and scaled to the new view, so panning and zooming never wait for the raster.
class TrajectoryLayer : public QCPLayerable
{
    Q_OBJECT

public:
    TrajectoryLayer(QCPAxis *keyAxis, QCPAxis *valueAxis, QColor color);
    ~TrajectoryLayer() override;

    // A new track; keepImage keeps showing the current image (the same records, now
    // with their pyramids) until a new one is asked for.
    void setTrack(std::shared_ptr<const TrackSource> track, bool keepImage = false);
    // The same track with more records: the image shown stays until the one of the
    // grown track comes, which the next request asks for.
    void growTrack(std::shared_ptr<const TrackSource> track);
    // Shows an image made elsewhere for a view (a quick preview at load).
    void showImage(const RasterView &view, const QImage &image);
    bool hasImage() const { return !m_image.isNull(); }
    // The view of the image shown.
    const RasterView &imageView() const { return m_imageView; }
    // Asks for the raster of the current view unless it is shown or on its way.
    void requestCurrentView();
    // True when the image shown is the one of the current view.
    bool isUpToDate() const;
    RasterView currentView() const;

signals:
    void rasterShown();

protected:
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override;
    void draw(QCPPainter *painter) override;
    QRect clipRect() const override;

private:
    void workerLoop();
    void deliver(quint64 generation, const RasterView &view, const QImage &image);

    QCPAxis *m_keyAxis;
    QCPAxis *m_valueAxis;
    QColor m_color;
    std::shared_ptr<const TrackSource> m_track;
    QImage m_image;
    RasterView m_imageView;
    bool m_imageIsPreview = false; // from a sample of the records
    std::optional<RasterView> m_requested;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<RasterView, std::shared_ptr<const TrackSource>>> m_pending;
    std::atomic<quint64> m_generation{0};
    bool m_quit = false;
    Handoff m_handoff{this};
    std::thread m_worker;
};
