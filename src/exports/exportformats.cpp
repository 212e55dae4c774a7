/*
 * Holds the table that ties each export format to its suffixes, dialog filter and kind, and
 * answers the lookups by walking it in order. A path goes through formatOf to an entry, a Format
 * through formatInfo, and what they hand out points into the table itself.
 */
#include "exports/exportpath.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace exportpath {

namespace {

const QList<FormatInfo> formatTable{
    {Format::Csv, {QStringLiteral("csv")}, "CSV (*.csv)", false},
    {Format::Dat, {QStringLiteral("dat")}, QT_TRANSLATE_NOOP("exports", "数据文件 (*.dat)"), false},
    {Format::Npy, {QStringLiteral("npy")}, "NumPy (*.npy)", false},
    {Format::Hdf5, {QStringLiteral("h5"), QStringLiteral("hdf5")}, "HDF5 (*.h5)", false},
    {Format::Mat, {QStringLiteral("mat")}, "MATLAB (*.mat)", false},
    {Format::NetCdf, {QStringLiteral("nc")}, "netCDF (*.nc)", false},
    {Format::Gpx, {QStringLiteral("gpx")}, "GPX (*.gpx)", true},
    {Format::Kml, {QStringLiteral("kml")}, "KML (*.kml)", true},
    {Format::GeoJson, {QStringLiteral("geojson"), QStringLiteral("json")}, "GeoJSON (*.geojson)", true},
};

} // namespace

const QList<FormatInfo> &formats()
{
    return formatTable;
}

const FormatInfo &formatInfo(Format format)
{
    for (const FormatInfo &info : formatTable) {
        if (info.format == format)
            return info;
    }
    // A Format with no entry gets the first one, CSV, so the reference is still valid.
    return formatTable.front();
}

const FormatInfo *formatOf(const QString &path)
{
    // Only the part after the last dot counts, in lower case: run.1.H5 gives h5. A name without a
    // suffix matches no entry and gives null.
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const FormatInfo &info : formatTable) {
        if (info.suffixes.contains(suffix))
            return &info;
    }
    return nullptr;
}

QString FormatInfo::filter() const
{
    return QCoreApplication::translate("exports", filterSource);
}

QString filters(bool track)
{
    QStringList out;
    for (const FormatInfo &info : formatTable) {
        // CSV and DAT are left out, so filters(false) offers NumPy, HDF5, MATLAB and netCDF.
        if (info.track == track && info.format != Format::Csv && info.format != Format::Dat)
            out << info.filter();
    }
    return out.join(QStringLiteral(";;"));
}

bool isTrack(Format format)
{
    return formatInfo(format).track;
}

} // namespace exportpath
