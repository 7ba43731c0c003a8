// The toolkit's vCard and iCalendar readers alone, on one file, as the
// contacts and calendar hosts call them: every card of a vCard file through
// ParseVCard, or every entry of a calendar file through the calendar reader
// (with the EXDATE list turned into deleted instances, as the hosts do),
// through one view of the file kept from item to item as the hosts keep it;
// "file" as the last argument gives each call the open file instead (a
// view made and synced per call).
// Prints the seconds of the fastest pass (the readers' calls alone), the
// items read, and a digest of
// every record the readers filled (all fields, recipients, breakouts, the
// note or description, the entry outputs), which stays the same from build
// to build as long as the readers' output does. The time stamp that the
// calendar reader puts after a UID ("-timestamp-" and the seconds) is left
// out of the digest.
//
//   card_calendar_reader vcard|ical FILE [PASSES] [view|file]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <time.h>

#include "bench_support.h"
#include "qp/com_record.h"
#include "toolkit/file_view.h"
#include "toolkit/ical_reader.h"
#include "toolkit/toolkit_state.h"
#include "toolkit/vcard_parser.h"

namespace {

// FNV-1a, 64 bits: enough to show two runs gave the same bytes.
class Digest {
public:
    void add(const void *data, std::size_t size) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < size; ++i) {
            value_ ^= bytes[i];
            value_ *= 0x100000001b3ULL;
        }
    }
    void add(std::string_view text) {
        std::uint64_t size = text.size();
        add(&size, sizeof size);
        add(text.data(), text.size());
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

void addRecord(Digest &digest, const MessageRecord &record) {
    ItemFields fields = record.Fields;
    if (char *stamp = std::strstr(fields.UID, "-timestamp-"))
        std::memset(stamp, 0, sizeof fields.UID - static_cast<std::size_t>(stamp - fields.UID));
    digest.add(&fields, sizeof fields);
    for (int i = 0; i < record.Fields.RecipientCount && i < RecordRecipientSlots; ++i)
        if (record.Recipients[i])
            digest.add(record.Recipients[i], sizeof(RecipientRecord));
    for (int i = 0; i < record.Fields.BreakoutCount && i < RecordBreakoutSlots; ++i)
        if (record.Breakouts[i])
            digest.add(record.Breakouts[i], sizeof(BreakoutRecord));
}

double seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The readers' seconds are summed call by call, so that the digest (and
// the host's clearing of the record) is not counted.
struct Pass {
    int items = 0;
    std::uint64_t digest = 0;
    double seconds = 0;
};

Pass readCards(std::FILE *file, bool perCall, MessageRecord &record) {
    qp::toolkit::ToolkitState &state = qp::toolkit::toolkitState();
    static char note[qp::toolkit::kDescriptionTextSize];
    state.settings.ContactNoteText = note;
    Digest digest;
    Pass pass;
    qp::toolkit::FileView view(file);
    for (;;) {
        note[0] = '\0';
        int group = -1;
        const double start = seconds();
        const int result =
            perCall ? qp::toolkit::ParseVCard(&record, file, &group) : qp::toolkit::ParseVCard(&record, view, &group);
        pass.seconds += seconds() - start;
        if (result != 0)
            break;
        ++pass.items;
        addRecord(digest, record);
        digest.add(&group, sizeof group);
        digest.add(note);
        (void)com_Deallocate_All(&record, "");
        (void)com_ResetObject(&record);
    }
    pass.digest = digest.value();
    return pass;
}

Pass readEntries(std::FILE *file, bool perCall, MessageRecord &record, const std::string &workDir) {
    qp::toolkit::ToolkitState &state = qp::toolkit::toolkitState();
    Digest digest;
    Pass pass;
    qp::toolkit::FileView view(file);
    for (;;) {
        state.ExdateList.clear();
        state.PeriodList.clear();
        qp::toolkit::CalendarEntryOutputs outputs;
        const double start = seconds();
        const int result = perCall ? qp::toolkit::readCalendarEntry(state, file, record, workDir, outputs)
                                   : qp::toolkit::readCalendarEntry(state, view, record, workDir, outputs);
        if (result == 0)
            qp::toolkit::AddExdateBreakouts(state, record);
        pass.seconds += seconds() - start;
        if (result != 0)
            break;
        ++pass.items;
        addRecord(digest, record);
        digest.add(state.DescriptionText);
        digest.add(state.ExdateList);
        for (const auto &[start, end] : state.PeriodList) {
            digest.add(&start, sizeof start);
            digest.add(&end, sizeof end);
        }
        digest.add(outputs.uid);
        digest.add(outputs.seriesUid);
        digest.add(outputs.prodId);
        const int flags[] = {
            outputs.alarmBeforeEvent,         outputs.entryKind,         outputs.lotusUtf8, outputs.malarmRead,
            outputs.recurrenceIdRead ? 1 : 0, outputs.prodIdRead ? 1 : 0};
        digest.add(flags, sizeof flags);
        const FILETIME times[] = {outputs.malarmTime, outputs.created, outputs.recurrenceId};
        digest.add(times, sizeof times);
        (void)com_Deallocate_All(&record, workDir.c_str());
        (void)com_ResetObject(&record);
    }
    pass.digest = digest.value();
    return pass;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[1], "vcard") != 0 && std::strcmp(argv[1], "ical") != 0)) {
        std::fprintf(stderr, "usage: card_calendar_reader vcard|ical FILE [PASSES] [view|file]\n");
        return 2;
    }
    const bool cards = std::strcmp(argv[1], "vcard") == 0;
    const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const bool perCall = argc > 4 && std::strcmp(argv[4], "file") == 0;
    // The calendar reader's times on a fixed clock, whatever the machine's.
    setenv("TZ", "UTC0", 1);
    tzset();
    qp::bench::ScratchFolder work("qp-card-calendar");
    static MessageRecord record{};
    double best = 0;
    Pass first;
    for (int i = 0; i < passes; ++i) {
        qp::toolkit::resetToolkitState();
        qp::toolkit::toolkitState().settings.RecipientLimit = 5000;
        std::FILE *file = std::fopen(argv[2], "rb");
        if (!file) {
            std::fprintf(stderr, "card_calendar_reader: cannot open %s\n", argv[2]);
            return 1;
        }
        (void)com_ResetObject(&record);
        Pass pass = cards ? readCards(file, perCall, record) : readEntries(file, perCall, record, work.path());
        const double elapsed = pass.seconds;
        std::fclose(file);
        if (i == 0 || elapsed < best)
            best = elapsed;
        if (i == 0)
            first = pass;
        else if (pass.digest != first.digest || pass.items != first.items) {
            std::fprintf(stderr, "card_calendar_reader: pass %d read something else than the first\n", i + 1);
            return 1;
        }
    }
    std::printf("%.6f\n%d %016llx\n", best, first.items, static_cast<unsigned long long>(first.digest));
    return 0;
}
