// Shared by the script benchmarks: the rates of a finished run over a
// generated source, so that each front end is measured the same way.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Sets bytes per second and "lines/s" and labels the run with its lines; the
// lines per second it measured, or 0.
inline double ReportLines(benchmark::State& state, size_t bytes, int lines,
                          std::chrono::steady_clock::time_point begin) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["lines/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(lines) + " lines");
    return seconds > 0 ? double(lines) * double(state.iterations()) / seconds : 0;
}
