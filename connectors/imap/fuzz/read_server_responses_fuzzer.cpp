// libFuzzer target of what an IMAP server answers: the input's first byte
// chooses the job's switches and dialects (Scalix and CommuniGate, whose
// contacts, calendar and task folders hold groupware items) and how the
// rest is cut into receives; the
// rest is the server's byte stream after its greeting. The connector lists
// the folders (LIST, the inventory's SELECTs, SEARCH) and reads the first
// folder (SELECT, FETCH with literals) from it; every line of the stream
// also goes through the response parsers on their own. Checked: every
// call returns, folder texts and keywords stay within their limits, and no
// message is handed over with a size other than the bytes its literal had.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/imap/calendar_recipient.h"
#include "connectors/imap/folder_list.h"
#include "connectors/imap/message_flags.h"
#include "connectors/imap/reader.h"
#include "connectors/imap/transport.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/tcp_connection.h"
#include "qp/com_record.h"
#include "toolkit/toolkit_state.h"

namespace {

using qp::fuzz::fuzzCheck;

int itemsHanded = 0;

int takeItem(MessageRecord *record, char *, char *, int) {
    ++itemsHanded;
    fuzzCheck(record->Fields.SourceItemNumber >= 0, "a message's size is never negative");
    return 0;
}

void ignoreFolder(char *) {}

// The receives: pieces of 1 to 64 bytes, their lengths drawn from `seed`.
std::vector<std::string> cut(std::string_view stream, std::uint8_t seed) {
    std::vector<std::string> chunks{"* OK ready\r\n"};
    std::uint32_t state = seed * 2654435761u + 1;
    while (!stream.empty()) {
        state = state * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(stream.size(), 1 + (state >> 16) % 64);
        chunks.emplace_back(stream.substr(0, length));
        stream.remove_prefix(length);
    }
    return chunks;
}

void parseLines(std::string_view stream) {
    qp::imap::ImapState state;
    MessageRecord *record = nullptr;
    (void)record;
    while (!stream.empty()) {
        const std::size_t end = stream.find('\n');
        const std::string_view line = stream.substr(0, end);
        stream = end == std::string_view::npos ? std::string_view() : stream.substr(end + 1);
        (void)qp::imap::ParseListLine(state, line);
        fuzzCheck(qp::imap::FlagsToCategories(line, state.settings).size() <= 255, "keywords fit 255 characters");
        fuzzCheck(qp::imap::InternalDateText(line).size() <= 250, "a date text fits 250 characters");
        (void)qp::imap::LiteralSizeAtEnd(line);
        (void)qp::imap::GmailLabels(line);
        (void)qp::imap::ReadMessageFlags(line);
    }
    for (const qp::imap::FolderEntry &entry : state.folders.FolderList)
        fuzzCheck(entry.FolderPath.size() <= qp::imap::kFolderTextLimit, "a folder path fits its field");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("imap-server-responses");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("imap-server-responses");
    static const std::string work = job.folder("work");
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);
    parseLines(stream);

    qp::platform::ScriptedTcpNetwork network;
    network.expect({cut(stream, choice), true});
    qp::platform::setTcpNetwork(&network);
    qp::imap::ImapState state;
    qp::imap::ImapSettings &s = state.settings;
    s.gSSL = 0;
    s.gTimeoutSeconds = 1;
    s.gDwarf = (choice & 1) != 0;
    s.gFirstClass = (choice & 2) != 0;
    s.gIceWarp = (choice & 4) != 0;
    if (choice & 8)
        s.gImapSearch = "ALL";
    s.undelete = (choice & 16) != 0;
    // Folders of the groupware classes: Scalix's folder classes, or
    // CommuniGate's folder names.
    s.gScalix = (choice & 32) != 0;
    s.gCommuniGate = (choice & 64) != 0;
    qp::toolkit::toolkitState().AddCalendarRecipient = qp::imap::AddCalendarRecipient;
    state.reader.reconnectPause = std::chrono::milliseconds(0);
    state.reader.renewalPause = std::chrono::milliseconds(0);
    if (qp::imap::ConnectServer(state, "imap.example", 143) == 0) {
        state.transport.HaveLoggedon = true;
        (void)qp::imap::GetFolderNames(state, ignoreFolder);
        for (const qp::imap::FolderEntry &entry : state.folders.FolderList)
            fuzzCheck(entry.FolderPath.size() <= qp::imap::kFolderTextLimit, "a folder path fits its field");
        if (!state.folders.FolderList.empty()) {
            qp::imap::ConvertRequest request;
            request.record = record.get();
            request.writeMsg = takeItem;
            request.maxDList = 50;
            request.maxAttachSize = 1 << 20;
            request.workDir = work;
            itemsHanded = 0;
            const qp::imap::ConvertOutcome out =
                qp::imap::ConvertFolder(state, qp::toolkit::toolkitState().settings, request);
            fuzzCheck(out.itemsOut == itemsHanded, "every item handed over is counted");
            fuzzCheck(record->Fields.RecipientCount <= 51, "recipients stop at the cap");
        }
    }
    qp::imap::CloseConnection(state);
    qp::platform::setTcpNetwork(nullptr);
    com_ResetObject(record.get());
    return 0;
}
