// Channel sets: calibration and derived channels against values worked out by hand, and
// every way a set can be wrong.
#include "analysis/channelset.h"
#include "analysis/conditionbounds.h"
#include "analysis/readouts.h"
#include "exports/trackwriter.h"
#include "records_fixture.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Checks channel sets, from the expression a user types to the runs of records a search finds. The
// tests build records in memory or in a temporary file, give a ChannelSet a calibration and
// derived channels, and compare what apply, stats and findRuns return with values worked out by
// hand or reached by a second route. Calibration comes first: a derived channel is computed from
// the calibrated value. The index tests depend on their order: a search learns the bounds of the
// blocks it reads, the index is saved and loaded again, and only then is it asked which blocks a
// condition rules out.
class TestChannels : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here, and calls a slot whose name ends
    // in _data first to fill the rows of the test of the same name. The two names must therefore
    // be changed together.
    void expressionsAsWorkedOutByHand_data();
    void expressionsAsWorkedOutByHand();
    void faultsAreToldAndChangeNothing_data();
    void faultsAreToldAndChangeNothing();
    void appliedRecordsAndStatistics();
    void appliedRecordsReadAlike();
    void calibratedGpsFieldsAreReadAsShown();
    void savedBesideTheRecording();
    void eventsAreTheRunsWhereTheConditionHolds_data();
    void eventsAreTheRunsWhereTheConditionHolds();
    void comparisonsAreReadAsTheParserReadsThem_data();
    void comparisonsAreReadAsTheParserReadsThem();
    void anIndexSkipsWhatCannotHold_data();
    void anIndexSkipsWhatCannotHold();
    void anIndexIsForItsRecordsOnly_data();
    void anIndexIsForItsRecordsOnly();
};

namespace {

// One record: adc1 = 3, adc2 = -4, adc3 = 12, gps_time 1000, at 39.9 / 116.3, 50 m.
RecordTable oneRecord()
{
    return RecordTable(RAW_DTYPE_V2, fixture::v2raw(3, -4, 12, 1000, 39.9f, 116.3f, 50.0f));
}

} // namespace

// The rows are worked out with adc1 = 3, adc2 = -4 and adc3 = 12. Precedence gives 3 + (-4 * 12) =
// -45. The power row gives -(3^2) + 2^(3^2) = -9 + 512 = 503; reading 2^3^2 from left to right
// would give 64 in place of 512.
void TestChannels::expressionsAsWorkedOutByHand_data()
{
    QTest::addColumn<QStringList>("channels"); // NAME=EXPR, in order; the last is checked
    QTest::addColumn<double>("scale");          // of adc1
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("expected");
    const double nan = std::nan("");
    QTest::newRow("precedence") << QStringList{"v=adc1+adc2*adc3"} << 1.0 << 0.0 << -45.0;
    QTest::newRow("power before minus, right to left") << QStringList{"v=-adc1^2 + 2^3^2"} << 1.0 << 0.0 << 503.0;
    QTest::newRow("magnitude") << QStringList{"v=sqrt(adc1^2+adc2^2+adc3^2)"} << 1.0 << 0.0 << 13.0;
    QTest::newRow("comparisons give 0 or 1") << QStringList{"v=(adc1>adc2) + (adc1==3) + (adc3<0)"} << 1.0 << 0.0 << 2.0;
    QTest::newRow("if-then-else and logic") << QStringList{"v=adc1>0 && adc2>0 ? 1 : adc1>0 || adc2>0 ? 2 : 3"} << 1.0 << 0.0 << 2.0;
    QTest::newRow("an earlier channel") << QStringList{"d=adc1-adc2", "v=d*d"} << 1.0 << 0.0 << 49.0;
    // 3 * 0.5 + 1 = 2.5: the expression sees the calibrated field, not the 3 in the record.
    QTest::newRow("calibrated before use") << QStringList{"v=adc1"} << 0.5 << 1.0 << 2.5;
    QTest::newRow("functions") << QStringList{"v=abs(adc2) + min(adc1, adc3) + max(1, 2) + log(exp(1))"} << 1.0 << 0.0 << 10.0;
    QTest::newRow("a position and the altitude") << QStringList{"v=gps_altitude - 50 + (gps_latitude > 39)"} << 1.0 << 0.0 << 1.0;
    QTest::newRow("not finite: division by zero") << QStringList{"v=adc1/(adc2+4)"} << 1.0 << 0.0 << qInf();
    QTest::newRow("not finite: root of a negative") << QStringList{"v=sqrt(adc2)"} << 1.0 << 0.0 << nan;
}

// Each row sets a calibration of adc1, and scale 1 with offset 0 stands for none. The test then
// checks the last channel of the list in two ways: its value in the applied record, and whether
// the statistics count it.
void TestChannels::expressionsAsWorkedOutByHand()
{
    QFETCH(QStringList, channels);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QFETCH(double, expected);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY2(set.setCalibration("adc1", scale, offset, &error), qPrintable(error));
    // A row is split at its first = only, so the == in "v=(adc1==3)" stays part of the expression.
    QList<ChannelSet::Channel> list;
    for (const QString &c : channels)
        list.append({c.section('=', 0, 0), QString(), c.section('=', 1), QString(), true});
    QVERIFY2(set.setChannels(list, &error), qPrintable(error));
    const RecordTable applied = set.apply(oneRecord());
    // Derived channels are appended after the layout's own fields in the order of the list, which
    // is why the last field is the last channel of the row.
    QCOMPARE(applied.layout().fieldCount(), RAW_DTYPE_V2.fieldCount() + channels.size());
    const int last = applied.layout().fieldCount() - 1;
    QCOMPARE(applied.layout().fields()[last].type, FieldType::F64);
    const double got = applied.number(0, last);
    if (std::isnan(expected))
        QVERIFY(std::isnan(got));
    else
        QCOMPARE(got, expected);
    // Calibrated fields keep their name, as doubles; the others stay as they were.
    QCOMPARE(applied.number(0, applied.layout().indexOf("adc1")), 3 * scale + offset);
    // A calibration that changes nothing leaves adc1 the integer it was; any other, such as 0.5
    // and 1, makes it a double, since 2.5 would not fit an integer.
    QCOMPARE(applied.layout().fields()[applied.layout().indexOf("adc1")].type, scale == 1 && offset == 0 ? FieldType::I32 : FieldType::F64);
    QCOMPARE(applied.layout().fields()[applied.layout().indexOf("adc2")].type, FieldType::I32);
    // Statistics leave a value that is not finite out, and count it.
    QList<FieldStats> stats;
    // The statistics are taken from the records as read, not from the applied ones, yet are
    // indexed by the applied layout, so stats[last] is the derived channel. Both ends of the range
    // are included: 0 to 0 is one record.
    QVERIFY(set.stats(oneRecord(), 0, 0, stats));
    QCOMPARE(stats[last].count, std::isfinite(expected) ? 1 : 0);
    QCOMPARE(stats[last].leftOut, std::isfinite(expected) ? 0 : 1);
}

// Positions in the messages count from 1 within the expression, without the name and its =. In
// adc1*gain the name gain starts at character 6.
void TestChannels::faultsAreToldAndChangeNothing_data()
{
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("told");
    QTest::newRow("malformed") << QStringList{"m=adc1+"} << "m: 表达式不完整";
    QTest::newRow("unknown name") << QStringList{"m=adc1*gain"} << "m: 第 6 个字符处的名称 gain 未定义";
    QTest::newRow("a later channel") << QStringList{"a=b+1", "b=2"} << "a: 引用了在它之后定义的 b（第 1 个字符）";
    QTest::newRow("itself") << QStringList{"a=a+1"} << "a: 在第 1 个字符处引用了自身";
    // A channel may use only those before it, so a circle needs no message of its own: some
    // channel in it must refer forward, and the first to do so is named.
    QTest::newRow("circular") << QStringList{"a=b", "b=a"} << "a: 引用了在它之后定义的 b（第 1 个字符）";
    QTest::newRow("a field's name") << QStringList{"adc2=1"} << "adc2: 这个名称已被使用";
    QTest::newRow("twice") << QStringList{"m=1", "m=2"} << "m: 这个名称已被使用";
    QTest::newRow("a function's name") << QStringList{"sqrt=1"} << "sqrt: 这是内置函数的名称";
    QTest::newRow("not a name") << QStringList{"2m=1"} << "2m: 通道名称只能由字母、数字和 _ 组成，并以字母开头";
    QTest::newRow("empty") << QStringList{"m= "} << "m: 表达式为空";
    QTest::newRow("too many arguments") << QStringList{"m=sqrt(adc1, 2)"} << "m: sqrt 的参数过多（第 13 个字符）";
    // A ( left open is said where it stands, not past the end of the expression.
    QTest::newRow("a ) missing") << QStringList{"m=sqrt(adc1*2+adc2*3+adc3-1"} << "m: 括号不成对（第 5 个字符）";
    // Two brackets are left open here, at characters 4 and 20, and the outer one is the one told.
    QTest::newRow("two ) missing") << QStringList{"m=max(adc1, (adc2+1)*(adc3"} << "m: 括号不成对（第 4 个字符）";
    QTest::newRow("an assignment") << QStringList{"m=adc1=5"} << "m: 第 5 个字符处的 = 是赋值；比较是否相等请用 ==";
    QTest::newRow("a list") << QStringList{"m=adc1,adc2"} << "m: 第 5 个字符处不应有逗号";
}

// A valid channel is set first, so that a refused list can be seen to leave the former one whole
// instead of clearing it or applying a part.
void TestChannels::faultsAreToldAndChangeNothing()
{
    QFETCH(QStringList, channels);
    QFETCH(QString, told);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setChannels({{"kept", "V", "adc1*2", QString(), true}}, &error));
    QList<ChannelSet::Channel> list;
    for (const QString &c : channels)
        list.append({c.section('=', 0, 0), QString(), c.section('=', 1), QString(), true});
    QVERIFY(!set.setChannels(list, &error));
    QCOMPARE(error, told);
    QCOMPARE(set.channels().size(), 1); // nothing applied
    QCOMPARE(set.channels()[0].name, QStringLiteral("kept"));
    // The same as typed in the editor: what is wrong, and where.
    if (channels.size() == 1 && told.contains(QStringLiteral("个字符"))) {
        int position = -1;
        // checkExpression gets the expression without the channel's name, so its text is only
        // required not to be empty. What must agree is the place: position counts from 0 and the
        // message from 1, hence the + 1 below.
        QVERIFY(!set.checkExpression(list[0].expression, 1, &position).isEmpty());
        const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("第 (\\d+) 个字符")).match(told);
        QCOMPARE(position + 1, at.captured(1).toInt()); // the mark under the character said
    }
    // Calibrations that are not finite numbers, or of a field the layout lacks.
    QVERIFY(!set.setCalibration("adc1", qInf(), 0, &error));
    QCOMPARE(error, QStringLiteral("adc1: 比例和偏移须为有限的数"));
    QVERIFY(!set.setCalibration("corr_x", 2, 0, &error));
    QCOMPARE(error, QStringLiteral("corr_x: v2-raw 记录中没有这个字段"));
    // A refused calibration must not stay behind in the set either.
    QVERIFY(set.fields()[1].isIdentity());
}

// Applied records in slices equal those applied at once, and their statistics equal
// those of the applied records, on any number of threads.
void TestChannels::appliedRecordsAndStatistics()
{
    // adc1 runs from -500 to 499 and is 0 in records 500, 1500, 2500 and so on, where 1/adc1 is
    // not finite.
    QByteArray bytes;
    for (int i = 0; i < 50000; ++i)
        bytes += fixture::v2raw(i % 1000 - 500, (i * 7) % 333, i % 13 == 0 ? 90000 : 3, 1000 + i / 10, 0, 0, float(i % 50));
    const RecordTable table(RAW_DTYPE_V2, bytes);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setCalibration("adc2", 0.25, -3, &error));
    QVERIFY(set.setChannels({{"mag", "nT", "sqrt(adc1^2+adc2^2+adc3^2)", QString(), true},
                             {"inv", "", "1/adc1", QString(), true}},
                            &error));
    const RecordTable whole = set.apply(table);
    RecordTable part;
    // Applies records 12345 to 19344 alone. Byte for byte they must equal the same stretch cut
    // from the whole, so a computed value may not depend on where the slice begins.
    QVERIFY(set.apply(table, 12345, 7000, part));
    // Both arrays share one buffer until data() is called on them; that call detaches, so the two
    // reads below fill separate memory.
    QByteArray partRecords(7000 * part.layout().size(), Qt::Uninitialized), wholeRecords = partRecords;
    part.read(0, 7000, partRecords.data());
    whole.mid(12345, 7000).read(0, 7000, wholeRecords.data());
    QCOMPARE(partRecords, wholeRecords);
    QList<FieldStats> one, two, reference;
    QVERIFY(set.stats(table, 100, 49000, one, 1));
    QVERIFY(set.stats(table, 100, 49000, two, 4));
    // The reference comes by the other route, from records already applied. Its entries follow the
    // list of fields asked for: reference[0] is field 2, reference[1] the channel mag and
    // reference[2] the channel inv, while one and two are indexed by field.
    QVERIFY(rangeStats(whole, {2, 8, 9}, 100, 49000, reference));
    for (int i = 0; i < 3; ++i) {
        const int f = QList<int>{2, 8, 9}[i];
        QCOMPARE(one[f].count, reference[i].count);
        QCOMPARE(two[f].count, reference[i].count);
        QCOMPARE(one[f].min, reference[i].min);
        QCOMPARE(two[f].max, reference[i].max);
        // Adding up in parts rounds differently from adding up in one go, so means and root mean
        // squares are compared with a tolerance, while counts and extremes must be exact. The
        // tolerance is relative: it would not accept a tiny value against an exact 0.
        QVERIFY(qFuzzyCompare(one[f].mean, reference[i].mean) && qFuzzyCompare(two[f].mean, reference[i].mean));
        QVERIFY(qFuzzyCompare(one[f].rms, reference[i].rms) && qFuzzyCompare(two[f].rms, reference[i].rms));
    }
    // Records 100 to 49000 are 48901, both ends included, and adc1 is 0 at 500, 1500, up to 48500.
    // That makes 49, which is 48901 / 1000 + 1 in whole numbers.
    QCOMPARE(one[9].leftOut, 48901 / 1000 + 1); // 1/adc1 with adc1 = 0 every 1000th record
    QCOMPARE(set.unitOf("mag"), QStringLiteral("nT"));
}

// Applied records keep the records as read where they are and hold the computed fields
// beside them; every way of reading them gives the same values: one at a time, a
// field's column, whole records, a slice. A calibrated position stays a single float,
// as the track reads positions.
void TestChannels::appliedRecordsReadAlike()
{
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += fixture::v2raw(i - 1500, 3 * i, 7, 1000 + i, 39.9f + float(i) * 1e-5f, 116.3f, float(i % 50));
    const RecordTable table(RAW_DTYPE_V2, bytes);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setCalibration("adc2", 0.5, 1, &error));
    QVERIFY(set.setCalibration("gps_latitude", 1, 0.25, &error));
    QVERIFY(set.setChannels({{"twice", "", "adc1*2", QString(), true}}, &error));
    const RecordTable applied = set.apply(table);
    QVERIFY(applied.hasComputed());
    QCOMPARE(applied.bytes().constData(), table.bytes().constData()); // not copied
    const RecordLayout &layout = applied.layout();
    QCOMPARE(layout.fieldNames(), RAW_DTYPE_V2.fieldNames() << "twice");
    QCOMPARE(layout.fields()[layout.indexOf("gps_latitude")].type, FieldType::F32);
    QCOMPARE(layout.fields()[layout.indexOf("adc2")].type, FieldType::F64);

    // A stretch that starts away from record 0 shows up a reader that forgets to add the offset to
    // the computed fields as well as to the stored ones.
    const qsizetype first = 1234, count = 700;
    QByteArray records(count * layout.size(), Qt::Uninitialized);
    applied.read(first, count, records.data());
    const RecordTable packed(layout, records); // the same records, back to back
    const RecordTable slice = applied.mid(first, count);
    std::vector<char> scratch;
    // QByteArray copies the bytes at once, so the comparison does not rely on how long the
    // returned pointer or scratch stays valid.
    QCOMPARE(QByteArray(applied.contiguous(first, count, scratch), count * layout.size()), records);
    for (int f = 0; f < layout.fieldCount(); ++f) {
        // Entry i of the column belongs to record first + i of the applied table, but to record i
        // of packed and of slice, which both begin at first.
        const QVector<double> column = applied.column(f, first, count);
        for (qsizetype i = 0; i < count; ++i) {
            QCOMPARE(packed.number(i, f), column[i]);
            QCOMPARE(slice.number(i, f), column[i]);
            QCOMPARE(applied.cellText(first + i, f), packed.cellText(i, f));
        }
    }
    // Record 1244, worked out from the input: adc2 is 0.5 * 3732 + 1 = 1867, and twice is 2 *
    // (1244 - 1500) = -512.
    const qsizetype r = first + 10;
    QCOMPARE(applied.number(r, layout.indexOf("adc2")), 0.5 * 3 * r + 1);
    QCOMPARE(applied.number(r, layout.indexOf("twice")), 2.0 * (r - 1500));
    // The expected latitude is summed as a double and rounded to a float once at the end. Adding
    // in single precision could round to a neighbouring value and fail the exact comparison.
    QCOMPARE(applied.raw<float>(r, layout.fields()[layout.indexOf("gps_latitude")].offset), float(double(39.9f + float(r) * 1e-5f) + 0.25));
    QCOMPARE(applied.number(r, layout.indexOf("adc3")), 7.0);

    // The same from the records of a file, read through its mapping.
    QTemporaryDir dir;
    QFile file(dir.filePath("r.dat"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    // Closing writes out what QFile still buffers; the file has to be complete before it is opened
    // again and mapped.
    file.close();
    QString openError;
    const RecordTable mapped = set.apply(RecordTable::open(QFile::encodeName(file.fileName()), RAW_DTYPE_V2, &openError));
    QVERIFY(mapped.file());
    QByteArray fromFile(count * layout.size(), Qt::Uninitialized);
    mapped.read(first, count, fromFile.data());
    QCOMPARE(fromFile, records);
}

// A calibrated position, altitude or time is what every reader of it sees: the track's
// points and their times, the time of day shown, and the statistics. (Altitudes are
// doubles like any calibrated field; latitudes and longitudes stay single floats.)
void TestChannels::calibratedGpsFieldsAreReadAsShown()
{
    QByteArray bytes;
    // The times run from 12:00:00 to 12:00:49 written as the number hhmmss. Adding 100 moves them
    // by one minute only because neither the seconds nor the minutes pass 59.
    for (int i = 0; i < 50; ++i)
        bytes += fixture::v2raw(i, 0, 0, 120000 + i, 39.9f + float(i) * 1e-4f, 116.3f, 50.0f + float(i));
    const RecordTable table(RAW_DTYPE_V2, bytes);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setCalibration("gps_altitude", 1, 10, &error));
    QVERIFY(set.setCalibration("gps_time", 1, 100, &error)); // one minute on, as hhmmss
    QVERIFY(set.setCalibration("gps_latitude", 1, 0.001, &error));
    const RecordTable applied = set.apply(table);
    const RecordLayout &layout = applied.layout();
    QCOMPARE(layout.fields()[layout.indexOf("gps_altitude")].type, FieldType::F64);
    QCOMPARE(readouts::timeOfDay(applied, 3, layout.indexOf("gps_time")), QStringLiteral("12:01:03"));

    QBuffer gpx;
    QVERIFY(gpx.open(QIODevice::WriteOnly));
    track::Options o;
    // The last record is included, so it is size - 1. The records hold a time of day without a
    // date; the date in the track's timestamps is the one given here.
    o.last = applied.size() - 1;
    o.date = QDate(2026, 12, 18);
    QVERIFY2(track::write(applied, track::Format::Gpx, o, gpx, &error), qPrintable(error));
    const QByteArray text = gpx.data();
    // This is the point of record 3 with all three calibrations in it: latitude 39.9 + 0.0003 +
    // 0.001 as the nearest float, altitude 50 + 3 + 10 = 63, and time 120003 + 100 = 120103.
    QVERIFY2(text.contains("<trkpt lat=\"39.9013023\" lon=\"116.3000031\"><ele>63</ele><time>2026-12-18T12:01:03Z</time>"),
             text.left(600).constData());

    QList<FieldStats> stats;
    QVERIFY(set.stats(table, 0, applied.size() - 1, stats, 1));
    const int lat = layout.indexOf("gps_latitude");
    // Latitude rises with each record, so the maximum is in record 49. It must equal the float
    // that readers of the applied records get, not the double before rounding.
    QCOMPARE(stats[lat].max, double(applied.raw<float>(49, layout.fields()[lat].offset)));
}

void TestChannels::savedBesideTheRecording()
{
    QTemporaryDir dir;
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setCalibration("adc1", 2e-6, 0.5, &error));
    QVERIFY(set.setUnit("adc1", "V", &error));
    // dd is computed from d, so the file has to keep the order of the channels; loaded the other
    // way round, dd would refer to a later channel and be refused.
    QVERIFY(set.setChannels({{"d", "V", "adc1-adc2", "#123456", false}, {"dd", "", "d*2", QString(), true}}, &error));
    const QString path = ChannelSet::fileFor(dir.filePath("night.dat"));
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("night.dat.channels.json"));
    QVERIFY(set.save(path, &error));
    ChannelSet back;
    QVERIFY2(ChannelSet::fromFile(path, RAW_DTYPE_V2, back, &error), qPrintable(error));
    QCOMPARE(back.toJson(), set.toJson());
    // Colour and visibility are also checked one by one, because two toJson texts would still
    // agree if both left such a property out.
    QCOMPARE(back.channels()[0].color, QStringLiteral("#123456"));
    QVERIFY(!back.channels()[0].shown);

    // Not JSON, names the layout lacks, values of the wrong kind: said, and nothing read.
    const QList<QPair<QByteArray, QString>> bad{
        {"{not json", "不是通道文件"},
        {R"({"fields": {"corr_x": {"scale": 2}}})", "corr_x: v2-raw 记录中没有这个字段"},
        {R"({"fields": {"adc1": {"scale": "2"}}})", "adc1: 比例和偏移须为数字"},
        {R"({"channels": [{"name": "m"}]})", "派生通道须有 \"name\" 和 \"expression\""},
        {R"({"channels": [{"name": "m", "expression": "foo"}]})", "m: 第 1 个字符处的名称 foo 未定义"},
        {R"([1, 2])", "不是 JSON 对象"}};
    // Each faulty text replaces the file just saved and is read into a fresh set, which must still
    // be without any calibration or channel after the failure.
    for (const auto &[text, told] : bad) {
        QVERIFY(fixture::writeFile(path, text));
        ChannelSet none;
        QVERIFY(!ChannelSet::fromFile(path, RAW_DTYPE_V2, none, &error));
        QVERIFY2(error.contains(told), qPrintable(error));
        QVERIFY(none.isIdentity());
    }
}

// Runs are given as first and last record, both included, so {0, 2} has three records and just
// meets a minimum of 3, while {255, 256} has two and is dropped.
void TestChannels::eventsAreTheRunsWhereTheConditionHolds_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<qsizetype>("minRecords");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("to");
    QTest::addColumn<QList<ChannelSet::Run>>("runs");
    // adc1 is 1 in records 0-2, 10, 255-256 (across a pyramid block), 300-304 and
    // 40000-40019 (across the threads' parts), and the last three; else 0. adc3 = i.
    using R = QList<ChannelSet::Run>;
    const R all{{0, 2}, {10, 10}, {255, 256}, {300, 304}, {40000, 40019}, {99997, 99999}};
    QTest::newRow("every run, at both ends") << "adc1 > 0" << qsizetype(1) << qsizetype(0) << qsizetype(99999) << all;
    QTest::newRow("a minimum length, met exactly") << "adc1 > 0" << qsizetype(3) << qsizetype(0) << qsizetype(99999)
                                                   << R{{0, 2}, {300, 304}, {40000, 40019}, {99997, 99999}};
    // The range cuts the runs at its ends: 0-2 becomes 1-2, and 300-304 becomes 300-301.
    QTest::newRow("cut by the range") << "adc1 > 0" << qsizetype(1) << qsizetype(1) << qsizetype(301) << R{{1, 2}, {10, 10}, {255, 256}, {300, 301}};
    QTest::newRow("combined with &&") << "adc1 > 0 && adc3 >= 256 && adc3 < 40010" << qsizetype(1) << qsizetype(0) << qsizetype(99999)
                                     << R{{256, 256}, {300, 304}, {40000, 40009}};
    QTest::newRow("a derived channel") << "twice == 2" << qsizetype(1) << qsizetype(0) << qsizetype(99999) << all;
    // 0/0 is NaN wherever adc1 is above 0 and the result is 0 elsewhere, so a test for "not zero"
    // alone would wrongly report every run.
    QTest::newRow("NaN is not true") << "adc1 > 0 ? 0/0 : 0" << qsizetype(1) << qsizetype(0) << qsizetype(99999) << R{};
    QTest::newRow("nowhere") << "adc2 > 0" << qsizetype(1) << qsizetype(0) << qsizetype(99999) << R{};
}

void TestChannels::eventsAreTheRunsWhereTheConditionHolds()
{
    QFETCH(QString, condition);
    QFETCH(qsizetype, minRecords);
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, to);
    QFETCH(QList<ChannelSet::Run>, runs);
    QByteArray bytes;
    // These are the same places as in the rows' list of all runs; change the two together.
    const QList<std::pair<int, int>> on{{0, 2}, {10, 10}, {255, 256}, {300, 304}, {40000, 40019}, {99997, 99999}};
    for (int i = 0; i < 100000; ++i) {
        const bool one = std::any_of(on.begin(), on.end(), [i](auto r) { return i >= r.first && i <= r.second; });
        bytes += fixture::v2raw(one ? 1 : 0, 0, i, 0, 0, 0, 0);
    }
    const RecordTable table(RAW_DTYPE_V2, bytes);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setChannels({{"twice", "", "adc1 * 2", QString(), true}}, &error));
    // The number of threads may not show in the result: a run that reaches over the seam between
    // two parts has to come back as one run, and in order.
    for (int threads : {1, 2, 3}) {
        QList<ChannelSet::Run> got;
        QVERIFY2(set.findRuns(table, from, to, condition, minRecords, got, &error, threads), qPrintable(error));
        QCOMPARE(got, runs);
    }
    QList<ChannelSet::Run> none;
    // An unfinished condition makes the search fail with a message of its own, headed by the word
    // for condition where a channel's fault has the channel's name.
    QVERIFY(!set.findRuns(table, 0, 10, "adc1 >", 1, none, &error));
    QCOMPARE(error, QStringLiteral("条件: 表达式不完整"));
}

// The rows name no expected runs: what the parser finds is the reference.
void TestChannels::comparisonsAreReadAsTheParserReadsThem_data()
{
    QTest::addColumn<QString>("condition");
    QTest::newRow("calibrated, negative scale") << "adc1 > 100";
    QTest::newRow("number first") << "-200 >= adc1";
    QTest::newRow("NaN is not above") << "gps_altitude > 40";
    QTest::newRow("NaN is not equal") << "gps_altitude != 50";
    QTest::newRow("||") << "gps_altitude == 30 || adc2 < -1";
    // && binds tighter than ||, so this is (adc2 <= 0 && adc1 >= 150) || gps_latitude == 0. A
    // latitude of 0 occurs in every 97th record.
    QTest::newRow("&& before ||") << "adc2 <= 0 && adc1 >= 1.5e2 || gps_latitude == 0";
    QTest::newRow("a derived channel among fields") << "twice > 0 && adc2 > 0";
}

// Simple comparisons of fields are read without the expression parser; brackets send
// the same condition through the parser, which must find the same runs.
void TestChannels::comparisonsAreReadAsTheParserReadsThem()
{
    QFETCH(QString, condition);
    QByteArray bytes;
    for (int i = 0; i < 50000; ++i) {
        const float altitude = i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : float(i % 100);
        // 7919 and 2001 have no common factor, so adc1 steps through all values from -1000 to 1000
        // in scattered order. With scale -0.5 and offset 3 they become 503 down to -497, and adc1
        // > 100 holds where the stored value is below -194.
        bytes += fixture::v2raw(int(qint64(i) * 7919 % 2001) - 1000, i % 5 - 2, 7, 0, i % 97 == 0 ? 0.0f : 39.9f, 116.3f, altitude);
    }
    const RecordTable table(RAW_DTYPE_V2, bytes);
    ChannelSet set(RAW_DTYPE_V2);
    QString error;
    QVERIFY(set.setCalibration("adc1", -0.5, 3, &error));
    QVERIFY(set.setChannels({{"twice", "", "adc1 * 2", QString(), true}}, &error));
    QList<ChannelSet::Run> direct, parsed;
    QVERIFY2(set.findRuns(table, 0, table.size() - 1, condition, 1, direct, &error, 2), qPrintable(error));
    QVERIFY2(set.findRuns(table, 0, table.size() - 1, "(" + condition + ")", 1, parsed, &error, 2), qPrintable(error));
    // Without this, two searches that both found nothing would count as agreeing.
    QVERIFY(!direct.isEmpty());
    QCOMPARE(direct, parsed);
}

namespace {

// 200 index blocks: adc1 is 0 but in records 5-6, 1023-1024 (across two blocks),
// 90000-90099 and the last two, where it is 7; adc3 = i; the altitude is NaN in block
// 10 and 50 elsewhere but in record 120000, where it is 60.
constexpr qsizetype INDEXED = 200 * BlockIndex::BLOCK;
// The last pair is placed by INDEXED, not by count, so a shorter table is a plain beginning of the
// full one and does not end in records where adc1 is 7.
QByteArray indexedRecords(qsizetype count = INDEXED)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < count; ++i) {
        const bool on = i == 5 || i == 6 || i == 1023 || i == 1024 || (i >= 90000 && i < 90100) || i >= INDEXED - 2;
        const float altitude = i / BlockIndex::BLOCK == 10 ? std::nanf("") : i == 120000 ? 60.0f : 50.0f;
        bytes += fixture::v2raw(on ? 7 : 0, 0, int(i), 0, 39.9f, 116.3f, altitude);
    }
    return bytes;
}

} // namespace

// The last column is an upper limit on the blocks still read, not an exact count. For adc1 > 0 the
// hits lie around record 5, on both sides of the boundary at 1024, around 90000 and at the very
// end.
void TestChannels::anIndexSkipsWhatCannotHold_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<double>("scale"); // adc1's
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("to");
    QTest::addColumn<qsizetype>("mostBlocksRead");
    const qsizetype end = INDEXED - 1;
    QTest::newRow("few blocks hold it") << "adc1 > 0" << 1.0 << qsizetype(0) << end << qsizetype(5);
    // With scale -0.5 a block whose stored values span 0 to 7 spans -3.5 to 0 once calibrated.
    // Lower and upper bound change places, and forgetting that would skip blocks that hold hits.
    QTest::newRow("calibrated, turned round") << "adc1 < -1" << -0.5 << qsizetype(0) << end << qsizetype(5);
    QTest::newRow("&& narrows") << "adc1 > 0 && adc3 > 2000" << 1.0 << qsizetype(0) << end << qsizetype(3);
    QTest::newRow("|| widens") << "adc1 > 0 || adc3 < 3000" << 1.0 << qsizetype(0) << end << qsizetype(8);
    QTest::newRow("NaN blocks cannot hold") << "gps_altitude > 55" << 1.0 << qsizetype(0) << end << qsizetype(1);
    QTest::newRow("a range not on blocks") << "adc1 > 0" << 1.0 << qsizetype(6) << qsizetype(90050) << qsizetype(4);
    // No block is ruled out for !=, so the limit is all 200 blocks.
    QTest::newRow("!= is never told") << "adc1 != 0" << 1.0 << qsizetype(0) << end << qsizetype(200);
}

// A search learns the bounds of the blocks it reads, and the next one, told by them,
// reads only the blocks where the condition may hold, and finds the same runs.
void TestChannels::anIndexSkipsWhatCannotHold()
{
    QFETCH(QString, condition);
    QFETCH(double, scale);
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, to);
    QFETCH(qsizetype, mostBlocksRead);
    QTemporaryDir d;
    const QString path = d.filePath("r.dat");
    QVERIFY(fixture::writeFile(path, indexedRecords()));
    QString error;
    const RecordTable table = RecordTable::open(QFile::encodeName(path), RAW_DTYPE_V2, &error);
    ChannelSet set(RAW_DTYPE_V2);
    QVERIFY(set.setCalibration("adc1", scale, 0, &error));
    QList<ChannelSet::Run> unindexed, learning, told;
    // The search without an index gives the runs that the later search has to match.
    QVERIFY2(set.findRuns(table, from, to, condition, 1, unindexed, &error, 2), qPrintable(error));
    QVERIFY(!unindexed.isEmpty());

    BlockIndex first = BlockIndex::load(path, table);
    // Learning covers the whole recording even where the row searches a smaller range, so the
    // saved index knows the blocks that range touches.
    QVERIFY(set.findRuns(table, 0, INDEXED - 1, condition, 1, learning, &error, 2, nullptr,
                         conditionbounds::mayHold(condition, first, set), &first));
    QVERIFY(first.changed());
    QVERIFY2(first.save(path, &error), qPrintable(error));

    // The index is loaded from disk again, so the bounds used below have been through save and
    // load. A freshly loaded index has nothing new to save.
    const BlockIndex kept = BlockIndex::load(path, table);
    QVERIFY(!kept.changed());
    const ChannelSet::MayHold mayHold = conditionbounds::mayHold(condition, kept, set);
    // For a condition it cannot judge, mayHold returns an empty function. The wrapper below then
    // answers yes for each block, which keeps the search correct but saves no reading.
    QCOMPARE(bool(mayHold), !condition.contains("!="));
    qsizetype read = 0;
    const ChannelSet::MayHold counting = [&](qsizetype a, qsizetype b) {
        const bool may = !mayHold || mayHold(a, b);
        read += may;
        return may;
    };
    for (int threads : {1, 2}) {
        // The count starts anew for each number of threads; otherwise the second search would add
        // to the first one's and break the limit.
        read = 0;
        QVERIFY(set.findRuns(table, from, to, condition, 1, told, &error, threads, nullptr, counting));
        QCOMPARE(told, unindexed);
        QVERIFY2(read <= mostBlocksRead, qPrintable(QString::number(read)));
    }
}

// Only the untouched recording may use its index. In the other rows the bounds could describe
// records that have changed or gone, and a search that trusted them could skip blocks holding
// hits.
void TestChannels::anIndexIsForItsRecordsOnly_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("kept");
    QTest::newRow("unchanged") << "" << true;
    QTest::newRow("grown") << "append" << false;
    QTest::newRow("the last block changed") << "last" << false;
    QTest::newRow("the first block changed") << "first" << false;
    QTest::newRow("cut") << "cut" << false;
    QTest::newRow("same size, written again") << "touch" << false;
    QTest::newRow("another layout") << "layout" << false;
    QTest::newRow("not an index") << "garbage" << false;
}

// An index kept beside a recording is used only for the records it was made over.
void TestChannels::anIndexIsForItsRecordsOnly()
{
    QFETCH(QString, change);
    QFETCH(bool, kept);
    QTemporaryDir d;
    const QString path = d.filePath("r.dat");
    const qsizetype count = 20 * BlockIndex::BLOCK;
    const QByteArray bytes = indexedRecords(count);
    QVERIFY(fixture::writeFile(path, bytes));
    QString error;
    {
        // The inner scope ends the table's life before the file is changed below; reading a mapped
        // page that has been cut off the file would end the process with a bus error.
        const RecordTable table = RecordTable::open(QFile::encodeName(path), RAW_DTYPE_V2, &error);
        BlockIndex index = BlockIndex::load(path, table);
        QList<ChannelSet::Run> runs;
        // The empty function in place of mayHold rules nothing out, so all 20 blocks are read and
        // learnt.
        QVERIFY(ChannelSet(RAW_DTYPE_V2).findRuns(table, 0, count - 1, "adc1 > 0", 1, runs, &error, 2, nullptr, {}, &index));
        QVERIFY(index.save(path, &error));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QDateTime written = file.fileTime(QFileDevice::FileModificationTime);
    const qsizetype recordSize = RAW_DTYPE_V2.size();
    if (change == "append") {
        file.seek(file.size());
        // Whole records are added and the old ones stay as they were, so it is the growth alone
        // that must make the index unusable.
        file.write(bytes.left(3 * BlockIndex::BLOCK * recordSize));
    } else if (change == "last" || change == "first") {
        // Overwrites one byte, four bytes into the last or the first record; the size of the file
        // stays the same.
        file.seek(change == "last" ? (count - 1) * recordSize + 4 : 4);
        file.write("\x01", 1);
    } else if (change == "cut") {
        file.resize(file.size() - BlockIndex::BLOCK * recordSize);
    } else if (change == "touch") {
        file.close();
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Contents and size are unchanged here. Five seconds is a step that even a file system
        // with coarse timestamps can record.
        QVERIFY(file.setFileTime(written.addSecs(5), QFileDevice::FileModificationTime));
    } else if (change == "garbage") {
        // This replaces the index file, not the recording: a damaged index must be passed over,
        // not read as bounds.
        QVERIFY(fixture::writeFile(BlockIndex::fileFor(path), QByteArray("DABLOCKS") + QByteArray(40, '\xff')));
    }
    // Closing flushes the changes, so that the table and the index opened next see the file as
    // changed.
    file.close();
    const RecordLayout &layout = change == "layout" ? RAW_DTYPE_V1 : RAW_DTYPE_V2;
    const RecordTable table = RecordTable::open(QFile::encodeName(path), layout, &error);
    const BlockIndex index = BlockIndex::load(path, table);
    double lo = 0, hi = 0;
    const int adc1 = layout.indexOf("adc1");
    // bounds returns false when it knows nothing of the block, which is how a rejected index
    // shows. When the index is kept, the first block gives 0 to 7, since records 5 and 6 hold 7
    // and others hold 0.
    QCOMPARE(index.bounds(adc1, 0, BlockIndex::BLOCK, lo, hi), kept);
    if (kept) {
        QCOMPARE(lo, 0.0);
        QCOMPARE(hi, 7.0);
        // Bounds for the whole table can be told only because the search above went through every
        // block.
        QVERIFY(index.bounds(adc1, 0, table.size(), lo, hi));
    }
}

// The class with Q_OBJECT is declared in this source file, so the generated moc code has to be
// included at its end, after the class is known.
QTEST_MAIN(TestChannels)
#include "tst_channels.moc"
