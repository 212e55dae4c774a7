// Draws the application icon: the SVG and the PNG sizes of the hicolor theme, from one
// description, so that they always agree. A build step; not installed.
//   makeicon OUTDIR
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// In a 256 x 256 box: a blue rounded square, a white trace with a spike, an orange fix.
const QPointF trace[] = {{40, 150}, {70, 150}, {85, 112}, {100, 188}, {115, 72}, {130, 170}, {145, 132}, {160, 150}, {216, 150}};
const QColor background("#1565C0"), fix("#FF9800");

QString svg()
{
    QString points;
    for (const QPointF &p : trace)
        points += QStringLiteral("%1,%2 ").arg(p.x()).arg(p.y());
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
               "  <rect x=\"16\" y=\"16\" width=\"224\" height=\"224\" rx=\"40\" fill=\"%1\"/>\n"
               "  <polyline points=\"%2\" fill=\"none\" stroke=\"#FFFFFF\" stroke-width=\"14\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
               "  <circle cx=\"190\" cy=\"78\" r=\"20\" fill=\"%3\" stroke=\"#FFFFFF\" stroke-width=\"6\"/>\n"
               "</svg>\n")
        .arg(background.name(), points.trimmed(), fix.name());
}

QImage png(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(16, 16, 224, 224), 40, 40);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(trace, int(std::size(trace)));
    p.setPen(QPen(Qt::white, 6));
    p.setBrush(fix);
    p.drawEllipse(QPointF(190, 78), 20, 20);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeicon OUTDIR\n");
        return 2;
    }
    const QDir out(QFile::decodeName(argv[1]));
    QFile file(out.filePath(QStringLiteral("icon.svg")));
    if (!file.open(QIODevice::WriteOnly) || file.write(svg().toUtf8()) < 0)
        return 1;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        if (!png(size).save(out.filePath(QStringLiteral("icon-%1.png").arg(size))))
            return 1;
    }
    return 0;
}
