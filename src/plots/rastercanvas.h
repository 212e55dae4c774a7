#pragma once

#include <QColor>
#include <QImage>

#include <vector>

// Parts of the trajectory raster (trajectoryraster.cpp).
namespace raster {

constexpr int pad = 4; // a margin around the image that strokes near its edge may run into

// A mask of painted pixels with a margin around it, so that points and lines near the
// image's edge need no bounds checks.
class Canvas
{
public:
    Canvas(int w, int h) : m_w(w), m_h(h), m_stride(w + 2 * pad), m_mask(size_t(m_stride) * size_t(h + 2 * pad), 0) {}

    int width() const { return m_w; }
    int height() const { return m_h; }
    // x, y within [-pad, w + pad) x [-pad, h + pad).
    quint8 *row(int y) { return m_mask.data() + size_t(y + pad) * size_t(m_stride) + pad; }
    const quint8 *row(int y) const { return m_mask.data() + size_t(y + pad) * size_t(m_stride) + pad; }
    void setChecked(int x, int y)
    {
        if (x >= -pad && y >= -pad && x < m_w + pad && y < m_h + pad)
            row(y)[x] = 1;
    }
    void merge(const Canvas &other)
    {
        for (size_t i = 0; i < m_mask.size(); ++i)
            m_mask[i] |= other.m_mask[i];
    }
    QImage toImage(const QColor &color) const
    {
        QImage image(m_w, m_h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRgb rgb = color.rgba();
        for (int y = 0; y < m_h; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            const quint8 *m = row(y);
            for (int x = 0; x < m_w; ++x) {
                if (m[x])
                    line[x] = rgb;
            }
        }
        return image;
    }

private:
    int m_w, m_h, m_stride;
    std::vector<quint8> m_mask;
};

} // namespace raster
