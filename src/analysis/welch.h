#pragma once

#include "records/recordtable.h"

#include <QList>
#include <QString>

#include <atomic>
#include <vector>

// Power spectra of record fields: Welch's averaged periodogram and a spectrogram, in
// double precision, as scipy.signal.welch defines them (periodic windows, per-segment
// detrending, one-sided doubling, the mean of the periodograms). The records are read
// in place, segment by segment, so memory does not grow with the range.
namespace spectrum {

enum class Window { Hann, Hamming, BlackmanHarris, FlatTop, Boxcar };
enum class Detrend { Constant, Linear, None };
enum class Scaling { Density, Spectrum };

// The names the command line takes (scipy's), in enum order.
inline const QStringList WINDOW_NAMES = {"hann", "hamming", "blackmanharris", "flattop", "boxcar"};
inline const QStringList DETREND_NAMES = {"constant", "linear", "none"};
inline const QStringList SCALING_NAMES = {"density", "spectrum"};

constexpr int DEFAULT_SEGMENT = 4096;

struct Params
{
    double rate = 0; // samples per second
    qint64 segment = DEFAULT_SEGMENT;
    qint64 overlap = -1; // < 0: half a segment
    Window window = Window::Hann;
    Detrend detrend = Detrend::Constant;
    Scaling scaling = Scaling::Density;

    qint64 overlapOrDefault() const { return overlap < 0 ? segment / 2 : overlap; }
    qint64 step() const { return segment - overlapOrDefault(); }
    // Whole segments in count records.
    qint64 segmentsIn(qint64 count) const { return count < segment ? 0 : (count - overlapOrDefault()) / step(); }
};

// What makes a computation impossible before it starts.
enum class Fault { None, BadRate, BadSegment, BadOverlap, ShortRange };
Fault check(const Params &params, qint64 records);

// The window's values for a segment of n samples (periodic, as for spectral analysis).
std::vector<double> windowValues(Window window, qint64 n);

// One spectrum for each field: frequencies in Hz and the power at each.
struct Result
{
    std::vector<double> frequencies;
    std::vector<std::vector<double>> power; // one row for each field, as asked
    qint64 segments = 0;        // averaged
    qint64 skippedSegments = 0; // left out for a value that is not finite
    qint64 nonFinite = 0;       // records with such a value in a left-out segment
    bool outOfMemory = false;   // the segments did not fit in memory
};

// Welch's method over the records [first, last] (inclusive) of the fields. Returns
// false when cancelled (*cancel raised), or when no segment could be used (every one
// held a value that is not finite: result.skippedSegments says so). *done counts the
// segments finished, out of params.segmentsIn(last - first + 1) times the fields.
// Call check() first: the parameters are taken as valid. Uses both cores.
bool welch(const RecordTable &table, const QList<int> &fields, qint64 first, qint64 last, const Params &params,
           Result &result, const std::atomic<bool> *cancel = nullptr, std::atomic<qint64> *done = nullptr);

// A time-frequency image of one field over [first, last]: at most maxColumns columns,
// each the mean periodogram of the segments that start in its share of the range;
// where more than a few fall into one column, an evenly spaced few of them, so that
// the cost is bound by the columns and not by the range.
struct Spectrogram
{
    int columns = 0, bins = 0;       // bins: rows, each the strongest of its share of the bins
    std::vector<double> power;       // column-major: power[column * bins + row]
    double top = 0;                  // the frequency of the last bin
    double firstKey = 0, lastKey = 0; // the record indexes the image spans
    double rate = 0;
    qint64 skippedSegments = 0;
};
// At most maxRows rows: memory is bound by pixels, not by the segment length.
bool spectrogram(const RecordTable &table, int field, qint64 first, qint64 last, const Params &params, int maxColumns,
                 int maxRows, Spectrogram &out, const std::atomic<bool> *cancel = nullptr);
// Segments read for one column at most.
constexpr int SEGMENTS_PER_COLUMN = 4;

// The records per second over [first, last], from the GPS time of day (hhmmss): the
// records between the first and the last change of the second, over the seconds
// between them (across midnight). 0 when the range holds fewer than two changes.
double estimateRate(const RecordTable &table, int timeField, qint64 first, qint64 last);

// The highest local maxima of a spectrum above a level (the zero-frequency bin left
// out), highest first, at most count: bin indexes.
QList<qsizetype> peaks(const std::vector<double> &power, int count, double above = 0);
// The level that a peak must stand above to be more than the noise: four times (6 dB)
// the median of the spectrum, and no less than 150 dB below its highest value.
double noiseLevel(const std::vector<double> &power);

} // namespace spectrum
