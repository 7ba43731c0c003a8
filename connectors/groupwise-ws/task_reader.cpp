// The task reader.
#include "connectors/groupwise-ws/task_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/answer_substitution.h"
#include "connectors/groupwise-ws/attachment_reader.h"
#include "connectors/groupwise-ws/categories.h"
#include "connectors/groupwise-ws/gws_dates.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/item_folder_run.h"
#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/person_reader.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "connectors/groupwise-ws/text_parts.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/translate_first_checks.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

constexpr std::size_t kItemLineLimit = 1999;
constexpr std::size_t kTitleLimit = 256;
constexpr std::size_t kPersonLimit = 250;
// The duplicate store's folder text of every task.
constexpr const char *kTasksFolderText = "Tasks";

// Shortens to at most limit bytes without splitting a UTF-8 character. A byte of the form 10xxxxxx
// continues a character, so while text[n] is one, n steps back to the lead byte, and the resize
// drops the character whole. With limit 256 and a two-byte character in bytes 255 and 256,
// text[256] is a continuation byte, n becomes 255, and 255 bytes stay. Reading text[limit] is in
// range because shorter texts have already returned.
void cutText(std::string &text, std::size_t limit) {
    if (text.size() <= limit)
        return;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
}

// Strips spaces and tabs only; line ends stay. A text of nothing but blanks must return early,
// because substr with npos as its start would throw.
std::string trimmed(const std::string &text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const std::size_t last = text.find_last_not_of(" \t");
    // Both positions are inclusive, hence the + 1: for "  ab " first is 2 and last is 3, which
    // gives length 2.
    return text.substr(first, last - first + 1);
}

std::string formattedDate(const FILETIME &time) {
    char text[64] = "";
    (void)com_FormatFILETIME(time, text);
    return text;
}

// The task date test on the start date (out of range: released, cleared
// and reported with reason 2), then with ObjectType 3 and the addresses
// translated the duplicate test under "Tasks".
class TaskChecks : public connector::TranslateFirstChecks {
public:
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        // The date test comes first, so a task out of range is neither translated nor looked up as
        // a duplicate. Its files are released while the record is still filled in; the reset
        // follows.
        if (dateCheck(record, ObjectTask) != 1) {
            releaseUnwrittenItem(record, run.workDir);
            com_ResetObject(&record);
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        }
        record.Fields.ObjectType = ObjectTask;
        return translatedDuplicateOrStop(record, run, stopAsked);
    }
    bool isDuplicate(MessageRecord &record, const connector::FolderRun &run) override {
        return com_MsgIsDuplicate(&record, run.workDir, DuplicateTest, kTasksFolderText) == 1;
    }
    // Recording must use the same folder text as isDuplicate. With different texts, a task
    // recorded in one run would not be found in the next.
    void recordMigrated(MessageRecord &record, const connector::FolderRun &run) override {
        (void)com_MsgIsDuplicate(&record, run.workDir, DuplicateRecord, kTasksFolderText);
    }
    bool stopsFolderAfterRefusal() const override { return false; }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }
};

// Converts one folder. run() lists the item ids and calls readTask for each; readTask fetches the
// answer to a file, has ParseTask fill the caller's single record from it, and hands that record
// to loop_, which consults checks_. The class keeps references to the state, the call and the
// folder, so it must not outlive them; ConvertTaskFolder creates it on the stack for a single run.
class TaskFolderReader {
public:
    TaskFolderReader(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder)
        : state_(state), call_(call), folder_(folder), workDir_(state.session.workDir),
          loop_(itemFolderRun(state, call, folder, readerItemLimit(state), emptyText_), checks_) {}

    TaskFolderOutcome run();

private:
    void readTask(const std::string &id, int position);

    GwsState &state_;
    const ConvertFolderCall &call_;
    const FolderEntry &folder_;
    std::string workDir_;
    char emptyText_[1] = "";
    TaskChecks checks_;
    // Declared last on purpose: members are built in declaration order, and the loop's constructor
    // is given both emptyText_ and checks_. Moving it above them would hand it members that do not
    // exist yet.
    connector::ItemLoop loop_;
};

void TaskFolderReader::readTask(const std::string &id, int position) {
    MessageRecord &record = *call_.record;
    const GwsSwitches &switches = state_.switches;
    const std::string answerPath = workDir_ + "task.xml";
    // Both the loop and the checks are told of the new item before anything can fail. From here,
    // each path ends in exactly one dropItem or finishItem, and a new early return has to keep to
    // that.
    loop_.beginItem();
    checks_.nextItem();
    // With the fakeServer switch nothing is fetched, and ParseTask reads whatever file stands at
    // answerPath. The substitution offer comes after the fetch, so that the fetched answer cannot
    // overwrite the operator's file.
    if (!switches.fakeServer) {
        const int status =
            fetchItemAnswer(state_, taskItemRequest(id), answerPath, switches.mailDebug || switches.calDebug, "task",
                            "debug: copied getItem response to ");
        if (status != 200) {
            // Never read from the failed answer: the task is not written.
            com_Log("QP Warning: failed to retrieve task %d, httpResponse=%d", position, status);
            com_Log("QP Warning: task %d (item %s) is not written", position, id.c_str());
            (void)loop_.dropItem();
            return;
        }
    }
    (void)offerAnswerSubstitution(switches, SubstitutedAnswer::Task, answerPath);

    const TaskResult read = ParseTask(state_, record, answerPath, id);
    ItemFields &fields = record.Fields;
    // ParseTask has already released what it had stored for an answer without an item or with a
    // failed attachment, so only the loop still has to be told that the item is dropped.
    if (read != TaskResult::Ready) {
        com_Log("QP Warning: task %d (item %s, title '%s') is not written", position, id.c_str(),
                std::string(record::text(fields.Title)).c_str());
        (void)loop_.dropItem();
        return;
    }
    if (switches.logSubjects)
        com_Log("GroupWise task: %s, start=%s, due=%s", std::string(record::text(fields.Title)).c_str(),
                formattedDate(fields.StartDate).c_str(), formattedDate(fields.EndDate).c_str());
    (void)loop_.finishItem();
}

TaskFolderOutcome TaskFolderReader::run() {
    TaskFolderOutcome outcome;
    // When the listing fails, the outcome goes back just as readFolderItemIds left it, without the
    // written count or the summary line.
    if (!readFolderItemIds(state_, folder_, false, loop_, outcome,
                           [this](const std::string &id, int position) { readTask(id, position); }))
        return outcome;
    outcome.itemsOut = loop_.itemsOut();
    com_Log("Task folder %s: %d tasks written", folder_.SortName.c_str(), outcome.itemsOut);
    return outcome;
}

} // namespace

// Works through the answer line by line. A line holding a known tag selects the branch, and the
// branch then reads the element's content from the same FILE, so the nested readers for persons,
// text and attachments move the loop's position on as well. Lines that match no branch are
// skipped, and a field whose tag is absent keeps what the caller's cleared record held.
TaskResult ParseTask(GwsState &state, MessageRecord &record, const std::string &answerPath, const std::string &itemId) {
    ItemFields &fields = record.Fields;
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        com_Log("QP Warning: task %s: cannot open its answer %s: %s", itemId.c_str(), answerPath.c_str(),
                std::strerror(errno));
        return TaskResult::Unreadable;
    }
    bool itemSeen = false, firstPartRead = false, attachmentsFull = false, attachmentFailed = false;
    std::string categories, line;
    // Each call consumes input from the answer. A branch that compares its text more than once
    // must therefore store it first, as completed and priority do.
    auto value = [&] { return readAnswerValue(answer, kItemLineLimit); };
    while (readAnswerLine(answer, kItemLineLimit, line)) {
        // A prefix test, so that the tag is also recognized when attributes follow its name.
        if (startsWithNoCase(line, "<gwm:item")) {
            itemSeen = true;
        } else if (equalsNoCase(line, "<gwt:subject>")) {
            // Trimmed before it is cut, so that leading blanks do not use up part of the 256
            // bytes.
            std::string title = trimmed(value());
            cutText(title, kTitleLimit);
            (void)record::setText(fields.Title, title);
        } else if (equalsNoCase(line, "<gwt:completed>")) {
            const std::string completed = value();
            if (startsWithNoCase(completed, "1") || equalsNoCase(completed, "true"))
                fields.PercentComplete = 100;
        } else if (equalsNoCase(line, "<gwt:startDate>") || equalsNoCase(line, "<gwt:assignedDate>")) {
            // The parser works on a copy, so a text it refuses leaves the field as it was.
            // startDate and assignedDate both end up here: if both parse, the later one in the
            // answer stands.
            FILETIME date = fields.StartDate;
            if (ParseGwsDate(value(), date))
                fields.StartDate = date;
        } else if (equalsNoCase(line, "<gwt:dueDate>")) {
            FILETIME date = fields.EndDate;
            if (ParseGwsDate(value(), date))
                fields.EndDate = date;
        } else if (equalsNoCase(line, "<gwt:percentComplete>")) {
            // Clamped to 0 through 100 while still a long long, so the narrowing to int cannot
            // change the value: -5 gives 0 and 250 gives 100.
            const long long percent = answerNumber(value());
            fields.PercentComplete = static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
        } else if (equalsNoCase(line, "<gwt:category>")) {
            (void)appendCategoryName(state.categories, value(), categories);
            (void)record::setText(fields.Categories, categories);
        } else if (equalsNoCase(line, "<gwt:from>")) {
            Person organizer = ParsePerson(state, answer, "from");
            cutText(organizer.name, kPersonLimit);
            cutText(organizer.address, kPersonLimit);
            (void)record::setText(fields.OrganizerName, organizer.name);
            (void)record::setText(fields.OrganizerAddress, organizer.address);
        } else if (equalsNoCase(line, "<gwt:priority>")) {
            // A word other than these three leaves Priority untouched.
            const std::string priority = value();
            if (equalsNoCase(priority, "Standard"))
                fields.Priority = 1;
            else if (equalsNoCase(priority, "High"))
                fields.Priority = 2;
            else if (equalsNoCase(priority, "Low"))
                fields.Priority = 0;
        } else if (equalsNoCase(line, "<gwt:message>")) {
            // Only the first message element is read as the body. Later ones find the flag set and
            // add nothing.
            if (!firstPartRead) {
                firstPartRead = true;
                ReadMessageTextPart(state, record, answer, itemId);
            }
        } else if (equalsNoCase(line, "<gwt:attachment>") && !attachmentsFull) {
            // A full record is no failure: the task stays Ready with the attachments it has, and
            // the flag keeps further ones from being read. A failed attachment does not end the
            // loop either; the rest of the answer is read, and the task is refused after it.
            const AttachmentResult read = ReadAttachment(state, record, answer, itemId);
            if (read == AttachmentResult::RecordFull)
                attachmentsFull = true;
            else if (read == AttachmentResult::Failed)
                attachmentFailed = true;
        }
    }
    std::fclose(answer);
    // Fields or files may have been stored before the missing item is noticed, so the record is
    // released here too, not only after a failed attachment.
    if (!itemSeen) {
        com_Log("QP Warning: task %s: the answer holds no item", itemId.c_str());
        releaseUnwrittenItem(record, state.session.workDir);
        return TaskResult::Unreadable;
    }
    if (attachmentFailed) {
        releaseUnwrittenItem(record, state.session.workDir);
        return TaskResult::AttachmentFailed;
    }
    return TaskResult::Ready;
}

// The id is escaped because it lands in XML text, where a raw "&" or "<" would break the request.
std::string taskItemRequest(const std::string &itemId) {
    return "<m:getItemRequest>\n<id>" + escapedXml(itemId) + "</id>\n<view>" + kTaskItemView +
           "</view>\n</m:getItemRequest>\n";
}

TaskFolderOutcome ConvertTaskFolder(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder) {
    TaskFolderReader reader(state, call, folder);
    return reader.run();
}

} // namespace qp::gws
