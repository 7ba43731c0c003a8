// ConvertFolder of the Outlook and Exchange connector.
#include "connectors/mapi/mail_folder_reader.h"

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "connectors/kit/item_loop.h"
#include "connectors/mapi/attachments.h"
#include "connectors/mapi/body_extraction.h"
#include "connectors/mapi/calendar_reader.h"
#include "connectors/mapi/contacts_reader.h"
#include "connectors/mapi/entry_id_export.h"
#include "connectors/mapi/folder_list.h"
#include "connectors/mapi/gal.h"
#include "connectors/mapi/internet_headers.h"
#include "connectors/mapi/item_properties.h"
#include "connectors/mapi/mail_item_fields.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/message_file_export.h"
#include "connectors/mapi/parser_settings.h"
#include "connectors/mapi/recipients.h"
#include "connectors/mapi/task_reader.h"
#include "platform/clock.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "toolkit/toolkit_state.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// Converts one folder of a MAPI store into records for the target system. ConvertFolder prepares
// the reader settings, finds the folder and sends contacts, calendars and tasks to their own
// readers; other folders go to MailFolderRead. That class opens the folder, pages through its
// table and builds each message in the request's single shared record, then hands it to the item
// loop, which calls back into MailChecks for the verdict. Failures are kept in failure_ and hr_,
// and finish turns them into counts, log lines and the return value.
constexpr int kMsgFileSystem = 24;       // the .msg file writer
constexpr int kTransportFileSystem = 22; // this system's own archive
constexpr ULONG kTransportHeaders = 0x007D001E;
constexpr std::size_t kSubjectCut = 510, kSenderNameCut = 510, kSenderAddressCut = 254;
constexpr const char *kHeadersPartName = "Internet Headers.txt";
constexpr const char *kMessageCopyName = "Outlook Message.msg";

// Why a folder ended early (logged with the last MAPI result).
enum FolderFailure {
    NoFailure = 0,
    FolderNotOpened = 2,
    NoContentsTable = 3,
    ColumnsRefused = 4,
    // The numeric order matters: finish treats this value and the higher ones as failures after
    // the table was ready, when the counts so far are worth reporting.
    RowsNotRead = 5,
    NetworkErrors = 6,
    BodyPartFailed = 10,
    NoHeadersPart = 11,
    HeadersFileFailed = 12,
    NoMessageCopyPart = 13,
};

// `ok` tells an empty file from one whose size cannot be read, as both return 0. Sizes beyond 32
// bits are held at UINT32_MAX instead of wrapping.
std::uint32_t fileSize(const std::string &path, bool &ok) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    ok = !error;
    return error ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
}

// Shortens the field in place without splitting a UTF-8 character. With limit 510 and a three-byte
// character at 508 to 510, the cut moves back from 510 to 508 and the terminator is put there.
void cutBytes(char *field, std::size_t limit) {
    std::string text = field;
    if (text.size() <= limit)
        return;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    field[n] = '\0';
}

// The engine's checks in this reader's order: the skip-subjects test is
// made earlier, on the whole listing line, under /LSUB only (an item it
// drops, a deleted item and one that could not be opened come here with
// their reason set); the date test never stops the folder; the duplicate
// test follows the filter; then the own-item selection of /VIAQP and
// /MINMSGSIZE decide on every item, and every item that gets here adds
// its attachments to the folder's count. The writer's item number counts
// the items handed over from 1; the attachment limit is the connector's
// own /MAXATTACHSIZE, and a detach folder that cannot be written stops
// every later folder too; /D294 lists the recipients of its domains.
class MailChecks : public connector::ItemChecks {
public:
    explicit MailChecks(ExhState &state) : state_(state) {}

    // The loop is built from these checks, so it can be handed back only afterwards. Until then
    // loop_ is null and prepareAttachments numbers the item 1.
    void setLoop(const connector::ItemLoop *loop) { loop_ = loop; }
    // Clears what belongs to one item. `attachments` is left out on purpose, because it is a sum
    // over the folder.
    void beginItem() {
        presetReason = -1;
        ownItem = false;
        messageCopyPart = false;
    }

    // -1 means undecided. finishItem sets it before the loop runs the checks; any other value is a
    // reason already found while reading.
    int presetReason = -1;
    bool ownItem = false;
    bool messageCopyPart = false;
    int attachments = 0; // of every item that reached the size step

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool) override {
        int reason = presetReason;
        // An item that already has a reason skips the date, filter and duplicate tests. Otherwise
        // the first test that objects gives the reason.
        if (reason < 0) {
            if (com_Check_MaxMsgDate(0) == 0)
                reason = StatusOutOfDateRange;
            else if (!passesFilter(record, run))
                reason = StatusNotWritten;
            else if (isDuplicate(record, run))
                reason = StatusDuplicate;
        }
        // This runs for decided items too and replaces their reason: a duplicate that is also an
        // own item is reported under "NO" as an own-item skip. Values other than "NO" and "YES"
        // select nothing.
        const std::string &viaQp = state_.switches.viaQp;
        if (viaQp == "NO" && ownItem) {
            reason = kStatusOwnItemSelection;
            com_Log("Skipping QP migrated entry");
        } else if (viaQp == "YES" && !ownItem) {
            reason = kStatusOwnItemSelection;
            com_Log("Skipping non-QP migrated entry");
        }
        int size = 0, count = 0;
        (void)com_CalcMdatSize(&record, &size, &count);
        // The .msg copy made by addMessageCopy is not an attachment of the source message, so one
        // is taken off: a count of 3 with the copy adds 2.
        attachments += count - (messageCopyPart && count > 0 ? 1 : 0);
        // The switch is in units of 1024 bytes. With 10, an item of 9000 bytes is below 10240 and
        // is not written. The 64-bit product keeps a large switch value from overflowing.
        const int minimum = state_.switches.minMsgSize;
        if (minimum > 0 && static_cast<long long>(size) < static_cast<long long>(minimum) * 1024)
            reason = StatusNotWritten;
        return reason >= 0 ? connector::ItemVerdict::report(reason) : connector::ItemVerdict::write();
    }

    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        const int number = loop_ ? loop_->itemsOut() + 1 : 1;
        // The number the item will have if it is written; it must agree with writerItemNumber
        // below.
        const int result = com_AttachSize(&record, run.workDir, number, state_.switches.maxAttachSize);
        // The flag lives in the shared state: readRows stops after this item, and later
        // ConvertFolder calls return at once.
        if (result == -1)
            state_.readers.fatal = true;
        return result;
    }

    void translateAddresses(MessageRecord &record) override {
        // The base translation runs first, so the list below is matched against and written with
        // the translated addresses.
        ItemChecks::translateAddresses(record);
        ExhSession &s = state_.session;
        if (!state_.switches.d294 || !s.usersFile)
            return;
        for (int i = 0; i < record.Fields.RecipientCount; ++i) {
            const RecipientRecord *recipient = record.Recipients[i];
            if (!recipient)
                continue;
            const std::string address(record::text(recipient->Address));
            for (const std::string &domain : s.domains)
                if (strstri(address.c_str(), domain.c_str(), nullptr))
                    std::fprintf(s.usersFile.get(), "%s\r\n", address.c_str());
        }
    }

    int writerItemNumber(int, int itemsOut) const override { return itemsOut + 1; }

    // The own-item selection's reason (the runner counts it as skipped).
    static constexpr int kStatusOwnItemSelection = 3;

private:
    ExhState &state_;
    const connector::ItemLoop *loop_ = nullptr;
};

// One read of one folder; the object is used once. checks_ and loop_ point at each other, so it
// must stay where it was built and not be copied or moved.
class MailFolderRead {
public:
    // folderRun() is called while the object is still being built. It uses state_, request_ and
    // path_, which are declared, and so initialised, before loop_.
    MailFolderRead(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder,
                   const std::string &path, int storeNumber)
        : state_(state), request_(request), folder_(folder), path_(path), storeNumber_(storeNumber),
          workDir_(request.workDir ? request.workDir : ""), checks_(state), loop_(folderRun(), checks_) {
        checks_.setLoop(&loop_);
    }

    // finish runs however read ended, so each early return in read needs to set just the matching
    // member and leave.
    int run() {
        read();
        return finish();
    }

private:
    connector::FolderRun folderRun() const {
        // A positive limit from the session replaces the general ItemLimit.
        const int limit = state_.session.itemLimit > 0 ? state_.session.itemLimit : ItemLimit;
        connector::FolderRun run = connector::folderRunOf(
            request_, request_.workDir, {.folderName = path_, .itemLimit = limit, .logUuid = state_.switches.logUuid});
        run.maxAttachSize = state_.switches.maxAttachSize;
        return run;
    }

    void debug(const char *text) const {
        if (state_.switches.debug)
            com_Log("%s", text);
    }

    void read() {
        const ExhSwitches &sw = state_.switches;
        if (sw.debug)
            com_Log("debug: at OpenEntry, snum=%d", storeNumber_);
        // The slot number is checked before it indexes the array. A bad slot or an empty one
        // leaves the store null, which is then treated as MAPI_E_NOT_FOUND instead of being
        // called.
        mapi::IMsgStore *store = folder_.store >= 0 && folder_.store < kStoreSlots
                                     ? state_.session.stores[static_cast<std::size_t>(folder_.store)].get()
                                     : nullptr;
        store_ = store;
        ComPtr<mapi::IUnknown> opened;
        ULONG type = 0;
        hr_ = store ? store->OpenEntry(ULONG(folder_.entryId.size()),
                                       reinterpret_cast<const mapi::ENTRYID *>(folder_.entryId.data()), nullptr,
                                       mapi::MAPI_BEST_ACCESS, &type,
                                       reinterpret_cast<mapi::IUnknown **>(opened.receive()))
                    : mapi::MAPI_E_NOT_FOUND;
        if (com::FAILED(hr_) || !opened) {
            com_Log("QP Warning: OpenEntry failure: %lu, snum=%d, fnum=%d", static_cast<unsigned long>(ULONG(hr_)),
                    storeNumber_, request_.folderNumber);
            failure_ = FolderNotOpened;
            return;
        }
        // The reference moves from one pointer to the other, so the folder is released once. The
        // cast relies on the entry id naming a folder.
        folderObject_ = ComPtr<mapi::IMAPIFolder>::adopt(static_cast<mapi::IMAPIFolder *>(opened.detach()));
        if (sw.emptyFolder) {
            const HRESULT emptied = folderObject_->EmptyFolder(0, nullptr, 0);
            if (com::SUCCEEDED(emptied))
                com_Log("Folder %s emptied", path_.c_str());
            else
                com_Log("QP Warning: Unable to empty folder: %lu", static_cast<unsigned long>(ULONG(emptied)));
            // Set even when emptying failed: in either case this run reads no messages, and finish
            // returns 0 without touching the counts.
            emptied_ = true;
            return;
        }
        debug("debug: at GetContentsTable");
        hr_ = folderObject_->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(table_.receive()));
        if (com::FAILED(hr_) || !table_) {
            failure_ = NoContentsTable;
            return;
        }
        debug("debug: at SetColumns");
        // The columns are set before any row is read, because the row readers depend on them.
        hr_ = table_->SetColumns(mailColumns().get(), 0);
        if (com::FAILED(hr_)) {
            failure_ = ColumnsRefused;
            return;
        }
        // Done before GetRowCount, so the total logged below is asked for after the restriction.
        restrictToDateRange();
        ULONG rows = 0;
        (void)table_->GetRowCount(0, &rows);
        com_Log("Exporting folder %s, total messages=%lu", path_.c_str(), static_cast<unsigned long>(rows));
        if (sw.d114) {
            com_Log("QP Warning: messages will not be converted, only folder structure");
            structureOnly_ = true;
            return;
        }
        readRows();
    }

    void restrictToDateRange() {
        FILETIME start{}, end{};
        (void)com_GetDateRange(0, &start, &end);
        // A null start date means that no range was chosen, so the table stays unrestricted.
        if (com_DateIsNull(&start))
            return;
        char from[64] = "", to[64] = "";
        (void)com_FormatFILETIME(start, from);
        (void)com_FormatFILETIME(end, to);
        com_Log("Setting message date selection range: %s to %s", from, to);
        mapi::SPropValue first{}, last{};
        first.ulPropTag = last.ulPropTag = mapi::PR_MESSAGE_DELIVERY_TIME;
        first.Value.ft = start;
        last.Value.ft = end;
        mapi::SRestriction ends[2]{};
        ends[0].rt = ends[1].rt = mapi::RES_PROPERTY;
        // Both ends are inclusive: a message delivered exactly at the start or the end is kept.
        // The property values and the two conditions are locals that the restriction points to, so
        // they must live until Restrict is called.
        ends[0].res.resProperty = {mapi::RELOP_GE, mapi::PR_MESSAGE_DELIVERY_TIME, &first};
        ends[1].res.resProperty = {mapi::RELOP_LE, mapi::PR_MESSAGE_DELIVERY_TIME, &last};
        mapi::SRestriction both{};
        both.rt = mapi::RES_AND;
        both.res.resAnd = {2, ends};
        const HRESULT restricted = table_->Restrict(&both, mapi::TBL_BATCH);
        // Not fatal: the folder is read unrestricted, and the date test in checkItem still sees
        // each item that has no reason yet.
        if (com::FAILED(restricted))
            com_Log("QP Warning: unabled to apply date restriction, error=%lu",
                    static_cast<unsigned long>(ULONG(restricted)));
    }

    void readRows() {
        for (;;) {
            // A fresh holder for each batch. The row references passed to readItem are valid only
            // while it lives.
            HeldRows rows(state_.mapi);
            hr_ = table_->QueryRows(kRowsPerQuery, 0, rows.receive());
            if (com::FAILED(hr_) || !*rows.receive()) {
                failure_ = RowsNotRead;
                return;
            }
            // An empty batch is the normal end of the table, so failure_ stays unset.
            if (rows.count() == 0)
                return;
            for (ULONG i = 0; i < rows.count(); ++i) {
                if (!readItem(rows.row(i)))
                    return;
                // Either condition ends the folder early but sets no failure code, so finish still
                // reports the counts so far.
                if (loop_.stopped() || state_.readers.fatal)
                    return;
            }
            if (state_.switches.logUuid)
                com_Log("[UUID:END]");
        }
    }

    // One row: false when the folder ends with a failure code.
    bool readItem(const mapi::SRow &row) {
        // Fills the shared record from the row, then from the opened message, and finishes the
        // item. Each `return finishItem(...)` gives true, so the folder goes on; false is returned
        // only where failure_ has been set and the item reported by notConverted.
        const ExhSwitches &sw = state_.switches;
        MessageRecord &record = *request_.record;
        // Both resets come before the first field is filled, so that nothing from the previous
        // item carries over.
        loop_.beginItem();
        checks_.beginItem();
        MailRowFacts facts = fillHeaderFields(state_, row, record);
        checks_.ownItem = facts.ownItem;
        if (sw.lsub && !sw.deleteMsg) {
            char date[64] = "";
            (void)com_FormatFILETIME(record.Fields.MessageDate, date);
            const std::string line = "Outlook Subject: " + std::string(record::text(record.Fields.Subject)) +
                                     ", sender=" + std::string(record::text(record.Fields.SenderName)) + " <" +
                                     std::string(record::text(record.Fields.SenderAddress)) + ">, date=" + date;
            com_Log("%s", line.c_str());
            // The whole line is tested, so an excluded text can match the sender or the date as
            // well as the subject.
            if (com_ExcludeSubject(line.c_str()) != 0) {
                com_Log("QP Info: message skipped due to /SKIPSUBS");
                return finishItem(StatusSkippedSubject);
            }
        }
        fillStateFields(state_, row, record);
        if (sw.d51)
            lookUpSender(record);
        // Must run before hasClass is tested and before the report and meeting facts are used
        // further down.
        classify(row, facts);
        if (!facts.hasClass) {
            com_Log("QP Warning: message \"%s\" has no message class, not converted",
                    std::string(record::text(record.Fields.Subject)).c_str());
            return finishItem(StatusNotWritten);
        }
        cutBytes(record.Fields.Subject, kSubjectCut);
        cutBytes(record.Fields.SenderName, kSenderNameCut);
        cutBytes(record.Fields.SenderAddress, kSenderAddressCut);
        // The control character 0x01 is taken out of the subject; the cleaned text goes back into
        // the record and is also used in the log lines below.
        std::string subject(record::text(record.Fields.Subject));
        std::erase(subject, '\x01');
        (void)record::setText(record.Fields.Subject, subject);

        // Deletion needs the own-item mark as well as the switch, and the item then counts as not
        // written. It comes before the message is opened, since deleting needs just the entry id.
        if (sw.deleteMsg && facts.ownItem) {
            deleteMessage(facts.entryId, subject);
            return finishItem(StatusNotWritten);
        }
        ComPtr<mapi::IMessage> message;
        if (!openMessage(facts.entryId, message)) {
            // failure_ tells the two cases apart: set, the network retries are used up and the
            // folder ends; unset, just this message is lost.
            if (failure_ != NoFailure) {
                notConverted("it could not be opened for network errors");
                return false;
            }
            return finishItem(StatusNotWritten);
        }
        // The switch given without a value exports ids: the entry id in hex becomes the message id
        // and, with ".msg", the file name.
        if (sw.eidGiven && sw.eid.empty()) {
            std::string hex;
            static const char digits[] = "0123456789abcdef";
            // Two digits per byte, high half first, so 0x3A gives "3a". The unsigned type keeps
            // both indexes within 0 to 15; a negative char would index before the table.
            for (unsigned char c : facts.entryId) {
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            (void)record::setText(record.Fields.MessageId, hex);
            (void)record::setText(record.Fields.ItemFileName, hex + ".msg");
        }
        // Reports have no recipients read here; their text comes from the row through the writer
        // set up below.
        if (facts.report == ReportKind::None)
            readRecipients(state_, record, message.get(), request_.writeText ? request_.writeText : "");
        fillImportance(row, record);

        std::string headers;
        {
            // The inner scope releases the stream before the parts are read. Without the property
            // `headers` stays empty and no headers part is added.
            ComPtr<mapi::IStream> stream;
            if (message->OpenProperty(kTransportHeaders, &com::IID_IStream, 0, mapi::MAPI_DEFERRED_ERRORS,
                                      reinterpret_cast<mapi::IUnknown **>(stream.receive())) == com::S_OK &&
                stream)
                (void)readHeaders(stream.get(), state_.bodies.body, headers);
        }

        // The parts, in their order.
        ReportTextWriter report;
        if (facts.report != ReportKind::None) {
            const ReportKind kind = facts.report;
            // The row is captured by reference, which holds because the writer is passed to
            // extractBodies within this call, while the batch is still held. Left empty, it tells
            // an ordinary message from a report.
            report = [&row, kind](std::FILE *file) { return writeReportText(file, row, kind); };
        }
        const BodyResult bodies = extractBodies(state_, record, message.get(), workDir_, report);
        // Abandoned costs this one message, while PartFileFailed ends the folder.
        if (bodies == BodyResult::Abandoned) {
            com_Log("QP Warning: message \"%s\": its body cannot be read, not converted", subject.c_str());
            return finishItem(StatusNotWritten);
        }
        if (bodies == BodyResult::PartFileFailed) {
            failure_ = BodyPartFailed;
            notConverted("a body part could not be written");
            return false;
        }
        if (facts.meetingRequest)
            addMeetingNotice(state_, message.get(), record, workDir_);
        readNamedProperties(state_, message.get(), record);
        if (facts.hasAttachments) {
            AttachmentReadMode mode;
            // Nested messages are read unless /D106 is set.
            mode.nested = !sw.d106;
            readAttachments(state_, record, message.get(), workDir_, mode);
        }
        // The headers and the message copy come after the bodies and attachments because each
        // takes the next free part index; moving them would renumber the parts and their files.
        if (!headers.empty() && !addHeadersPart(record, headers))
            return false;
        if (state_.readers.msgCopy && !addMessageCopy(record, message.get()))
            return false;
        // The message is released before the item is handed on; the writer works from the record
        // and the part files.
        message.reset();
        record.Fields.ObjectType = ObjectMail;
        return finishItem(-1);
    }

    // Under /D51 a sender address without "@" is looked up by the sender's
    // name in the global address list (whose names are 8-bit texts).
    void lookUpSender(MessageRecord &record) {
        std::string address(record::text(record.Fields.SenderAddress));
        if (address.find('@') != std::string::npos)
            return;
        // The address changes only when the lookup returns 1; any other result leaves the sender
        // as it was.
        if (LookupGalAddress(state_, eightBitText(std::string(record::text(record.Fields.SenderName))), address) == 1)
            (void)record::setText(record.Fields.SenderAddress, address);
    }

    // Steps 13 to 20 for the item; `reason` set when the item is already
    // decided.
    bool finishItem(int reason) {
        // Must be set before the loop runs, because the loop calls checkItem, which reads it.
        checks_.presetReason = reason;
        (void)loop_.finishItem();
        // A stop asked for by the target is only logged here. The return stays true, and readRows
        // ends the folder through loop_.stopped().
        if (loop_.lastWriteResult() == WriteMsgStopFolder)
            com_Log("QP Info: abort migration received from target system");
        return true;
    }

    // The item current when a failure ends the folder: reported as not
    // written, so the run's counts show it.
    void notConverted(const char *why) {
        com_Log("QP Warning: message \"%s\" not converted: %s",
                std::string(record::text(request_.record->Fields.Subject)).c_str(), why);
        (void)loop_.skipItem(StatusNotWritten);
    }

    void deleteMessage(const std::string &entryId, const std::string &subject) {
        // SBinary has no const pointer, hence the cast; it points into the caller's string, which
        // outlives the call.
        mapi::SBinary id{ULONG(entryId.size()), reinterpret_cast<mapi::BYTE *>(const_cast<char *>(entryId.data()))};
        mapi::SBinaryArray list{1, &id};
        const HRESULT deleted = folderObject_->DeleteMessages(&list, 0, nullptr, 0);
        if (com::FAILED(deleted)) {
            com_Log("QP Warning: DeleteMessages: %lu", static_cast<unsigned long>(ULONG(deleted)));
            return;
        }
        // Counts successful deletions; under the delete switch finish reports this number in place
        // of the items written.
        ++deleted_;
        if (state_.switches.lsub)
            com_Log("Deleted: %s", subject.c_str());
    }

    // Opens the row's message; network errors are tried again after a wait,
    // at most kNetworkRetries over the folder.
    bool openMessage(const std::string &entryId, ComPtr<mapi::IMessage> &message) {
        for (;;) {
            ComPtr<mapi::IUnknown> opened;
            ULONG type = 0;
            hr_ = store_->OpenEntry(ULONG(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()),
                                    nullptr, mapi::MAPI_BEST_ACCESS, &type,
                                    reinterpret_cast<mapi::IUnknown **>(opened.receive()));
            if (com::SUCCEEDED(hr_) && opened) {
                message = ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(opened.detach()));
                return true;
            }
            com_Log("QP Warning: unable to open message, error %lu", static_cast<unsigned long>(ULONG(hr_)));
            // Any other error gives up on this message at once. failure_ stays unset, so readItem
            // reports the item and goes on with the next row.
            if (hr_ != mapi::MAPI_E_NETWORK_ERROR) {
                networkErrors_ = 0;
                return false;
            }
            // A successful open does not clear the counter, so errors add up across messages; a
            // different kind of error sets it back to 0. Up to kNetworkRetries errors are followed
            // by a wait and another try, and the next one ends the folder.
            if (++networkErrors_ > kNetworkRetries) {
                failure_ = NetworkErrors;
                return false;
            }
            platform::clock().sleepMilliseconds(kNetworkRetryMilliseconds);
        }
    }

    bool addHeadersPart(MessageRecord &record, const std::string &headers) {
        // The index is taken before the part is allocated, and file name and record slot both use
        // it, so the part and its file belong together.
        const int index = record.Fields.PartCount;
        const std::string path = record::partFileName(workDir_, record.Fields.MessageNumber, index);
        if (!com_AllocPart(&record)) {
            failure_ = NoHeadersPart;
            notConverted("no room for its headers");
            return false;
        }
        PartRecord *part = record.Parts[index];
        (void)record::setText(part->Name, kHeadersPartName);
        part->Kind = PartHeaders;
        record.Fields.PartCount = index + 1;
        FileHandle file = openFile(path, "wb");
        if (!file) {
            failure_ = HeadersFileFailed;
            notConverted("its headers part cannot be created");
            return false;
        }
        // "CN=" in the sender address marks an Exchange directory name instead of an internet
        // address. The rewriting is told so, and may then give an address from the headers to
        // replace it.
        const bool exchangeSender =
            strstri(std::string(record::text(record.Fields.SenderAddress)).c_str(), "CN=", nullptr) != nullptr;
        bool wrote = true;
        const HeaderRewrite rewrite = rewriteHeaders(headers, exchangeSender, file.get(), wrote);
        // closeWritten stands first so that the file is closed even when writing failed. It must
        // be closed before its size is asked for, or buffered bytes would be missing. A failure
        // here is a warning and the part stays.
        if (!closeWritten(file) || !wrote)
            com_Log("QP Warning: %s: the headers part was not written whole", path.c_str());
        if (exchangeSender && !rewrite.senderAddress.empty())
            (void)record::setText(record.Fields.SenderAddress, rewrite.senderAddress);
        bool sized = false;
        const std::uint32_t size = fileSize(path, sized);
        // A size of 0 or an unreadable one is replaced by the rewriter's own total, held to 32
        // bits.
        if (size == 0 || !sized) {
            const auto substitute = static_cast<std::uint32_t>(std::min<std::uint64_t>(rewrite.total, UINT32_MAX));
            com_Log("QP Info: 0 byte header found, return from GetFileSize=%d (file %s), substituting new length %d",
                    sized ? 0 : -1, path.c_str(), static_cast<int>(substitute));
            part->Size = substitute;
        } else {
            part->Size = size;
        }
        return true;
    }

    bool addMessageCopy(MessageRecord &record, mapi::IMessage *message) {
        const int index = record.Fields.PartCount;
        const std::string path = record::partFileName(workDir_, record.Fields.MessageNumber, index);
        if (!com_AllocPart(&record)) {
            failure_ = NoMessageCopyPart;
            notConverted("no room for its message file");
            return false;
        }
        PartRecord *part = record.Parts[index];
        (void)record::setText(part->Name, kMessageCopyName);
        part->Kind = PartAttachment;
        // The part is counted before the file is written, and the write's result is not used: if
        // no file comes of it, the part stays with size 0 and the message still goes on.
        record.Fields.PartCount = index + 1;
        (void)writeMessageFile(state_, message, path, record);
        bool sized = false;
        part->Size = fileSize(path, sized);
        // Tells checkItem to leave this part out of the attachment count.
        checks_.messageCopyPart = true;
        return true;
    }

    // The counts and the quit steps.
    int finish() {
        MessageRecord &record = *request_.record;
        // Failures 2 to 4 happen before any row is read, so the caller's counts stay at the zeros
        // ConvertFolder put there. From RowsNotRead (5) up, the items done so far are reported.
        const bool counted = !structureOnly_ && !emptied_ && (failure_ == NoFailure || failure_ >= RowsNotRead);
        if (counted) {
            int items = loop_.itemsOut();
            int attachments = checks_.attachments;
            if (state_.switches.deleteMsg) {
                com_Log("Entries Deleted: %d", deleted_);
                items = deleted_;
                attachments = 0;
            }
            if (request_.itemsOut)
                *request_.itemsOut = items;
            if (request_.attachmentsOut)
                *request_.attachmentsOut = attachments;
            // The folder's listed item count is passed on after a full read or a failed row query,
            // but not after failures 6 to 13.
            if (failure_ == NoFailure || failure_ == RowsNotRead)
                record.Fields.FolderItemCount = folder_.itemCount;
        }
        if (emptied_)
            return 0;
        if (state_.switches.debug)
            com_Log("debug: at quitex, rval=%d", static_cast<int>(failure_));
        // The table is released before the folder it came from.
        table_.reset();
        folderObject_.reset();
        if (failure_ != NoFailure)
            com_Log("QP Warning: return from ConvertFolder: %d, hret=%lu", static_cast<int>(failure_),
                    static_cast<unsigned long>(ULONG(hr_)));
        com_Log("Messages converted: %d", loop_.itemsOut());
        // A failure code does not reach the caller: it is logged, and the result is 0 unless a
        // stop was asked for or the loop was aborted.
        return loop_.stopAsked() || loop_.result() == ConvertFolderAborted ? ConvertFolderAborted : 0;
    }

    ExhState &state_;
    const ConvertFolderRequest &request_;
    const FolderEntry &folder_;
    std::string path_;
    int storeNumber_;
    std::string workDir_;
    // Declared before loop_, which is built with a reference to it; the order of these two must
    // stay.
    MailChecks checks_;
    connector::ItemLoop loop_;
    // Borrowed from the session, which owns the store; it is not released here.
    mapi::IMsgStore *store_ = nullptr;
    ComPtr<mapi::IMAPIFolder> folderObject_;
    ComPtr<mapi::IMAPITable> table_;
    // The result of the latest folder, table or message call that keeps it; finish logs it beside
    // the failure code.
    HRESULT hr_ = com::S_OK;
    FolderFailure failure_ = NoFailure;
    int networkErrors_ = 0;
    int deleted_ = 0;
    bool emptied_ = false;
    bool structureOnly_ = false;
};

} // namespace

int ConvertFolder(ExhState &state, const ConvertFolderRequest &request) {
    // Zeroed first, so that each early return below leaves the caller with counts of 0 and not old
    // values.
    if (request.itemsOut)
        *request.itemsOut = 0;
    if (request.attachmentsOut)
        *request.attachmentsOut = 0;
    if (!request.record)
        return 0;
    MessageRecord &record = *request.record;
    const ExhSwitches &sw = state.switches;
    const int target = record.Fields.ConvertTo;
    // These two flags are only ever switched on here, so they stay set for the folders that
    // follow.
    if (target == kMsgFileSystem || sw.msgFileMode)
        state.readers.msgCopy = true;
    if (target == kTransportFileSystem || sw.d139)
        state.readers.sameFormat = true;
    // Held to the connector's limit first, so that the parser gets the same figure as the readers.
    state.readers.maxDList = std::min(request.maxDList, kMaxDListLimit);
    setParserRecipientLimit(toolkit::toolkitState().settings, state.readers.maxDList);
    if (state.readers.fatal) {
        com_Log("QP Info: skipping folder due to previous fatal error");
        return 0;
    }
    if (sw.debug)
        com_Log("debug: at ConvertFolder, FolderNumber=%d", request.folderNumber);
    std::string path;
    const int position = GetTrueFolder(state, request.folderNumber, path);
    // A negative position means that no folder was found; the upper test keeps the index inside
    // the list.
    if (position < 0 || static_cast<std::size_t>(position) >= state.session.folders.size())
        return 0;
    const FolderEntry &folder = state.session.folders[static_cast<std::size_t>(position)];
    // Counts the store roots up to and including the folder. With roots at 0 and 12, position 15
    // counts two and is in store 1, while position 5 is in store 0.
    int roots = 0;
    for (int i = 0; i <= position; ++i)
        if (state.session.folders[static_cast<std::size_t>(i)].level == kStoreRootLevel)
            ++roots;
    const int storeNumber = roots > 0 ? roots - 1 : 0;
    if (folder.folderType == FolderContacts) {
        const int result = ConvertContactsFolder(state, request, folder, storeNumber);
        record.Fields.FolderItemCount = folder.itemCount;
        return result;
    }
    if (folder.folderType == FolderCalendar || folder.folderType == FolderTasks) {
        const int result = folder.folderType == FolderCalendar ? ReadCalendarFolder(state, request, folder)
                                                               : ReadTaskFolder(state, request, folder);
        record.Fields.FolderItemCount = folder.itemCount;
        return result;
    }
    if (sw.debug)
        com_Log("debug: fnum=%d, store number=%d", request.folderNumber, storeNumber);
    // Given entry ids replace the normal read of a mail folder. The test comes after the other
    // folder types, so those are converted as usual.
    if (!sw.eid.empty())
        return exportEntryIds(state, request, folder);
    MailFolderRead read(state, request, folder, path, storeNumber);
    return read.run();
}

} // namespace qp::exh
