// A peer timed in the same run as our row, so that the row can report its
// ratio as a counter whatever rows the filter picks. Both sides count their
// fastest single run: the least disturbed by a shared machine.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace bench {

// Times one call at a time and keeps the fastest, in seconds.
class FastestRun {
public:
    template <class Work>
    void Time(Work&& work) {
        const auto began = std::chrono::steady_clock::now();
        work();
        Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    void Add(double seconds) { fastest_ = std::min(fastest_, seconds); }
    bool Any() const { return fastest_ < std::numeric_limits<double>::infinity(); }
    double Seconds() const { return fastest_; }

private:
    double fastest_ = std::numeric_limits<double>::infinity();
};

// One run of a row's peer, timed into `fastest` outside the row's measured
// time. Called after each of the row's own runs, so that both sides see the
// same stretch of a shared machine, whose speed moves from minute to minute.
template <class Work>
void TimePeerInTurn(benchmark::State& state, FastestRun& fastest, Work&& work) {
    state.PauseTiming();
    fastest.Time(work);
    state.ResumeTiming();
}

// The fastest of `runs` calls of `work`, in seconds.
template <class Work>
double FastestSeconds(int runs, Work&& work) {
    FastestRun fastest;
    for (int i = 0; i < runs; ++i) fastest.Time(work);
    return fastest.Seconds();
}

}  // namespace bench
