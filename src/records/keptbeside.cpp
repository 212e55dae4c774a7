#include "records/keptbeside.h"

#include "records/safesave.h"

#include <QFile>

#include <cmath>
#include <QJsonArray>
#include <QJsonDocument>

namespace keptbeside {

bool read(const QString &path, QJsonObject &out, QString *error)
{
    out = QJsonObject();
    QFile file(path);
    if (!file.exists())
        return true;
    QJsonParseError parse{};
    const QJsonDocument doc = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.read(1 << 26), &parse) : QJsonDocument();
    if (!doc.isObject()) {
        *error = file.error() != QFile::NoError ? file.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    out = doc.object();
    return true;
}

bool update(const QString &path, const QJsonObject &keys, QString *error)
{
    QJsonObject kept;
    if (!read(path, kept, error))
        return false;
    for (auto k = keys.begin(); k != keys.end(); ++k)
        kept.insert(k.key(), k.value());
    const QByteArray bytes = QJsonDocument(kept).toJson();
    return safesave::saveWith(path, [&](QIODevice &out, QString *e) { return safesave::writeAll(out, bytes.constData(), bytes.size(), e); },
                              error);
}

QJsonArray toJson(const QList<Gap> &gaps)
{
    QJsonArray out;
    for (const Gap &g : gaps) {
        QJsonObject o{{"after_record", g.afterRecord},
                      {"start", g.start.toUTC().toString(Qt::ISODateWithMs)},
                      {"seconds", std::round(g.seconds * 1000) / 1000}};
        if (g.open)
            o.insert("open", true);
        out.append(o);
    }
    return out;
}

QList<Gap> gaps(const QJsonObject &kept)
{
    QList<Gap> out;
    for (const QJsonValue &v : kept.value("gaps").toArray()) {
        const QJsonObject o = v.toObject();
        const double after = o.value("after_record").toDouble(-1), seconds = o.value("seconds").toDouble(-1);
        if (after < 0 || seconds < 0)
            continue;
        out.append({qint64(after), QDateTime::fromString(o.value("start").toString(), Qt::ISODateWithMs), seconds,
                    o.value("open").toBool(false)});
    }
    return out;
}

QList<Gap> gapsOf(const QString &recording)
{
    QJsonObject kept;
    QString error;
    return read(fileFor(recording), kept, &error) ? gaps(kept) : QList<Gap>();
}

} // namespace keptbeside
