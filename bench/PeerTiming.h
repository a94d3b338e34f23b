// A peer timed in the same run as our row, so that the row can report its
// ratio as a counter whatever rows the filter picks. Both sides count their
// fastest single run: the least disturbed by a shared machine.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace bench {

// The seconds one call of `work` takes.
template <class Work>
double SecondsOf(Work&& work) {
    const auto began = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Times one call at a time and keeps the fastest, in seconds.
class FastestRun {
public:
    template <class Work>
    void Time(Work&& work) {
        Add(SecondsOf(work));
    }
    void Add(double seconds) { fastest_ = std::min(fastest_, seconds); }
    bool Any() const { return fastest_ < std::numeric_limits<double>::infinity(); }
    double Seconds() const { return fastest_; }

private:
    double fastest_ = std::numeric_limits<double>::infinity();
};

// Times one call at a time and adds them up, in seconds: for work whose
// cost comes in some calls only (a collector's sweep), which the fastest
// call would leave out.
class SummedRuns {
public:
    template <class Work>
    void Time(Work&& work) {
        total_ += SecondsOf(work);
        ++count_;
    }
    bool Any() const { return count_ > 0; }
    double MeanSeconds() const { return count_ > 0 ? total_ / double(count_) : 0; }

private:
    double total_ = 0;
    int64_t count_ = 0;
};

// One run of a row's peer, timed into `runs` (a FastestRun or SummedRuns)
// outside the row's measured time. Called after each of the row's own runs,
// so that both sides see the same stretch of a shared machine, whose speed
// moves from minute to minute.
template <class Runs, class Work>
void TimePeerInTurn(benchmark::State& state, Runs& runs, Work&& work) {
    state.PauseTiming();
    runs.Time(work);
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
