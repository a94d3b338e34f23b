// A peer timed in the same run as our row, so that the row can report its
// ratio as a counter whatever rows the filter picks. Both sides count their
// fastest single run: the least disturbed by a shared machine.
#pragma once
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

// The fastest of `runs` calls of `work`, in seconds.
template <class Work>
double FastestSeconds(int runs, Work&& work) {
    FastestRun fastest;
    for (int i = 0; i < runs; ++i) fastest.Time(work);
    return fastest.Seconds();
}

}  // namespace bench
