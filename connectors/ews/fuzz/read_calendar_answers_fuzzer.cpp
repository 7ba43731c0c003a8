// libFuzzer target of the calendar readers of EWS answers: the input's
// first byte chooses how the rest, a server's GetItem answer, is cut into
// the blocks libcurl hands over; the stored answer goes through the
// recurrence reader and the reader of changed and deleted occurrences.
// Checked: the series fields stay within their ranges, an entry holds at
// most 511 breakouts, and every breakout's texts stay within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/file_handle.h"
#include "connectors/ews/calendar_occurrences.h"
#include "connectors/ews/calendar_recurrence.h"
#include "connectors/ews/ews_state.h"
#include "connectors/ews/fuzz/answer_blocks.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/fuzz/fuzz_input.h"
#include "qp/com_record.h"

namespace {

using qp::ews::fuzzing::layOutInBlocks;
using qp::fuzz::fuzzCheck;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)qp::fuzz::fuzzJob("ews-calendar-answers");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("ews-calendar-answers");
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    const std::string_view answer(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string stored = layOutInBlocks(answer, data[0]);
    const std::string path = job.workDir() + "calendar.xml";
    {
        qp::FileHandle file = qp::openFile(path, "wb");
        if (!file || std::fwrite(stored.data(), 1, stored.size(), file.get()) != stored.size())
            return 0;
    }
    MessageRecord &r = *record.get();
    com_ResetObject(&r);
    qp::ews::RecurrenceProblem problem;
    (void)qp::ews::ReadRecurrence(stored, r, problem);
    fuzzCheck(r.Fields.RecurType >= 0 && r.Fields.RecurType <= 6, "a pattern is one of six");
    fuzzCheck(r.Fields.Index >= 0 && r.Fields.Index <= 5, "a week index is 0 to 5");
    fuzzCheck(r.Fields.DaysOfWeek >= 0 && r.Fields.DaysOfWeek < 128, "a weekday mask has seven bits");
    fuzzCheck(r.Fields.EndType >= 0 && r.Fields.EndType <= 2, "a range is one of three");
    qp::ews::EwsState state; // no /D271: nothing is asked of a server
    (void)qp::ews::ReadOccurrenceExceptions(state, r, path, job.workDir());
    fuzzCheck(r.Fields.BreakoutCount >= 0 && r.Fields.BreakoutCount <= qp::ews::kBreakoutLimit,
              "an entry holds at most 511 breakouts");
    for (int i = 0; i < r.Fields.BreakoutCount; ++i) {
        const BreakoutRecord *b = r.Breakouts[i];
        fuzzCheck(b != nullptr, "every breakout counted is there");
        fuzzCheck(b->Deleted == 0 || b->Deleted == 1, "a breakout is changed or deleted");
        fuzzCheck(b->BodyFile[0] == '\0' && b->SecondFile[0] == '\0', "without /D271 no breakout has files");
    }
    com_Deallocate_All(&r, job.workDir().c_str());
    return 0;
}
