// One run of the calendar reader on fuzzer bytes.
#include "toolkit/fuzz/calendar_input.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/fuzz/fuzz_input.h"
#include "qp/com_record.h"
#include "toolkit/ical_reader.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit::fuzz {
namespace {

// Entries read from one input at most: each needs at least one line, so
// this only bounds the time of a pathological input.
constexpr int kMaxEntries = 10000;

// A work folder and an attachment folder with one file, made once per
// process and removed at its end.
struct CalendarFolders {
    CalendarFolders() : base("read-calendar"), work(base.folder("work")), attachments(base.folder("attachments")) {
        if (std::FILE *f = std::fopen((attachments + "a.txt").c_str(), "wb")) {
            std::fputs("attached file", f);
            std::fclose(f);
        }
    }
    qp::fuzz::FuzzFolder base;
    std::string work, attachments;
};

struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};
using RecordHandle = std::unique_ptr<MessageRecord, FreeRecord>;

RecordHandle newRecord() { return RecordHandle(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)))); }

} // namespace

int readCalendarInput(const std::uint8_t *data, std::size_t size) {
    static CalendarFolders folders;
    static RecordHandle record = newRecord();
    static RecordHandle nested = newRecord();
    if (size == 0)
        return 0;

    resetToolkitState();
    ToolkitState &state = toolkitState();
    ToolkitSettings &s = state.settings;
    const std::uint8_t choice = data[0];
    s.SourceIsUtf8 = choice & 0x01;
    s.IcsInputCp850 = choice & 0x02;
    s.NhsMode = choice & 0x04;
    s.IndividualAttendeesOnly = choice & 0x08;
    s.ConfidentialIsPrivate = choice & 0x10;
    s.ToolkitDebug = choice & 0x20;
    s.LocalBias = (choice & 0x40) ? -330 : 300;
    s.LocalDaylightBias = -60;
    if (choice & 0x80) {
        s.AttachmentFolder = folders.attachments;
        s.LoggedOnUserAddress = "owner@example.com";
    }

    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::FILE *file = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "rb");
    if (!file)
        return 0;
    int entries = 0;
    for (; entries < kMaxEntries; ++entries) {
        com_ResetObject(record.get());
        state.ExdateList.clear();
        state.PeriodList.clear();
        CalendarEntryOutputs outputs;
        const int result = readCalendarEntry(state, file, *record, folders.work, outputs);
        AddExdateBreakouts(state, *record);
        com_Deallocate_All(record.get(), folders.work.c_str());
        if (result == 1)
            break;
    }
    std::fclose(file);

    // The same text as the calendar part of a nested message.
    com_ResetObject(record.get());
    state.ExdateList = ";20240312T140000Z";
    AddExdateBreakouts(state, *record);
    com_ResetObject(nested.get());
    nested->Fields.MessageNumber = 1;
    if (com_AllocPart(nested.get()) == 1) {
        record::setText(nested->Parts[0]->Name, "invite.ics");
        nested->Fields.PartCount = 1;
        const std::string path = record::partFileName(folders.work, 1, 0);
        if (std::FILE *part = std::fopen(path.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), part);
            std::fclose(part);
            ApplyIcsBreakouts(state, *record, *nested, folders.work);
        }
    }
    com_Deallocate_All(nested.get(), folders.work.c_str());
    com_Deallocate_All(record.get(), folders.work.c_str());
    return entries;
}

} // namespace qp::toolkit::fuzz
