// A channel set as JSON: the file beside a recording (NAME.dat.channels.json) and the
// set remembered per layout.
#include "analysis/channelset.h"
#include "records/safesave.h"

#include <QFile>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

// Only what differs from the defaults is written: a field without calibration, unit or label is
// left out, as are empty units, labels and colors. fromJson starts from the layout's own fields,
// so what is missing reads back as unset.
QJsonObject ChannelSet::toJson() const
{
    QJsonObject fields;
    for (const Field &f : m_fields) {
        if (f.isIdentity() && f.unit.isEmpty() && f.label.isEmpty())
            continue;
        QJsonObject o{{"scale", f.scale}, {"offset", f.offset}};
        if (!f.unit.isEmpty())
            o["unit"] = f.unit;
        if (!f.label.isEmpty())
            o["label"] = f.label;
        fields[f.name] = o;
    }
    QJsonArray channels;
    for (const Channel &c : m_channels) {
        QJsonObject o{{"name", c.name}, {"expression", c.expression}, {"shown", c.shown}};
        if (!c.unit.isEmpty())
            o["unit"] = c.unit;
        if (!c.color.isEmpty())
            o["color"] = c.color;
        channels.append(o);
    }
    // fromJson does not read the layout's name back; a saved set is matched by the names of its
    // fields alone.
    return {{"layout", m_layout.name()}, {"fields", fields}, {"channels", channels}};
}

bool ChannelSet::fromJson(const QJsonObject &json, const RecordLayout &layout, ChannelSet &out, QString *error)
{
    // Everything is built in a local set and copied to out at the very end, so a failure halfway
    // leaves the caller's set as it was.
    ChannelSet set(layout);
    const QJsonValue fieldsValue = json.value("fields"), channelsValue = json.value("channels");
    // A missing key is allowed and reads as empty below; only a key that is present with the wrong
    // kind is refused.
    if ((!fieldsValue.isUndefined() && !fieldsValue.isObject()) || (!channelsValue.isUndefined() && !channelsValue.isArray())) {
        *error = QCoreApplication::translate("channels", "\"fields\" 须为对象，\"channels\" 须为列表");
        return false;
    }
    const QJsonObject fields = fieldsValue.toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QJsonObject f = it.value().toObject();
        const QJsonValue scale = f.value("scale"), offset = f.value("offset");
        if (!it.value().isObject() || (!scale.isUndefined() && !scale.isDouble()) || (!offset.isUndefined() && !offset.isDouble())) {
            *error = QCoreApplication::translate("channels", "%1: 比例和偏移须为数字").arg(it.key());
            return false;
        }
        // A missing scale counts as 1 and a missing offset as 0. Going through the setters applies
        // their checks to a file as to any other input, and they fill in error themselves.
        if (!set.setCalibration(it.key(), scale.toDouble(1), offset.toDouble(0), error)
            || !set.setUnit(it.key(), f.value("unit").toString(), error) || !set.setLabel(it.key(), f.value("label").toString(), error))
            return false;
    }
    // The channels are collected first and set together, in the order of the array, since an
    // expression may use only the channels before its own.
    QList<Channel> channels;
    for (const QJsonValue &v : channelsValue.toArray()) {
        const QJsonObject c = v.toObject();
        if (!v.isObject() || !c.value("name").isString() || !c.value("expression").isString()) {
            *error = QCoreApplication::translate("channels", "派生通道须有 \"name\" 和 \"expression\"");
            return false;
        }
        // The values follow the order of Channel's members: name, unit, expression, color, shown.
        // A channel without "shown" is shown.
        channels.append({c.value("name").toString(), c.value("unit").toString(), c.value("expression").toString(),
                         c.value("color").toString(), c.value("shown").toBool(true)});
    }
    if (!set.setChannels(channels, error))
        return false;
    out = set;
    return true;
}

bool ChannelSet::fromFile(const QString &path, const RecordLayout &layout, ChannelSet &out, QString *error)
{
    QByteArray bytes;
    QString why;
    if (!safesave::readSmall(path, MAX_FILE_BYTES, bytes, &why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // Two cases share this message: text that does not parse, told with the parser's reason, and
    // valid JSON whose top level is not an object, such as a list.
    if (doc.isNull() || !doc.isObject()) {
        *error = QCoreApplication::translate("channels", "%1: 不是通道文件（%2）").arg(path, doc.isNull() ? parse.errorString() : QCoreApplication::translate("channels", "不是 JSON 对象"));
        return false;
    }
    // The reason goes to why first so that the path can be put before it.
    if (!fromJson(doc.object(), layout, out, &why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

bool ChannelSet::save(const QString &path, QString *error) const
{
    // Beside a recording: a link planted at the name is replaced, not followed.
    QString why;
    if (!safesave::saveBeside(path, QJsonDocument(toJson()).toJson(), &why)) {
        *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}
