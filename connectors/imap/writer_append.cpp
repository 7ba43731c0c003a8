// The writer's items: rendering, APPEND and its answers.
#include "connectors/imap/writer_append.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/system_reason.h"
#include "connectors/imap/append_note.h"
#include "connectors/imap/command_exchange.h"
#include "connectors/imap/folder_inventory.h"
#include "connectors/imap/imap_hosts.h"
#include "connectors/imap/session_renewal.h"
#include "connectors/imap/token_renewal.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/worldclient_writer.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_attach.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/message_record.h"
#include "qp/migrated_marker.h"
#include "toolkit/message_builder.h"

namespace qp::imap {
namespace {

// The APPEND data goes in blocks of this size, sixteen full TLS records
// each: few sends for a large message.
constexpr std::size_t kUploadBlock = 256 * 1024;
// The rendered message's work file is written and read back through a
// buffer of this size (a stream's own buffer is a page: a system call for
// every 4 KiB).
constexpr std::size_t kWorkFileBuffer = 256 * 1024;
// The largest literal that LITERAL- lets go without waiting (RFC 7888).
constexpr long kLiteralMinusLimit = 4096;

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A reconnection counted against the limit; false when none is left or
// it failed.
bool reconnectCounted(ImapState &state) {
    if (!canReconnect(state))
        return false;
    ++state.transport.gReconnects;
    return Reconnect(state) == 0;
}

// A keep-alive item: one NOOP and its tagged answer.
int answerKeepAlive(ImapState &state) {
    std::string line;
    int read = SendCommand(state, "A9999 NOOP") < 0 ? -1 : 0;
    while (read == 0) {
        read = ReadResponseLine(state, line);
        if (read == 0 && startsWithNoCase(line, "A9999")) {
            com_Log("NOOP command completed");
            return WriteMsgWritten;
        }
    }
    com_Log("QP Warning: NOOP command failed with error %d", read);
    if (!reconnectCounted(state))
        com_Log("QP Error: unable to re-start IMAP session");
    return WriteMsgWritten;
}

// Renewal by time (Gmail, /MAXIMAPSESS) or by bytes (/MAXIMAP) before the
// item goes, by the reader's rules; false when no new session could be made.
bool renewWhenDue(ImapState &state) {
    if (!renewMicrosoftTokenWhenDue(state))
        return false;
    const RenewalCause cause = SessionRenewalDue(state);
    if (cause == RenewalCause::None)
        return true;
    if (cause == RenewalCause::Time)
        com_Log("Reauthenticating with IMAP server...");
    else
        com_Log("Exceeded maximum imap bytes at %lu, starting new IMAP session",
                static_cast<unsigned long>(state.reader.gSessionBytes));
    if (!RestartSession(state)) {
        com_Log(cause == RenewalCause::Time ? "QP Error: unable to reauthenticate"
                                            : "QP Error: unable to re-start IMAP session");
        return false;
    }
    if (cause == RenewalCause::Time)
        com_Log("Reauthentication OK");
    return true;
}

// Lost: the connection failed before the whole message went out, so the
// server cannot hold it. Unanswered: all of it went out but no answer came,
// so the server may have stored it.
enum class Sent { Stored, Refused, Lost, Unanswered };

// Sends `lead` (the APPEND line itself when its literal does not wait for
// the server's "+", else nothing), the message's bytes and the line end
// that closes the command, each send filling a block, then reads to the
// tagged answer.
Sent upload(ImapState &state, MessageRecord *record, std::FILE *file, const std::string &tag, const std::string &lead) {
    std::vector<char> &block = state.writer.uploadBlock;
    // Room for a block and the closing line end.
    block.resize(kUploadBlock + 2);
    std::rewind(file);
    auto lastKeepAlive = std::chrono::steady_clock::now();
    std::size_t filled = lead.size();
    std::memcpy(block.data(), lead.data(), lead.size());
    for (bool end = false; !end;) {
        const std::size_t room = kUploadBlock - filled;
        const std::size_t got = std::fread(block.data() + filled, 1, room, file);
        filled += got;
        if (got < room) {
            if (std::ferror(file))
                return Sent::Lost;
            end = true;
            // The line end goes with the last bytes.
            if (!state.settings.ic) {
                std::memcpy(block.data() + filled, "\r\n", 2);
                filled += 2;
            }
        }
        if (filled == 0)
            continue;
        if (SendRawData(state, block.data(), filled) < 0)
            return Sent::Lost;
        filled = 0;
        KeepAliveIfDue(state, record, lastKeepAlive);
    }
    std::string line;
    for (;;) {
        if (ReadResponseLine(state, line) < 0)
            return Sent::Unanswered;
        if (startsWithNoCase(line, tag + " ")) {
            if (startsWithNoCase(line, tag + " OK"))
                return Sent::Stored;
            if (!lead.empty() && startsWithNoCase(line, tag + " BAD")) {
                com_Log("QP Warning: server did not accept APPEND command");
                com_Log("APPEND answer: %s", line.c_str());
            } else {
                com_Log("QP Warning: server did not store the message: %s", line.c_str());
            }
            return Sent::Refused;
        }
    }
}

// The Message-ID of the rendered message (its header's first one), or ""
// when it has none.
std::string renderedMessageId(std::FILE *file) {
    std::rewind(file);
    std::string line;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break; // the end of the header
        if (startsWithNoCase(line, "Message-ID:")) {
            std::size_t start = line.find_first_not_of(" \t", 11);
            std::size_t end = line.find_last_not_of(" \t");
            return start == std::string::npos ? std::string() : line.substr(start, end + 1 - start);
        }
        line.clear();
    }
    return {};
}

// Whether the target folder holds a message with this Message-ID and
// exactly this size: looked for on a new session after an APPEND whose
// answer never came. The size keeps another message that shares the
// Message-ID (a source folder can hold such) from being taken for this one
// and so never written. False when it cannot be told (no Message-ID, a
// refused or lost search); the message is then sent again.
bool foundInTarget(ImapState &state, const std::string &messageId, long size) {
    if (messageId.empty() || holdsLineBreakOrNul(messageId) || size <= 0)
        return false;
    const TaggedAnswer examined =
        runCommand(state, "A106", commandLines("A106 EXAMINE", {{state.writer.gAppendTarget, false, true}}));
    // The folder is open read-only now: the next APPEND selects it again.
    state.transport.appendTargetSelected.clear();
    if (!examined.is("A106", "OK"))
        return false;
    const TaggedAnswer searched =
        runCommand(state, "A107",
                   commandLines("A107 UID SEARCH LARGER " + std::to_string(size - 1) + " SMALLER " +
                                    std::to_string(size + 1) + " HEADER Message-ID",
                                {{messageId}}));
    if (!searched.is("A107", "OK"))
        return false;
    for (const std::string &line : searched.lines)
        if (startsWithNoCase(line, "* SEARCH ") && line.find_first_of("0123456789", 9) != std::string::npos)
            return true;
    return false;
}

// Selects the target folder before its first APPEND on this session. A
// server keeps a selected mailbox open: each APPEND then adds one message
// to what the session already knows of the folder, where an APPEND to a
// mailbox the session has not selected opens the folder and reads its list
// of messages anew (Dovecot does), so that every message would cost more
// than the one before it. A refused SELECT changes nothing: the APPENDs go
// as they would without it, and it is not sent again for the folder.
void selectTarget(ImapState &state) {
    TransportState &t = state.transport;
    if (t.appendTargetSelected == state.writer.gAppendTarget)
        return;
    t.appendTargetSelected = state.writer.gAppendTarget;
    const TaggedAnswer selected =
        runCommand(state, "A108", commandLines("A108 SELECT", {{state.writer.gAppendTarget, false, true}}));
    if (state.settings.gDebug && !selected.is("A108", "OK"))
        com_Log("debug: SELECT of the target folder answered: %s", selected.tagged.c_str());
}

// Whether the server takes a literal of `size` bytes without a "+" first.
bool nonSynchronizingLiteral(const ImapState &state, long size) {
    return state.transport.literalPlus || (state.transport.literalMinus && size <= kLiteralMinusLimit);
}

std::string flagList(const MessageRecord &record) {
    std::string flags;
    if (record.Fields.MsgUnRead == 0)
        flags = "\\Seen";
    if (record.Fields.FlagStatus != 0)
        flags += flags.empty() ? "\\Flagged" : " \\Flagged";
    return flags;
}

// The machine's zone (TZ), read once.
const platform::ZoneRules &machineZone() {
    static const platform::ZoneRules zone = platform::machineZoneRules();
    return zone;
}

std::uint64_t nowTicks() { return platform::ticksFromUnixSeconds(static_cast<std::int64_t>(std::time(nullptr))); }

// One APPEND of the open work file; the result WriteMsg gives.
int append(ImapState &state, MessageRecord *record, FILETIME messageDate, std::FILE *file, long size) {
    const ImapSettings &s = state.settings;
    std::string date;
    if (!s.d132)
        date = "\"" + AppendDateText(machineZone(), platform::toTicks(messageDate), nowTicks(), s.d42) + "\" ";
    const std::string flags = flagList(*record);
    for (;;) {
        selectTarget(state);
        char tag[16];
        std::snprintf(tag, sizeof tag, "A%03d", state.writer.appendTag++);
        const std::string command = std::string(tag) + " APPEND " + state.writer.gAppendTarget + " " +
                                    (flags.empty() ? "" : "(" + flags + ") ") + date + "{" + std::to_string(size) + "}";
        Sent outcome = Sent::Lost;
        bool continued = false; // the server's "+" came, or is not waited for
        const bool sendable = command.size() + 3 < kUploadBlock &&
                              command.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
        if (sendable && nonSynchronizingLiteral(state, size)) {
            // The server takes the literal without a "+": the command, the
            // message and the line end go out together.
            continued = true;
            outcome = upload(state, record, file, tag, command.substr(0, command.size() - 1) + "+}\r\n");
        } else if (SendCommand(state, command) >= 0) {
            std::string line;
            for (;;) {
                if (ReadResponseLine(state, line) < 0)
                    break;
                if (line.rfind("+", 0) == 0) {
                    continued = true;
                    outcome = upload(state, record, file, tag, "");
                    break;
                }
                if (startsWithNoCase(line, std::string(tag) + " ")) {
                    com_Log("QP Warning: server did not accept APPEND command");
                    com_Log("APPEND answer: %s", line.c_str());
                    outcome = Sent::Refused;
                    break;
                }
            }
        }
        if (outcome == Sent::Stored)
            return WriteMsgWritten;
        if (outcome == Sent::Refused)
            return WriteMsgItemFailed;
        if (outcome == Sent::Unanswered)
            com_Log("QP Warning: no answer to APPEND after the whole message was sent");
        else if (!continued)
            com_Log("QP Warning: failure to receive continuation");
        else
            com_Log("QP Warning: connection lost during APPEND");
        if (!reconnectCounted(state)) {
            com_Log("QP Error: unable to re-start IMAP session");
            return WriteMsgStopFolder;
        }
        // The server may have stored the message before the answer was
        // lost (a slow store of a large message outlasts the receive
        // time-out): sending it again would store it twice.
        if (outcome == Sent::Unanswered && foundInTarget(state, renderedMessageId(file), size)) {
            com_Log("QP Info: the message was found in the target folder after the reconnection; it is not sent "
                    "again");
            return WriteMsgWritten;
        }
    }
}

// The APPEND of the message, noted in the job's log folder while it is in
// flight. The note of a killed run names a message that may be in the
// folder already without the run having recorded it: when that message
// comes again it is looked for first, and not sent when it is there. A
// note stays until the next message's replaces it or the folder ends, so
// it also covers a kill after the server's answer and before the engine
// recorded the item.
int appendOnce(ImapState &state, MessageRecord *record, FILETIME messageDate, std::FILE *file, long size,
               const std::string &jobWorkDir) {
    // The job's own work folder goes with the job, a killed one's too: the
    // note lives in the job's log folder, which the next run of the job
    // uses again.
    const std::string workDir = AppendNoteFolder(jobWorkDir);
    WriterState &w = state.writer;
    const AppendNote note{w.gAppendTarget, renderedMessageId(file), size};
    if (!w.leftNoteRead) {
        w.leftNoteRead = true;
        w.leftNote = ReadAppendNote(workDir);
        if (w.leftNote)
            com_Log("QP Info: the last run stopped while storing the message %s (%ld bytes) in %s; it is looked for "
                    "there when it comes again",
                    w.leftNote->messageId.c_str(), w.leftNote->size, w.leftNote->folder.c_str());
    }
    if (w.leftNote && *w.leftNote == note) {
        w.leftNote.reset();
        if (foundInTarget(state, note.messageId, size)) {
            // The note names this message still, until the folder ends.
            w.notedWorkDir = workDir;
            com_Log("QP Info: the message %s that the last run was storing is in the target folder; it is not sent "
                    "again",
                    note.messageId.c_str());
            return WriteMsgWritten;
        }
    }
    if (!note.messageId.empty() && WriteAppendNote(workDir, note))
        w.notedWorkDir = workDir;
    else if (!w.notedWorkDir.empty())
        ClearAppendNote(w.notedWorkDir);
    return append(state, record, messageDate, file, size);
}

} // namespace

void EndAppendFolder(ImapState &state) {
    if (state.writer.notedWorkDir.empty())
        return;
    RemoveAppendNote(state.writer.notedWorkDir);
    state.writer.notedWorkDir.clear();
}

std::string AppendDateText(const platform::ZoneRules &zone, std::uint64_t utcTicks, std::uint64_t now,
                           bool headerStyle) {
    SYSTEMTIME utc{};
    if (!platform::fileTimeToSystemTime(platform::fromTicks(utcTicks), &utc) || utc.wYear > 2100)
        utcTicks = now;
    const std::uint64_t localTicks = platform::utcToLocalTicks(zone, utcTicks);
    SYSTEMTIME local{};
    (void)platform::fileTimeToSystemTime(platform::fromTicks(localTicks), &local);
    const auto offsetMinutes =
        static_cast<long long>((static_cast<std::int64_t>(localTicks) - static_cast<std::int64_t>(utcTicks)) /
                               static_cast<std::int64_t>(platform::kTicksPerMinute));
    const long long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    if (headerStyle)
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d", kDays[local.wDayOfWeek % 7], local.wDay,
                      kMonths[(local.wMonth + 11) % 12], local.wYear, local.wHour, local.wMinute, local.wSecond);
    else
        std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %c%02lld%02lld", local.wDay,
                      kMonths[(local.wMonth + 11) % 12], local.wYear, local.wHour, local.wMinute, local.wSecond,
                      offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

int WriteMsg(ImapState &state, MessageRecord *record, const std::string &writeText, const std::string &workDir) {
    if (!record)
        return WriteMsgItemFailed;
    if (record->Fields.ObjectType == 7)
        return answerKeepAlive(state);
    if (record->Fields.ObjectType == 1)
        return WriteAddr(state, record, workDir);
    if (record->Fields.ObjectType == 2)
        return WriteCals(state, record, workDir);
    if (state.writer.gAppendTarget.empty()) {
        com_Log("QP Warning: no target folder for the message");
        return WriteMsgItemFailed;
    }
    com_CharConvert(record, workDir.c_str());
    // On Gmail a message without a sender gets the installation's
    // placeholder address, so its lists have a sender to show.
    if (state.settings.gGmail && record->Fields.SenderAddress[0] == '\0')
        record::setText(record->Fields.SenderAddress, gmailPlaceholderSender());
    const std::string path = workDir + "imapmsg.tmp";
    std::FILE *file = std::fopen(path.c_str(), "w+b");
    if (!file) {
        com_Log("QP Warning: cannot create work file %s", pathReason(path, errno).c_str());
        return WriteMsgItemFailed;
    }
    // The buffer lives in the writer's state, beyond the file's close below.
    state.writer.workFileBuffer.resize(kWorkFileBuffer);
    (void)std::setvbuf(file, state.writer.workFileBuffer.data(), _IOFBF, kWorkFileBuffer);
    // The builder leaves the record's date in local time: the APPEND date
    // is made from the UTC instant taken before. (The record is packed: the
    // date is copied out.)
    const FILETIME messageDate = record->Fields.MessageDate;
    toolkit::Write_RFC822_Msg(record, file, MigratedMarkerBoundary "/0", workDir.c_str(), writeText.c_str());
    const bool written = std::fflush(file) == 0 && !std::ferror(file) && std::fseek(file, 0, SEEK_END) == 0;
    const int writeError = written ? 0 : errno;
    const long size = written ? std::ftell(file) : -1;
    int result = WriteMsgItemFailed;
    if (size <= 0) {
        com_Log("QP Warning: cannot write work file %s", pathReason(path, writeError).c_str());
    } else {
        state.reader.gSessionBytes += size;
        result = renewWhenDue(state) ? appendOnce(state, record, messageDate, file, size, workDir) : WriteMsgStopFolder;
    }
    std::fclose(file);
    std::remove(path.c_str());
    if (state.settings.sleepMilliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(state.settings.sleepMilliseconds));
    return result;
}

} // namespace qp::imap
