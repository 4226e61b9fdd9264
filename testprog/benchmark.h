#pragma once
// The single-conversion benchmark of the "Benchmark" page ("AD Single",
// TForm1::btnBenchmarkADSingleClick): conversions of channel 0 back to back
// for ten seconds, and their average rate.

#include <cstdint>
#include <string>

namespace testprog {

// The benchmark converts until more than this has passed, or a conversion fails.
inline constexpr uint32_t BENCHMARK_DURATION_MS = 10000;

// Count conversions in ElapsedMs milliseconds, per second, rounded to the
// nearest integer with ties to the even one, as the rate box shows it. No
// measurable time (the first conversion failed within one tick) shows "0".
std::string AverageRateText(uint32_t Count, uint32_t ElapsedMs);

}  // namespace testprog
