/*
 * Times the record path piece by piece with the benchmark library: CSV output, framing, joining of
 * batches, table model access, pyramids, track rasterizing and the live curve. Input records are
 * prepared outside the timed part, ahead of the loop or with the clock paused. The pyramid and
 * raster cases share one survey table, built on first use. The BENCHMARK lines only register their
 * functions; main creates the application object first and then runs what the command line
 * selects.
 */
#include "benchsupport.h"
#include "analysis/bigdatamodel.h"
#include "records/capturefile.h"
#include "records/csvwriter.h"
#include "acquisition/packetframer.h"
#include "records/recordtable.h"
#include "records/minmaxpyramid.h"
#include "records/samplerecords.h"
#include "plots/plotpanels.h"
#include "plots/rungraph.h"
#include "plots/trajectoryraster.h"

#include <QApplication>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

void BM_CsvWrite(benchmark::State &state)
{
    const RecordTable table(RAW_DTYPE_V2, benchsupport::makeV2Records(0, 100000));
    QByteArray out;
    qsizetype bytes = 0;
    for (auto _ : state) {
        // The size of the output is added to the total on each pass, so the buffer may hold only
        // this pass's rows.
        out.clear();
        csv::appendRows(table, 0, table.size(), out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * table.size());
}
BENCHMARK(BM_CsvWrite)->Unit(benchmark::kMillisecond);

// Every pass writes the same path, and the file is removed only after the loop. Real time is used
// for the rates, so waiting for the disk counts as well as CPU time.
void BM_CsvSaveFile(benchmark::State &state)
{
    const RecordTable table(RAW_DTYPE_V2, benchsupport::makeV2Records(0, 1000000));
    const QString path = QStringLiteral("/tmp/bench_csv_save.csv");
    qsizetype bytes = 0;
    for (auto _ : state) {
        QString error;
        if (!csv::save(table, path, &error))
            state.SkipWithError(qPrintable(error));
        bytes += QFileInfo(path).size();
    }
    QFile::remove(path);
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * table.size());
}
BENCHMARK(BM_CsvSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// At 32 bytes a record the stream is 2 MiB, fed as 512 reads of 4096 bytes. Each read holds
// exactly 128 records, so no record is split between two reads. A new framer per pass keeps state
// from carrying over.
void BM_FramerInStep(benchmark::State &state)
{
    const QByteArray stream = benchsupport::makeV2Records(0, 1 << 16);
    constexpr qsizetype readSize = 4096;
    for (auto _ : state) {
        PacketFramer framer(32);
        for (qsizetype pos = 0; pos < stream.size(); pos += readSize)
            benchmark::DoNotOptimize(framer.feed(QByteArrayView(stream).sliced(pos, std::min(readSize, stream.size() - pos))));
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_FramerInStep);

void BM_JoinBatches(benchmark::State &state)
{
    // 128-record batches, as 4 KiB reads deliver them.
    const QByteArray records = benchsupport::makeV2Records(0, 128);
    for (auto _ : state) {
        state.PauseTiming();
        QList<RecordTable> batches;
        // The pointer and size constructor makes a deep copy, so every batch owns its buffer as
        // separate reads would. Copying the array itself would only share one buffer among all
        // 8192 batches.
        for (int i = 0; i < 8192; ++i)
            batches << RecordTable(RAW_DTYPE_V2, QByteArray(records.constData(), records.size()));
        // The join consumes the list it is given, so the list is rebuilt for every pass while the
        // clock is paused; only the join is timed.
        state.ResumeTiming();
        benchmark::DoNotOptimize(RecordTable::join(std::move(batches)));
    }
    state.SetBytesProcessed(state.iterations() * 8192 * records.size());
}
BENCHMARK(BM_JoinBatches)->Unit(benchmark::kMillisecond);

void BM_ModelData(benchmark::State &state)
{
    // Static because the library calls this function several times, for both rows and while it
    // settles the iteration count. The 10,000,000 records are generated once, and row 9999999 is
    // the last of them.
    static const RecordTable table(RAW_DTYPE_V2, benchsupport::makeV2Records(0, 10000000));
    BigDataModel model(table, columnConfigFor(true, true).cols);
    const int row = int(state.range(0));
    for (auto _ : state) {
        for (int c = 0; c < model.columnCount(); ++c)
            benchmark::DoNotOptimize(model.data(model.index(row, c)));
    }
    state.SetItemsProcessed(state.iterations() * model.columnCount());
}
BENCHMARK(BM_ModelData)->Arg(0)->Arg(9999999);

} // namespace

// The level of detail of a survey-style file: pyramids of six fields, and the track
// rasterized for the whole view (1200 x 700) and for a tenth of it.
const RecordTable &surveyTable()
{
    static const RecordTable table = [] {
        samples::Generator gen(RAW_DTYPE_V2, 2000000, 7, samples::Shape::Survey);
        QByteArray bytes;
        gen.next(bytes, 2000000);
        return RecordTable(RAW_DTYPE_V2, bytes);
    }();
    return table;
}

static void BM_PyramidBuild(benchmark::State &state)
{
    const RecordTable &t = surveyTable();
    for (auto _ : state) {
        QList<MinMaxPyramid> out;
        // The last two entries are the ones the track raster takes as longitude (column 6) and
        // latitude (column 5).
        MinMaxPyramid::build(t, {{1, -1, -1}, {2, -1, -1}, {3, -1, -1}, {7, -1, -1}, {6, 6, 5}, {5, 6, 5}}, out, nullptr, nullptr,
                             int(state.range(0)));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_PyramidBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a replot of the waveform asks of a pyramid: the extremes, with where they lie,
// of each of 1100 pixel columns over the whole table.
static void BM_PyramidColumns(benchmark::State &state)
{
    const RecordTable &t = surveyTable();
    QList<MinMaxPyramid> p;
    MinMaxPyramid::build(t, {{1, -1, -1}}, p);
    const qsizetype columns = 1100, n = t.size();
    for (auto _ : state) {
        for (qsizetype c = 0; c < columns; ++c) {
            double lo, hi;
            qsizetype loAt, hiAt;
            // Multiplying before dividing makes neighbouring columns share a bound, with no gap:
            // with 2,000,000 records column 0 gets 0 to 1818, column 1 gets 1818 to 3636, and the
            // last ends at 2,000,000. The product reaches 2.2 billion, more than a 32-bit int
            // holds.
            p[0].range(c * n / columns, (c + 1) * n / columns, lo, loAt, hi, hiAt);
            benchmark::DoNotOptimize(loAt + hiAt);
        }
    }
    state.SetItemsProcessed(state.iterations() * columns);
}
BENCHMARK(BM_PyramidColumns)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: view (0 all, 1 a tenth of it), threads, records (0 in memory, 1 a reception's
// capture file, read as it grows).
static void BM_TrackRaster(benchmark::State &state)
{
    const RecordTable &t = surveyTable();
    TrackSource track;
    track.table = t;
    // Declared before the capture so that it is destroyed after it: the folder goes only once the
    // capture file object is gone.
    QTemporaryDir dir;
    std::unique_ptr<CaptureFile> capture;
    if (state.range(2) == 1) {
        capture = std::make_unique<CaptureFile>(t.layout(), dir.path(), QDateTime::currentDateTime());
        capture->append(t);
        // The history may trail the append, so its size is polled every millisecond, for at most
        // 10,000 rounds.
        for (int wait = 0; capture->history().size() < t.size() && wait < 10000; ++wait)
            QThread::msleep(1);
        track.table = capture->history();
    }
    track.lonOffset = 24;
    track.latOffset = 20;
    track.onlyValid = true;
    QList<MinMaxPyramid> p;
    MinMaxPyramid::build(t, {{6, 6, 5}, {5, 6, 5}}, p);
    track.lon = p[0];
    track.lat = p[1];
    double lo, hi, vlo, vhi;
    track.lon.bounds(lo, hi);
    track.lat.bounds(vlo, vhi);
    RasterView view{QCPRange(lo, hi), QCPRange(vlo, vhi), QSize(1200, 700)};
    if (state.range(0) == 1) {
        // The middle tenth of each axis, so about a hundredth of the area: a span from 10 to 20 is
        // cut to 14.5 to 15.5.
        view.keys = QCPRange(lo + (hi - lo) * 0.45, lo + (hi - lo) * 0.55);
        view.values = QCPRange(vlo + (vhi - vlo) * 0.45, vlo + (vhi - vlo) * 0.55);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(rasterizeTrack(track, view, Qt::blue, nullptr, 0, int(state.range(1))));
    state.SetItemsProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_TrackRaster)->Args({0, 1, 0})->Args({0, 2, 0})->Args({1, 2, 0})->Args({0, 2, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// A live curve of the newest 5000 records of a noisy channel drawn again, as on every
// refresh while following: its layer only. Part 3: the records move on by 312 (a 50 ms
// tick at 2,000,000 baud) before each draw.
static void BM_LiveCurve(benchmark::State &state)
{
    // 2,000,000 baud is 200,000 bytes or 6250 records a second, hence 312 in 50 ms. With 200 steps
    // the generator must supply 5000 + 62,400 = 67,400 records.
    constexpr qsizetype shown = 5000, step = 312, steps = 200;
    samples::Generator gen(RAW_DTYPE_V2, shown + step * steps, 11, samples::Shape::Survey);
    QByteArray bytes;
    gen.next(bytes, shown + step * steps);
    const RecordTable all(RAW_DTYPE_V2, bytes);
    auto window = [&](qsizetype first) {
        // The window borrows the bytes without copying, so that moving on costs no copy here. The
        // array must stay unchanged and outlive the tables made from it.
        return RecordTable(RAW_DTYPE_V2, QByteArray::fromRawData(bytes.constData() + first * all.layout().size(), shown * all.layout().size()));
    };
    const RecordTable table = window(0);
    QCustomPlot plot;
    plotpanels::setup(&plot, QString(), QStringLiteral("x"), QStringLiteral("y"), 0.3);
    plot.resize(int(state.range(0)), 400);
    plot.setViewport(plot.rect()); // as its resize event would, were it shown
    // A buffered layer has its own paint buffer and can be redrawn alone. The full replot below
    // sets the buffers up before the timed layer replots.
    plot.layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);
    auto *curve = new RunGraph(plot.xAxis, plot.yAxis);
    curve->setPen(QPen(Qt::red, 1.5));
    curve->setValues(table, 1);
    plot.xAxis->setRange(0, shown - 1);
    plot.yAxis->setRange(-3000, 33000);
    plot.replot();
    const int part = int(state.range(1)); // 0 all, 1 values only, 2 layer only (curve hidden), 3 moving on
    // With the curve hidden, the layer replot shows the base cost to subtract from the full
    // figure.
    curve->setVisible(part != 2);
    qsizetype first = 0;
    for (auto _ : state) {
        if (part == 3) {
            // The last window starts at 62,400 and ends exactly at the last record; the next step
            // would pass the end, so it starts over at 0.
            first = first + step > step * steps ? 0 : first + step;
            curve->setValues(window(first), 1, first);
        } else if (part != 2) {
            curve->setValues(table, 1);
        }
        if (part != 1)
            plot.layer(QStringLiteral("main"))->replot();
    }
    state.SetItemsProcessed(state.iterations() * table.size());
}
BENCHMARK(BM_LiveCurve)->Args({1300, 0})->Args({1300, 1})->Args({1300, 2})->Args({1300, 3})->Args({400, 0})->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Must come before the application object, which picks its platform plugin when constructed.
    // It replaces any value already set, so the run needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Qt has already taken its own options out of the arguments; the benchmark library now takes
    // its own.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
