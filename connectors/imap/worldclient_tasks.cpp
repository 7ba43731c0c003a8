// The task list reader: "<Task ID" ... "</Task>" items of TaskList.mrk.
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/imap/worldclient_items.h"
#include "connectors/imap/worldclient_xml.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_translate.h"

namespace qp::imap {
namespace {

constexpr std::size_t kTitleLimit = 250;
constexpr std::size_t kShortLimit = 63;

// A line shorter than the tag is compared whole and so does not match; case counts.
bool begins(std::string_view line, std::string_view tag) { return line.substr(0, tag.size()) == tag; }

// Gathers the values of one task line by line in the record that items_ holds; only "</Task>"
// hands it on, so a task cut off by the end of the file is not written.
class TaskReader {
public:
    TaskReader(const WorldClientRequest &request, std::FILE *file) : items_(request, "Tasks"), file_(file) {
        // The value for a task without a Status; endTask sets it again for the next one.
        fields().EntryType = 1;
    }

    int read() {
        std::string whole;
        // Reading stops at the end of the file, when items_ reports that it has ended, or when
        // `line` returns false, which only endTask can cause.
        while (!items_.ended && readWorldClientLine(file_, whole)) {
            items_.noteEncoding(whole);
            if (!line(withoutLeadingTabs(whole)))
                break;
        }
        return items_.itemsOut;
    }

private:
    ItemFields &fields() { return items_.record().Fields; }

    void readDate(std::string_view line, FILETIME &date) {
        // Reading starts from the present value, so a text from which no date is set leaves the
        // earlier one in place.
        FILETIME read = date;
        (void)ReadXmlDateTime(items_.text(line, 64, file_), read);
        date = read;
    }

    bool line(std::string_view line) {
        ItemFields &f = fields();
        if (begins(line, "<Task ID")) {
            // Each attribute is looked for before it is read, so an absent one leaves its field as
            // it was. Only Status 2 gives EntryType 2; other values give 1.
            if (findNoCase(line, "Status") != std::string_view::npos)
                f.EntryType = attributeValue(line, "Status") == 2 ? 2 : 1;
            if (findNoCase(line, "Priority") != std::string_view::npos)
                f.Priority = attributeValue(line, "Priority");
            if (findNoCase(line, "Complete") != std::string_view::npos)
                f.PercentComplete = attributeValue(line, "Complete");
        } else if (begins(line, "</Task>")) {
            return endTask();
        } else if (begins(line, "<StartDate>")) {
            // The record is packed, so its field cannot be bound to a FILETIME reference; the date
            // goes through a local copy, as do the other two.
            FILETIME date = f.StartDate;
            readDate(line, date);
            f.StartDate = date;
        } else if (begins(line, "<DueDate>")) {
            FILETIME date = f.EndDate;
            readDate(line, date);
            f.EndDate = date;
        } else if (begins(line, "<CompletedDate>")) {
            FILETIME date = f.CompletedDate;
            readDate(line, date);
            f.CompletedDate = date;
        } else if (begins(line, "<Creator>")) {
            record::setText(f.OrganizerName, items_.text(line, kShortLimit, file_));
        } else if (begins(line, "<Subject>")) {
            record::setText(f.Title, items_.text(line, kTitleLimit, file_));
        } else if (begins(line, "<Comment>")) {
            // Held outside the record until storeNotes in endTask.
            items_.notes = items_.text(line, kNoTextLimit, file_);
        } else if (begins(line, "<Filename>")) {
            std::string name = items_.text(line, kTitleLimit, file_);
            // com_Unescape works in place on a terminated text, so the name goes through a
            // writable buffer and is taken back up to its terminator.
            std::vector<char> buffer(name.begin(), name.end());
            buffer.push_back('\0');
            (void)com_Unescape(buffer.data());
            items_.attachmentName = buffer.data();
        } else if (begins(line, "<LocalFile>")) {
            items_.attachmentFile = items_.text(line, kTitleLimit, file_);
        } else if (begins(line, "</Attachment>")) {
            // The name and local file must have been read by now, as they are what endAttachment
            // works from.
            items_.endAttachment();
        }
        // Lines with other tags are passed over.
        return true;
    }

    // Completes the record and takes it through the duplicate test, the attachments, the address
    // translation and the date check, in that order, before it is written. `reason` holds the
    // outcome of the last step reached, so a task whose attachments cannot be prepared is reported
    // as StatusNotWritten.
    bool endTask() {
        MessageRecord &record = items_.record();
        ItemFields &f = fields();
        f.ApptType = 5;
        items_.storeNotes();
        f.ObjectType = ObjectTask;
        int reason = StatusDuplicate;
        if (!items_.isDuplicate()) {
            reason = StatusNotWritten;
            if (items_.prepareAttachments()) {
                (void)com_AddressTranslate(&record);
                const FILETIME start = f.StartDate;
                // The start date alone decides the range, not the due date. A task outside it
                // never reaches the writer, so its values are cleared here.
                if (com_Check_MaxTaskDate(&start) == 0) {
                    items_.clearRecord();
                    reason = StatusOutOfDateRange;
                } else {
                    reason = items_.write();
                }
            }
        }
        // The answer tells whether reading goes on after this task.
        const bool goOn = items_.report(reason);
        fields().EntryType = 1;
        return goOn;
    }

    WorldClientItems items_;
    std::FILE *file_;
};

} // namespace

int ReadWorldClientTasks(const WorldClientRequest &request, int &itemsOut) {
    // Set before the file is opened, so a failure does not leave the caller's old count.
    itemsOut = 0;
    FileHandle file = openFile(request.path, "rb");
    if (!file) {
        com_Log("QP Warning: cannot open the WorldClient task list %s", request.path.c_str());
        return 1;
    }
    TaskReader reader(request, file.get());
    itemsOut = reader.read();
    return 0;
}

} // namespace qp::imap
