#pragma once

#include "records/recordlayout.h"

#include <QByteArray>

// Records that look like the device's, for trying the tool and for tests and
// benchmarks. Two shapes:
//  - smooth: sine channels with a little noise, a slow straight GPS track;
//  - survey: what the field gives: noisy channels with spikes, a track that goes back
//    and forth in lines with a jitter of about 2e-4 degrees on every record, and fix
//    drop-outs (longitude and latitude 0) now and then.
// The same seed gives the same records. The first records have no fix yet.
namespace samples {

enum class Shape { Smooth, Survey };

class Generator
{
public:
    Generator(const RecordLayout &layout, qint64 count, quint64 seed, Shape shape);
    // The next records (at most max) appended to out; false once all were made.
    bool next(QByteArray &out, qint64 max);

private:
    RecordLayout m_layout;
    qint64 m_count, m_done = 0;
    Shape m_shape;
    quint64 m_state;
    qint64 m_noFix;
    qint64 m_dropoutLeft = 0;
    double uniform();
    double normal();
};

} // namespace samples
