#pragma once

// How often the window's views take in what changed, in one place: together they set
// what a reception or a growing file costs the window's thread.
namespace clocks {

// The live refresh: counts, rates and the newest records, 20 times a second.
constexpr int LIVE_MS = 50;
// A file another program appends to is looked at this often.
constexpr int GROWTH_CHECK_MS = 250;
// The table takes in new records at most this often.
constexpr int TABLE_MS = 250;
// A long track is rasterized anew for new records at most this often.
constexpr int TRACK_MS = 1000;
// The spectrum waits this long after the last change of its range or settings.
constexpr int SPECTRUM_DEBOUNCE_MS = 150;
// Progress bars of work on a worker.
constexpr int PROGRESS_MS = 100;

} // namespace clocks
