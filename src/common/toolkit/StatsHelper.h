// statshelper: smoothing of statistics time series. A series is a list of
// unsigned 64-bit values with a parallel list of their time stamps; both
// functions append one mean per input position to the output lists, paired
// with the input time stamp of that position, after whatever the outputs
// already hold.
//
// All sums are unsigned 64-bit (wrapping), all divisions truncate.
//
// Threading: plain functions over the caller's lists.
#pragma once

#include <cstdint>
#include <list>

namespace statshelper {

// The running mean: output j is (x[0] + ... + x[j]) / (j + 1).
void CalculateAverage(const std::list<uint64_t>& values, const std::list<uint64_t>& times,
                      std::list<uint64_t>& out_values, std::list<uint64_t>& out_times);

// A centred moving mean over `window` samples. With a window below 2, or
// fewer values than the window, the running mean. Otherwise output j is the
// mean of x[max(0, j - (window - 1 - h))] to x[min(n - 1, j + h)] with
// h = window / 2, the divisor shrinking where the window is cut at either
// end of the series.
//
// Positions past the end of a shorter time list get no output: every output
// value keeps its own time stamp.
void floatingAverage(const std::list<uint64_t>& values, const std::list<uint64_t>& times,
                     std::list<uint64_t>& out_values, std::list<uint64_t>& out_times, uint16_t window);

}  // namespace statshelper
