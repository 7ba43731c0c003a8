// The WorkMail mail folder reader.
#include "connectors/amz/mail_reader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/amz/ews_soap_caller.h"
#include "connectors/amz/impersonation_token.h"
#include "connectors/amz/item_listing.h"
#include "connectors/amz/item_text.h"
#include "connectors/amz/list_members.h"
#include "connectors/amz/pim_folder_readers.h"
#include "connectors/amz/soap_request.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/invite_response.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/kit/item_loop.h"
#include "platform/filetime.h"
#include "qp/com_checks.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace qp::amz {
namespace {

// The longest item id kept from a GetItem answer.
constexpr std::size_t kItemIdLimit = 1000;
// The part of a GetItem answer after its item id that is searched for
// the categories and the flag properties.
constexpr std::size_t kPropertyWindow = 4096;

// The error-code overload keeps remove from throwing, so callers may pass a file that was never
// created.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// When the file cannot be opened, `text` keeps its old content; otherwise that content is
// replaced.
bool readWhole(const std::string &path, std::string &text) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return false;
    text.clear();
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;)
        text.append(block, got);
    return true;
}

// Gives the form the EWS date constants take, for example 2024-03-05T07:08:09Z. Milliseconds are
// dropped, and a date that cannot be converted gives an empty text.
std::string utcText(FILETIME date) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(date, &st))
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

// Both comparisons are strict, so a message sent exactly at either limit is not listed.
std::string restrictionXml(FILETIME from, FILETIME to) {
    const auto comparison = [](const char *name, const std::string &value) {
        return std::string("<t:") + name + ">\n<t:FieldURI FieldURI=\"item:DateTimeSent\"/>\n<t:FieldURIOrConstant>\n" +
               "<t:Constant Value=\"" + value + "\"/>\n</t:FieldURIOrConstant>\n</t:" + name + ">\n";
    };
    return "<Restriction>\n<t:And>\n" + comparison("IsGreaterThan", utcText(from)) +
           comparison("IsLessThan", utcText(to)) + "</t:And>\n</Restriction>\n";
}

// The engine's checks as this reader applies them: a date result 2 is
// reported out of range and ends the folder, and there is no skip-subjects
// step.
class MailChecks : public connector::ItemChecks {
public:
    // The date is checked here ahead of the other checks because result 2 has to end the whole
    // folder, not just this item. Any other result stays in dateResult_, and dateCheck hands that
    // back instead of checking the record again.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        dateResult_ = ItemChecks::dateCheck(record, record.Fields.ObjectType);
        if (dateResult_ == 2)
            return connector::ItemVerdict::endFolder(StatusOutOfDateRange);
        return ItemChecks::checkItem(record, run, stopAsked);
    }
    int dateCheck(MessageRecord &, int) override { return dateResult_; }
    bool skipsSubject(MessageRecord &) override { return false; }

private:
    int dateResult_ = 1;
};

// What the GetItem answer says of the item besides its MIME content.
struct ItemFacts {
    std::string itemId;
    bool meetingRequest = false;
    std::string properties; // the window searched for categories and flags
};

// The answer's first "<t:ItemId" line (any case) with its Id, whether a
// "<t:MeetingRequest" line came before it, and the window after it.
ItemFacts itemFactsOf(std::string_view answer) {
    ItemFacts facts;
    std::size_t position = 0;
    std::string line;
    while (NextLine(answer, position, line) == 0) {
        if (startsWithNoCase(line, "<t:MeetingRequest"))
            facts.meetingRequest = true;
        // The search goes on until the first ItemId line, so a meeting request is noticed only
        // when its element comes before that line.
        if (!startsWithNoCase(line, "<t:ItemId"))
            continue;
        const std::size_t id = line.find("Id=\"");
        if (id != std::string::npos) {
            // The 4 skips the characters Id=" themselves. From Id="AAMk" ChangeKey="CQ" the value
            // kept is AAMk; without a closing quote the rest of the line is taken, and both cases
            // are cut at kItemIdLimit.
            const std::size_t start = id + 4;
            const std::size_t end = line.find('"', start);
            facts.itemId = line.substr(
                start, std::min(end == std::string::npos ? line.size() - start : end - start, kItemIdLimit));
        }
        // NextLine has already moved `position` past the ItemId line, so the window begins with
        // the line after it. A property further away than kPropertyWindow is not found.
        facts.properties = std::string(answer.substr(position, kPropertyWindow));
        break;
    }
    return facts;
}

// Reads one folder in two stages: listItems writes the ids to a work file, then run takes them
// from there one by one and passes them to readItem. The state, request and folder are held by
// reference and must outlive the reader.
class MailFolderReader {
public:
    MailFolderReader(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder), loop_(folderRun(), checks_) {}

    ReadOutcome run();

private:
    connector::FolderRun folderRun() const {
        return connector::folderRunOf(
            request_, request_.workDir,
            {.folderName = folder_.DisplayPath, .itemLimit = request_.itemLimit, .logUuid = s_.logUuid});
    }
    std::string work(const char *name) const { return request_.workDir + name; }
    // An empty name gives the debug folder itself, which copyForDebug uses to create it.
    std::string debugCopy(const std::string &name) const {
        return state_.logon.gLogDir + "debug/" + s_.gDebugName + "/" + name;
    }
    void copyForDebug(const std::string &from, const std::string &name) const;
    bool listItems(int &listed);
    bool fetchItem(const std::string &id, const std::string &changeKey);
    void readItem(const std::string &id, const std::string &changeKey);

    AmzState &state_;
    const AmzSettings &s_;
    const ReadRequest &request_;
    const WorkMailFolder &folder_;
    MailChecks checks_;
    // Must stay declared after the other references and checks_: members are initialised in
    // declaration order, and folderRun(), which supplies its first argument, already reads s_,
    // request_ and folder_.
    connector::ItemLoop loop_;
    // Set by listItems when the listing was limited to a date range; run needs it to tell whether
    // unlisted items are to be reported out of range.
    bool restricted_ = false;
};

void MailFolderReader::copyForDebug(const std::string &from, const std::string &name) const {
    if (!s_.mailDebug)
        return;
    // Errors are dropped on purpose of the flow here: a debug copy that fails must not stop the
    // item from being converted.
    std::error_code ignored;
    std::filesystem::create_directories(debugCopy(""), ignored);
    std::filesystem::copy_file(from, debugCopy(name), std::filesystem::copy_options::overwrite_existing, ignored);
}

bool MailFolderReader::listItems(int &listed) {
    FILETIME from{}, to{};
    (void)com_GetDateRange(0, &from, &to);
    ListingSteps steps;
    // A null start date means no date range: the listing then asks for the whole folder, and
    // restricted_ stays false.
    if (!com_DateIsNull(&from)) {
        steps.restriction = restrictionXml(from, to);
        restricted_ = true;
    }
    int pages = 0;
    // The page number starts at 1 for each folder, so with debugging on, the copies of a later
    // folder replace those of an earlier one.
    steps.onAnswer = [&](const std::string &answer) {
        copyForDebug(answer, "itemfilet" + std::to_string(++pages) + ".xml");
    };
    if (!ListFolderItems(state_, folder_.FolderId, work("itemids.tmp"), work("messages.xml"), steps, listed)) {
        com_Log("QP Error: unable to obtain message list");
        return false;
    }
    return true;
}

// GetItem of one item into "message.xml", asked gGetItemRetries times in
// all, j × gPostWait seconds after the j-th failure.
bool MailFolderReader::fetchItem(const std::string &id, const std::string &changeKey) {
    std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n"
                       "<t:IncludeMimeContent>true</t:IncludeMimeContent>\n<t:AdditionalProperties>\n";
    // IsRead is left out of the request only when both conditions hold: a server version of 8 or
    // lower and the notes folder. Version 8 with an ordinary mail folder still asks for it.
    if (!(state_.session.gServerVersion <= 8 && folder_.DisplayPath == s_.gNotesFolder))
        body += "<t:FieldURI FieldURI=\"message:IsRead\"/>\n";
    body += "<t:FieldURI FieldURI=\"item:Categories\"/>\n"
            "<t:ExtendedFieldURI PropertyTag=\"0x1090\" PropertyType=\"Integer\"/>\n"
            "<t:ExtendedFieldURI PropertyTag=\"0x1080\" PropertyType=\"Integer\"/>\n"
            "</t:AdditionalProperties>\n</ItemShape>\n<ItemIds>\n<t:ItemId Id=\"" +
            ews::xmlText(id) + "\" ChangeKey=\"" + ews::xmlText(changeKey) + "\"/>\n</ItemIds>\n";
    if (FetchItemWithRetries(state_, body, work("message.xml"), false))
        return true;
    com_Log("QP Error: EWS server is unavailable (http error %d), skipping message", state_.transport.gHTTPResponse);
    return false;
}

// Takes one item from its id to the writer. After beginItem, every way out passes through exactly
// one skipItem or finishItem, which keeps the loop's account of the folder right; a new early
// return needs its own skipItem. The token is looked at before each item because a long folder can
// outlast it.
void MailFolderReader::readItem(const std::string &id, const std::string &changeKey) {
    MessageRecord &record = *request_.record;
    (void)renewTokenWhenDue(state_);
    loop_.beginItem();
    if (!fetchItem(id, changeKey)) {
        (void)loop_.skipItem(StatusNotWritten);
        return;
    }
    const std::string eml = work("message.eml");
    // The previous item's MIME file goes first, so that it cannot be taken for this item's content
    // if nothing new is written.
    removeFile(eml);
    // The number is taken once per item, so the XML and EML copies of one item carry the same
    // number.
    const int copy = state_.readerDebugCopies++;
    copyForDebug(work("message.xml"), "maildat" + std::to_string(copy) + ".xml");
    int isRead = 0;
    // One call does two jobs: it decodes the MIME content into `eml` and brings back the read
    // state. An answer without MIME content is not a message and is skipped.
    if (!SaveBase64Element(work("message.xml"), eml, "MimeContent", &isRead)) {
        com_Log("QP Info: non-message found in folder - skipped");
        removeFile(work("message.xml"));
        (void)loop_.skipItem(StatusNotWritten);
        return;
    }
    copyForDebug(eml, "maildat" + std::to_string(copy) + ".eml");
    std::string answer;
    (void)readWhole(work("message.xml"), answer);
    removeFile(work("message.xml"));
    // The answer was read into memory before its file was removed; the item's facts, categories
    // and properties all come from that text.
    const ItemFacts facts = itemFactsOf(answer);
    FileHandle mime = openFile(eml, "rb");
    if (!mime) {
        com_Log("QP Warning: item %s: cannot open %s, item not converted", id.c_str(), eml.c_str());
        (void)loop_.skipItem(StatusNotWritten);
        return;
    }
    const int parsed =
        toolkit::Parse_RFC822_Msg(mime.get(), &record, const_cast<char *>(request_.workDir.c_str()), "", 1);
    mime.reset();
    // The answer's properties are the mailbox's own: they go over what the
    // MIME headers said.
    (void)ReadCategories(facts.properties, record);
    std::string value;
    // Only the value 2 sets the flag here; with any other value, or none, the record keeps what
    // the parser left in it.
    if (ews::ReadExtendedProperty(facts.properties, "1090", value) == 1 && value == "2")
        record.Fields.FlagStatus = 1;
    // 261 stands for replied and 262 for forwarded, the same pair mailPropertiesXml writes for
    // this property.
    if (ews::ReadExtendedProperty(facts.properties, "1080", value) == 1) {
        if (value == "261")
            record.Fields.Replied = 1;
        else if (value == "262")
            record.Fields.Forwarded = 1;
    }
    // With this switch the folder yields meeting requests only. The outcome of sending the
    // response is ignored, so the item still goes on to the writer.
    if (s_.d207) {
        if (!facts.meetingRequest) {
            (void)loop_.skipItem(StatusNotWritten);
            return;
        }
        WorkMailSoapCaller caller(state_);
        (void)ews::SendInviteResponse(caller, &record, facts.itemId, request_.workDir);
    }
    // The record stores the opposite sense: a read state of 1 becomes MsgUnRead 0, and 0 becomes
    // 1. It is set after parsing so that the server's state wins.
    record.Fields.MsgUnRead = isRead == 0 ? 1 : 0;
    if (parsed == 1) {
        (void)loop_.skipItem(StatusNotWritten);
        return;
    }
    record.Fields.ObjectType = ObjectMail;
    if (state_.switches.debug)
        com_Log("debug: at OutputMsg, flagged=%d", record.Fields.FlagStatus);
    (void)loop_.finishItem();
}

ReadOutcome MailFolderReader::run() {
    ReadOutcome outcome;
    int listed = 0;
    if (!listItems(listed)) {
        removeFile(work("itemids.tmp"));
        return outcome;
    }
    FileHandle ids = openFile(work("itemids.tmp"), "rb");
    std::string id, changeKey;
    // An id file that cannot be opened gives no items. stopped() is asked before the next id is
    // read, so an ended folder fetches nothing more.
    while (ids && !loop_.stopped() && ReadListedItem(ids.get(), id, changeKey))
        readItem(id, changeKey);
    // The list is closed before the cleanup because some platforms refuse to delete an open file.
    ids.reset();
    for (const char *name : {"itemids.tmp", "messages.xml", "message.xml", "message.eml"})
        removeFile(work(name));
    // The items the restricted listing left out; the folder's count less
    // those listed, each reported once.
    if (restricted_ && !loop_.folderEnded() && !loop_.stopAsked())
        for (int i = listed; i < folder_.ItemCount; ++i) {
            // With 120 items in the folder and 45 listed, i runs from 45 to 119 and 75 items are
            // reported. A listing at least as long as the folder's count reports none.
            loop_.beginItem();
            (void)loop_.skipItem(StatusOutOfDateRange);
        }
    outcome.itemsOut = loop_.itemsOut();
    outcome.attachmentsOut = loop_.attachmentsOut();
    // A stop asked for by the runner counts as an abort even if the loop itself recorded no error.
    outcome.result = loop_.result() != 0 || loop_.stopAsked() ? ConvertFolderAborted : 0;
    return outcome;
}

} // namespace

// The recipient limit is written to the shared toolkit state before the first message is parsed,
// and it stays set after the return.
ReadOutcome readMailFolder(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder) {
    // The parser adds a message's recipients up to the record's own limit
    // (MaxDList is not used by this reader).
    toolkit::toolkitState().settings.RecipientLimit = kMaxRecipients;
    MailFolderReader reader(state, request, folder);
    return reader.run();
}

ReadOutcome convertFolder(AmzState &state, const ReadRequest &request) {
    ReadOutcome outcome;
    const std::vector<WorkMailFolder> &entries = state.folders.entries;
    // The empty table has to be caught here: the index below falls back to size() - 1, which would
    // wrap round to a huge value.
    if (entries.empty() || !request.record) {
        com_Log("QP Error: no folder to convert (no folder list or no record)");
        (void)com_SetExtendedError(kFolderNotConverted, 0, "no folder");
        return outcome;
    }
    // With 12 entries, numbers 0 to 11 pick their own entry, while 12, 40 or -1 all pick entry 11.
    const std::size_t index =
        request.folderNumber >= 0 && static_cast<std::size_t>(request.folderNumber) < entries.size()
            ? static_cast<std::size_t>(request.folderNumber)
            : entries.size() - 1;
    // A copy, not a reference, so the readers' work on `state` cannot change or invalidate the
    // entry while it is in use.
    const WorkMailFolder folder = entries[index];
    if (state.switches.debug)
        com_Log("At ConvertFolder, folder=%s, total messages=%d", folder.DisplayPath.c_str(), folder.ItemCount);
    // Any class other than 1, 2 or 3 is read as mail.
    switch (folder.FolderClass) {
    case 1:
        outcome = ConvertContactFolder(state, request, folder);
        if (state.switches.debug)
            com_Log("debug: done with ConvertContactFolder");
        break;
    case 2: outcome = ConvertCalendarFolder(state, request, folder); break;
    case 3: outcome = ConvertTaskFolder(state, request, folder); break;
    default: outcome = readMailFolder(state, request, folder); break;
    }
    // Set last because the reader fills this same record while it works through the items.
    request.record->Fields.FolderItemCount = folder.ItemCount;
    return outcome;
}

} // namespace qp::amz
