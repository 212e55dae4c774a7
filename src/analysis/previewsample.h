#pragma once

#include <QtGlobal>

#include <algorithm>

// Which records a quick preview of a long table looks at: runs of consecutive records
// spread evenly over it, rather than single records, because the first touch of a page
// of a mapped file costs far more than reading it (tens of microseconds on some virtual
// machines), and every record of a run lies on the same few pages.
struct PreviewSample
{
    qsizetype stride = 1; // a run starts every stride records
    qsizetype run = 1;    // of this many records

    // About `samples` records of n, in runs of 32 (every record when n is no more).
    static PreviewSample of(qsizetype n, qsizetype samples)
    {
        constexpr qsizetype length = 32;
        if (n <= samples)
            return {};
        const qsizetype runs = std::max<qsizetype>(1, samples / length);
        return {std::max(length, (n + runs - 1) / runs), length};
    }

    bool all() const { return run >= stride; }

    // Calls f(i) for each looked-at record i in [from, to), in order.
    template<typename F>
    void forEach(qsizetype from, qsizetype to, F &&f) const
    {
        if (all()) {
            for (qsizetype i = from; i < to; ++i)
                f(i);
            return;
        }
        for (qsizetype start = from / stride * stride; start < to; start += stride) {
            for (qsizetype i = std::max(from, start), end = std::min(to, start + run); i < end; ++i)
                f(i);
        }
    }
};
