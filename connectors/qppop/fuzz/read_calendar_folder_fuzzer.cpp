// libFuzzer target of the calendar folder reader: whole files through both
// passes. The first input byte chooses the file's form (a Kerio message
// with the rest as its text/calendar body, or the rest as the message file
// itself) and the writer's answer; the rest is the file. The harness lays
// the file into a folder of its own and reads the folder.
// Checked: every record handed on keeps to the breakout cap and has its
// kind; the folder's count is no more than the records handed on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "connectors/qppop/calendar_folder.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/codes.h"
#include "toolkit/toolkit_state.h"

namespace {

int handedOn = 0;
int writerAnswer = 0;

int checkingWriter(MessageRecord *record, char *, char *, int) {
    using qp::fuzz::fuzzCheck;
    ++handedOn;
    fuzzCheck(record->Fields.BreakoutCount >= 0 && record->Fields.BreakoutCount <= RecordBreakoutSlots,
              "a record keeps to the breakout cap");
    fuzzCheck(record->Fields.ObjectType == ObjectCalendar, "a record handed on is a calendar entry");
    return writerAnswer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-calendar-folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    if (size == 0)
        return 0;
    qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-calendar-folder");
    static const std::string folder = job.folder("calendar");
    static qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    static std::string notes(98304, '\0');

    const std::uint8_t choice = data[0];
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(entry.path(), error);
    const std::string file =
        (choice & 0x01) ? std::string(rest)
                        : "Subject: Entry\r\nContent-Type: text/calendar; component=vevent\r\n\r\n" + std::string(rest);
    qp::fuzz::writeFileBytes(folder + "00000001.eml", file);

    qp::toolkit::resetToolkitState();
    qp::toolkit::ToolkitState &toolkit = qp::toolkit::toolkitState();
    toolkit.settings.MessageSeparator = "From -";
    toolkit.settings.LocalBias = (choice & 0x02) ? -330 : 300;
    toolkit.settings.LocalDaylightBias = -60;
    toolkit.settings.SourceIsUtf8 = choice & 0x04;
    toolkit.settings.IcsInputCp850 = choice & 0x08;
    toolkit.AddCalendarRecipient = qp::calendarfiles::AddCalendarRecipient;
    writerAnswer = (choice & 0x10) ? WriteMsgItemFailed : (choice & 0x20) ? WriteMsgStopFolder : WriteMsgWritten;
    handedOn = 0;
    bool utf8 = false;

    qp::calendarfiles::CalendarFolderRequest request;
    request.directory = folder;
    request.pattern = "*.eml";
    request.record = record.get();
    request.writeMsg = checkingWriter;
    request.workDir = job.workDir();
    request.itemLimit = 100000;
    request.notesBuffer = notes.data();
    request.notesBufferSize = notes.size();
    request.utf8Flag = &utf8;
    const auto result = qp::calendarfiles::ReadCalendarFolder(request);
    fuzzCheck(result.itemsOut >= 0 && result.itemsOut <= handedOn, "the folder counts only records handed on");
    fuzzCheck(writerAnswer == WriteMsgWritten || result.itemsOut == 0, "refused records are not counted");
    return 0;
}
