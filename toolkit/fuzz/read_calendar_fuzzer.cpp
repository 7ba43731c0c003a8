// libFuzzer target of the calendar reader (the fuzz preset):
//   cmake --preset fuzz && cmake --build --preset fuzz --target read_calendar_fuzzer
//   build/fuzz/bin/read_calendar_fuzzer -max_total_time=120 toolkit/fuzz/calendar_corpus
#include <cstddef>
#include <cstdint>

#include "engine/fuzz/fuzz_job.h"
#include "toolkit/fuzz/calendar_input.h"

// The job runs with its log off (damaged inputs make warnings by the million).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-calendar");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qp::toolkit::fuzz::readCalendarInput(data, size);
    return 0;
}
