#pragma once

#include <QtGlobal>

// The live view's two rates: refresh frames and records received per second, measured
// over intervals of at least a second of the monotonic clock (seconds).
class RateMeter
{
public:
    // A new interval from now, with count records received so far.
    void start(double now, qint64 count)
    {
        m_since = now;
        m_count = count;
        m_frames = 0;
    }
    // Counts one frame at now, count records received by then. Once at least a second
    // has passed: the rates over the interval in *fps and *pps, a new interval, true.
    bool frame(double now, qint64 count, double *fps, double *pps)
    {
        ++m_frames;
        const double elapsed = now - m_since;
        if (elapsed < 1.0)
            return false;
        *fps = double(m_frames) / elapsed;
        *pps = double(count - m_count) / elapsed;
        start(now, count);
        return true;
    }

private:
    double m_since = 0;
    qint64 m_count = 0;
    qint64 m_frames = 0;
};
