#pragma once
#include <algorithm>
#include <vector>

// The middle of the figures (the upper middle of an even count); 0 when there are none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}
