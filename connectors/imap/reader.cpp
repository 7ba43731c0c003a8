#include "connectors/imap/reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/imap/folder_inventory.h"
#include "connectors/imap/folder_list.h"
#include "connectors/imap/groupware_items.h"
#include "connectors/imap/message_flags.h"
#include "connectors/imap/session_end.h"
#include "connectors/imap/session_renewal.h"
#include "connectors/imap/token_renewal.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/worldclient_reader.h"
#include "connectors/kit/item_loop.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_mime.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecipientCap = 5000;
constexpr int kWaitNoticeLimit = 100;
constexpr int kOtherLineLimit = 10;
constexpr int kMessageRetryLimit = 3;
constexpr std::size_t kWorkFileBuffer = 256 * 1024;
constexpr auto kRecoveryInterval = std::chrono::seconds(10);

std::uint32_t numberAfter(const std::string &text, std::string_view word) {
    const std::size_t at = text.find(word);
    if (at == std::string::npos)
        return 0;
    return static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + word.size(), nullptr, 10));
}

// "UID " followed by a number anywhere in the line.
std::optional<std::uint32_t> uidIn(const std::string &line) {
    for (std::size_t at = findNoCase(line, "UID "); at != std::string::npos; at = findNoCase(line, "UID ", at + 1)) {
        const char next = at + 4 < line.size() ? line[at + 4] : '\0';
        if (next >= '0' && next <= '9')
            return static_cast<std::uint32_t>(std::strtoul(line.c_str() + at + 4, nullptr, 10));
    }
    return std::nullopt;
}

// What the folder's SELECT said.
struct Selected {
    bool ok = false;
    int total = 0;
    std::uint32_t uidNext = 0, uidValidity = 0;
};

std::string nextSelectTag(ImapState &state) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "A101-%05d", state.folders.selectCounter++);
    return tag;
}

// Sends the folder's SELECT (as a literal when the name needs it) and reads
// to the "A101" line; the tagged line, or nothing when a read failed.
std::optional<std::string> sendSelect(ImapState &state, const std::string &mailbox, Selected *selected) {
    const std::string command = nextSelectTag(state) + " SELECT " + mailbox;
    if (SendSelectAsLiteral(state, command) == 0)
        (void)SendCommand(state, command);
    std::string line;
    for (;;) {
        if (ReadResponseLine(state, line) < 0)
            return std::nullopt;
        const std::string upper = upperAscii(line);
        if (selected) {
            if (upper.find("EXISTS") != std::string::npos && upper.size() > 2)
                selected->total = std::atoi(upper.c_str() + 2);
            if (upper.find("[UIDVALIDITY") != std::string::npos)
                selected->uidValidity = numberAfter(upper, "[UIDVALIDITY ");
            if (upper.find("[UIDNEXT") != std::string::npos)
                selected->uidNext = numberAfter(upper, "[UIDNEXT ");
        }
        if (upper.rfind("A101", 0) == 0)
            return line;
    }
}

Selected selectFolder(ImapState &state, const std::string &mailbox) {
    int noSelectRetries = 0;
    for (;;) {
        Selected selected;
        const std::optional<std::string> tagged = sendSelect(state, mailbox, &selected);
        if (!tagged) {
            if (canReconnect(state)) {
                com_Log("QP Info: connection failed during SELECT, attempting re-connect...");
                ++state.transport.gReconnects;
                std::this_thread::sleep_for(state.reader.reconnectPause);
                (void)Reconnect(state);
                continue;
            }
            com_Log("QP Error: connection failed during SELECT");
        }
        const std::string line = tagged.value_or("");
        if (line.size() > 12 && line.compare(11, 2, "OK") == 0) {
            selected.ok = true;
            return selected;
        }
        if (tagged && findNoCase(line, "NO SELECT") != std::string::npos && noSelectRetries < 2) {
            ++noSelectRetries;
            com_Log("QP Info: SELECT failed, retrying");
            std::this_thread::sleep_for(2 * state.reader.reconnectPause);
            continue;
        }
        com_Log("QP Warning: SELECT failed: %s", line.c_str());
        return selected;
    }
}

// The engine's checks in this reader's order: the date test (2: the
// logon's total-size cap is passed, the item is reported as not written
// and the folder ends), the subject filter, the job's filter and the
// duplicate test. No skip-subjects step. Contacts, calendar entries and
// tasks of a groupware folder have the duplicate test alone.
class ImapChecks : public connector::ItemChecks {
public:
    ImapChecks(ImapState &state, bool groupware) : state_(state), groupware_(groupware) {}
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        if (groupware_) {
            if (isDuplicate(record, run))
                return connector::ItemVerdict::report(StatusDuplicate);
            if (stopAsked)
                return connector::ItemVerdict::report(StatusNotWritten);
            return connector::ItemVerdict::write();
        }
        const int date = dateCheck(record, ObjectMail);
        if (date == 2)
            return connector::ItemVerdict::endFolder(StatusNotWritten);
        if (date == 0)
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        const std::string &prefix = state_.settings.gSubjectFilter;
        if (!prefix.empty() && !startsWithNoCase(record::text(record.Fields.Subject), prefix))
            return connector::ItemVerdict::report(StatusNotWritten);
        if (!passesFilter(record, run))
            return connector::ItemVerdict::report(StatusNotWritten);
        if (isDuplicate(record, run))
            return connector::ItemVerdict::report(StatusDuplicate);
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }
    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        const int result = ItemChecks::prepareAttachments(record, run);
        if (result == -1)
            state_.reader.fatal = true;
        return result;
    }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

private:
    ImapState &state_;
    bool groupware_;
};

bool isGroupwareClass(int folderType) { return folderType >= 1 && folderType <= 3; }

// How the fetch of one message ended.
enum class Fetch {
    Fetched,       // the text is in the work file
    NoSuchMessage, // only the tagged OK came (a UID that is gone)
    ServerNo,      // the server refused it ("A746 NO")
    Unrecognized,  // no FETCH line came
    Lost,          // a read failed or the server ended the session (reconnect path)
    Renew          // the server ended the session under /MAXIMAP (renewal, then fetched again)
};

struct FetchResult {
    Fetch outcome = Fetch::Unrecognized;
    std::string flagsText; // the FETCH line and any FLAGS or UID text after the literal
    std::uint32_t uid = 0;
    int number = 0;
    std::size_t bytes = 0;
    bool writeFailed = false;
};

// Everything one ConvertFolder call keeps.
class FolderReader {
public:
    FolderReader(ImapState &state, toolkit::ToolkitSettings &toolkit, const ConvertRequest &request, FolderEntry &entry)
        : state_(state), s_(state.settings), toolkit_(toolkit), request_(request), entry_(entry),
          checks_(state, isGroupwareClass(entry.FolderType)), loop_(folderRun(), checks_) {
        if (isGroupwareClass(entry.FolderType))
            notes_.assign(kNotesBufferSize, '\0');
    }

    ConvertOutcome run();

private:
    connector::FolderRun folderRun() const {
        return connector::folderRunOf(request_, request_.workDir,
                                      {.folderName = entry_.SlashPath, .logUuid = s_.logUuid});
    }

    std::string workFile() const { return request_.workDir + "imapdata.tmp"; }
    void chooseMessages();
    bool nextMessageChosen();
    void advance();
    // Where the choice of messages stands: the message chosen and what
    // picks the next one.
    struct Cursor {
        int counter = 0, number = 0;
        std::size_t hitAt = 0, retryAt = 0;
        std::uint32_t uid = 0;
        bool operator==(const Cursor &) const = default;
    };
    Cursor cursor() const { return {counter_, number_, hitAt_, retryAt_, uid_}; }
    void setCursor(const Cursor &at) {
        counter_ = at.counter, number_ = at.number, hitAt_ = at.hitAt, retryAt_ = at.retryAt, uid_ = at.uid;
    }
    void stepCursor();
    std::string fetchCommand() const;
    void prefetchNext(const FetchResult &fetched);
    void dropPrefetch();
    FetchResult fetch(std::FILE *file);
    void readAnswer(FetchResult &result, std::FILE *file);
    void readMessageText(FetchResult &result, std::FILE *file);
    bool readRestOfResponse(FetchResult &result);
    // Next: go on (after the session renewal); Skipped: go on without it.
    enum class After { Next, Skipped, FetchAgain, EndFolder };
    After reconnectPath();
    After giveUp(const char *why);
    After handOff(const FetchResult &fetched);
    int readGroupwareItem(MessageRecord &record);
    bool renewSession(bool force);
    void reselect();
    void endFolder();

    ImapState &state_;
    ImapSettings &s_;
    toolkit::ToolkitSettings &toolkit_;
    const ConvertRequest &request_;
    FolderEntry &entry_;
    ImapChecks checks_;
    connector::ItemLoop loop_;
    std::string mailbox_;
    Selected selected_;

    // The choice of messages.
    int counter_ = 1, total_ = 0;
    bool searchMode_ = false;
    std::vector<int> hits_;
    std::size_t hitAt_ = 0;
    bool uidMode_ = false;
    std::uint32_t uid_ = 0;
    std::optional<std::vector<std::string>> retryIds_;
    std::size_t retryAt_ = 0;
    std::string itemText_ = "UID ";

    // The current message.
    int number_ = 0;
    int retries_ = 0;
    bool reparsed_ = false;
    std::string pending_;
    // The next message's FETCH, sent before the current one is handed over
    // (its answer waits in the connection): the cursor it was sent for.
    std::optional<Cursor> prefetched_;
    std::uint32_t lastFinishedUid_ = 0;
    bool completed_ = false;
    int deletions_ = 0;
    Clock::time_point lastKeepAlive_ = Clock::now();
    // The notes buffer of a groupware folder (empty for mail).
    std::vector<char> notes_;
    // The work file's stream buffer (declared before any stream that uses it).
    std::vector<char> workFileBuffer_;
};

void FolderReader::chooseMessages() {
    com_Log("Total messages: %d", total_);
    com_SLog("Total messages %d", total_);
    if (!s_.gImapSearch.empty()) {
        const int count = RunImapSearch(state_);
        if (count < 0) {
            com_Log("QP Info: session ended during IMAP search, skipping folder and attempting reconnect...");
            std::this_thread::sleep_for(state_.reader.reconnectPause);
            (void)Reconnect(state_);
            total_ = -1;
            return;
        }
        com_Log("Selected message count: %d", count);
        total_ = count;
        if (count > 0) {
            const std::vector<char> &results = state_.logon.gSearchResults;
            const std::string_view text(results.data(),
                                        std::find(results.begin(), results.end(), '\0') - results.begin());
            const std::size_t search = findNoCase(text, "* SEARCH");
            if (search == std::string_view::npos) {
                com_Log("QP Warning: No search results found");
            } else {
                searchMode_ = true;
                const char *at = text.data() + search + 8;
                const char *end = text.data() + text.size();
                while (at < end && *at != '\r' && *at != '\n') {
                    char *after = nullptr;
                    const long hit = std::strtol(at, &after, 10);
                    if (after == at) {
                        ++at;
                        continue;
                    }
                    if (hit <= 0)
                        break;
                    hits_.push_back(static_cast<int>(hit));
                    at = after;
                }
            }
        }
    }
    if (s_.gGmail)
        itemText_ = "UID X-GM-LABELS ";
    counter_ = s_.imapMsg;
    if (!s_.gRecoveryPath.empty() && entry_.RecoveryCount >= 1)
        counter_ = entry_.RecoveryCount;
}

// Picks the next message; false at the end of the folder.
bool FolderReader::nextMessageChosen() {
    if (retryIds_) {
        if (retryAt_ >= retryIds_->size())
            return false;
        uid_ = static_cast<std::uint32_t>(std::strtoul((*retryIds_)[retryAt_].c_str(), nullptr, 10));
        if (uid_ == 0)
            return false;
    } else if (uidMode_) {
        // The walk ends at UIDNEXT, so it ends even when no message is new.
        if (selected_.uidNext != 0 && uid_ >= selected_.uidNext)
            return false;
    } else if (total_ <= 0 || counter_ > total_) {
        return false;
    }
    if (searchMode_) {
        if (hitAt_ >= hits_.size())
            return false;
        number_ = hits_[hitAt_];
    } else {
        number_ = counter_;
    }
    return true;
}

void FolderReader::advance() {
    entry_.RecoveryCount = number_;
    if (!s_.gRecoveryPath.empty() && Clock::now() - state_.reader.lastRecoveryWrite >= kRecoveryInterval) {
        WriteRecoveryFile(state_);
        state_.reader.lastRecoveryWrite = Clock::now();
    }
    retries_ = 0;
    reparsed_ = false;
    stepCursor();
}

void FolderReader::stepCursor() {
    if (retryIds_)
        ++retryAt_;
    else if (uidMode_)
        ++uid_;
    if (!retryIds_) {
        ++counter_;
        ++hitAt_;
    }
}

std::string FolderReader::fetchCommand() const {
    char command[128];
    if (retryIds_ || uidMode_)
        std::snprintf(command, sizeof command, "A746 UID FETCH %lu (FLAGS %sINTERNALDATE BODY.PEEK[])",
                      static_cast<unsigned long>(uid_), itemText_.c_str());
    else if (s_.gFirstClass)
        std::snprintf(command, sizeof command, "A746 FETCH %d (FLAGS %sINTERNALDATE ENVELOPE BODY.PEEK[])", number_,
                      itemText_.c_str());
    else
        std::snprintf(command, sizeof command, "A746 FETCH %d (FLAGS %sINTERNALDATE BODY.PEEK[])", number_,
                      itemText_.c_str());
    return command;
}

// Sends the next message's FETCH while this one is handed over, so the
// server prepares and sends it while the item is converted and written.
// Not where handing over uses the connection (undo mode deletes), where
// one answer can hold several messages (Dwarf), where the answer's lines
// fill the record (FirstClass), where a token renewal may log on again
// before the next item (Microsoft 365), or when the session is renewed for
// its bytes after this message.
void FolderReader::prefetchNext(const FetchResult &fetched) {
    if (s_.deleteMsg || s_.gDwarf || s_.gFirstClass || s_.gMicrosoft365 || s_.gLocalDebug || !pending_.empty())
        return;
    if (s_.gMaxIMAPBytes != 0 &&
        state_.reader.gSessionBytes + static_cast<std::int64_t>(fetched.bytes) > s_.gMaxIMAPBytes)
        return;
    const Cursor now = cursor();
    stepCursor();
    if (nextMessageChosen()) {
        const Cursor next = cursor();
        const std::string command = fetchCommand();
        if (s_.gDebug)
            com_Log("debug: imap_cmd: %s", command.c_str());
        if (SendCommand(state_, command) >= 0)
            prefetched_ = next;
    }
    setCursor(now);
}

// Reads a prefetched answer that will not be used (the next message is not
// the one it was sent for, the folder ends, the session is renewed) and
// throws it away, so the connection is at a command's start again. A
// failed read shows at the next command.
void FolderReader::dropPrefetch() {
    if (!prefetched_)
        return;
    prefetched_.reset();
    FetchResult dropped;
    readAnswer(dropped, nullptr);
}

FetchResult FolderReader::fetch(std::FILE *file) {
    FetchResult result;
    result.number = number_;
    if (prefetched_ && *prefetched_ != cursor())
        dropPrefetch();
    if (prefetched_) {
        // Its FETCH went out while the last message was handed over.
        prefetched_.reset();
    } else if (pending_.empty()) {
        const std::string command = fetchCommand();
        if (s_.gDebug)
            com_Log("debug: imap_cmd: %s", command.c_str());
        if (SendCommand(state_, command) < 0) {
            result.outcome = Fetch::Lost;
            return result;
        }
    }
    readAnswer(result, file);
    return result;
}

// The answer to one FETCH, its text into `file` (nowhere when null).
void FolderReader::readAnswer(FetchResult &result, std::FILE *file) {
    int waits = 0, others = 0;
    std::string line;
    for (;;) {
        if (!pending_.empty()) {
            line = std::move(pending_);
            pending_.clear();
        } else if (ReadResponseLine(state_, line) < 0) {
            result.outcome = Fetch::Lost;
            return;
        }
        if (s_.gDebug)
            com_Log("debug: ret=%d, gAllowReconnect=%d, FlagsLine(1)=%s", 0, s_.gAllowReconnect ? 1 : 0, line.c_str());
        if (findNoCase(line, "* OK wait please...") != std::string::npos) {
            if (++waits > kWaitNoticeLimit)
                break;
            continue;
        }
        if (s_.gFirstClass)
            ParseFirstClassEnvelope(*request_.record, line, std::min(request_.maxDList, kRecipientCap));
        if (const auto uid = uidIn(line))
            result.uid = *uid;
        if (!line.empty() && line[0] == '*' && line.size() > 2 && std::atoi(line.c_str() + 2) > 0)
            result.number = std::atoi(line.c_str() + 2);
        // A FETCH line that brings no message text (a flag change the
        // server reports on its own) is not the answer.
        const bool answerLine = findNoCase(line, "FETCH") != std::string::npos &&
                                (findNoCase(line, "BODY[") != std::string::npos || LiteralSizeAtEnd(line));
        if (answerLine || startsWithNoCase(line, "A746 OK") || startsWithNoCase(line, "A746 NO")) {
            result.flagsText = line;
            break;
        }
        if (findNoCase(line, "BYE") != std::string::npos) {
            if (s_.gMaxIMAPBytes != 0) {
                state_.transport.HaveLoggedon = false;
                state_.reader.gSessionBytes = s_.gMaxIMAPBytes + 1;
                result.outcome = Fetch::Renew;
                return;
            }
            if (s_.gAllowReconnect) {
                com_Log("QP Info: IMAP server has ended session");
                result.outcome = Fetch::Lost;
                return;
            }
            com_Log("QP Info: IMAP server has ended session, consider using /MAXIMAP");
            return;
        }
        if (s_.d348) {
            result.flagsText = line;
            break;
        }
        if (++others > kOtherLineLimit)
            break;
    }
    if (waits >= kWaitNoticeLimit || others >= kOtherLineLimit || result.flagsText.empty())
        return;
    if (startsWithNoCase(result.flagsText, "A746 OK")) {
        result.outcome = Fetch::NoSuchMessage;
        return;
    }
    if (startsWithNoCase(result.flagsText, "A746 NO")) {
        result.outcome = Fetch::ServerNo;
        return;
    }
    readMessageText(result, file);
    if (result.outcome == Fetch::Lost)
        return;
    result.outcome = readRestOfResponse(result) ? Fetch::Fetched : Fetch::Lost;
}

// The message text: the literal the FETCH line announces, exactly its
// bytes; without a literal, the quoted string of BODY[] (NIL: no text).
void FolderReader::readMessageText(FetchResult &result, std::FILE *file) {
    const auto write = [&](const char *data, std::size_t size) {
        if (size > 0 && file && std::fwrite(data, 1, size, file) != size)
            result.writeFailed = true;
        result.bytes += size;
    };
    if (const std::optional<std::size_t> size = LiteralSizeAtEnd(result.flagsText)) {
        const int read = ReadRawBytes(state_, *size, [&](const char *data, std::size_t piece) {
            write(data, piece);
            KeepAliveIfDue(state_, request_.record, lastKeepAlive_);
            return true;
        });
        if (read < 0)
            result.outcome = Fetch::Lost;
        return;
    }
    const std::size_t body = findNoCase(result.flagsText, "BODY[] ");
    if (body == std::string::npos)
        return;
    std::string_view rest = std::string_view(result.flagsText).substr(body + 7);
    if (rest.empty() || rest[0] != '"')
        return;
    std::string text;
    for (std::size_t at = 1; at < rest.size() && rest[at] != '"'; ++at) {
        if (rest[at] == '\\' && at + 1 < rest.size())
            ++at;
        text += rest[at];
    }
    write(text.data(), text.size());
}

// The lines after the message text up to the tagged line: FLAGS or UID
// given after the literal are taken; a further message's FETCH line (a
// server that sends several per FETCH) waits for the next round.
bool FolderReader::readRestOfResponse(FetchResult &result) {
    std::string line;
    for (;;) {
        if (ReadResponseLine(state_, line) < 0)
            return false;
        if (startsWithNoCase(line, "A746 "))
            return true;
        if (!line.empty() && line[0] == '*') {
            if (s_.gDwarf && findNoCase(line, "FETCH") != std::string::npos) {
                // Its literal is read as the next message; the tagged line
                // comes after the last one.
                com_Log("debug: multiple messages per fetch found");
                pending_ = line;
                return true;
            }
            continue;
        }
        if (findNoCase(line, "FLAGS (") != std::string::npos || uidIn(line))
            result.flagsText += " " + line;
        if (const auto uid = uidIn(line))
            result.uid = *uid;
    }
}

// A message the reader cannot get is reported as not written.
FolderReader::After FolderReader::giveUp(const char *why) {
    com_Log("QP Warning: message %d of folder %s not read: %s", number_, entry_.SlashPath.c_str(), why);
    loop_.dropItem();
    return After::Next;
}

FolderReader::After FolderReader::reconnectPath() {
    TransportState &t = state_.transport;
    if (s_.gDebug)
        com_Log("debug: gAllowReconnect=%d, gReconnects=%d, gMaxReconnects=%d", s_.gAllowReconnect ? 1 : 0,
                t.gReconnects, s_.gMaxReconnects);
    pending_.clear();
    prefetched_.reset();
    if (!canReconnect(state_)) {
        com_Log("QP Error: IMAP server disconnected (1)");
        loop_.abandonItem();
        return After::EndFolder;
    }
    ++retries_;
    ++t.gReconnects;
    com_Log("QP Info: connection failed, attempting re-connect...");
    std::this_thread::sleep_for(state_.reader.reconnectPause);
    (void)Reconnect(state_);
    (void)sendSelect(state_, mailbox_, nullptr);
    if (s_.d348 || retries_ > kMessageRetryLimit)
        return giveUp("the connection failed");
    loop_.abandonItem();
    return After::FetchAgain;
}

// The session renewal after an item: by time (Gmail, /MAXIMAPSESS) or by
// bytes (/MAXIMAP). False when no new session could be made.
bool FolderReader::renewSession(bool force) {
    const RenewalCause cause = SessionRenewalDue(state_);
    if (cause == RenewalCause::None && !force)
        return true;
    dropPrefetch();
    if (cause == RenewalCause::Time)
        com_Log("Reauthenticating with IMAP Server...");
    else
        com_Log("Exceeded maximum imap bytes at %lu, starting new IMAP session",
                static_cast<unsigned long>(state_.reader.gSessionBytes));
    if (!RestartSession(state_)) {
        com_Log("QP Warning: unable to re-start IMAP session");
        return false;
    }
    com_Log("New IMAP session connected");
    reselect();
    return true;
}

// Selects the folder again on a new session.
void FolderReader::reselect() {
    (void)SendCommand(state_, nextSelectTag(state_) + " SELECT " + mailbox_);
    std::string line;
    for (;;) {
        if (ReadResponseLine(state_, line) < 0) {
            com_Log("QP Warning: re-SELECT failed");
            break;
        }
        if (line.rfind("A101", 0) == 0) {
            com_Log("re-SELECT OK");
            break;
        }
    }
}

FolderReader::After FolderReader::handOff(const FetchResult &fetched) {
    MessageRecord &record = *request_.record;
    const MessageFlags flags = ReadMessageFlags(fetched.flagsText);
    const bool seen = flags.seen || s_.d316;
    const std::string date = InternalDateText(fetched.flagsText);
    if (!date.empty()) {
        std::string text = date;
        (void)com_Parse_Mime_Date(text.data(), &record);
    }
    record::setText(record.Fields.Categories, FlagsToCategories(fetched.flagsText, s_));
    if (s_.d243 && equalsNoCase(entry_.FolderPath, "Inbox")) {
        const std::optional<std::string> labels = GmailLabels(fetched.flagsText);
        if (labels && HasOtherGmailLabel(*labels)) {
            com_Log("Inbox labeled message skipped");
            record::setText(record.Fields.Categories, "");
            loop_.skipItem(StatusNotWritten);
            return After::Skipped;
        }
    }
    if (flags.deleted && !s_.undelete) {
        com_Log("Deleted message skipped");
        record::setText(record.Fields.Categories, "");
        loop_.skipItem(StatusSkippedDeleted);
        return After::Skipped;
    }
    FileHandle file(std::fopen(workFile().c_str(), "rb"));
    if (!file) {
        com_Log("QP Warning: Unable to open imap input file %s, error=%d", workFile().c_str(), errno);
        loop_.abandonItem();
        return After::Next;
    }
    record.Fields.SourceItemNumber = static_cast<int32_t>(std::min<std::size_t>(fetched.bytes, 0x7fffffff));
    toolkit_.RecipientLimit = std::min(request_.maxDList, kRecipientCap);
    toolkit_.HostItemNumber = fetched.number;
    if (s_.gDebug)
        com_Log("debug: starting Parse_RFC822_Msg for %d", fetched.number);
    char empty[1] = "";
    const int parsed = toolkit::Parse_RFC822_Msg(file.get(), &record, request_.workDir.c_str(), empty, 1);
    file.reset();
    if (s_.gDebug)
        com_Log("debug: finished Parse_RFC822_Msg for %d", fetched.number);
    if (parsed == 1) {
        if (s_.d348 && !reparsed_) {
            reparsed_ = true;
            com_Log("QP Info: unable to parse message, retrying fetch");
            loop_.abandonItem();
            return After::FetchAgain;
        }
        com_Log(s_.d352 ? "QP Info: unable to parse message" : "QP Warning: unable to parse message");
        if (s_.gDataDebug) {
            const std::string copy = s_.gLogDir + "imapdata" + std::to_string(fetched.number) + ".tmp";
            (void)com_fcopy(workFile().c_str(), copy.c_str());
            com_Log("debug: copied failed parse file to %s", copy.c_str());
        }
        loop_.dropItem();
        return After::Next;
    }
    if (s_.d348 && equalsNoCase(record::text(record.Fields.Subject), "Unable to Parse!")) {
        com_Log("QP Warning: found 'Unable to Parse', skipping the remainder of this folder");
        loop_.abandonItem();
        return After::EndFolder;
    }
    if (s_.d326 && !date.empty()) {
        std::string text = date;
        (void)com_Parse_Mime_Date(text.data(), &record);
    }
    if (s_.d137 && flags.deleted)
        com_Log("(DELETED MESSAGE): %s", record.Fields.Subject);
    if (s_.deleteMsg && record.Fields.AlreadyMigrated) {
        com_Log("QP Info: deleting QP migrated message");
        ++deletions_;
        (void)DeleteImapMessage(state_, fetched.number);
    }
    record.Fields.MsgUnRead = seen ? 0 : 1;
    if (flags.flagged) {
        if (s_.d279)
            record.Fields.Priority = 2;
        else
            record.Fields.FlagStatus = 2;
    }
    record.Fields.Forwarded = flags.forwarded ? 1 : 0;
    record.Fields.Replied = flags.answered ? 1 : 0;
    record.Fields.Private = flags.migrationPrivate ? 1 : 0;
    record.Fields.ObjectType = ObjectMail;
    if (s_.gMaxIMAPBytes != 0)
        state_.reader.gSessionBytes += static_cast<std::int64_t>(fetched.bytes);
    if (isGroupwareClass(entry_.FolderType)) {
        const int reason = readGroupwareItem(record);
        if (reason >= 0) {
            loop_.skipItem(reason);
            return After::Next;
        }
    }

    const std::string subject(record::text(record.Fields.Subject));
    (void)loop_.finishItem();
    const int written = loop_.lastWriteResult();
    if (loop_.lastItemRefused()) {
        com_Log("QP Info: Message skipped, ret=%d", written);
        if (written == WriteMsgItemFailed && state_.logon.gFailedIds.collecting())
            state_.logon.gFailedIds.addFailedItem(std::to_string(fetched.uid), subject);
    }
    if (written != -1 && !loop_.lastItemRefused())
        lastFinishedUid_ = std::max(lastFinishedUid_, fetched.uid);
    if (written == 1 || loop_.stopped())
        return After::EndFolder;
    return After::Next;
}

// Turns the parsed message into a contact, calendar entry or task by the
// folder's class. Returns the reason of an item that is not handed on, or
// -1 when it goes on to the duplicate test.
int FolderReader::readGroupwareItem(MessageRecord &record) {
    GroupwareContext context{state_, toolkit::toolkitState(), request_.workDir, notes_};
    switch (entry_.FolderType) {
    case 1: return ReadContactItem(context, record) ? -1 : StatusNotWritten;
    case 2: {
        bool modification = false;
        const int read = ReadIcsCalendarItem(context, record, modification);
        if (read == -1) {
            com_Log("QP Info: skipping GroupWise autodate event");
            return StatusNotWritten;
        }
        if (read == 0) {
            com_Log("QP Warning: skipping, calendar data not found");
            return StatusNotWritten;
        }
        if (modification) {
            com_Log("QP Info: skipping data modification event");
            return StatusNotWritten;
        }
        return -1;
    }
    default:
        if (ReadIcsTaskItem(context, record) == 0) {
            com_Log("QP Warning: skipping, task data not found");
            return StatusNotWritten;
        }
        return -1;
    }
}

void FolderReader::endFolder() {
    TransportState &t = state_.transport;
    entry_.RecoveryCount = -1;
    if (!s_.gRecoveryPath.empty())
        WriteRecoveryFile(state_);
    if (s_.gLocalDebug || s_.gSaveData)
        com_Log("debug: saved imap data file %s", workFile().c_str());
    else
        std::remove(workFile().c_str());
    // A folder read to its end starts the next incremental run at UIDNEXT;
    // one that ended early starts where it stopped, so nothing is skipped.
    if (completed_)
        entry_.UidNext = selected_.uidNext;
    else if (lastFinishedUid_ != 0)
        entry_.UidNext = lastFinishedUid_ + 1;
    else if (uidMode_)
        entry_.UidNext = uid_;
    else
        entry_.UidNext = entry_.LastUid;
    entry_.UidValidity = selected_.uidValidity;
    if (state_.logon.gFailedIds.collecting())
        state_.logon.gFailedIds.endFolder();
    (void)t;
}

ConvertOutcome FolderReader::run() {
    ConvertOutcome out;
    mailbox_ = entry_.MailboxName;
    EscapeLotusBackslashes(s_, mailbox_);
    if (entry_.InventoryState == -1) {
        com_Log("Skipping %s because it failed inventory", entry_.SlashPath.c_str());
        com_Log("QP Warning: folder %s was not converted: its messages could not be counted", entry_.SlashPath.c_str());
        out.result = 3;
        return out;
    }
    if (!s_.gRecoveryPath.empty() && entry_.RecoveryCount == -1) {
        com_Log("Skipping %s because it has already been migrated", entry_.SlashPath.c_str());
        out.result = 4;
        return out;
    }
    com_Log("Converting folder: %s", entry_.SlashPath.c_str());
    com_SLog("Converting folder: %s", entry_.SlashPath.c_str());
    if (s_.d114) {
        com_Log("QP Warning: messages will not be converted, only folder structure");
        return out;
    }
    toolkit::FailedIdsFile &failed = state_.logon.gFailedIds;
    if (failed.collecting())
        failed.beginFolder(request_.folderNumber, entry_.FolderType, entry_.SlashPath);
    if (failed.retryMode())
        retryIds_ = failed.failedItemsOf(entry_.SlashPath, true);

    if (s_.gLocalDebug) {
        selected_.ok = true;
        selected_.total = 1;
    } else {
        selected_ = selectFolder(state_, mailbox_);
        if (!selected_.ok) {
            // Not read: an incremental rerun starts where this one did.
            entry_.UidNext = entry_.LastUid;
            out.result = 1;
            return out;
        }
    }
    if (s_.gDebug)
        com_Log("debug: UID Validity: %lu, UID Next=%lu", static_cast<unsigned long>(selected_.uidValidity),
                static_cast<unsigned long>(selected_.uidNext));
    if (!s_.gSyncStatePath.empty() && entry_.LastUid != 0 && selected_.uidNext != 0) {
        if (entry_.LastUidValidity != 0 && entry_.LastUidValidity != selected_.uidValidity) {
            com_Log("QP Warning: folder %s was recreated on the server (UIDVALIDITY %lu, was %lu); all of it is read",
                    entry_.SlashPath.c_str(), static_cast<unsigned long>(selected_.uidValidity),
                    static_cast<unsigned long>(entry_.LastUidValidity));
        } else if (entry_.LastUidValidity == 0 && selected_.uidNext != 0 && entry_.LastUid > selected_.uidNext) {
            com_Log("QP Warning: folder %s starts below the UID kept by the last run (%lu, UIDNEXT %lu); all of it is "
                    "read",
                    entry_.SlashPath.c_str(), static_cast<unsigned long>(entry_.LastUid),
                    static_cast<unsigned long>(selected_.uidNext));
        } else {
            uidMode_ = true;
            uid_ = entry_.LastUid;
        }
    }
    total_ = selected_.total;
    chooseMessages();
    if (total_ < 0)
        return out;

    bool ended = false;
    bool fetchAgain = false;
    while (!ended) {
        if (!fetchAgain && !nextMessageChosen()) {
            completed_ = true;
            break;
        }
        fetchAgain = false;
        if (state_.reader.fatal || loop_.stopped())
            break;
        // A Microsoft 365 token is renewed before each item, whatever the
        // last one was (a deleted or skipped message too).
        if (!renewMicrosoftTokenWhenDue(state_, [this] { reselect(); }))
            break;
        // A new file for every message, not the last one cut to nothing:
        // a file system that writes out a truncated file's blocks when it is
        // closed again (ext4), and discards them at the next truncation,
        // would make the work file's disk traffic part of every message.
        (void)std::remove(workFile().c_str());
        FileHandle file(std::fopen(workFile().c_str(), "wb"));
        if (!file) {
            com_Log("QP Warning: Unable to open output file %s, error=%d (try disabling anti-virus)",
                    workFile().c_str(), errno);
            advance();
            continue;
        }
        // Large writes: the text comes in receives of up to 26,000 bytes,
        // which a page-sized stream buffer would turn into two writes each.
        workFileBuffer_.resize(kWorkFileBuffer);
        (void)std::setvbuf(file.get(), workFileBuffer_.data(), _IOFBF, kWorkFileBuffer);
        loop_.beginItem();
        const FetchResult fetched = fetch(file.get());
        file.reset();
        After after = After::Next;
        switch (fetched.outcome) {
        case Fetch::NoSuchMessage: loop_.abandonItem(); break;
        case Fetch::ServerNo: after = giveUp("the server refused to fetch it"); break;
        case Fetch::Unrecognized:
            com_Log("QP Warning: unrecognized IMAP response");
            after = s_.gAllowReconnect ? reconnectPath() : (loop_.abandonItem(), After::EndFolder);
            if (!s_.gAllowReconnect)
                com_Log("QP Error: IMAP server disconnected (1)");
            break;
        case Fetch::Lost: after = reconnectPath(); break;
        case Fetch::Renew:
            loop_.abandonItem();
            if (++retries_ > kMessageRetryLimit) {
                loop_.beginItem();
                after = giveUp("the server ended the session each time");
            } else {
                after = renewSession(true) ? After::FetchAgain : After::EndFolder;
            }
            break;
        case Fetch::Fetched:
            if (fetched.writeFailed) {
                com_Log("QP Warning: Unable to write imap data file %s", workFile().c_str());
                after = giveUp("its text could not be stored");
            } else {
                prefetchNext(fetched);
                after = handOff(fetched);
            }
            break;
        }
        if (after == After::EndFolder)
            break;
        if (after == After::FetchAgain) {
            fetchAgain = true;
            continue;
        }
        if (after == After::Next && (fetched.outcome == Fetch::Fetched || fetched.outcome == Fetch::ServerNo)) {
            if (!renewSession(false))
                ended = true;
        }
        advance();
    }
    dropPrefetch();
    endFolder();
    if (s_.deleteMsg) {
        (void)SendCommand(state_, "A386 EXPUNGE");
        com_Log("Expunging %d deleted messages", deletions_);
        std::string line;
        while (ReadResponseLine(state_, line) >= 0 && line.rfind("A386", 0) != 0) {
        }
        out.itemsOut = deletions_;
        out.attachmentsOut = 0;
    } else {
        out.itemsOut = loop_.itemsOut();
        out.attachmentsOut = loop_.attachmentsOut();
    }
    out.result = loop_.result();
    return out;
}

} // namespace

int InitRead(const ImapState &state, MessageRecord *record) {
    if (record)
        record::setText(record->Fields.GroupFolder, state.settings.gGroupName);
    return 0;
}

ConvertOutcome ConvertFolder(ImapState &state, toolkit::ToolkitSettings &toolkit, const ConvertRequest &request) {
    ConvertOutcome out;
    auto &list = state.folders.FolderList;
    const bool known = request.folderNumber >= 0 && request.folderNumber < static_cast<int>(list.size());
    // A folder that is not read keeps the start of the last incremental
    // run, so the next run does not pass its messages over.
    const auto notRead = [&] {
        if (known)
            list[static_cast<std::size_t>(request.folderNumber)].UidNext =
                list[static_cast<std::size_t>(request.folderNumber)].LastUid;
    };
    if (state.reader.fatal) {
        com_Log("QP Info: skipping folder due to previous fatal error");
        notRead();
        return out;
    }
    if (!state.transport.HaveLoggedon && !state.logon.gFileLogon) {
        if (!canReconnect(state)) {
            com_Log("QP Error: no IMAP connection found");
            notRead();
            out.result = 2;
            return out;
        }
        com_Log("QP Info: no IMAP connection found, attempting re-connect...");
        ++state.transport.gReconnects;
        if (Reconnect(state) != 0) {
            com_Log("QP Warning: unable to reconnect");
            notRead();
            out.result = 1;
            return out;
        }
    }
    if (!request.record || !request.writeMsg || !known) {
        com_Log("QP Error: qpimp: there is no folder %d to convert", request.folderNumber);
        return out;
    }
    FolderEntry &entry = list[static_cast<std::size_t>(request.folderNumber)];
    // Contacts, calendar entries and tasks are messages on Scalix and
    // CommuniGate servers; elsewhere they are WorldClient files.
    if (isGroupwareClass(entry.FolderType) && !state.settings.gScalix && !state.settings.gCommuniGate) {
        WorldClientRequest file{state};
        file.record = request.record;
        file.writeMsg = request.writeMsg;
        file.workDir = request.workDir;
        file.statusCallback = request.statusCallback;
        file.recipientCap = std::min(request.maxDList, kRecipientCap);
        toolkit.RecipientLimit = file.recipientCap;
        file.path = entry.MailboxName;
        file.utf8 = toolkit.SourceIsUtf8;
        com_Log("Converting folder: %s", entry.SlashPath.c_str());
        (void)ReadWorldClientFolder(entry.FolderType, file, out.itemsOut);
        request.record->Fields.FolderItemCount = entry.ItemCount;
        return out;
    }
    com_ResetObject(request.record);
    FolderReader reader(state, toolkit, request, entry);
    out = reader.run();
    request.record->Fields.FolderItemCount = entry.ItemCount;
    return out;
}

void WriteRecoveryFile(const ImapState &state) {
    const std::string &path = state.settings.gRecoveryPath;
    if (state.settings.gDebug)
        com_Log("debug: writing %d counts to recovery file %s", static_cast<int>(state.folders.FolderList.size()),
                path.c_str());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return;
    for (const FolderEntry &entry : state.folders.FolderList)
        file << entry.MailboxName << '\t' << entry.RecoveryCount << "\r\n";
}

int DeleteImapMessage(ImapState &state, int number) {
    (void)SendCommand(state, "A786 STORE " + std::to_string(number) + " +FLAGS.SILENT (\\Deleted)");
    std::string line;
    (void)ReadResponseLine(state, line);
    if (!startsWithNoCase(line, "A786 OK"))
        com_Log("QP Info: unable to delete message, response is %s", line.c_str());
    return 0;
}

} // namespace qp::imap
