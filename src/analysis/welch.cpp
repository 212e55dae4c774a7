#include "analysis/welch.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

namespace spectrum {

namespace {

constexpr qint64 MAX_SEGMENT = qint64(1) << 24;
constexpr qint64 RELEASE_RECORDS = qint64(1) << 18;

// FFTW's planner is not thread-safe, its plans are: plans are made and destroyed under
// one lock, and executed from any thread on buffers of our own (fftw_alloc keeps the
// alignment the plan was made for). The usual sizes are planned once and kept for the
// process's life; a huge one goes with its last user.
using Plan = std::shared_ptr<std::remove_pointer_t<fftw_plan>>;
constexpr qint64 KEPT_PLAN_SIZE = qint64(1) << 16;

std::mutex &plannerLock()
{
    static std::mutex mutex;
    return mutex;
}

Plan planFor(qint64 n)
{
    std::lock_guard lock(plannerLock());
    static auto *kept = new std::map<qint64, Plan>; // reachable to the end, never torn down
    if (auto it = kept->find(n); it != kept->end())
        return it->second;
    double *in = fftw_alloc_real(size_t(n));
    fftw_complex *out = fftw_alloc_complex(size_t(n / 2 + 1));
    // Measuring the candidates would cost a third of a second for a 4096-point plan, more
    // than all the transforms of ten million records take with an estimated one.
    const Plan plan(fftw_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE), [](fftw_plan p) {
        std::lock_guard lock(plannerLock());
        fftw_destroy_plan(p);
    });
    fftw_free(in);
    fftw_free(out);
    if (n <= KEPT_PLAN_SIZE)
        kept->emplace(n, plan);
    return plan;
}

struct FftwFree
{
    void operator()(void *p) const { fftw_free(p); }
};
using RealBuffer = std::unique_ptr<double[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

int threadCount(qint64 work)
{
    const int cores = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    return int(std::clamp<qint64>(work, 1, cores));
}

// Runs body(part, parts) on parts threads (the calling one among them).
template<typename F>
void inParallel(int parts, F &&body)
{
    std::vector<std::thread> threads;
    for (int p = 1; p < parts; ++p)
        threads.emplace_back([&body, p, parts] { body(p, parts); });
    body(0, parts);
    for (std::thread &t : threads)
        t.join();
}

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// The periodogram of one segment of n samples, added to sum (n / 2 + 1 bins, unscaled).
class Periodogram
{
public:
    Periodogram(qint64 n, const std::vector<double> &window, Detrend detrend)
        : m_n(n), m_window(window), m_detrend(detrend), m_plan(planFor(n)), m_in(fftw_alloc_real(size_t(n))),
          m_out(fftw_alloc_complex(size_t(n / 2 + 1)))
    {
    }

    // Reads the field's samples of the segment at start; false when one is not finite.
    bool load(const RecordTable &table, int field, qint64 start, double *to) const
    {
        bool finite = true;
        table.forEachNumber(field, start, m_n, [&](qsizetype i, double v) {
            to[i] = v;
            finite &= std::isfinite(v);
        });
        return finite;
    }

    void addTo(const double *samples, double *sum)
    {
        double *x = m_in.get();
        std::copy(samples, samples + m_n, x);
        detrend(x);
        for (qint64 i = 0; i < m_n; ++i)
            x[i] *= m_window[size_t(i)];
        fftw_execute_dft_r2c(m_plan.get(), x, m_out.get());
        const fftw_complex *X = m_out.get();
        for (qint64 k = 0; k <= m_n / 2; ++k)
            sum[k] += X[k][0] * X[k][0] + X[k][1] * X[k][1];
    }

private:
    void detrend(double *x) const
    {
        if (m_detrend == Detrend::None)
            return;
        double mean = 0;
        for (qint64 i = 0; i < m_n; ++i)
            mean += x[i];
        mean /= double(m_n);
        if (m_detrend == Detrend::Constant) {
            for (qint64 i = 0; i < m_n; ++i)
                x[i] -= mean;
            return;
        }
        // Least-squares line, on an index centred on the segment so that the slope and
        // the mean are independent.
        const double centre = double(m_n - 1) / 2;
        double sxy = 0, sxx = 0;
        for (qint64 i = 0; i < m_n; ++i) {
            const double k = double(i) - centre;
            sxy += k * (x[i] - mean);
            sxx += k * k;
        }
        const double slope = sxx > 0 ? sxy / sxx : 0;
        for (qint64 i = 0; i < m_n; ++i)
            x[i] -= mean + slope * (double(i) - centre);
    }

    qint64 m_n;
    const std::vector<double> &m_window;
    Detrend m_detrend;
    Plan m_plan;
    RealBuffer m_in;
    ComplexBuffer m_out;
};

// The factor that turns a sum of squared magnitudes into density or power, and the
// doubling of the one-sided spectrum (every bin but zero and, for even n, Nyquist).
void scale(std::vector<double> &power, const std::vector<double> &window, const Params &params, double segments)
{
    double sum = 0, squares = 0;
    for (double w : window) {
        sum += w;
        squares += w * w;
    }
    const double factor = params.scaling == Scaling::Density ? 1.0 / (params.rate * squares) : 1.0 / (sum * sum);
    const qint64 n = params.segment;
    const size_t lastDoubled = n % 2 == 0 ? size_t(n / 2 - 1) : size_t(n / 2);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] *= factor * (k >= 1 && k <= lastDoubled ? 2.0 : 1.0) / segments;
}

} // namespace

Fault check(const Params &params, qint64 records)
{
    if (!(params.rate > 0) || !std::isfinite(params.rate))
        return Fault::BadRate;
    if (params.segment < 1 || params.segment > MAX_SEGMENT)
        return Fault::BadSegment;
    if (params.overlapOrDefault() >= params.segment)
        return Fault::BadOverlap;
    if (records < params.segment)
        return Fault::ShortRange;
    return Fault::None;
}

std::vector<double> windowValues(Window window, qint64 n)
{
    std::vector<double> w(size_t(std::max<qint64>(n, 0)), 1.0);
    if (n <= 1 || window == Window::Boxcar)
        return w;
    // Sums of cosines, periodic: the symmetric window of n + 1 points without its last.
    std::vector<double> a;
    switch (window) {
    case Window::Hann: a = {0.5, 0.5}; break;
    case Window::Hamming: a = {0.54, 0.46}; break;
    case Window::BlackmanHarris: a = {0.35875, 0.48829, 0.14128, 0.01168}; break;
    case Window::FlatTop: a = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}; break;
    case Window::Boxcar: break;
    }
    for (qint64 i = 0; i < n; ++i) {
        double v = 0;
        for (size_t k = 0; k < a.size(); ++k)
            v += (k % 2 ? -1.0 : 1.0) * a[k] * std::cos(2.0 * std::numbers::pi * double(k) * double(i) / double(n));
        w[size_t(i)] = v;
    }
    return w;
}

bool welch(const RecordTable &table, const QList<int> &fields, qint64 first, qint64 last, const Params &params,
           Result &result, const std::atomic<bool> *cancel, std::atomic<qint64> *done)
{
    const qint64 n = params.segment, step = params.step(), overlap = params.overlapOrDefault();
    const qint64 segments = params.segmentsIn(last - first + 1);
    const size_t bins = size_t(n / 2 + 1);
    const int nFields = int(fields.size());
    const std::vector<double> window = windowValues(params.window, n);

    struct Part
    {
        std::vector<std::vector<double>> sums;
        qint64 used = 0, skipped = 0, nonFinite = 0;
    };
    const int parts = threadCount(segments / 8);
    std::vector<Part> partial(static_cast<size_t>(parts));
    inParallel(parts, [&](int p, int count) {
        Part &part = partial[size_t(p)];
        part.sums.assign(size_t(nFields), std::vector<double>(bins, 0.0));
        Periodogram periodogram(n, window, params.detrend);
        std::vector<RealBuffer> samples;
        for (int f = 0; f < nFields; ++f)
            samples.emplace_back(fftw_alloc_real(size_t(n)));
        const qint64 from = segments * p / count, to = segments * (p + 1) / count;
        // What this part has passed is given back as it goes: memory stays flat however
        // long the range.
        qint64 released = first + from * step;
        for (qint64 s = from; s < to; ++s) {
            if (cancelled(cancel))
                return;
            const qint64 start = first + s * step;
            if (start - released >= RELEASE_RECORDS) {
                table.release(released, start - released);
                released = start;
            }
            bool finite = true;
            for (int f = 0; f < nFields; ++f)
                finite &= periodogram.load(table, fields[f], start, samples[size_t(f)].get());
            if (!finite) {
                // Records are counted where they enter a segment, so none twice.
                for (qint64 i = s == 0 ? 0 : overlap; i < n; ++i) {
                    bool bad = false;
                    for (int f = 0; f < nFields; ++f)
                        bad |= !std::isfinite(samples[size_t(f)][size_t(i)]);
                    part.nonFinite += bad;
                }
                ++part.skipped;
            } else {
                for (int f = 0; f < nFields; ++f) {
                    if (cancelled(cancel)) // a huge segment takes seconds a channel
                        return;
                    periodogram.addTo(samples[size_t(f)].get(), part.sums[size_t(f)].data());
                }
                ++part.used;
            }
            if (done)
                done->fetch_add(nFields, std::memory_order_relaxed);
        }
    });
    if (cancelled(cancel))
        return false;

    result = Result();
    result.power.assign(size_t(nFields), std::vector<double>(bins, 0.0));
    for (const Part &part : partial) {
        result.segments += part.used;
        result.skippedSegments += part.skipped;
        result.nonFinite += part.nonFinite;
        for (int f = 0; f < nFields; ++f)
            for (size_t k = 0; k < bins; ++k)
                result.power[size_t(f)][k] += part.sums[size_t(f)][k];
    }
    result.frequencies.resize(bins);
    // As numpy.fft.rfftfreq rounds them.
    const double spacing = 1.0 / (double(n) * (1.0 / params.rate));
    for (size_t k = 0; k < bins; ++k)
        result.frequencies[k] = double(k) * spacing;
    if (result.segments == 0)
        return false;
    for (std::vector<double> &power : result.power)
        scale(power, window, params, double(result.segments));
    return true;
}

bool spectrogram(const RecordTable &table, int field, qint64 first, qint64 last, const Params &params, int maxColumns,
                 int maxRows, Spectrogram &out, const std::atomic<bool> *cancel)
{
    const qint64 n = params.segment, step = params.step();
    const qint64 segments = params.segmentsIn(last - first + 1);
    const int columns = int(std::min<qint64>(segments, std::max(maxColumns, 1)));
    const qint64 bins = n / 2 + 1;
    // Never more rows than asked for (pixels): each row is the strongest of its bins, so
    // that a line stays visible however long the segments.
    const int rows = int(std::min<qint64>(bins, std::max(maxRows, 1)));
    const std::vector<double> window = windowValues(params.window, n);
    std::vector<double> power(size_t(columns) * size_t(rows), 0.0);
    std::vector<qint64> skipped(size_t(columns), 0);

    inParallel(threadCount(columns / 16), [&](int p, int count) {
        Periodogram periodogram(n, window, params.detrend);
        RealBuffer samples(fftw_alloc_real(size_t(n)));
        std::vector<double> sum(static_cast<size_t>(bins));
        for (int c = columns * p / count; c < columns * (p + 1) / count; ++c) {
            if (cancelled(cancel))
                return;
            const qint64 lo = segments * c / columns, inColumn = segments * (c + 1) / columns - lo;
            const qint64 taken = std::min<qint64>(inColumn, SEGMENTS_PER_COLUMN);
            std::fill(sum.begin(), sum.end(), 0.0);
            qint64 used = 0;
            for (qint64 j = 0; j < taken; ++j) {
                const qint64 s = lo + (2 * j + 1) * inColumn / (2 * taken);
                if (!periodogram.load(table, field, first + s * step, samples.get())) {
                    ++skipped[size_t(c)];
                    continue;
                }
                periodogram.addTo(samples.get(), sum.data());
                ++used;
            }
            double *row = power.data() + size_t(c) * size_t(rows);
            if (used == 0) {
                std::fill(row, row + rows, std::nan(""));
                continue;
            }
            scale(sum, window, params, double(used));
            for (int r = 0; r < rows; ++r) {
                const qint64 from = bins * r / rows, to = std::max(from + 1, bins * (r + 1) / rows);
                row[r] = *std::max_element(sum.begin() + from, sum.begin() + to);
            }
        }
    });
    if (cancelled(cancel))
        return false;
    out.columns = columns;
    out.bins = rows;
    out.power = std::move(power);
    out.rate = params.rate;
    out.top = double(bins - 1) * params.rate / double(n);
    out.firstKey = double(first);
    out.lastKey = double(first + (segments - 1) * step + n - 1);
    out.skippedSegments = 0;
    for (qint64 s : skipped)
        out.skippedSegments += s;
    return true;
}

double estimateRate(const RecordTable &table, int timeField, qint64 first, qint64 last)
{
    if (timeField < 0 || table.isEmpty())
        return 0;
    first = std::max<qint64>(first, 0);
    last = std::min<qint64>(last, table.size() - 1);
    const RecordField &field = table.layout().fields().at(timeField);
    auto secondOf = [&](qint64 row) -> int {
        const quint32 t = gps::timeCode(table, row, field);
        const quint32 h = t / 10000, m = t / 100 % 100, s = t % 100;
        return h > 23 || m > 59 || s > 59 ? -1 : int(h * 3600 + m * 60 + s);
    };
    // Both ends are looked for near the ends of the range only (seconds of records at
    // the line's highest rate): a range without times must not be read through for a
    // default.
    constexpr qint64 look = qint64(1) << 17;
    // The first record of a new second after the range's first second.
    qint64 start = -1;
    int startSecond = -1;
    for (qint64 i = first, seen = -1; i <= last && i - first < look; ++i) {
        const int s = secondOf(i);
        if (s < 0)
            continue;
        if (seen >= 0 && s != seen) {
            start = i;
            startSecond = s;
            break;
        }
        seen = s;
    }
    // The first record of the range's last second (the earliest record with that time
    // before another time).
    qint64 end = -1;
    int endSecond = -1;
    for (qint64 i = last; i >= first && last - i < look; --i) {
        const int s = secondOf(i);
        if (s < 0)
            continue;
        if (endSecond >= 0 && s != endSecond)
            break;
        endSecond = s;
        end = i;
    }
    if (start < 0 || end <= start)
        return 0;
    const int seconds = ((endSecond - startSecond) % 86400 + 86400) % 86400;
    return seconds > 0 ? double(end - start) / seconds : 0;
}

double noiseLevel(const std::vector<double> &power)
{
    if (power.empty())
        return 0;
    std::vector<double> sorted(power);
    auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    // A clean signal's median is rounding noise: nothing 150 dB below the highest counts.
    return std::max(4 * *middle, 1e-15 * *std::max_element(sorted.begin(), sorted.end()));
}

QList<qsizetype> peaks(const std::vector<double> &power, int count, double above)
{
    QList<qsizetype> found;
    const qsizetype n = qsizetype(power.size());
    for (qsizetype k = 1; k < n; ++k) {
        const double v = power[size_t(k)];
        if (std::isfinite(v) && v > above && v > power[size_t(k - 1)] && (k + 1 == n || v >= power[size_t(k + 1)]))
            found << k;
    }
    std::sort(found.begin(), found.end(), [&](qsizetype a, qsizetype b) { return power[size_t(a)] > power[size_t(b)]; });
    if (found.size() > count)
        found.resize(count);
    return found;
}

} // namespace spectrum
