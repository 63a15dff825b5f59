// Samples kept sorted on demand, and their quantiles.
#include "stats.h"

#include <algorithm>
#include <cmath>

void Samples::add(double value)
{
    values_.push_back(value);
    // Any add clears the order. sorted() sorts again lazily, once, however many quantiles are
    // read.
    sorted_ = false;
}

const std::vector<double> &Samples::sorted() const
{
    if (!sorted_) {
        std::sort(values_.begin(), values_.end());
        sorted_ = true;
    }
    return values_;
}

double Samples::quantile(double q) const
{
    const std::vector<double> &values = sorted();
    if (values.empty())
        return 0;
    // With 10 samples, q = 0.99 gives rank ceil(9.9) = 10, which is index 9, the largest sample. q
    // = 0 gives rank 0, which is clamped to index 0.
    const double rank = std::ceil(q * double(values.size()));
    const size_t index = rank < 1 ? 0 : size_t(rank) - 1;
    // The min keeps q above 1 in range.
    return values[std::min(index, values.size() - 1)];
}
