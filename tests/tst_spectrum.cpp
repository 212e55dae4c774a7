#include "records_fixture.h"
#include "records/recordtable.h"
#include "analysis/welch.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

Q_DECLARE_METATYPE(spectrum::Window)
Q_DECLARE_METATYPE(spectrum::Scaling)

namespace {

constexpr double pi = std::numbers::pi;

// Corrected V2 records (f32 channels) whose X is x(i), Y and Z zero, with the given
// gps_time (hhmmss) or 0.
RecordTable corrected(qint64 count, const std::function<double(qint64)> &x,
                      const std::function<uint32_t(qint64)> &time = {})
{
    QByteArray bytes;
    bytes.reserve(count * 32);
    for (qint64 i = 0; i < count; ++i) {
        fixture::V2 r;
        r.ch1 = fixture::bits(float(x(i)));
        r.gpsTime = time ? time(i) : 0;
        bytes += fixture::v2(r);
    }
    return RecordTable(CORRECTED_DTYPE_V2, bytes);
}

uint32_t hhmmss(qint64 seconds)
{
    seconds %= 86400;
    return uint32_t(seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60);
}

spectrum::Result run(const RecordTable &table, const spectrum::Params &p)
{
    spectrum::Result r;
    const bool ok = spectrum::welch(table, {1}, 0, table.size() - 1, p, r);
    if (!ok)
        qWarning("no result");
    return r;
}

} // namespace

class TestSpectrum : public QObject
{
    Q_OBJECT

private slots:
    void toneHasItsLevelAtItsBin_data();
    void toneHasItsLevelAtItsBin();
    void whiteNoiseHasItsDensity();
    void parsevalHoldsForTheRectangularWindow_data();
    void parsevalHoldsForTheRectangularWindow();
    void detrendingRemovesOffsetAndRamp();
    void nonFiniteSegmentsAreLeftOutAndCounted();
    void faults_data();
    void faults();
    void rateFromGpsTime_data();
    void rateFromGpsTime();
    void spectrogramFollowsTheSignalWithBoundedColumns();
};

void TestSpectrum::toneHasItsLevelAtItsBin_data()
{
    // Coherent gain (mean of the window) and equivalent noise bandwidth in bins,
    // worked out from each window's cosine coefficients a: mean a0, ENBW
    // (a0^2 + sum(ak^2)/2) / a0^2.
    QTest::addColumn<spectrum::Window>("window");
    QTest::addColumn<spectrum::Scaling>("scaling");
    QTest::addColumn<double>("enbw");
    using W = spectrum::Window;
    using S = spectrum::Scaling;
    const struct { const char *name; W w; double enbw; } windows[] = {
        {"hann", W::Hann, 1.5},
        {"hamming", W::Hamming, (0.54 * 0.54 + 0.46 * 0.46 / 2) / (0.54 * 0.54)},
        {"blackmanharris", W::BlackmanHarris,
         (0.35875 * 0.35875 + (0.48829 * 0.48829 + 0.14128 * 0.14128 + 0.01168 * 0.01168) / 2) / (0.35875 * 0.35875)},
        {"flattop", W::FlatTop,
         (0.21557895 * 0.21557895 + (0.41663158 * 0.41663158 + 0.277263158 * 0.277263158 + 0.083578947 * 0.083578947
                                     + 0.006947368 * 0.006947368) / 2) / (0.21557895 * 0.21557895)},
        {"boxcar", W::Boxcar, 1.0},
    };
    for (const auto &w : windows) {
        QTest::addRow("%s density", w.name) << w.w << S::Density << w.enbw;
        QTest::addRow("%s spectrum", w.name) << w.w << S::Spectrum << w.enbw;
    }
}

void TestSpectrum::toneHasItsLevelAtItsBin()
{
    QFETCH(spectrum::Window, window);
    QFETCH(spectrum::Scaling, scaling);
    QFETCH(double, enbw);
    // A tone of amplitude 3 on bin 50 of 1024-point segments at 2000 Hz: 97.65625 Hz.
    const double amplitude = 3, fs = 2000;
    const qint64 n = 1024, bin = 50;
    const RecordTable table = corrected(16 * n, [&](qint64 i) { return amplitude * std::sin(2 * pi * bin * double(i) / n + 0.3); });
    spectrum::Params p;
    p.rate = fs;
    p.segment = n;
    p.window = window;
    p.scaling = scaling;
    const spectrum::Result r = run(table, p);
    QCOMPARE(r.segments, 31); // (16n - n/2) / (n/2)
    const std::vector<double> &power = r.power[0];
    const QList<qsizetype> peaks = spectrum::peaks(power, 1);
    QCOMPARE(peaks, QList<qsizetype>{bin});
    QCOMPARE(r.frequencies[bin], 97.65625);
    // Power: the tone's mean square, A^2/2. Density: that over the window's bandwidth.
    const double expected = scaling == spectrum::Scaling::Spectrum ? amplitude * amplitude / 2
                                                                   : amplitude * amplitude / 2 / (enbw * fs / double(n));
    QVERIFY2(std::abs(power[bin] / expected - 1) < 1e-5, qPrintable(QString::number(power[bin] / expected, 'g', 10)));
}

void TestSpectrum::whiteNoiseHasItsDensity()
{
    // Variance 4 at 500 Hz: a one-sided density of 2 * 4 / 500 = 0.016 in every bin.
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal(0, 2);
    const RecordTable table = corrected(1 << 20, [&](qint64) { return normal(random); });
    spectrum::Params p;
    p.rate = 500;
    p.segment = 256;
    const spectrum::Result r = run(table, p);
    double mean = 0;
    for (size_t k = 1; k + 1 < r.power[0].size(); ++k)
        mean += r.power[0][k];
    mean /= double(r.power[0].size() - 2);
    QVERIFY2(std::abs(mean / 0.016 - 1) < 0.01, qPrintable(QString::number(mean)));
}

void TestSpectrum::parsevalHoldsForTheRectangularWindow_data()
{
    QTest::addColumn<int>("n");
    QTest::newRow("even") << 512;
    QTest::newRow("odd") << 511;
}

void TestSpectrum::parsevalHoldsForTheRectangularWindow()
{
    // Without overlap, window or detrending, the density summed over the bins times their
    // width is the mean square of the samples.
    QFETCH(int, n);
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> uniform(-5, 7);
    const RecordTable table = corrected(qint64(n) * 40, [&](qint64) { return uniform(random); });
    double squares = 0;
    for (qint64 i = 0; i < table.size(); ++i)
        squares += table.number(i, 1) * table.number(i, 1);
    spectrum::Params p;
    p.rate = 123.0;
    p.segment = n;
    p.overlap = 0;
    p.window = spectrum::Window::Boxcar;
    p.detrend = spectrum::Detrend::None;
    const spectrum::Result r = run(table, p);
    QCOMPARE(r.segments, 40);
    double sum = 0;
    for (double v : r.power[0])
        sum += v * p.rate / n;
    QVERIFY2(std::abs(sum / (squares / double(table.size())) - 1) < 1e-9, qPrintable(QString::number(sum)));
}

void TestSpectrum::detrendingRemovesOffsetAndRamp()
{
    const qint64 n = 512;
    auto tone = [&](qint64 i) { return std::sin(2 * pi * 20 * double(i) / n); };
    const RecordTable plain = corrected(8 * n, tone);
    const RecordTable offset = corrected(8 * n, [&](qint64 i) { return 40 + tone(i); });
    // A ramp that restarts each segment length, so it is a straight line in every segment
    // with half-segment steps: 0.01 a sample.
    const RecordTable ramp = corrected(8 * n, [&](qint64 i) { return 2 + 0.01 * double(i % (n / 2)) + tone(i); });
    spectrum::Params p;
    p.rate = 1000;
    p.segment = n / 2;
    p.overlap = 0;
    auto close = [](const spectrum::Result &a, const spectrum::Result &b) {
        for (size_t k = 0; k < a.power[0].size(); ++k)
            if (std::abs(a.power[0][k] - b.power[0][k]) > 1e-6 * (1 + std::abs(b.power[0][k])))
                return false;
        return true;
    };
    p.detrend = spectrum::Detrend::Constant;
    QVERIFY(close(run(offset, p), run(plain, p)));
    QVERIFY(!close(run(ramp, p), run(plain, p))); // a mean does not take a ramp away
    p.detrend = spectrum::Detrend::Linear;
    QVERIFY(close(run(ramp, p), run(plain, p)));
    p.detrend = spectrum::Detrend::None;
    QVERIFY(run(offset, p).power[0][0] > 100 * run(plain, p).power[0][0]);
}

void TestSpectrum::nonFiniteSegmentsAreLeftOutAndCounted()
{
    // Segments of 100, half overlapping: records 0-99, 50-149, ... A NaN at record 120
    // spoils two segments, an infinity at 420 two more; two records in all.
    const RecordTable table = corrected(1000, [](qint64 i) {
        if (i == 120)
            return std::nan("");
        if (i == 420)
            return std::numeric_limits<double>::infinity();
        return std::sin(double(i));
    });
    spectrum::Params p;
    p.rate = 1;
    p.segment = 100;
    spectrum::Result r;
    QVERIFY(spectrum::welch(table, {1, 2}, 0, 999, p, r));
    QCOMPARE(r.segments + r.skippedSegments, 19);
    QCOMPARE(r.skippedSegments, 4);
    QCOMPARE(r.nonFinite, 2);
    for (double v : r.power[0])
        QVERIFY(std::isfinite(v));
    // Only NaN: nothing to average, and said.
    const RecordTable nan = corrected(300, [](qint64) { return std::nan(""); });
    QVERIFY(!spectrum::welch(nan, {1}, 0, 299, p, r));
    QCOMPARE(r.segments, 0);
    QCOMPARE(r.skippedSegments, 5);
    QCOMPARE(r.nonFinite, 300);
}

void TestSpectrum::faults_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("segment");
    QTest::addColumn<qint64>("overlap");
    QTest::addColumn<qint64>("records");
    QTest::addColumn<int>("fault");
    using F = spectrum::Fault;
    QTest::newRow("valid") << 1000.0 << qint64(256) << qint64(-1) << qint64(256) << int(F::None);
    QTest::newRow("zero rate") << 0.0 << qint64(256) << qint64(-1) << qint64(1000) << int(F::BadRate);
    QTest::newRow("NaN rate") << std::nan("") << qint64(256) << qint64(-1) << qint64(1000) << int(F::BadRate);
    QTest::newRow("infinite rate") << std::numeric_limits<double>::infinity() << qint64(256) << qint64(-1) << qint64(1000) << int(F::BadRate);
    QTest::newRow("zero segment") << 1000.0 << qint64(0) << qint64(0) << qint64(1000) << int(F::BadSegment);
    QTest::newRow("negative segment") << 1000.0 << qint64(-4) << qint64(0) << qint64(1000) << int(F::BadSegment);
    QTest::newRow("overlap of a segment") << 1000.0 << qint64(256) << qint64(256) << qint64(1000) << int(F::BadOverlap);
    QTest::newRow("one record short") << 1000.0 << qint64(256) << qint64(-1) << qint64(255) << int(F::ShortRange);
}

void TestSpectrum::faults()
{
    QFETCH(double, rate);
    QFETCH(qint64, segment);
    QFETCH(qint64, overlap);
    QFETCH(qint64, records);
    QFETCH(int, fault);
    spectrum::Params p;
    p.rate = rate;
    p.segment = segment;
    p.overlap = overlap;
    QCOMPARE(int(spectrum::check(p, records)), fault);
}

void TestSpectrum::rateFromGpsTime_data()
{
    QTest::addColumn<int>("perSecond");
    QTest::addColumn<int>("startSecond"); // of the day, of record 0
    QTest::addColumn<int>("offset");      // records into the first second
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("noTimeEvery"); // every so many records have no time (0: none)
    QTest::addColumn<double>("rate");
    QTest::newRow("1000/s") << 1000 << 3600 << 0 << 5000 << 0 << 1000.0;
    QTest::newRow("across midnight") << 1000 << 86398 << 0 << 6000 << 0 << 1000.0;
    QTest::newRow("starts mid-second") << 7 << 100 << 3 << 70 << 0 << 7.0;
    QTest::newRow("with drop-outs") << 50 << 86395 << 10 << 600 << 9 << 50.0;
    QTest::newRow("one change only") << 100 << 0 << 0 << 150 << 0 << 0.0;
    QTest::newRow("within a second") << 100 << 0 << 0 << 90 << 0 << 0.0;
}

void TestSpectrum::rateFromGpsTime()
{
    QFETCH(int, perSecond);
    QFETCH(int, startSecond);
    QFETCH(int, offset);
    QFETCH(int, records);
    QFETCH(int, noTimeEvery);
    QFETCH(double, rate);
    // 999999 is no time of day (99 hours), as a missing fix may leave it.
    const RecordTable table = corrected(records, [](qint64) { return 0.0; }, [&](qint64 i) {
        if (noTimeEvery && i % noTimeEvery == 0)
            return uint32_t(999999);
        return hhmmss(startSecond + (i + offset) / perSecond);
    });
    QCOMPARE(spectrum::estimateRate(table, table.layout().indexOf(gps::TIME), 0, records - 1), rate);
    // Layouts without time give none.
    QCOMPARE(spectrum::estimateRate(table, -1, 0, records - 1), 0.0);
}

void TestSpectrum::spectrogramFollowsTheSignalWithBoundedColumns()
{
    // 100 Hz for the first half, 300 Hz for the second, at 1000 Hz in segments of 200.
    const qint64 count = 200000;
    const RecordTable table = corrected(count, [&](qint64 i) { return std::sin(2 * pi * (i < count / 2 ? 100 : 300) * double(i) / 1000); });
    spectrum::Params p;
    p.rate = 1000;
    p.segment = 200;
    spectrum::Spectrogram image;
    QVERIFY(spectrum::spectrogram(table, 1, 0, count - 1, p, 64, 1000, image));
    QCOMPARE(image.columns, 64); // 1999 segments, never more columns than asked for
    QCOMPARE(image.bins, 101);
    QCOMPARE(image.firstKey, 0.0);
    QCOMPARE(image.lastKey, double(count - 1));
    for (int c = 0; c < image.columns; ++c) {
        if (c == 31 || c == 32)
            continue; // a column may straddle the change
        const std::vector<double> column(image.power.begin() + c * image.bins, image.power.begin() + (c + 1) * image.bins);
        QCOMPARE(spectrum::peaks(column, 1).value(0), c < 32 ? 20 : 60);
    }
    // Fewer rows than bins: each row the strongest of its bins (20 in [20, 30), 60 in [60, 70)).
    QVERIFY(spectrum::spectrogram(table, 1, 0, count - 1, p, 64, 10, image));
    QCOMPARE(image.bins, 10);
    QCOMPARE(image.top, 500.0);
    for (int c : {0, 63}) {
        const std::vector<double> column(image.power.begin() + c * image.bins, image.power.begin() + (c + 1) * image.bins);
        QCOMPARE(std::max_element(column.begin(), column.end()) - column.begin(), c == 0 ? 2 : 6);
    }
    // Fewer segments than columns: one column each.
    QVERIFY(spectrum::spectrogram(table, 1, 0, 999, p, 64, 1000, image));
    QCOMPARE(image.columns, 9);
    QCOMPARE(image.lastKey, 999.0);
}

QTEST_GUILESS_MAIN(TestSpectrum)
#include "tst_spectrum.moc"
