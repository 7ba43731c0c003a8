// The machine's processor load between two samples, read from the kernel's
// counters of busy and idle time in /proc/stat (all processors together).
// The runner takes a first sample at start so that each status write reads
// the load since the one before.
#pragma once

#include <cstdint>

namespace qp::platform {

class ProcessorLoadCounter {
public:
    // Takes the first sample. False when the counters cannot be read; the
    // counter then gives 0 until a sample succeeds.
    bool start();
    // The share of time the processors were busy since the previous sample,
    // in percent (0 to 100), and takes a new sample. 0 when nothing can be
    // read or no time has passed.
    double loadSinceLastSample();

private:
    bool sample(std::uint64_t &busy, std::uint64_t &total) const;
    bool started_ = false;
    std::uint64_t busy_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace qp::platform
