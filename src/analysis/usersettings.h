#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The user's choices kept across runs, as values: window geometry and splitter, the
// layout, ports and baud rates, recent files and the last folder, the x axis and the
// capture folder. Kept where QSettings keeps the tool's settings; a settings file that
// is not a regular file (a FIFO would hang the start) is neither read nor written.
struct UserSettings
{
    static constexpr int RECENT_FILES = 10;

    QByteArray geometry, splitter;
    QString layout;
    QString port, baud, simPort, simBaud; // baud rates only as the command line takes them
    QStringList recentFiles;
    QString lastFolder;
    bool timeAxis = false;
    bool reconnect = false; // receptions ride out a lost link
    QString captureDir; // empty: no capture file
    QString baseMap;    // an MBTiles file or an XYZ tile folder under the track; empty: none

    // The spectrum's settings; indexes into the choices of spectrum::Window, Detrend
    // and Scaling.
    struct Spectrum
    {
        double rate = 1000; // typed, used where the GPS time gives none or autoRate is off
        bool autoRate = true;
        int window = 0, detrend = 0, scaling = 0;
        qint64 segment = 4096, overlap = -1; // overlap < 0: half a segment
        bool decibels = true, logFrequency = false;
        int imageChannel = 0; // the spectrogram's channel; -1: none
    } spectrum;

    // The stored choices; *usable false (and defaults) when they cannot be read.
    static UserSettings load(bool *usable);
    // Stores all but the capture folder, which is stored on its own when chosen.
    void save() const;
    static void saveCaptureDir(const QString &dir);
    // The window's language as chosen in the window (a code, see language::isKnown), for
    // the next start; empty when never chosen. Stored on its own.
    static QString language();
    static void saveLanguage(const QString &code);
    // The last channel set of a layout (its JSON, see ChannelSet::toJson), stored on its own.
    static QByteArray channels(const QString &layout);
    static void saveChannels(const QString &layout, const QByteArray &json);
    static QString defaultCaptureDir();
};
