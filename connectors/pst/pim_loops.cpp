// The contact, calendar and task loops.
#include "connectors/pst/pim_loops.h"

#include <memory>
#include <optional>

#include "base/text_buffer.h"
#include "connectors/pst/contents_table.h"
#include "connectors/pst/library_failure.h"
#include "connectors/pst/pim_conversion.h"
#include "connectors/pst/pstfile/folder.h"
#include "connectors/pst/pstfile/message.h"
#include "platform/clock.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::pst {

namespace {

// The folder text handed to the duplicate store holds this many bytes.
constexpr std::size_t kFolderTextLimit = 255;

// One pass over a folder, shared by the three loops, which differ in object type and folder text.
// run() takes the rows in order; convertRow refills the request's single record, lets checkItem
// pick a reason, hands a StatusWritten item to the writer, then reports and frees. The status
// callback can set stop_, which convertRow tests only after converting the next item, so that item
// is converted but neither written nor reported.
class PimLoop {
public:
    // The state, request and folder are held by reference and must outlive run(). The start time
    // is taken here, before a row is read, so every entry is compared with the same moment.
    PimLoop(PstLogonState &state, const ConvertFolderRequest &request, const FolderEntry &entry,
            const fairport::folder &folder, int objectType, std::string folderText)
        : state_(state), request_(request), folder_(folder), objectType_(objectType),
          folderText_(cutUtf8(folderText, kFolderTextLimit)), workDir_(request.workDir ? request.workDir : ""),
          loopStart_(platform::clock().nowTicks()), itemCount_(entry.ItemCount), contactsOnly_(entry.ContactsOnly) {}

    // The items handed to the writer.
    int run() {
        const ContentsTable contents = ContentsTable::OpenOrScan(state_, folder_, "items", folderText_, itemCount_);
        bool ended = false;
        for (std::size_t row = 0; row < contents.rows() && !ended; ++row)
            ended = !convertRow(contents, row);
        // A stop raised while the last row is reported leaves `ended` false, hence the separate
        // test of stop_. Rows left over by a stop or the item limit are not reported as failures.
        if (!ended && stop_ == 0)
            reportUnreadRows(contents.unreadRows());
        return handedOver_;
    }

private:
    // Items the folder holds that its table does not give, each counted
    // as failed.
    void reportUnreadRows(std::size_t count) {
        ReportUnreadItems(
            count, folderText_, [this] { return stop_ != 0; },
            [this] {
                // Reset first, so that the callback does not get the fields of the item before.
                com_ResetObject(request_.record);
                report(StatusNotWritten);
                free();
            });
    }

    // Returns false only when the loop must end; a row that is skipped, failed or refused returns
    // true and the next one follows.
    bool convertRow(const ContentsTable &contents, std::size_t row) {
        MessageRecord &record = *request_.record;
        // The mail items of a mail folder read for its contacts are the
        // mail job's.
        if (contactsOnly_ && !contents.holdsContact(row))
            return true;
        // Done outside the guard and before converting, so an item that fails early does not carry
        // the previous item's fields into its report.
        com_ResetObject(&record);
        // A negative value means undecided. A failed conversion sets a status, which keeps
        // checkItem away from a half-filled record.
        int reason = -1;
        try {
            const fairport::message message = contents.message(row);
            const MessageConversion conversion{state_, workDir_, 0};
            switch (objectType_) {
            case ObjectContact: ConvertPstContact(conversion, message, record); break;
            case ObjectCalendar: ConvertPstAppointment(conversion, message, record); break;
            default: ConvertPstTask(conversion, message, record); break;
            }
            record.Fields.ObjectType = objectType_;
        } catch (...) {
            com_Log("Exception processing message");
            // Takes no argument, so it has to be called inside this handler, while the exception
            // is still current.
            const std::string failure = LibraryFailureText();
            com_Log("QP Info: item %zu of folder %s (subject \"%s\") is not read: %s", row + 1, folderText_.c_str(),
                    contents.subject(row).c_str(), failure.c_str());
            reason = StatusNotWritten;
        }
        if (reason < 0)
            reason = checkItem(record);

        // Failed items and duplicates do not use up the limit. With a limit of 50, the first row
        // converted after the 50th item was handed over is freed and ends the loop, even if it
        // would have been a duplicate.
        if (handedOver_ >= state_.ItemLimit || stop_ != 0) {
            free();
            return false;
        }
        if (reason == StatusWritten) {
            (void)com_AttachSize(&record, workDir_.c_str(), 0, state_.AttachSizeLimit);
            com_AddressTranslate(&record);
            if (objectType_ == ObjectContact)
                (void)record::setText(record.Fields.AddressBookName, folderText_);
            char empty[1] = "";
            // The writer gets the count before it is raised, so the first item has index 0. The
            // count rises whatever the result, so an item the writer fails still uses up the
            // limit.
            const int result = request_.writeMsg(&record, empty, workDir_.data(), handedOver_);
            ++handedOver_;
            // Only a written item goes to the duplicate store: one the
            // writer failed or refused is tried again by the next run.
            if (result == WriteMsgItemFailed || result == WriteMsgStopFolder)
                reason = StatusNotWritten;
            else
                (void)com_MsgIsDuplicate(&record, workDir_.c_str(), DuplicateRecord, folderText_.c_str());
        }
        // Must come before free(), because the callback is given the same record whose parts
        // free() releases.
        report(reason);
        free();
        return true;
    }

    // Works on a copy of the start date. A calendar entry outside the dates is refused without
    // asking the duplicate store, while a task that is both a duplicate and out of range is
    // reported as a duplicate.
    int checkItem(MessageRecord &record) {
        const FILETIME start = record::get(record.Fields.StartDate);
        switch (objectType_) {
        case ObjectContact: return isDuplicate(record) ? StatusDuplicate : StatusWritten;
        case ObjectCalendar:
            // Only entries with RecurType 0 are tested, and one starting exactly at loopStart_
            // passes.
            if (state_.UpcomingOnly && record::get(record.Fields.RecurType) == 0 && record::ticks(start) < loopStart_)
                return StatusOutOfDateRange;
            if (com_Check_MaxCalDate(&start) == 0)
                return StatusOutOfDateRange;
            return isDuplicate(record) ? StatusDuplicate : StatusWritten;
        default: {
            const bool inRange = com_Check_MaxTaskDate(&start) != 0;
            if (isDuplicate(record))
                return StatusDuplicate;
            return inRange ? StatusWritten : StatusOutOfDateRange;
        }
        }
    }

    bool isDuplicate(MessageRecord &record) {
        // Asks with the same work directory and folder text that convertRow records with; keep the
        // two calls alike.
        return com_MsgIsDuplicate(&record, workDir_.c_str(), DuplicateTest, folderText_.c_str()) != 0;
    }

    // Without a callback stop_ stays 0, so only the limit or the end of the table ends the loop.
    // The two counters are placeholders whose values are dropped.
    void report(int reason) {
        if (!request_.statusCallback)
            return;
        char empty[1] = "";
        int counter1 = 0, counter2 = 0;
        request_.statusCallback(request_.record, empty, reason, &counter1, &counter2, &stop_);
    }

    void free() {
        com_Deallocate_All(request_.record, workDir_.c_str());
        com_Deallocate(request_.record, workDir_.c_str());
    }

    PstLogonState &state_;
    const ConvertFolderRequest &request_;
    const fairport::folder &folder_;
    int objectType_;
    std::string folderText_;
    std::string workDir_;
    // In the same ticks as record::ticks gives, so the two compare directly.
    std::uint64_t loopStart_;
    int itemCount_ = 0; // the folder's own count of its items
    bool contactsOnly_ = false;
    // Items passed to the writer, including those it did not write.
    int handedOver_ = 0;
    int stop_ = 0;
};

} // namespace

int ContactLoop(PstLogonState &state, const ConvertFolderRequest &request, const FolderEntry &entry,
                const fairport::folder &folder, const std::string &leafName) {
    return PimLoop(state, request, entry, folder, ObjectContact, leafName).run();
}

int CalendarLoop(PstLogonState &state, const ConvertFolderRequest &request, const FolderEntry &entry,
                 const fairport::folder &folder, int &itemsOut) {
    com_Log("Calendar entries found: %d", entry.ItemCount);
    itemsOut = PimLoop(state, request, entry, folder, ObjectCalendar, entry.SlashPath).run();
    if (state.DebugLog)
        com_Log("debug: num calendar entries=%d", itemsOut);
    return 0;
}

int TaskLoop(PstLogonState &state, const ConvertFolderRequest &request, const FolderEntry &entry,
             const fairport::folder &folder, int &itemsOut) {
    com_Log("Task entries found: %d", entry.ItemCount);
    itemsOut = PimLoop(state, request, entry, folder, ObjectTask, entry.SlashPath).run();
    if (state.DebugLog)
        com_Log("debug: num task entries=%d", itemsOut);
    return 0;
}

} // namespace qp::pst
