/*
 * Defines the record layouts as lists of named, typed fields and works out from a layout which
 * fields are channels, columns and track, and whether a record's bytes are plausible. The built-in
 * layouts are constants, found by name or by version and kind. A layout with derived channels has
 * a name continued after a '+', which leads back to its base and so to the fields added. Fields
 * are looked up by name, so one that is absent shows as -1 or as an empty check.
 */
#include "records/recordlayout.h"

#include <cstring>

#include <cmath>

namespace {

RecordLayout makeLayout(const QString &name, const QList<QPair<QString, FieldType>> &spec)
{
    QList<RecordField> fields;
    int offset = 0;
    for (const auto &[fieldName, type] : spec) {
        // Fields are packed without padding: in v1-raw four fields of 4 bytes put checksum at 16
        // and end_byte at 18, 20 bytes in all.
        fields.append({fieldName, type, offset});
        offset += fieldTypeSize(type);
    }
    return RecordLayout(name, fields);
}

} // namespace

RecordLayout::RecordLayout(QString name, QList<RecordField> fields)
    : m_name(std::move(name)), m_fields(std::move(fields))
{
    // The size is the furthest end of a field, not a sum, so the fields may come in any order or
    // leave gaps.
    for (const RecordField &f : m_fields)
        m_size = std::max(m_size, f.offset + fieldTypeSize(f.type));
}

int RecordLayout::indexOf(const QString &fieldName) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name == fieldName)
            return i;
    }
    return -1;
}

QStringList RecordLayout::fieldNames() const
{
    QStringList names;
    for (const RecordField &f : m_fields)
        names << f.name;
    return names;
}

using FT = FieldType;

const RecordLayout RAW_DTYPE_V1 = makeLayout(QStringLiteral("v1-raw"), {
    {"start_byte", FT::U32}, {"adc1", FT::I32}, {"adc2", FT::I32}, {"adc3", FT::I32},
    {"checksum", FT::U16}, {"end_byte", FT::U16}});

// Each type is as wide as its counterpart in v1-raw, so the offsets are the same and just the
// three channels are read differently.
const RecordLayout CORRECTED_DTYPE_V1 = makeLayout(QStringLiteral("v1-corr"), {
    {"start_byte", FT::U32}, {"corr_x", FT::F32}, {"corr_y", FT::F32}, {"corr_z", FT::F32},
    {"checksum", FT::U16}, {"end_byte", FT::U16}});

const RecordLayout RAW_DTYPE_V2 = makeLayout(QStringLiteral("v2-raw"), {
    {"start_byte", FT::U32}, {"adc1", FT::I32}, {"adc2", FT::I32}, {"adc3", FT::I32},
    {"gps_time", FT::U32}, {"gps_latitude", FT::F32}, {"gps_longitude", FT::F32},
    {"gps_altitude", FT::F32}});

const RecordLayout CORRECTED_DTYPE_V2 = makeLayout(QStringLiteral("v2-corr"), {
    {"start_byte", FT::U32}, {"corr_x", FT::F32}, {"corr_y", FT::F32}, {"corr_z", FT::F32},
    {"gps_time", FT::U32}, {"gps_latitude", FT::F32}, {"gps_longitude", FT::F32},
    {"gps_altitude", FT::F32}});

const RecordLayout *layoutNamed(const QString &name)
{
    for (const RecordLayout *l : {&RAW_DTYPE_V1, &CORRECTED_DTYPE_V1, &RAW_DTYPE_V2, &CORRECTED_DTYPE_V2}) {
        if (l->name() == name)
            return l;
    }
    // A name with a '+' part is not found either; derivedFields cuts that part off first.
    return nullptr;
}

const RecordLayout &layoutFor(bool v2, bool raw)
{
    if (v2)
        return raw ? RAW_DTYPE_V2 : CORRECTED_DTYPE_V2;
    return raw ? RAW_DTYPE_V1 : CORRECTED_DTYPE_V1;
}

ColumnConfig columnConfigFor(bool v2, bool raw)
{
    ColumnConfig c;
    if (raw) {
        c.data_cols = {"adc1", "adc2", "adc3"};
        c.labels = {"ADC 1", "ADC 2", "ADC 3"};
    } else {
        c.data_cols = {"corr_x", "corr_y", "corr_z"};
        c.labels = {"X Axis", "Y Axis", "Z Axis"};
    }
    c.cols = c.data_cols;
    // start_byte and end_byte are left out of the columns.
    if (v2)
        c.cols << "gps_time" << "gps_latitude" << "gps_longitude" << "gps_altitude";
    else
        c.cols << "checksum";
    return c;
}

namespace {

// Fields a channel set appended to a layout (derived channels), after the layout's own.
QList<int> derivedFields(const RecordLayout &layout)
{
    QList<int> out;
    const RecordLayout *base = layoutNamed(layout.name().section(u'+', 0, 0));
    // For a layout named "v2-corr+..." the base has 8 fields, so the derived ones start at index
    // 8. With an unknown base the loop starts at the end and nothing counts as derived.
    for (int i = base ? base->fieldCount() : layout.fieldCount(); i < layout.fieldCount(); ++i)
        out << i;
    return out;
}

} // namespace

ColumnConfig columnConfigFor(const RecordLayout &layout)
{
    // The time field marks version 2 and adc1 raw data. A layout with neither gets the corrected
    // version 1 columns, whether it has those fields or not.
    ColumnConfig c = columnConfigFor(layout.hasField(gps::TIME), layout.hasField(QStringLiteral("adc1")));
    // Derived channels are columns after the layout's own, and curves after its three.
    for (int i : derivedFields(layout)) {
        c.cols << layout.fields()[i].name;
        c.labels << layout.fields()[i].name;
    }
    return c;
}

FieldRoles fieldRoles(const RecordLayout &layout)
{
    FieldRoles roles;
    if (!layout.isValid())
        return roles;
    const ColumnConfig columns = columnConfigFor(layout);
    for (int i = 0; i < columns.data_cols.size() && i < 3; ++i) {
        // A column the layout lacks goes in as -1, which keeps channels and labels in step.
        roles.channels << layout.indexOf(columns.data_cols[i]);
        roles.labels << columns.labels.value(i);
    }
    for (int i : derivedFields(layout)) {
        roles.channels << i;
        roles.labels << layout.fields()[i].name;
    }
    roles.time = layout.indexOf(gps::TIME);
    roles.longitude = layout.indexOf(gps::LONGITUDE);
    roles.latitude = layout.indexOf(gps::LATITUDE);
    // An altitude is the track's: without a position it measures nothing.
    roles.altitude = roles.hasTrack() ? layout.indexOf(gps::ALTITUDE) : -1;
    // Cleared together, so callers do not see one coordinate without the other. This comes last
    // because the altitude above depends on both.
    if (!roles.hasTrack())
        roles.longitude = roles.latitude = -1;
    return roles;
}

const char *channelColor(int i)
{
    // The three channels, then derived channels.
    constexpr const char *colors[8] = {"#FF0000", "#00AA00", "#0000FF", "#FF8C00", "#8E24AA", "#00897B", "#6D4C41", "#D81B60"};
    // The second modulo brings negative indexes into range: -1 gives 7, and 9 gives 1.
    return colors[((i % 8) + 8) % 8];
}

std::function<bool(const char *record, bool strict)> recordCheck(const RecordLayout &layout)
{
    const int time = layout.indexOf(gps::TIME), lat = layout.indexOf(gps::LATITUDE), lon = layout.indexOf(gps::LONGITUDE),
              alt = layout.indexOf(gps::ALTITUDE);
    // Without these fields in these types the function returned is empty, so callers must test it
    // before calling. Altitude is optional.
    if (time < 0 || lat < 0 || lon < 0 || layout.fields()[time].type != FieldType::U32 || layout.fields()[lat].type != FieldType::F32
        || layout.fields()[lon].type != FieldType::F32)
        return {};
    const int timeAt = layout.fields()[time].offset, latAt = layout.fields()[lat].offset, lonAt = layout.fields()[lon].offset;
    const int altAt = alt >= 0 && layout.fields()[alt].type == FieldType::F32 ? layout.fields()[alt].offset : -1;
    // Captures plain offsets by value, so the check can outlive the layout.
    return [=](const char *record, bool strict) {
        quint32 t = 0;
        float la = 0, lo = 0, al = 0;
        // Copied because a field in a record need not be aligned; record must hold the layout's
        // full size.
        std::memcpy(&t, record + timeAt, 4);
        std::memcpy(&la, record + latAt, 4);
        std::memcpy(&lo, record + lonAt, 4);
        if (altAt >= 0)
            std::memcpy(&al, record + altAt, 4);
        // strict adds only the time test, on decimal hhmmss: 235959 passes, while 126000 fails
        // with minute 60. Without an altitude field al is still 0 and passes.
        return (!strict || (t / 10000 <= 23 && t / 100 % 100 <= 59 && t % 100 <= 59)) && std::isfinite(la) && std::isfinite(lo)
            && std::fabs(la) <= 90 && std::fabs(lo) <= 180 && std::isfinite(al) && std::fabs(al) <= 1e6f;
    };
}
