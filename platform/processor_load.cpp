// The processor load from /proc/stat: the first line ("cpu") holds the time
// every processor spent in user, nice, system, idle, iowait, irq, softirq
// and steal, in clock ticks; idle and iowait count as not busy.
#include "platform/processor_load.h"

#include <fstream>
#include <sstream>
#include <string>

namespace qp::platform {

bool ProcessorLoadCounter::sample(std::uint64_t &busy, std::uint64_t &total) const {
    std::ifstream stat("/proc/stat");
    std::string line;
    if (!stat || !std::getline(stat, line) || line.rfind("cpu ", 0) != 0)
        return false;
    std::istringstream fields(line.substr(4));
    std::uint64_t value = 0, idle = 0;
    total = 0;
    for (int i = 0; i < 8 && fields >> value; ++i) {
        total += value;
        if (i == 3 || i == 4)
            idle += value;
    }
    if (total == 0)
        return false;
    busy = total - idle;
    return true;
}

bool ProcessorLoadCounter::start() {
    started_ = sample(busy_, total_);
    return started_;
}

double ProcessorLoadCounter::loadSinceLastSample() {
    std::uint64_t busy = 0, total = 0;
    if (!sample(busy, total))
        return 0;
    double load = 0;
    if (started_ && total > total_ && busy >= busy_)
        load = 100.0 * static_cast<double>(busy - busy_) / static_cast<double>(total - total_);
    busy_ = busy;
    total_ = total;
    started_ = true;
    return load > 100 ? 100 : load;
}

} // namespace qp::platform
