// The framer fed a stream in fuzzer-chosen reads: every packet has the record size and
// starts with the marker, the buffer never holds more than a record and a marker, and
// any split of the same stream gives the same packets, with a layout's check of the
// records or without.
#include "acquisition/packetframer.h"
#include "records/recordlayout.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const QByteArray marker("\xFF\xFF\xFF\xFF", 4);

QByteArray feedSplit(PacketFramer &framer, QByteArrayView stream, uint32_t seed, qsizetype maxRead)
{
    QByteArray all;
    for (qsizetype pos = 0; pos < stream.size();) {
        seed = seed * 1664525u + 1013904223u;
        const qsizetype n = std::min<qsizetype>(stream.size() - pos, 1 + qsizetype(seed >> 8) % maxRead);
        const QByteArray got = framer.feed(stream.sliced(pos, n));
        check(got.size() % framer.packetSize() == 0);
        for (qsizetype k = 0; k < got.size(); k += framer.packetSize())
            check(got.mid(k, 4) == marker);
        const QByteArray &buffer = framer.buffer();
        check(buffer.size() < framer.packetSize() + 4);
        check(buffer.size() <= 3 || buffer.startsWith(marker));
        all += got;
        pos += n;
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const int packetSize = (data[0] & 1) ? 20 : 32;
    uint32_t seed;
    std::memcpy(&seed, data + 1, 4);
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 5), qsizetype(size - 5));

    PacketFramer whole(packetSize);
    const QByteArray expected = feedSplit(whole, stream, 0, std::max<qsizetype>(1, stream.size()) + 1);
    PacketFramer split(packetSize);
    check(feedSplit(split, stream, seed, 1 + (seed % 97)) == expected);
    check(split.buffer() == whole.buffer());
    PacketFramer bytes(packetSize);
    check(feedSplit(bytes, stream, seed, 1) == expected);
    const QByteArray end = whole.finish();
    check(split.finish() == end && bytes.finish() == end);
    check(split.skipped() == whole.skipped() && bytes.skipped() == whole.skipped());
    if (packetSize == 32) {
        PacketFramer checkedWhole(packetSize, recordCheck(RAW_DTYPE_V2)), checkedSplit(packetSize, recordCheck(RAW_DTYPE_V2));
        check(feedSplit(checkedWhole, stream, 0, std::max<qsizetype>(1, stream.size()) + 1)
              == feedSplit(checkedSplit, stream, seed, 1 + (seed % 97)));
        check(checkedWhole.finish() == checkedSplit.finish());
    }
    return 0;
}
