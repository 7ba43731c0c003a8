// libFuzzer target of the calendar reader's recurrence structures: an
// input's first byte chooses the job's clock (bias and daylight bias), the
// rest is read as PidLidAppointmentRecur. Checked: nothing is read outside
// the input (the sanitizers), the outcome agrees with the record (no
// recurrence unless read), the RecurType is one the record knows, the
// breakouts stay within the record's 512, and every breakout slot counted
// is filled.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "connectors/mapi/recurrence_reader.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/com_record.h"

namespace {

using qp::fuzz::fuzzCheck;

struct Clock {
    int bias, daylightBias;
};
constexpr Clock kClocks[] = {{0, 0}, {-60, -60}, {300, -60}, {-330, 0}, {-600, -60}, {720, 0}};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("recurrence-reader");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string &workDir = qp::fuzz::fuzzJob("recurrence-reader").workDir();
    const Clock clock = kClocks[data[0] % std::size(kClocks)];
    const std::span<const std::uint8_t> structure(data + 1, size - 1);
    auto record = std::make_unique<MessageRecord>();
    com_ResetObject(record.get());
    const qp::exh::RecurrenceOutcome outcome =
        qp::exh::ReadRecurrence(structure, *record, qp::exh::JobTimeBias{clock.bias, clock.daylightBias});
    const ItemFields &f = record->Fields;
    const int recurType = qp::record::get(f.RecurType);
    const int breakouts = qp::record::get(f.BreakoutCount);
    fuzzCheck(recurType >= RecurNone && recurType <= RecurDaily, "a RecurType the reader never gives");
    fuzzCheck(breakouts >= 0 && breakouts <= 512, "more breakouts than the record holds");
    const bool read =
        outcome == qp::exh::RecurrenceOutcome::Read || outcome == qp::exh::RecurrenceOutcome::ReadWithoutSomeExceptions;
    fuzzCheck(read || (recurType == RecurNone && breakouts == 0), "a recurrence kept though not read");
    for (int i = 0; i < breakouts; ++i)
        fuzzCheck(record->Breakouts[i] != nullptr, "a counted breakout without its record");
    (void)com_Deallocate_All(record.get(), workDir.c_str());
    return 0;
}
