#pragma once

// Timing samples and their summary: median and 99th percentile.

#include <cstdint>
#include <string>
#include <vector>

class TSampleStats
{
public:
    void Add(double value) { values.push_back(value); }
    size_t Count() const { return values.size(); }
    // Nearest-rank percentile, p in 0..100; 0 when empty.
    double Percentile(double p) const;
    double Median() const { return Percentile(50); }
    double P99() const { return Percentile(99); }

private:
    std::vector<double> values;
};

// Microseconds since an arbitrary start, from the monotonic clock.
double NowMicroseconds();
