#pragma once

// What the benchmarks share: two measurements in interleaved rounds, and a quantile of the
// figures (min / median / max).

#include <algorithm>
#include <cstddef>
#include <vector>

namespace torv::bench {

// The value at quantile q of the figures: 0 the smallest, 0.5 the median, 1 the largest.
inline double at(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Runs first(r) and second(r) in each of the rounds, the order swapped every round so that
// neither gains from going first; then each(r, first's figure, second's figure).
template <typename First, typename Second, typename Each>
void interleaved(int rounds, First first, Second second, Each each)
{
    for (int r = 0; r < rounds; ++r) {
        double a = 0, b = 0;
        if (r % 2 == 0) {
            a = first(r);
            b = second(r);
        } else {
            b = second(r);
            a = first(r);
        }
        each(r, a, b);
    }
}

} // namespace torv::bench
