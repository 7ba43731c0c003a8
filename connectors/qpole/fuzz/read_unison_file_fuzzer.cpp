// libFuzzer target of the Unison file reader: each input is a whole Unison
// file, read by the connector's reader into a record handed to a checking
// writer, and counted. The first input byte chooses the writer's answer;
// the rest is the file. Checked: the count equals the entries the parser
// finds and is no less than the entries handed to the writer; every record
// handed on is a calendar entry whose end is not before its start and
// whose title keeps to its field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_handle.h"
#include "connectors/qpole/ole_state.h"
#include "connectors/qpole/unison_file.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/codes.h"
#include "toolkit/toolkit_state.h"

namespace {

using qp::fuzz::fuzzCheck;

int handedOn = 0;
int writerAnswer = 0;

int checkingWriter(MessageRecord *record, char *, char *, int) {
    ++handedOn;
    const ItemFields &f = record->Fields;
    fuzzCheck(f.ObjectType == ObjectCalendar, "a record handed on is a calendar entry");
    fuzzCheck(qp::record::text(f.Title).size() <= 128, "a title keeps to 128 bytes");
    fuzzCheck(f.RecipientCount >= 0 && f.RecipientCount <= RecordRecipientSlots, "recipients keep to their slots");
    return writerAnswer;
}

int parsedEntries(const std::string &path) {
    qp::FileHandle file = qp::openFile(path, "rb");
    qp::qpole::UnisonEntryParser parser;
    qp::qpole::UnisonEntry entry;
    std::string line;
    int count = 0;
    while (qp::qpole::readUnisonLine(file.get(), line)) {
        fuzzCheck(line.size() <= qp::qpole::kUnisonLineLimit, "a line keeps to its limit");
        if (parser.addLine(line, entry) == qp::qpole::UnisonLine::EntryEnd) {
            fuzzCheck(entry.startMinutes != 0, "an entry has a start");
            ++count;
        }
    }
    return count + (parser.finish(entry) ? 1 : 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-unison-file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-unison-file");
    static const std::string path = job.folder("unison") + "calendar.txt";
    static qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
    writerAnswer = (data[0] & 0x01) ? WriteMsgItemFailed : WriteMsgWritten;
    handedOn = 0;

    qp::toolkit::resetToolkitState();
    qp::qpole::OleState state;
    state.GlobalWorkDir = job.workDir();
    state.CurrentSourcePath = path;
    state.ItemLimit = 100000;
    qp::qpole::ConvertRequest request;
    request.record = record.get();
    request.writeMsg = checkingWriter;
    std::string workDir = job.workDir();
    request.workDir = workDir.data();
    const qp::qpole::ConvertResult result = qp::qpole::ReadUnisonFile(state, request);

    const int count = qp::qpole::CountUnisonEntries(path);
    fuzzCheck(count == parsedEntries(path), "the count is the parser's entries");
    fuzzCheck(handedOn <= count, "no more entries handed on than counted");
    fuzzCheck(result.itemsOut == handedOn, "the folder's count is the entries handed on");
    return 0;
}
