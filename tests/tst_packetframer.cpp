/*
 * Tests how a byte stream is cut into 32-byte records that begin with a four-byte FF marker. Out
 * of step, a record counts only when another marker follows it or the input ends right behind it;
 * in step, it is taken as soon as it is complete. Fixed tables pin down what each read returns,
 * what stays buffered and what finish() yields. A randomised test then checks that the way the
 * stream is split does not matter, and another follows the framer through resync().
 */
#include "acquisition/packetframer.h"
#include "records_fixture.h"

#include <QTest>

#include <random>

namespace {
// Different values of i give different records, so a lost or swapped one shows up. With i = -1 the
// payload itself contains a run of four FF bytes.
QByteArray rec(int i)
{
    return fixture::v2raw(i, i * 3, -i, uint32_t(i), 1.0f, 2.0f, 3.0f);
}
// The length is passed explicitly, as in the other byte literals here, so the array does not
// depend on where a terminating zero is found.
const QByteArray marker("\xFF\xFF\xFF\xFF", 4);
} // namespace

class TestPacketFramer : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void anySplitGivesTheSamePackets();
    void resyncAfterAGap();
};

void TestPacketFramer::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<int>>("packetsPerRead");
    QTest::addColumn<QByteArray>("packets");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("atFinish"); // what finish() takes at the end

    const QByteArray stray("\x01\x02\x03\x04\x05", 5);
    // Of the 79 bytes, 5 are skipped, 64 are delivered as two records and the 10 of the third stay
    // buffered. finish() does not hand out an incomplete record.
    QTest::newRow("stray bytes, records, partial record")
        << QList<QByteArray>{stray + rec(1) + rec(2) + rec(3).left(10)} << QList<int>{2} << rec(1) + rec(2) << rec(3).left(10)
        << QByteArray();
    QTest::newRow("out of step, a record waits for the next marker")
        << QList<QByteArray>{stray + rec(1), rec(2).left(4)} << QList<int>{0, 1} << rec(1) << rec(2).left(4) << QByteArray();
    QTest::newRow("a lone record is taken at the end")
        << QList<QByteArray>{stray + rec(1)} << QList<int>{0} << QByteArray() << rec(1) << rec(1);
    // The two 11 bytes stand where the next marker would have to begin, so the record stays
    // unconfirmed and finish() discards it.
    QTest::newRow("a record followed by what is no marker is not taken at the end")
        << QList<QByteArray>{stray + rec(1) + QByteArray("\x11\x11", 2)} << QList<int>{0} << QByteArray() << rec(1) + QByteArray("\x11\x11", 2)
        << QByteArray();
    // rec(2) goes out as soon as its last byte is there, with no marker behind it, because rec(1)
    // has already put the framer in step.
    QTest::newRow("partial record completed by the next read")
        << QList<QByteArray>{stray + rec(1) + rec(2).left(10), rec(2).mid(10)} << QList<int>{1, 1}
        << rec(1) + rec(2) << QByteArray() << QByteArray();
    // Five FF bytes in a row allow two starts. From the first, the byte 32 further on is still the
    // end of rec(1); from the second, it is the marker of rec(2).
    QTest::newRow("stray FF before the marker: the record is found where the next confirms it")
        << QList<QByteArray>{QByteArray("\xFF", 1) + rec(1) + rec(2)} << QList<int>{2} << rec(1) + rec(2) << QByteArray()
        << QByteArray();
    QTest::newRow("marker split across reads")
        << QList<QByteArray>{QByteArray("\x10\x11\xFF\xFF\xFF", 5), rec(1).mid(3) + rec(2)} << QList<int>{0, 2}
        << rec(1) + rec(2) << QByteArray() << QByteArray();
    QTest::newRow("three marker bytes kept")
        << QList<QByteArray>{QByteArray("\x10\x11\x12\xFF\xFF\xFF", 6)} << QList<int>{0}
        << QByteArray() << QByteArray("\xFF\xFF\xFF", 3) << QByteArray();
    QTest::newRow("two bytes kept as they are")
        << QList<QByteArray>{QByteArray("\x01\x02", 2)} << QList<int>{0} << QByteArray() << QByteArray("\x01\x02", 2)
        << QByteArray();
    // The last three bytes could be the beginning of a marker, so that many are held back; 01 and
    // 02 can no longer belong to one.
    QTest::newRow("no marker keeps the last three bytes")
        << QList<QByteArray>{QByteArray("\x01\x02", 2), QByteArray("\x03\x04\x05", 3)} << QList<int>{0, 0}
        << QByteArray() << QByteArray("\x03\x04\x05", 3) << QByteArray();
    QTest::newRow("three records in one read")
        << QList<QByteArray>{rec(1) + rec(2) + rec(3)} << QList<int>{3} << rec(1) + rec(2) + rec(3) << QByteArray()
        << QByteArray();
    // adc1 = -1 puts FF FF FF FF inside the payload; in step it is never a start.
    QTest::newRow("marker inside an in-step payload")
        << QList<QByteArray>{rec(-1) + rec(5) + rec(6), rec(-1).left(20)} << QList<int>{3, 0}
        << rec(-1) + rec(5) + rec(6) << rec(-1).left(20) << QByteArray();
    // Here the first of the two possible starts is right: 5 + 27 bytes fill a record, and the
    // marker of rec(1) follows exactly 32 bytes after it.
    QTest::newRow("marker followed by more FF starts at the first")
        << QList<QByteArray>{QByteArray("\xFF\xFF\xFF\xFF\xFF", 5) + QByteArray(27, '\0') + rec(1)} << QList<int>{2}
        << QByteArray("\xFF\xFF\xFF\xFF\xFF", 5) + QByteArray(27, '\0') + rec(1) << QByteArray() << QByteArray();
    // A stream that begins inside a record whose adc1 is -1: that payload is no record.
    QTest::newRow("out of step: a payload marker is no start")
        << QList<QByteArray>{rec(-1).mid(4) + rec(7) + rec(8)} << QList<int>{2} << rec(7) + rec(8) << QByteArray()
        << QByteArray();
    QTest::newRow("out of step: a payload marker is no start, read a byte at a time")
        << [] {
               QList<QByteArray> bytes;
               for (char c : rec(-1).mid(3) + rec(7) + rec(8))
                   bytes << QByteArray(1, c);
               return bytes;
           }()
        << [] {
               // One entry for each single-byte read: 29 bytes left of rec(-1), then two records
               // of 32.
               QList<int> n(29 + 64, 0);
               // rec(8) begins at index 61, so its fourth marker byte is index 64, and that read
               // releases rec(7). rec(8) follows with its own last byte at index 92.
               n[29 + 32 + 3] = 1; // rec(7), once rec(8)'s marker is whole
               n[29 + 63] = 1;
               return n;
           }()
        << rec(7) + rec(8) << QByteArray() << QByteArray();
}

void TestPacketFramer::frames()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<int>, packetsPerRead);
    QFETCH(QByteArray, packets);
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, atFinish);
    PacketFramer framer(32);
    QByteArray all;
    for (int i = 0; i < reads.size(); ++i) {
        const QByteArray got = framer.feed(reads[i]);
        QCOMPARE(got.size(), packetsPerRead[i] * 32);
        all += got;
    }
    // Hex text makes a mismatch readable in the test output.
    QCOMPARE(all.toHex(' '), packets.toHex(' '));
    QCOMPARE(framer.buffer().toHex(' '), buffer.toHex(' '));
    QCOMPARE(framer.finish().toHex(' '), atFinish.toHex(' '));
    // finish() must leave nothing behind, whether it returned a record or dropped the rest.
    QVERIFY(framer.buffer().isEmpty());
}

void TestPacketFramer::resyncAfterAGap()
{
    // In step, then a link that comes back inside a record whose payload holds a marker.
    PacketFramer framer(32);
    QCOMPARE(framer.feed(rec(1) + rec(2) + rec(3).left(12)), rec(1) + rec(2));
    QCOMPARE(framer.finish(), QByteArray()); // the record cut by the loss
    framer.resync();
    QCOMPARE(framer.feed(rec(-1).mid(4) + rec(9) + rec(10)), rec(9) + rec(10));
    // The count runs on across finish() and resync(): 12 bytes of the cut record and the 28 left
    // of rec(-1).
    QCOMPARE(framer.skipped(), 12 + 28);
    QVERIFY(framer.inStep());
    // Bytes of another layout (40-byte records) after a gap: nothing framed, all skipped.
    framer.resync();
    QByteArray other;
    // Eight filler bytes put the next marker 40 bytes on instead of 32, so no record here is
    // confirmed.
    for (int i = 0; i < 20; ++i)
        other += rec(i) + QByteArray(8, char(i));
    QCOMPARE(framer.feed(other), QByteArray());
    // The 40 bytes subtracted allow for a tail that is still buffered and not yet counted as
    // skipped.
    QVERIFY(framer.skipped() >= 12 + 28 + other.size() - 40);
}

void TestPacketFramer::anySplitGivesTheSamePackets()
{
    // A fixed seed gives the same 200 streams on each run, so a failure can be repeated.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 200; ++round) {
        QByteArray stream;
        const int pieces = 1 + int(rng() % 40);
        for (int p = 0; p < pieces; ++p) {
            // Mixes whole records, up to 8 random bytes, runs of up to 5 FF and records cut short,
            // so that false and broken markers turn up often.
            switch (rng() % 5) {
            case 0: case 1: stream += rec(int(rng() % 2000) - 1000); break;
            case 2: for (int k = int(rng() % 9); k > 0; --k) stream += char(rng()); break;
            case 3: stream += QByteArray(int(rng() % 6), '\xFF'); break;
            case 4: stream += rec(int(rng() % 10)).left(int(rng() % 32)); break;
            }
        }
        // The stream fed in one piece is the reference for the split one.
        PacketFramer whole(32);
        const QByteArray expected = whole.feed(stream);
        for (int k = 0; k < expected.size(); k += 32)
            QVERIFY(expected.mid(k, 4) == marker);

        const bool singleBytes = round % 4 == 0;
        PacketFramer split(32);
        QByteArray got;
        for (qsizetype pos = 0; pos < stream.size();) {
            // Every fourth round goes byte by byte; the others use pieces of 1 to 70 bytes, which
            // can span more than two records.
            const qsizetype n = singleBytes ? 1 : std::min<qsizetype>(stream.size() - pos, 1 + rng() % 70);
            got += split.feed(stream.mid(pos, n));
            pos += n;
            // The longest wait is for a whole record and three bytes of the marker that would
            // confirm it, 35 bytes in all.
            QVERIFY(split.buffer().size() < 32 + 4);
            // What is kept is either too short to rule out a marker or begins with one; other
            // bytes have to be skipped at once.
            QVERIFY(split.buffer().size() <= 3 || split.buffer().startsWith(marker));
        }
        QCOMPARE(got, expected);
        // The remaining state has to agree too, or the two framers could part ways on the next
        // read.
        QCOMPARE(split.buffer(), whole.buffer());
        QCOMPARE(split.finish(), whole.finish());
        QCOMPARE(split.skipped(), whole.skipped());
    }
}

QTEST_GUILESS_MAIN(TestPacketFramer)
#include "tst_packetframer.moc"
