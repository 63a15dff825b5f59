// Durations and their quantiles.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

// Microseconds since construction, on the monotonic clock.
class Stopwatch
{
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double micros() const
    {
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Every sample is kept, so any quantile can be read and the whole
// distribution plotted.
class Samples
{
public:
    void add(double value);
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    // Nearest-rank quantile, q in [0, 1]; 0 when there are no samples.
    double quantile(double q) const;
    double median() const { return quantile(0.5); }
    double p99() const { return quantile(0.99); }
    const std::vector<double> &sorted() const;

private:
    mutable std::vector<double> values_;
    mutable bool sorted_ = true;
};
