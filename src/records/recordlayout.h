#pragma once

#include <QList>

#include <functional>
#include <limits>
#include <QString>
#include <QStringList>

#include <cstdint>

// The value type of one field. Integer fields stay integers and f32 fields stay
// single precision from decoding to display and export.
// F64: values a channel set computes (calibrated fields, derived channels); the
// device sends none.
enum class FieldType { U32, I32, U16, F32, F64 };

constexpr int fieldTypeSize(FieldType t) { return t == FieldType::U16 ? 2 : t == FieldType::F64 ? 8 : 4; }

struct RecordField
{
    QString name;
    FieldType type = FieldType::U32;
    int offset = 0;
};

// One fixed, packed, little-endian record layout: the ordered fields and the
// record size. A value type; the four layouts of the device are constants below.
class RecordLayout
{
public:
    RecordLayout() = default;
    RecordLayout(QString name, QList<RecordField> fields);

    const QString &name() const { return m_name; }
    int size() const { return m_size; }
    const QList<RecordField> &fields() const { return m_fields; }
    int fieldCount() const { return int(m_fields.size()); }
    // Index of the named field, or -1.
    int indexOf(const QString &fieldName) const;
    bool hasField(const QString &fieldName) const { return indexOf(fieldName) >= 0; }
    QStringList fieldNames() const;
    bool isValid() const { return m_size > 0; }

    friend bool operator==(const RecordLayout &a, const RecordLayout &b) { return a.m_name == b.m_name && a.m_size == b.m_size; }

private:
    QString m_name;
    QList<RecordField> m_fields;
    int m_size = 0;
};

extern const RecordLayout RAW_DTYPE_V1;
extern const RecordLayout CORRECTED_DTYPE_V1;
extern const RecordLayout RAW_DTYPE_V2;
extern const RecordLayout CORRECTED_DTYPE_V2;

// The shown columns, the three plotted fields and their curve names.
struct ColumnConfig
{
    QStringList cols;
    QStringList data_cols;
    QStringList labels;
};

// The layout of that name (v1-raw, v1-corr, v2-raw, v2-corr), or null.
const RecordLayout *layoutNamed(const QString &name);
// The names layoutNamed knows, as a usage text lists them.
inline constexpr char LAYOUT_NAMES[] = "v1-raw, v1-corr, v2-raw, v2-corr";

// The GPS fields of the V2 layouts, and the one rule for a record's position: a fix
// gives both latitude and longitude non-zero and finite.
namespace gps {
inline const QString TIME = QStringLiteral("gps_time");
inline const QString LATITUDE = QStringLiteral("gps_latitude");
inline const QString LONGITUDE = QStringLiteral("gps_longitude");
inline const QString ALTITUDE = QStringLiteral("gps_altitude");
// A record has a position when both coordinates are non-zero (the device's "no fix")
// and finite.
constexpr bool hasPosition(double longitude, double latitude)
{
    return longitude != 0 && latitude != 0 && longitude - longitude == 0 && latitude - latitude == 0;
}
// The fields of a place on the map, single floats however they are calibrated.
inline bool isCoordinate(const QString &field) { return field == LATITUDE || field == LONGITUDE; }
// A time of day (an hhmmss code) as seconds since first (seconds since midnight of a
// recording's first time), going on past midnight as "+1天" does; NaN for no time.
inline double secondsSince(double code, int first)
{
    if (!(code >= 0 && code <= 235959) || code != double(qint64(code)))
        return std::numeric_limits<double>::quiet_NaN();
    const qint64 t = qint64(code);
    if (t / 100 % 100 > 59 || t % 100 > 59)
        return std::numeric_limits<double>::quiet_NaN();
    const qint64 seconds = t / 10000 * 3600 + t / 100 % 100 * 60 + t % 100;
    return double((seconds - first + 86400) % 86400);
}
// The fields that are no value without a position: the coordinates and the altitude.
inline bool isPositional(const QString &field) { return isCoordinate(field) || field == ALTITUDE; }
} // namespace gps

// The selection rules behind the window's version and mode options.
const RecordLayout &layoutFor(bool v2, bool raw);
ColumnConfig columnConfigFor(bool v2, bool raw);
// The columns of records read with layout: what they were read as, whatever is chosen now.
ColumnConfig columnConfigFor(const RecordLayout &layout);

// What the fields of a layout are for, said in this one place for every panel, readout,
// export and command: the plotted channels with their curve names, the time, and the
// track (longitude, latitude and the altitude that goes with them); -1 where the
// layout has none.
struct FieldRoles
{
    QList<int> channels; // plotted, in curve order: the layout's three, then derived channels
    QStringList labels;  // their curve names
    int time = -1, longitude = -1, latitude = -1, altitude = -1;
    bool hasTrack() const { return longitude >= 0 && latitude >= 0; }
    // The fields whose pyramids the panels need: the channels, then the altitude.
    QList<int> pyramidFields() const { return altitude >= 0 ? channels + QList<int>{altitude} : channels; }
};
FieldRoles fieldRoles(const RecordLayout &layout);
// Whether a record's bytes can be one the device sent: for the layouts with GPS fields,
// a place on the globe (or the zeros of no fix) with a finite altitude, and (strict) a
// time of day (hhmmss). What picks the true start of a record among markers that a
// payload can hold as well. Empty for layouts whose fields can hold anything.
std::function<bool(const char *record, bool strict)> recordCheck(const RecordLayout &layout);
// The colour of plotted channel i (#RRGGBB), the same on every panel and plot.
const char *channelColor(int i);
