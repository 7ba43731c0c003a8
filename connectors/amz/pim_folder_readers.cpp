// The WorkMail contact, calendar and task folder readers.
#include "connectors/amz/pim_folder_readers.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_handle.h"
#include "connectors/amz/calendar_item_reader.h"
#include "connectors/amz/contact_item_reader.h"
#include "connectors/amz/impersonation_token.h"
#include "connectors/amz/item_listing.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/task_item_reader.h"
#include "connectors/ews/distribution_list.h"
#include "connectors/ews/item_bundle.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/translate_first_checks.h"
#include "platform/clock.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::amz {
namespace {

// What sets the three readers apart.
struct FolderKind {
    // Chooses the item reader in readItem and the extra calendar property in getItemBody, and is
    // written into each record that was read.
    int objectType;
    const char *duplicateFolder; // the folder's name in the duplicate store
    const char *pageAnswer;      // FindItem answers
    const char *itemAnswer;      // GetItem answers
    const char *listWarning;     // a listing that fails
    const char *itemWarning;     // an item GetItem does not deliver
    const char *itemName;        // in the reader's own warnings
};

constexpr FolderKind kContacts{ObjectContact,
                               "AddressBook",
                               "contacts.xml",
                               "contact.xml",
                               "QP Warning: unable to retrieve contacts",
                               "QP Warning: unable to retrieve contact",
                               "contact"};
constexpr FolderKind kCalendar{ObjectCalendar,
                               "Calendar",
                               "calendars.xml",
                               "calendar.xml",
                               "QP Warning: unable to retrieve calendar",
                               "QP Warning: unable to retrieve calendar entry",
                               "calendar entry"};
constexpr FolderKind kTasks{ObjectTask,
                            "Tasks",
                            "tasks.xml",
                            "task.xml",
                            "QP Warning: unable to retrieve tasks",
                            "QP Warning: unable to retrieve task entry",
                            "task"};

// A missing file is no error here; run() clears names that not every folder kind creates.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The checks as these readers apply them: the calendar's "Upcoming events
// only" and date range and the tasks' date range give reason 2 and never
// end the folder; no filter and no skip-subjects list; addresses are
// translated before the duplicate test.
class PimChecks : public connector::TranslateFirstChecks {
public:
    // The start time is taken once per folder, so all its entries are measured against the same
    // moment however long the walk takes.
    PimChecks(bool upcomingOnly, std::uint64_t startedTicks)
        : upcomingOnly_(upcomingOnly), startedTicks_(startedTicks) {}

    // The date tests come first: an entry they refuse is reported before its addresses are
    // translated or the duplicate test sees it. Contacts have no date test and go straight to the
    // common part.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        const ItemFields &f = record.Fields;
        const FILETIME start = f.StartDate;
        if (f.ObjectType == ObjectCalendar) {
            if (upcomingOnly_ && inThePast(f)) {
                com_Log("QP Warning: calender entry is in the past");
                return connector::ItemVerdict::report(StatusOutOfDateRange);
            }
            if (com_Check_MaxCalDate(&start) != 1) {
                com_Log("QP Warning: calender entry out of date range");
                return connector::ItemVerdict::report(StatusOutOfDateRange);
            }
        } else if (f.ObjectType == ObjectTask && com_Check_MaxTaskDate(&start) != 1) {
            // Refused with the same status as a calendar entry, but without a log line of its own
            // here.
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        }
        return translatedDuplicateOrStop(record, run, stopAsked);
    }
    bool stopsFolderAfterRefusal() const override { return false; }
    // Numbers the item by the items already out; the first argument is not used.
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

private:
    // Whether the entry lies wholly before the walk began: a single entry
    // by its start; a series by its end (one without end, or whose end is
    // not known, has occurrences to come).
    bool inThePast(const ItemFields &f) const {
        // Only the start counts for a single entry: one that began an hour before the walk is
        // past, even if it is still running.
        if (f.RecurType == 0)
            return record::ticks(f.StartDate) < startedTicks_;
        const std::uint64_t until = record::ticks(f.UntilDate);
        // A weekly series begun years ago whose UntilDate is tomorrow is kept. An UntilDate of 0
        // means the end is not known, and then the entry is never taken as past.
        return f.EndType != 2 && until != 0 && until < startedTicks_;
    }

    bool upcomingOnly_;
    std::uint64_t startedTicks_;
};

// Reads one folder. run() lists all item ids into a work file and then hands them to readItem one
// by one, which fetches the item, lets the reader of its kind fill the shared request_.record and
// passes the result to loop_. The state, request, folder and kind are held by reference and must
// outlive the reader.
class PimFolderReader {
public:
    PimFolderReader(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder, const FolderKind &kind)
        : state_(state), s_(state.settings), request_(request), folder_(folder), kind_(kind),
          checks_(state.logon.gUpcomingOnly, platform::clock().nowTicks()), loop_(folderRun(), checks_) {}
    ReadOutcome run();

private:
    // Called while the constructor is still initialising loop_, so it may use only members
    // declared before loop_.
    connector::FolderRun folderRun() const {
        connector::FolderRun run = connector::folderRunOf(
            request_, request_.workDir,
            {.folderName = kind_.duplicateFolder, .itemLimit = request_.itemLimit, .logUuid = s_.logUuid});
        run.maxAttachSize = s_.maxAttachSize;
        return run;
    }
    // Plain concatenation: workDir has to end with its separator.
    std::string work(const char *name) const { return request_.workDir + name; }
    std::string getItemBody(const std::string &id, const std::string &changeKey) const;
    void copyCalendarAnswer(const std::string &path);
    void readItem(const std::string &id, const std::string &changeKey);
    bool readContact(const std::string &path, const std::string &id, const std::string &changeKey);
    bool readCalendarEntry(const std::string &path);
    bool readTask(const std::string &path);

    AmzState &state_;
    const AmzSettings &s_;
    const ReadRequest &request_;
    const WorkMailFolder &folder_;
    const FolderKind &kind_;
    PimChecks checks_;
    // Must stay declared after the references and checks_: members are initialised in declaration
    // order, and loop_ is built from folderRun() and checks_.
    connector::ItemLoop loop_;
    int calendarCopies_ = 0;
};

std::string PimFolderReader::getItemBody(const std::string &id, const std::string &changeKey) const {
    std::string body = "<ItemShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n<t:BodyType>Text</t:BodyType>\n";
    // AllProperties does not bring extended properties, so the one wanted for calendar entries is
    // asked for by name.
    if (kind_.objectType == ObjectCalendar)
        body += "<t:AdditionalProperties>\n<t:ExtendedFieldURI DistinguishedPropertySetId=\"Meeting\" "
                "PropertyId=\"3\" PropertyType=\"Binary\" />\n</t:AdditionalProperties>\n";
    // Both values land inside XML attributes, hence the escaping.
    return body + "</ItemShape>\n<ItemIds>\n<t:ItemId Id=\"" + ews::xmlText(id) + "\" ChangeKey=\"" +
           ews::xmlText(changeKey) + "\"/>\n</ItemIds>\n";
}

// /CALDEBUG: the answer into the debug folder, named after the logon user.
void PimFolderReader::copyCalendarAnswer(const std::string &path) {
    if (!s_.calDebug)
        return;
    const std::string &user = state_.session.gEWSUser;
    // Keeps the part before the "@", or the whole name when there is none. It is a char buffer
    // with its own terminating zero because com_MakeValidDosName works on the characters in place.
    std::vector<char> name(
        user.begin(),
        user.begin() + static_cast<std::ptrdiff_t>(user.find('@') == std::string::npos ? user.size() : user.find('@')));
    name.push_back('\0');
    (void)com_MakeValidDosName(name.data(), 0);
    const std::string folder = state_.logon.gLogDir + "debug/" + s_.gDebugName + "/";
    // The counter is raised before use, so the first copy of a folder ends in "-awscal1.xml". It
    // moves on even when the copy then fails.
    const std::string copy = folder + name.data() + "-awscal" + std::to_string(++calendarCopies_) + ".xml";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error);
    // copy_file sets `error` anew, so this judges the copy alone and not the directory creation. A
    // failed copy is not logged and does not hold up the conversion.
    if (!error)
        com_Log("Copied calendar output to %s", copy.c_str());
}

// Returns false when the item is to be dropped. On success the folder's display path replaces the
// record's categories and becomes its address book name.
bool PimFolderReader::readContact(const std::string &path, const std::string &id, const std::string &changeKey) {
    MessageRecord &record = *request_.record;
    const ContactItemRead read = ReadContactItem(state_, path, record, request_.workDir);
    // Tested before the general result, so that this case gets its own warning and not the one
    // about an unreadable file.
    if (read.noDisplayName) {
        com_Log("QP Warning: contact without a display name, contact not converted");
        return false;
    }
    if (!read.result) {
        com_Log("QP Warning: contact %s: cannot read %s, contact not converted", id.c_str(), path.c_str());
        return false;
    }
    // Dropped without a further message from this method.
    if (read.attachmentFailed)
        return false;
    ItemFields &f = record.Fields;
    std::string name;
    // Entry type 1 is a distribution list, named by its title; other contacts are named "Last,
    // First". The name serves only the log lines.
    if (f.EntryType == 1) {
        name = record::text(f.Title);
        if (s_.d221) {
            com_Log("Updating edit flag for distribution list %s", name.c_str());
            const std::string answer = work("update.xml");
            // This writes to the source mailbox. It is a side step: if the update fails there is a
            // warning and the list is still converted. The body goes inline, so the body file
            // argument is empty.
            if (!SoapRequest(state_, "UpdateItem",
                             "MessageDisposition=\"SaveOnly\" ConflictResolution=\"AlwaysOverwrite\"",
                             ews::ListEditFlagUpdateBody(id, changeKey), answer, "", ""))
                com_Log("QP Warning: unable to update list");
            removeFile(answer);
        }
    } else {
        name = std::string(record::text(f.LastName)) + ", " + std::string(record::text(f.FirstName));
    }
    if (s_.logSubjects)
        com_Log("WorkMail contact name: %s", name.c_str());
    (void)record::setText(f.Categories, folder_.DisplayPath);
    (void)record::setText(f.AddressBookName, folder_.DisplayPath);
    return true;
}

bool PimFolderReader::readCalendarEntry(const std::string &path) {
    MessageRecord &record = *request_.record;
    // Copied before parsing, so an answer that then cannot be read is still there to look at.
    copyCalendarAnswer(path);
    const CalendarItemRead read = ReadCalendarItem(state_, path, record, request_.workDir);
    if (!read.result) {
        com_Log("QP Warning: calendar entry: cannot read %s, entry not converted", path.c_str());
        return false;
    }
    ItemFields &f = record.Fields;
    const std::string title(record::text(f.Title));
    // The entry is still converted with the occurrences that fit. The warning comes before the
    // attachment test and so appears even for an entry dropped there.
    if (read.occurrences.dropped > 0)
        com_Log("QP Warning: calendar entry \"%s\": %d changed or deleted occurrences beyond the %d an entry holds "
                "are left out",
                title.c_str(), read.occurrences.dropped, static_cast<int>(RecordBreakoutSlots));
    if (read.attachmentFailed)
        return false;
    if (s_.logSubjects)
        com_Log("WorkMail calendar event: %s", title.c_str());
    (void)record::setText(f.Categories, folder_.DisplayPath);
    return true;
}

// Unlike the contact and calendar readers, this one does not set the categories to the folder's
// path.
bool PimFolderReader::readTask(const std::string &path) {
    MessageRecord &record = *request_.record;
    const TaskItemRead read = ReadTaskItem(state_, path, record, request_.workDir);
    if (!read.result) {
        com_Log("QP Warning: task: cannot read %s, task not converted", path.c_str());
        return false;
    }
    if (read.attachmentFailed)
        return false;
    if (s_.logSubjects)
        com_Log("Exchange task: %s", record.Fields.Title);
    return true;
}

// Every item begun with beginItem leaves through exactly one of dropItem or finishItem; a new
// early return has to keep to that. The token is looked at before each item because a long folder
// can outlast it.
void PimFolderReader::readItem(const std::string &id, const std::string &changeKey) {
    (void)renewTokenWhenDue(state_);
    loop_.beginItem();
    checks_.nextItem();
    const std::string answer = work(kind_.itemAnswer);
    // A failed fetch drops this item only; the folder goes on with the next id.
    if (!FetchItemWithRetries(state_, getItemBody(id, changeKey), answer, true)) {
        com_Log("%s", kind_.itemWarning);
        com_Log("QP Warning: %s %s could not be fetched (http status %d), %s not converted", kind_.itemName, id.c_str(),
                state_.transport.gHTTPResponse, kind_.itemName);
        (void)loop_.dropItem();
        return;
    }
    bool converted = false;
    switch (kind_.objectType) {
    case ObjectContact: converted = readContact(answer, id, changeKey); break;
    case ObjectCalendar: converted = readCalendarEntry(answer); break;
    // Tasks are the default case, so a new folder kind without a case of its own would be read as
    // a task.
    default: converted = readTask(answer); break;
    }
    // The next item uses the same file name; removing the answer now keeps it from being taken for
    // that item's.
    removeFile(answer);
    if (!converted) {
        (void)loop_.dropItem();
        return;
    }
    // Set last, over whatever the item reader left, and before finishItem: PimChecks::checkItem
    // chooses its date test by this field.
    request_.record->Fields.ObjectType = kind_.objectType;
    (void)loop_.finishItem();
}

ReadOutcome PimFolderReader::run() {
    ReadOutcome outcome;
    ListingSteps steps;
    if (state_.switches.debug)
        steps.onPage = [](int offset, int found) { com_Log("debug: %d entries found at offset %d", found, offset); };
    int listed = 0;
    // The listing is completed before the first item is read. If it fails nothing is converted,
    // not even ids already listed, and the outcome is returned as it was created.
    if (!ListFolderItems(state_, folder_.FolderId, work("itemids.tmp"), work(kind_.pageAnswer), steps, listed)) {
        com_Log("%s", kind_.listWarning);
        removeFile(work("itemids.tmp"));
        return outcome;
    }
    FileHandle list = openFile(work("itemids.tmp"), "rb");
    std::string id, changeKey;
    // The stop is tested before the next id is taken from the list, so no item is begun after it.
    while (list && !loop_.stopped() && ReadListedItem(list.get(), id, changeKey))
        readItem(id, changeKey);
    // Closed before the removal below, since Windows does not delete a file that is open in the
    // usual way.
    list.reset();
    for (const char *name : {"itemids.tmp", kind_.pageAnswer, kind_.itemAnswer, "update.xml"})
        removeFile(work(name));
    outcome.itemsOut = loop_.itemsOut();
    return outcome;
}

} // namespace

// The reader lives for this one call, so the checks, the start time and the item loop begin afresh
// for each folder. The kind it refers to is a namespace constant and outlives it.
ReadOutcome ConvertContactFolder(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder) {
    return PimFolderReader(state, request, folder, kContacts).run();
}

ReadOutcome ConvertCalendarFolder(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder) {
    return PimFolderReader(state, request, folder, kCalendar).run();
}

ReadOutcome ConvertTaskFolder(AmzState &state, const ReadRequest &request, const WorkMailFolder &folder) {
    return PimFolderReader(state, request, folder, kTasks).run();
}

} // namespace qp::amz
