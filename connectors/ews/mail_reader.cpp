// The EWS mail reader.
#include "connectors/ews/mail_reader.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/delete_after_read.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/invite_response.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/item_properties.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/retry_listing.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/sync_listing.h"
#include "connectors/ews/sync_state_file.h"
#include "connectors/kit/item_loop.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_checks.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {
namespace {

// Reads one mail folder over EWS. A run first writes the folder's item ids to itemids.tmp, from
// FindItem or SyncFolderItems pages or from the retry list, then fetches the items in GetItem
// batches and hands the converted ones to the engine through the item loop. The items of a batch
// are read from one open answer file whose position moves on from item to item, so the batch must
// keep the order of the answer. The error count, the stop flag and the marked items gathered on
// the way decide afterwards whether the sync state advances, what is deleted and which result goes
// back.
constexpr int kPageSize = 500;
constexpr std::int64_t kKeepAliveSeconds = 30;
constexpr std::int64_t kKeepAliveItemSeconds = 60;
constexpr std::size_t kListingLineLimit = 1024;
constexpr int kExtendedError = 109;
// The parser adds a message's recipients up to the record's own limit
// (MaxDList is not used by the EWS readers).
constexpr int kRecipientLimit = 5000;

// The clock counts in ticks of 100 nanoseconds, ten million to the second.
std::int64_t nowSeconds() { return static_cast<std::int64_t>(platform::clock().nowTicks() / 10'000'000); }

// A file that is missing or cannot be removed is passed over, so a work file can be cleared
// without knowing whether it was ever written.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Gives the form 2024-03-05T07:08:09Z, in whole seconds, for the listing's date restriction; a
// time that cannot be converted gives an empty text.
std::string utcText(FILETIME date) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(date, &st))
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

// The engine's checks as the EWS reader applies them: a date result 2
// is reported out of range before the folder ends, there is no
// skip-subjects step, and an unwritable detach folder stops every later
// folder. The date test runs once per item (the engine logs and counts
// each item it finds out of range).
class MailChecks : public connector::ItemChecks {
public:
    explicit MailChecks(EwsState &state) : state_(state) {}
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        // The qualified name runs the engine's own test. A plain dateCheck would reach the
        // override below, which only hands back the result stored here.
        dateResult_ = ItemChecks::dateCheck(record, record.Fields.ObjectType);
        if (dateResult_ == 2) {
            com_Log("QP Info: return 2 from Check_MaxMsgDate");
            return connector::ItemVerdict::endFolder(StatusOutOfDateRange);
        }
        return ItemChecks::checkItem(record, run, stopAsked);
    }
    int dateCheck(MessageRecord &, int) override { return dateResult_; }
    bool skipsSubject(MessageRecord &) override { return false; }
    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        const int result = ItemChecks::prepareAttachments(record, run);
        // The flag sits in the connector's state and not in this object, which lives for one
        // folder only, so it is still set when the next folder comes.
        if (result == -1)
            state_.reader.fatal = true;
        return result;
    }

private:
    EwsState &state_;
    int dateResult_ = 1;
};

struct IdPair {
    std::string id, changeKey;
};

// One folder's run of the loop.
class MailFolderReader {
public:
    // Members are initialised in the order of their declaration, and loop_ is built from request_,
    // folder_ and checks_, so it must stay declared after all three.
    MailFolderReader(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder), checks_(state),
          loop_(folderRun(), checks_) {}

    ConvertOutcome run();

private:
    // The reader logs its own batch marks, so the loop logs no UUID marks.
    connector::FolderRun folderRun() const {
        return connector::folderRunOf(request_, request_.workDir, {.folderName = folder_.SortPath});
    }
    std::string work(const char *name) const { return request_.workDir + name; }
    void keepAliveCall();
    int listFolder(int &found);
    int requestFindPage(const std::string &answer, int offset, const std::string &restriction);
    int requestSyncPage(const std::string &answer);
    void keepSyncState(bool folderDone);
    int readPage(const std::string &answer, bool &last);
    bool fetchBatch(const std::vector<IdPair> &batch);
    void giveUpBatch(const std::vector<IdPair> &batch);
    void readBatch(std::vector<IdPair> batch);
    // Reads item `ids` of the open answer; returns false when the batch
    // must be asked again from this item (the mailbox was unavailable).
    bool readItem(std::FILE *answer, const IdPair &ids);
    void skip(int reason);
    void keepAliveItem();
    void failed(const std::string &id, const std::string &changeKey, const std::string &subject);
    bool stopFlag() const { return stop_ || loop_.stopped(); }

    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    MailChecks checks_;
    connector::ItemLoop loop_;
    // Set when the listing asked the server to filter by date; run then accounts for the items the
    // server held back.
    bool restricted_ = false;
    // GetItem requests failed in a row. readItem also sets it to MaxPostRetries to mark a lost
    // mailbox, which run reports as a connection failure.
    int errcnt_ = 0;
    // "Mailbox unavailable" answers in a row; any other answer for an item sets it back to 0.
    int unavailableCount_ = 0;
    bool stop_ = false;
    // The earliest second for the next keep-alive of each kind: the status callback between pages
    // and batches, and the loop's own call between items.
    std::int64_t nextKeepAlive_ = 0;
    std::int64_t nextKeepAliveItem_ = 0;
    // Incremental runs (/D257): the state saved for the folder, the state
    // the last SyncFolderItems page handed on, and whether every page was
    // read. Delete mode (/DELETEMSG): the items that carry the marker.
    SavedSyncState saved_;
    std::string syncState_;
    bool hasSyncState_ = false;
    bool syncListed_ = false;
    MarkedItems marked_;
};

void MailFolderReader::keepAliveCall() {
    if (nowSeconds() < nextKeepAlive_)
        return;
    // Set before the callback runs, so the time spent inside it counts towards the 30 seconds.
    nextKeepAlive_ = nowSeconds() + kKeepAliveSeconds;
    if (request_.statusCallback) {
        char text[] = "keepalive";
        int a = 0, b = 0, stop = 0;
        request_.statusCallback(nullptr, text, 0, &a, &b, &stop);
    }
}

// Scans one listing answer: an error, and whether the page is the last.
int MailFolderReader::readPage(const std::string &answer, bool &last) {
    FileHandle file = openFile(answer, "rb");
    if (!file) {
        com_Log("QP Warning: unable to open %s", answer.c_str());
        return 4;
    }
    std::string line, errorText;
    bool error = false, afterText = false;
    last = false;
    while (readResponseLine(file.get(), kListingLineLimit, line)) {
        if (line.find("ResponseClass=\"Error\"") != std::string::npos)
            error = true;
        // The message text is taken from the line after the one that opens its element. This test
        // therefore stands before the one that sets the flag; the other way round, it would take
        // the opening line itself.
        if (afterText) {
            errorText = std::string(cutAt(line, "</m:"));
            afterText = false;
        }
        if (line.find("<m:MessageText") != std::string::npos)
            afterText = true;
        const std::size_t at = line.find("IncludesLastItemInRange=");
        if (at != std::string::npos) {
            // The name with its equals sign is 24 characters long and the next one is the opening
            // quote, so the value's first letter, the 't' of "true", lies 25 past the match.
            const std::size_t value = at + 25;
            last = value < line.size() && line[value] == 't';
            break;
        }
        if (line.find("IncludesLastItemInRange>") != std::string::npos) { // SyncFolderItems' element
            // Here the value stands on the line after the tag; a missing or empty line counts as
            // "not the last page".
            last = readResponseLine(file.get(), kListingLineLimit, line) && !line.empty() && line[0] == 't';
            break;
        }
    }
    if (error) {
        com_Log("QP Warning: error on findItem: %s", errorText.c_str());
        return 4;
    }
    if (last && s_.debug)
        com_Log("debug: Last item in range found");
    return 0;
}

// Writes one "id;changeKey" line for each readable item to itemids.tmp and counts it in `found`.
// Returns 0, 1 when that file cannot be opened or closed properly, 2 for a failed sync request, 3
// for a failed find request, or 4 from readPage. After a failure the lines already written stay
// unused, because run fetches only on 0.
int MailFolderReader::listFolder(int &found) {
    FileHandle ids = openFile(work("itemids.tmp"), "wb");
    if (!ids)
        return 1;
    FILETIME start{}, end{};
    (void)com_GetDateRange(0, &start, &end);
    std::string restriction;
    // The server filters by sent date only in a plain listing with a start date and no d325
    // prefix; otherwise the dates are left to MailChecks. Both bounds are exclusive, so an item
    // sent exactly at either one is not listed.
    if (!com_DateIsNull(&start) && !s_.gSynchFolders && s_.d325.empty()) {
        restriction = "<Restriction>\n<t:And>\n<t:IsGreaterThan>\n<t:FieldURI FieldURI=\"item:DateTimeSent\"/>\n"
                      "<t:FieldURIOrConstant>\n<t:Constant Value=\"" +
                      utcText(start) +
                      "\"/>\n</t:FieldURIOrConstant>\n</t:IsGreaterThan>\n<t:IsLessThan>\n<t:FieldURI "
                      "FieldURI=\"item:DateTimeSent\"/>\n<t:FieldURIOrConstant>\n<t:Constant Value=\"" +
                      utcText(end) + "\"/>\n</t:FieldURIOrConstant>\n</t:IsLessThan>\n</t:And>\n</Restriction>\n";
        restricted_ = true;
        if (s_.debug)
            com_Log("debug: Restriction: %s", restriction.c_str());
    }
    const bool sync = s_.gSynchFolders;
    const std::string answer = work(sync ? "synchs.xml" : "messages.xml");
    // FindItem pages start at 0, 500, 1000 and so on. A sync listing makes no use of the offset
    // and moves on through the state that each page hands back.
    for (int offset = 0;; offset += kPageSize) {
        if (sync) {
            if (const int result = requestSyncPage(answer); result != 0)
                return result;
        } else if (const int result = requestFindPage(answer, offset, restriction); result != 0) {
            return result;
        }
        bool last = false;
        if (const int result = readPage(answer, last); result != 0)
            return result;
        // Must come before the answer is removed, as the next sync request starts from this state.
        // A page without a state does not clear the flag that an earlier page set.
        if (sync)
            hasSyncState_ = readNewSyncState(answer, syncState_) || hasSyncState_;
        FileHandle page = openFile(answer, "rb");
        std::string id, changeKey;
        // A result of 0 ends the page and 2 means an id that cannot be read. Such an item is not
        // counted in `found`, so it stays in the difference that run takes from TotalCount.
        for (int read; page && (read = ReadNextItemId(page.get(), id, changeKey, sync)) != 0;) {
            if (read == 2) {
                com_Log("QP Warning: the folder listing holds an unreadable item id, item not converted: %s",
                        id.c_str());
                continue;
            }
            std::fprintf(ids.get(), "%s;%s\n", id.c_str(), changeKey.c_str());
            ++found;
        }
        page.reset();
        removeFile(answer);
        if (s_.debug)
            com_Log("debug: running total of items found: %d", found);
        if (last)
            break;
        keepAliveCall();
    }
    // Reached only after the last page, so a listing that fails on the way leaves this false and
    // keepSyncState does not advance the folder's state.
    syncListed_ = sync;
    // Buffered writes can fail as late as the close, so its result decides whether the list may be
    // used.
    if (!closeWritten(ids))
        return 1;
    return 0;
}

// The first page starts from the state saved for the folder, and later pages from the state the
// page before handed on. With neither, the request goes out without a state, which makes the
// server list the folder from its beginning.
int MailFolderReader::requestSyncPage(const std::string &answer) {
    const bool hasState = hasSyncState_ || saved_.found;
    const std::string body = syncFolderItemsBody(folder_.FolderId, hasState, hasSyncState_ ? syncState_ : saved_.state);
    if (!SoapRequest(state_, "SyncFolderItems", "", body, answer, "", "")) {
        com_Log("QP Warning: unable to obtain sync data");
        return 2;
    }
    if (s_.mailDebug)
        copyToDebugFolder(state_, answer, "sync" + std::to_string(++state_.reader.syncDebugCopies) + ".dat",
                          "debug: saved sync file ");
    return 0;
}

// The folder's entry takes the state the last page handed on only when
// every listed item was handed over: a folder that stopped early keeps the
// state it started from, so the next run lists again what this one left.
void MailFolderReader::keepSyncState(bool folderDone) {
    // folderNumber is used as an index with no range test, so it must name an existing entry of
    // the folder table.
    folder_info &entry = state_.folders.entries[static_cast<std::size_t>(request_.folderNumber)];
    // With neither a finished listing nor a saved state, the entry is left as it was.
    if (folderDone && syncListed_ && hasSyncState_) {
        entry.SyncState = syncState_;
        entry.hasSyncState = true;
    } else if (saved_.found) {
        if (syncListed_)
            com_Log("QP Info: folder %s did not finish, its sync state stays where this run began",
                    folder_.SortPath.c_str());
        entry.SyncState = saved_.state;
        entry.hasSyncState = true;
    }
}

// Asks for ids only, since the contents follow in batches, and the shallow traversal leaves out
// subfolders. After a failed request the answer is copied to the log folder under a numbered name,
// because run removes messages.xml at its end; a copy that fails changes nothing in the result,
// which is 3 either way.
int MailFolderReader::requestFindPage(const std::string &answer, int offset, const std::string &restriction) {
    {
        const std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n"
                                 "<IndexedPageItemView MaxEntriesReturned=\"" +
                                 std::to_string(kPageSize) + "\" Offset=\"" + std::to_string(offset) +
                                 "\" BasePoint=\"Beginning\"/>" + restriction + "<ParentFolderIds>\n<t:FolderId Id=\"" +
                                 folder_.FolderId + "\"></t:FolderId>\n</ParentFolderIds>\n";
        if (s_.curlDebug)
            com_Log("debug: EXH: at FindItem");
        const int posted = SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"", body, answer, "", "");
        if (s_.curlDebug)
            com_Log("debug: EXH: done FindItem");
        if (!posted) {
            const std::string copy =
                state_.logon.gLogDir + "finditem_err" + std::to_string(++state_.reader.findItemErrorCopies) + ".txt";
            std::error_code ignored;
            std::filesystem::copy_file(answer, copy, std::filesystem::copy_options::overwrite_existing, ignored);
            com_Log("QP Error: unable to obtain message list, HTTP error %d, see file %s",
                    state_.transport.gHTTPResponse, copy.c_str());
            return 3;
        }
    }
    return 0;
}

// Asks for a whole batch in one request and leaves the answer in message.xml. The ids go out in
// batch order, and readBatch pairs the answer's items with them by position. Returns false when
// the request cannot be written or the retries are used up, and the caller then reports the whole
// batch as failed.
bool MailFolderReader::fetchBatch(const std::vector<IdPair> &batch) {
    std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n<t:IncludeMimeContent>true"
                       "</t:IncludeMimeContent>\n<t:AdditionalProperties>\n";
    // In the notes folder of a server of version 8 or lower the read flag is not asked for. A
    // version of 0 does not count as low, so there it is asked for as usual.
    const bool leaveOutIsRead = state_.logon.gExchangeVersion <= 8 && state_.logon.gExchangeVersion != 0 &&
                                folder_.SortPath == s_.NotesFolderName;
    if (!leaveOutIsRead)
        body += "<t:FieldURI FieldURI=\"message:IsRead\"/>\n";
    body += "<t:FieldURI FieldURI=\"item:Categories\"/>\n<t:FieldURI FieldURI=\"item:DateTimeCreated\"/>\n"
            "<t:FieldURI FieldURI=\"item:DateTimeSent\"/>\n<t:FieldURI FieldURI=\"item:DateTimeReceived\"/>\n"
            "<t:FieldURI FieldURI=\"item:LastModifiedName\"/>\n"
            "<t:ExtendedFieldURI PropertyTag=\"0x1090\" PropertyType=\"Integer\"/>\n"
            "<t:ExtendedFieldURI PropertyTag=\"0x1080\" PropertyType=\"Integer\"/>\n"
            "<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>\n"
            "<t:ExtendedFieldURI PropertyTag=\"0x0C1A\" PropertyType=\"String\"/>\n"
            "<t:ExtendedFieldURI PropertyTag=\"0x0C1F\" PropertyType=\"String\"/>\n"
            "<t:ExtendedFieldURI PropertyTag=\"0x0071\" PropertyType=\"Binary\"/>\n"
            "</t:AdditionalProperties>\n</ItemShape>\n<ItemIds>\n";
    for (const IdPair &ids : batch)
        body += "<t:ItemId Id=\"" + ids.id + "\" ChangeKey=\"" + ids.changeKey + "\"/>\n";
    body += "</ItemIds>\n";
    // Each work file is written anew, never over its last content: a file
    // cut to nothing and written again is put on the disk at its close by
    // ext4 (auto_da_alloc), which cost milliseconds per item.
    removeFile(work("getitems.xml"));
    {
        FileHandle file = openFile(work("getitems.xml"), "wb");
        // The file is closed before its name goes to SoapRequest below; a short write or a failed
        // close gives up the batch before anything is sent.
        if (!file || std::fwrite(body.data(), 1, body.size(), file.get()) != body.size() || !closeWritten(file))
            return false;
    }
    if (s_.curlDebug)
        com_Log("debug: EWS: at GetItem (%d)", static_cast<int>(batch.size()));
    for (;;) {
        removeFile(work("message.xml"));
        if (SoapRequest(state_, "GetItem", "", "", work("message.xml"), work("getitems.xml"), "")) {
            errcnt_ = 0;
            break;
        }
        ++errcnt_;
        if (errcnt_ >= s_.MaxPostRetries) {
            com_Log("QP Warning: EWS server is unavailable (error %d), giving up on this message",
                    state_.transport.gHTTPResponse);
            // The count starts anew, so giving up one batch neither ends the folder nor turns the
            // run into a connection failure; run goes on with the next batch.
            errcnt_ = 0;
            return false;
        }
        com_Log("QP Info: unable to GetItem in folder loop, retrying");
        // The wait grows with each failure. With SleepSeconds 5 and MaxPostRetries 3, the waits
        // are 5 and 10 seconds, and the third failure gives up without waiting.
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(errcnt_ * s_.SleepSeconds * 1000));
    }
    if (s_.curlDebug)
        com_Log("debug: EWS: done GetItem");
    return true;
}

// Keeps the item in the same "id;changeKey" form as the lines of itemids.tmp.
void MailFolderReader::failed(const std::string &id, const std::string &changeKey, const std::string &subject) {
    state_.reader.failedIds.addFailedItem(id + ";" + changeKey, subject);
}

// The server never answered the batch: each item is reported not written
// and listed as failed, so a retry run fetches it.
void MailFolderReader::giveUpBatch(const std::vector<IdPair> &batch) {
    for (const IdPair &ids : batch) {
        loop_.beginItem();
        com_Log("QP Warning: item %s: not fetched from the server, item not converted", ids.id.c_str());
        failed(ids.id, ids.changeKey, "");
        skip(StatusNotWritten);
    }
}

// The ways out of readItem that drop an item for good come through here, so a long stretch of
// skipped items still sends keep-alives.
void MailFolderReader::skip(int reason) {
    (void)loop_.skipItem(reason);
    keepAliveItem();
}

// Sends nothing once a stop is set, and otherwise at most one call in 60 seconds. readItem moves
// the time on before finishItem, so the calls come in stretches where items are only skipped.
void MailFolderReader::keepAliveItem() {
    if (stopFlag() || nowSeconds() < nextKeepAliveItem_)
        return;
    (void)loop_.keepAlive();
    nextKeepAliveItem_ = nowSeconds() + kKeepAliveItemSeconds;
}

// Works over the answer's one file position in two steps: the MIME content goes to message.eml,
// then readItemText takes the item's id and properties. `ids` comes from the listing and names the
// item in the log until its own id has been read. A skipped item also returns true, so that
// readBatch counts it as done.
bool MailFolderReader::readItem(std::FILE *answer, const IdPair &ids) {
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    const std::string eml = work("message.eml");
    removeFile(eml);
    Base64ElementReport report;
    const int extracted = ExtractBase64Element(answer, eml, "MimeContent", report);
    if (report.unavailable) {
        ++unavailableCount_;
        // With MaxPostRetries 3, the first two unavailable answers wait and ask again, and the
        // third ends the folder. The item will be begun anew after the next request, so it is
        // abandoned here and not skipped.
        if (unavailableCount_ < s_.MaxPostRetries) {
            com_Log("QP Info: mailbox is unavailable, retrying");
            loop_.abandonItem();
            platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s_.SleepSeconds * 1000));
            return false;
        }
        com_Log("QP Error: mailbox is unavailable, exiting");
        // Set to the limit by hand, so that run takes its connection failure path.
        errcnt_ = s_.MaxPostRetries;
        stop_ = true;
        com_Log("QP Info: errcnt (%d) > MaxPostRetries (%d)", errcnt_, s_.MaxPostRetries);
        skip(StatusNotWritten);
        return true;
    }
    unavailableCount_ = 0;
    if (!extracted) {
        // The first flag that is set names the cause. With none set, the item simply had no MIME
        // content, which is logged as information and not as a warning.
        if (report.malformed)
            com_Log("QP Warning: item %s: its MIME content is not Base64, item not converted", ids.id.c_str());
        else if (report.truncated)
            com_Log("QP Warning: item %s: the server's answer ends inside its MIME content, item not converted",
                    ids.id.c_str());
        else if (report.writeFailed)
            com_Log("QP Warning: item %s: cannot write %s, item not converted", ids.id.c_str(), eml.c_str());
        else if (report.error)
            com_Log("QP Warning: item %s: the server answered %s, item not converted", ids.id.c_str(),
                    report.responseCode.c_str());
        else
            com_Log("QP Info: non-message found in folder - skipped");
        skip(StatusNotWritten);
        return true;
    }
    if (report.meeting && !s_.d273) {
        ++state_.reader.calendarResponsesSkipped;
        // Called only to move the file position past this item, so that the next readItem starts
        // at its own; the text and the result are dropped.
        ItemText skipped;
        (void)readItemText(answer, report.itemElement, skipped);
        skip(StatusNotWritten);
        return true;
    }
    ItemText item;
    if (!readItemText(answer, report.itemElement, item)) {
        com_Log("QP Warning: item %s: the server's answer holds no readable item id, item not converted",
                ids.id.c_str());
        skip(StatusNotWritten);
        return true;
    }
    const bool meetingRequest = report.itemElement == "MeetingRequest";
    const MailProperties found = applyMailProperties(item.properties, record);
    // Stands before the skips below, so a marked item is put down for deletion even when it is not
    // converted.
    if (marked_.active() && carriesMigratedMarker(found.comment))
        marked_.add(item.id);
    if (s_.mailDebug)
        copyToDebugFolder(state_, eml,
                          folder_.SortPath + "-maildat" + std::to_string(++state_.reader.mailDebugCopies) + ".eml",
                          "debug: copied email file to ");
    FileHandle mime = openFile(eml, "rb");
    if (!mime) {
        com_Log("QP Warning: unable to open eml file %s", eml.c_str());
        skip(StatusNotWritten);
        return true;
    }
    char start[7] = "";
    const std::size_t got = std::fread(start, 1, 6, mime.get());
    // "BEGIN:" opens iCalendar and vCard text, which the mail parser is not meant for. A file of
    // fewer than six bytes cannot match and goes on to the parser.
    if (got == 6 && std::string_view(start, 6) == "BEGIN:") {
        com_Log("QP Info: skipping VCALENDAR or VCARD entry");
        skip(StatusNotWritten);
        return true;
    }
    // Without this the parser would miss the six bytes read for the test, the start of the first
    // header.
    std::rewind(mime.get());
    const int parsed =
        toolkit::Parse_RFC822_Msg(mime.get(), &record, const_cast<char *>(request_.workDir.c_str()), "", 1);
    mime.reset();
    // Copied out first, because the next line writes to the very field the address is read from.
    const std::string address(record::text(record.Fields.SenderAddress));
    (void)record::setText(record.Fields.SenderAddress, decodedSenderAddress(address));
    // The server's date fills in only where the record's date is marked as defaulted, so a date
    // found in the message itself wins.
    if (record.Fields.DateDefaulted && found.itemDateFound)
        record.Fields.MessageDate = found.itemDate;
    if (!s_.d325.empty() && startsWithNoCase(record::text(record.Fields.Subject), s_.d325)) {
        com_Log("QP Info: skipping subject due to prefix match");
        skip(StatusNotWritten);
        return true;
    }
    (void)record::setText(record.Fields.DisplayName, std::string_view(state_.logon.gEWSUser).substr(0, 250));
    // With d207 set, only meeting requests go on, and each is answered before it reaches the loop.
    if (s_.d207 && !meetingRequest) {
        skip(StatusNotWritten);
        return true;
    }
    if (s_.d207)
        (void)SendInviteResponse(state_, &record, item.id, request_.workDir);
    record.Fields.MsgUnRead = found.unread;
    if (parsed == 1) {
        skip(StatusNotWritten);
        return true;
    }
    // Must be set before finishItem, because MailChecks::checkItem passes the type on to the date
    // test.
    record.Fields.ObjectType = ObjectMail;
    nextKeepAliveItem_ = nowSeconds() + kKeepAliveItemSeconds;
    // Copied while the record surely holds this item, since finishItem works on the same record;
    // the failed list below needs the subject as it was read.
    const std::string subject(record::text(record.Fields.Subject));
    (void)loop_.finishItem();
    if (loop_.lastItemRefused())
        failed(item.id, item.changeKey, subject);
    if (loop_.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: Abort transfer received from target system");
    return true;
}

// Takes the batch by value because it cuts finished items from the front. If the mailbox becomes
// unavailable at the fourth of ten items, `done` is 3, those three are erased, and the next
// request asks for the other seven. A stop leaves the rest unread.
void MailFolderReader::readBatch(std::vector<IdPair> batch) {
    while (!batch.empty() && !stopFlag()) {
        keepAliveCall();
        if (s_.logUuid)
            com_Log("[UUID:START]");
        if (!fetchBatch(batch)) {
            giveUpBatch(batch);
            return;
        }
        if (s_.mailDebug)
            copyToDebugFolder(state_, work("message.xml"),
                              folder_.SortPath + "-maildat" + std::to_string(state_.reader.mailDebugCopies) + ".xml",
                              "debug: copied email xml to ");
        FileHandle answer = openFile(work("message.xml"), "rb");
        if (!answer) {
            giveUpBatch(batch);
            return;
        }
        std::size_t done = 0;
        for (; done < batch.size() && !stopFlag(); ++done)
            if (!readItem(answer.get(), batch[done]))
                break; // the mailbox was unavailable: ask again from this item
        // Closed before the next fetchBatch removes message.xml, since some systems refuse to
        // remove an open file.
        answer.reset();
        if (s_.logUuid)
            com_Log("[UUID:END]");
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(done));
    }
}

// A failed listing skips the fetching but not the steps after it: the clean-up, the sync state,
// the delete step and the counts. The result is the listing's code, 5 when the id list cannot be
// opened again, ConvertFolderAborted after a stop, or 1 for a connection failure.
ConvertOutcome MailFolderReader::run() {
    ConvertOutcome outcome;
    nextKeepAlive_ = nowSeconds() + kKeepAliveSeconds;
    nextKeepAliveItem_ = nowSeconds() + kKeepAliveItemSeconds;
    state_.reader.failedIds.beginFolder(request_.folderNumber, folder_.FolderClass, folder_.SortPath);
    if (s_.gSynchFolders)
        saved_ = findSavedSyncState(s_.gSyncFile, folder_.FolderId, folder_.SortPath, s_.debug);
    int found = 0;
    std::optional<int> retried;
    if (state_.reader.failedIds.retryMode())
        retried = writeRetryList(state_.reader.failedIds, folder_.SortPath, work("itemids.tmp"), s_.debug, found);
    // When the retry list gave a result, it stands for the listing and the server is not asked to
    // list the folder.
    int result = retried ? *retried : listFolder(found);
    // This switches delete mode off in the shared settings, so it stays off for later folders too.
    if (s_.deleteMsg && !marked_.start(request_.workDir))
        s_.deleteMsg = false;
    if (result == 0) {
        // A retry list names only items that failed before, so comparing it with the folder's
        // total would say nothing.
        if (!retried && found != folder_.TotalCount)
            (void)com_SetGlobal(31, folder_.TotalCount - found, "");
        FileHandle ids = openFile(work("itemids.tmp"), "rb");
        if (!ids) {
            result = 5;
        } else {
            std::string line;
            // At least 1: with a size of 0 the inner loop would read no line, `more` would stay
            // true and the outer loop would never end.
            const std::size_t batchSize = static_cast<std::size_t>(std::max(1, s_.d252));
            bool more = true;
            while (more && !stopFlag()) {
                std::vector<IdPair> batch;
                // The size is tested first, so a full batch does not read a line and lose it. Four
                // ids in batches of two make a third round that reads nothing; its empty batch is
                // passed over and `more`, now false, ends the loop.
                while (batch.size() < batchSize && (more = readResponseLine(ids.get(), 4096, line))) {
                    const std::size_t semicolon = line.find(';');
                    if (semicolon != std::string::npos)
                        batch.push_back({line.substr(0, semicolon), line.substr(semicolon + 1)});
                }
                if (batch.empty())
                    continue;
                // A long folder can outlast an access token, so the token is looked at before each
                // batch.
                refreshTokenIfExpired(state_);
                readBatch(std::move(batch));
            }
        }
    }
    state_.reader.failedIds.endFolder();
    // Done whatever the result, and before the delete step, which is handed the listing file's
    // name again.
    for (const char *name : {"messages.xml", "synchs.xml", "getitems.xml", "message.eml", "itemids.tmp", "message.xml"})
        removeFile(work(name));
    // Settled before the delete step and the skips below, so nothing they do to the loop can
    // change the folder's outcome.
    const bool stopped = stop_ || loop_.stopAsked() || loop_.folderEnded();
    if (s_.gSynchFolders)
        keepSyncState(result == 0 && !stopped && errcnt_ < s_.MaxPostRetries);
    int deleted = 0;
    if (marked_.active()) {
        const DeleteStep step{request_.workDir, work(s_.gSynchFolders ? "synchs.xml" : "messages.xml"),
                              request_.statusCallback, request_.record, 0};
        deleted = deleteMarkedItems(state_, marked_, folder_, found, step);
    }

    // Items the server's filter kept out of the listing are still reported one by one as out of
    // range. With 120 items in the folder and 100 listed, 20 are skipped here.
    if (result == 0 && restricted_ && folder_.TotalCount > found) {
        const int skipped = folder_.TotalCount - found;
        com_Log("Messages skipped due to server-side date filter: %d", skipped);
        for (int i = 0; i < skipped; ++i) {
            loop_.beginItem();
            (void)loop_.skipItem(StatusOutOfDateRange);
        }
    }
    // In delete mode the counts tell the items deleted, not those the loop handed over.
    outcome.itemsOut = marked_.active() ? deleted : loop_.itemsOut();
    outcome.attachmentsOut = marked_.active() ? 0 : loop_.attachmentsOut();
    request_.record->Fields.FolderItemCount = folder_.TotalCount;
    // With a positive MaxPostRetries, only readItem's unavailable mailbox brings the count to the
    // limit, because fetchBatch clears its own before giving up.
    if (errcnt_ < s_.MaxPostRetries) {
        if (result != 0)
            (void)com_SetExtendedError(kExtendedError, 0, "");
        if (!s_.d273)
            com_Log("Calendar response messages skipped: %d", state_.reader.calendarResponsesSkipped);
        // A stop outranks the listing's code.
        outcome.result = stopped ? ConvertFolderAborted : result;
        return outcome;
    }
    com_Log("QP Error: Connection failure, errcnt=%d, max retries=%d", errcnt_, s_.MaxPostRetries);
    (void)com_SetExtendedError(kExtendedError, 0, "Connection failure");
    outcome.result = 1;
    return outcome;
}

} // namespace

// The flag makes this run once for the state, so the work folder of the first call is the one that
// counts.
void startFailedIds(EwsState &state, const std::string &workDir) {
    if (state.reader.failedIdsStarted)
        return;
    state.reader.failedIdsStarted = true;
    state.reader.failedIds.start(state.settings.gFailedIdsFile, state.settings.d328, workDir);
}

ConvertOutcome readMailFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder) {
    startFailedIds(state, request.workDir);
    // The toolkit's settings are shared, so the limit is set on each call, before the run parses
    // its first message.
    toolkit::toolkitState().settings.RecipientLimit = kRecipientLimit;
    MailFolderReader reader(state, request, folder);
    return reader.run();
}

} // namespace qp::ews
