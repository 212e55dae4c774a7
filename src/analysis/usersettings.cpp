/*
 * Loads and stores the user's choices through a QSettings object that each call opens for itself
 * and drops at its end, so the calls share nothing but the stored settings. load returns a filled
 * struct, with numbers outside their range replaced, and save writes the fields back under the
 * same keys; a key changed in one must change in the other. The capture folder, the language and
 * the channel sets have their own functions, and save leaves them alone. Where the settings cannot
 * be opened, reads give defaults or empty values and writes do nothing.
 */
#include "analysis/usersettings.h"

#include "acquisition/serialworker.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

#include <sys/stat.h>

namespace {

const QString captureDirKey = QStringLiteral("capture/dir");

// The tool's settings, whatever the program's name (tests, benchmarks); null when they
// are kept in something other than a regular file, since QSettings reads its file as
// soon as it is made.
std::unique_ptr<QSettings> stored()
{
    // This path serves only the check below. QSettings finds its file from the two names given to
    // it, so both must lead to the same place.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/data-analyzer/data-analyzer.conf");
    struct stat st {};
    // A failing stat, as on a first start without a file, is no obstacle: QSettings then starts
    // empty. stat follows links, so a link to a regular file passes too.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return nullptr;
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("data-analyzer"), QStringLiteral("data-analyzer"));
}

} // namespace

QString UserSettings::defaultCaptureDir()
{
    // The data folder of the tool's own name, also when a test or benchmark runs the window.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Only joins the path; the folder is not created here.
    return QDir(data).filePath(QStringLiteral("data-analyzer/captures"));
}

// usable is written unconditionally, so it must not be null.
UserSettings UserSettings::load(bool *usable)
{
    UserSettings u;
    u.captureDir = defaultCaptureDir();
    const std::unique_ptr<QSettings> s = stored();
    *usable = bool(s);
    if (!s)
        return u;
    // A rate is taken only as the command line would take it.
    auto baud = [&s](const QString &key) {
        // The whole text has to be a number: 9600x gives an empty string, as does a rate out of
        // range.
        bool ok = false;
        const qlonglong value = s->value(key).toString().toLongLong(&ok);
        return ok && value >= MIN_BAUD && value <= MAX_BAUD ? QString::number(value) : QString();
    };
    u.geometry = s->value(QStringLiteral("window/geometry")).toByteArray();
    u.splitter = s->value(QStringLiteral("window/splitter")).toByteArray();
    u.layout = s->value(QStringLiteral("records/layout")).toString();
    u.port = s->value(QStringLiteral("ports/receive")).toString().left(4096);
    u.baud = baud(QStringLiteral("ports/baud"));
    u.simPort = s->value(QStringLiteral("ports/simulator")).toString().left(4096);
    u.simBaud = baud(QStringLiteral("ports/simulatorBaud"));
    // The limit acts on loading; save writes the list at whatever length it has.
    u.recentFiles = s->value(QStringLiteral("files/recent")).toStringList().mid(0, RECENT_FILES);
    u.lastFolder = s->value(QStringLiteral("files/lastFolder")).toString();
    u.timeAxis = s->value(QStringLiteral("plots/timeAxis")).toBool();
    u.reconnect = s->value(QStringLiteral("ports/reconnect")).toBool();
    u.baseMap = s->value(QStringLiteral("map/tiles")).toString();
    // The default stands in only for a missing key. A stored empty folder stays empty, so the
    // choice of no capture file survives a restart.
    u.captureDir = s->value(captureDirKey, defaultCaptureDir()).toString();
    // Each taken only within what the controls offer.
    auto number = [&s](const QString &key, auto fallback, auto min, auto max) {
        // A value out of range is replaced by the fallback, not moved to the nearest limit: a
        // stored segment of 0 gives 4096. NaN fails both comparisons and falls back as well.
        bool ok = false;
        const double v = s->value(QStringLiteral("spectrum/") + key).toDouble(&ok);
        return ok && v >= double(min) && v <= double(max) ? decltype(fallback)(v) : fallback;
    };
    Spectrum &p = u.spectrum;
    p.rate = number(QStringLiteral("rate"), p.rate, 1e-6, 1e9);
    p.autoRate = number(QStringLiteral("autoRate"), 1, 0, 1) != 0;
    // These limits are the last index of each list of choices, so a choice added to a list needs
    // its limit raised here, or it is lost at the next load.
    p.window = number(QStringLiteral("window"), 0, 0, 4);
    p.detrend = number(QStringLiteral("detrend"), 0, 0, 2);
    p.scaling = number(QStringLiteral("scaling"), 0, 0, 1);
    p.segment = number(QStringLiteral("segment"), p.segment, qint64(1), qint64(1) << 24);
    // Each value is tested alone; whether the overlap is smaller than the segment is left to
    // spectrum::check.
    p.overlap = number(QStringLiteral("overlap"), p.overlap, qint64(-1), (qint64(1) << 24) - 1);
    p.decibels = number(QStringLiteral("decibels"), 1, 0, 1) != 0;
    p.logFrequency = number(QStringLiteral("logFrequency"), 0, 0, 1) != 0;
    p.imageChannel = number(QStringLiteral("imageChannel"), 0, -1, 2);
    return u;
}

void UserSettings::save() const
{
    const std::unique_ptr<QSettings> s = stored();
    if (!s)
        return;
    s->setValue(QStringLiteral("window/geometry"), geometry);
    s->setValue(QStringLiteral("window/splitter"), splitter);
    // An empty layout keeps the one stored before, while the other fields overwrite theirs even
    // when empty.
    if (!layout.isEmpty())
        s->setValue(QStringLiteral("records/layout"), layout);
    s->setValue(QStringLiteral("ports/receive"), port);
    s->setValue(QStringLiteral("ports/baud"), baud);
    s->setValue(QStringLiteral("ports/simulator"), simPort);
    s->setValue(QStringLiteral("ports/simulatorBaud"), simBaud);
    s->setValue(QStringLiteral("files/recent"), recentFiles);
    s->setValue(QStringLiteral("files/lastFolder"), lastFolder);
    s->setValue(QStringLiteral("plots/timeAxis"), timeAxis);
    s->setValue(QStringLiteral("ports/reconnect"), reconnect);
    s->setValue(QStringLiteral("map/tiles"), baseMap);
    s->setValue(QStringLiteral("spectrum/rate"), spectrum.rate);
    // Flags are written as 0 or 1 because load parses them as numbers; the text true would not
    // parse and would give the default.
    s->setValue(QStringLiteral("spectrum/autoRate"), int(spectrum.autoRate));
    s->setValue(QStringLiteral("spectrum/window"), spectrum.window);
    s->setValue(QStringLiteral("spectrum/detrend"), spectrum.detrend);
    s->setValue(QStringLiteral("spectrum/scaling"), spectrum.scaling);
    s->setValue(QStringLiteral("spectrum/segment"), spectrum.segment);
    s->setValue(QStringLiteral("spectrum/overlap"), spectrum.overlap);
    s->setValue(QStringLiteral("spectrum/decibels"), int(spectrum.decibels));
    s->setValue(QStringLiteral("spectrum/logFrequency"), int(spectrum.logFrequency));
    s->setValue(QStringLiteral("spectrum/imageChannel"), spectrum.imageChannel);
}

void UserSettings::saveCaptureDir(const QString &dir)
{
    if (const std::unique_ptr<QSettings> s = stored())
        s->setValue(captureDirKey, dir);
}

QString UserSettings::language()
{
    const std::unique_ptr<QSettings> s = stored();
    return s ? s->value(QStringLiteral("window/language")).toString().left(16) : QString();
}

void UserSettings::saveLanguage(const QString &code)
{
    if (const std::unique_ptr<QSettings> s = stored())
        s->setValue(QStringLiteral("window/language"), code);
}

QByteArray UserSettings::channels(const QString &layout)
{
    const std::unique_ptr<QSettings> s = stored();
    // The layout is part of the key, so each has its own set, and saveChannels has to build the
    // key the same way. Anything past 8 << 20 = 8388608 bytes is cut off.
    return s ? s->value(QStringLiteral("channels/") + layout).toByteArray().left(8 << 20) : QByteArray();
}

void UserSettings::saveChannels(const QString &layout, const QByteArray &json)
{
    if (const std::unique_ptr<QSettings> s = stored())
        s->setValue(QStringLiteral("channels/") + layout, json);
}
