// libFuzzer target of the WorldClient file readers: the input's first byte
// chooses the reader (address book, calendar, task list) and the switches
// (/UTF8, /D127, upcoming events only, a /D41 horizon of 30 or 400 days
// from a fixed clock, so that a series without an end stays a few hundred
// occurrences and every run is the same); the rest is
// the whole file, read from the work folder with an "_attachments" folder
// beside it. The file also goes through the logon's counters. Checked:
// every call returns, every item handed over is counted, recipients stop
// at the cap and parts at the record's limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "connectors/imap/worldclient_logon.h"
#include "connectors/imap/worldclient_reader.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/clock.h"
#include "qp/com_record.h"
#include "toolkit/toolkit_state.h"

namespace {

using qp::fuzz::fuzzCheck;

int itemsHanded = 0;

int takeItem(MessageRecord *record, char *, char *, int) {
    ++itemsHanded;
    fuzzCheck(record->Fields.RecipientCount <= 50, "members and attendees stop at the cap");
    fuzzCheck(record->Fields.PartCount <= RecordMaxParts, "parts stop at the record's limit");
    return 0;
}

void writeFile(const std::string &path, std::string_view data) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    (void)std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("imap-worldclient-files");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("imap-worldclient-files");
    static const std::string work = job.folder("work");
    static const std::string files = job.folder("files");
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const std::string_view content(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string path = files + "Calendar.mrk";
    writeFile(path, content);
    std::filesystem::create_directories(files + "_attachments");
    writeFile(files + "_attachments/a1.att", "attached\n");

    (void)qp::imap::CountWorldClientContacts(path);
    (void)qp::imap::CountWorldClientEvents(path);
    (void)qp::imap::CountWorldClientTasks(path);

    qp::imap::ImapState state;
    state.settings.d127 = (choice & 4) != 0;
    state.logon.gCheckValue = (choice & 8) != 0;
    state.settings.d41 = (choice & 16) != 0 ? 30 : 400;
    // 2021-01-01 00:00 UTC.
    static qp::platform::ManualClock clock(132539328000000000ULL);
    qp::platform::setClock(&clock);
    qp::toolkit::toolkitState().settings.RecipientLimit = 50;
    qp::imap::WorldClientRequest request{state};
    request.record = record.get();
    request.writeMsg = takeItem;
    request.workDir = work;
    request.recipientCap = 50;
    request.path = path;
    request.utf8 = (choice & 32) != 0;
    itemsHanded = 0;
    int itemsOut = 0;
    (void)qp::imap::ReadWorldClientFolder(1 + choice % 3, request, itemsOut);
    fuzzCheck(itemsOut == itemsHanded, "every item handed over is counted");
    (void)com_Deallocate_All(record.get(), work.c_str());
    qp::platform::setClock(nullptr);
    return 0;
}
