// UpdateEwsOccurrences: the search of the occurrences, batch by batch, the
// deletes and changes files, and the DeleteItem and UpdateItem requests.
#include "connectors/ews/occurrence_updates.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "connectors/ews/calendar_request.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/xml_dates.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Carries the single changed or deleted occurrences of a recurring series over to the server after
// the series itself was created. The search asks for the occurrences by instance index, batch by
// batch, and compares each start with the original dates of the record's breakouts. Every match
// adds an entry to a deletes or a changes file, and both files are sent once the search has ended.
// Breakouts without a match are named in one warning together with the reason the search stopped.
constexpr std::size_t kAnswerLineLimit = 1024;
constexpr std::size_t kStartLineLimit = 250;
// Passed with UpdateItem, so that changing an occurrence sends the attendees no mail.
constexpr const char *kNoInvitations = "ConflictResolution=\"AlwaysOverwrite\" MessageDisposition=\"SaveOnly\" "
                                       "SendMeetingInvitationsOrCancellations=\"SendToNone\"";

// Why the search ended.
enum class SearchEnd {
    AllMatched, // every breakout found its occurrence
    Horizon,    // an occurrence lay past the horizon
    NoMore,     // the server has no such occurrence (past the series' end, or no series)
    Failed,     // the GetItem failed or its answer could not be opened
    Unreadable, // the answer held no usable occurrence, or one without its start
    Limit       // the last instance index was reached
};

// The error is dropped on purpose: some of these files may not exist when the clean-up runs.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

SYSTEMTIME parts(const FILETIME &date) {
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(date, &st);
    return st;
}
// The "Z" marks the text as UTC, so `date` must already be UTC; no zone is applied here. Example:
// "2024-03-05T09:00:00Z".
std::string utcText(const FILETIME &date) {
    const SYSTEMTIME st = parts(date);
    char text[48];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}
// An all-day date: midnight without a zone (the request's TimeZoneContext
// names it), as the entry itself was written.
std::string dayText(const FILETIME &date) {
    const SYSTEMTIME st = parts(date);
    char text[48];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT00:00:00", st.wYear, st.wMonth, st.wDay);
    return text;
}
std::string logText(const FILETIME &date) {
    const SYSTEMTIME st = parts(date);
    char text[48];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

// The quoted value after `name` (found without regard to case) in `line`,
// or nothing.
bool quotedAfter(std::string_view line, std::string_view name, std::string &value) {
    // `name` includes its equals sign and must be followed directly by the quote: "Id=" on
    // `<t:ItemId Id="AB"` passes over the "Id" ending ItemId, which a blank follows, and yields
    // AB. On false `value` is left as it was.
    const std::size_t at = findNoCase(line, name);
    if (at == std::string_view::npos || at + name.size() >= line.size() || line[at + name.size()] != '"')
        return false;
    const std::size_t from = at + name.size() + 1;
    const std::size_t end = line.find('"', from);
    if (end == std::string_view::npos)
        return false;
    value.assign(line.substr(from, end - from));
    return true;
}

std::string itemIdXml(const std::string &id, const std::string &changeKey) {
    std::string out = "<t:ItemId Id=\"" + calendarEscaped(id) + "\"";
    if (!changeKey.empty())
        out += " ChangeKey=\"" + calendarEscaped(changeKey) + "\"";
    return out + " />\n";
}

// The code of the three that end the search which `line` holds, or "".
const char *endingCode(std::string_view line) {
    // Gives back a pointer to a literal, so the result stays valid after `line` changes; the
    // caller tests its first character.
    for (const char *code : {"ErrorInvalidIdEmpty", "ErrorCalendarCannotUseIdForRecurringMasterId",
                             "ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange"})
        if (findNoCase(line, code) != std::string_view::npos)
            return code;
    return "";
}

// The first response code of a stored answer that is not NoError, or "".
std::string firstRefusal(const std::string &path) {
    for (const std::string &code : GetEwsResponseCodes(path))
        if (!equalsNoCase(code, "NoError"))
            return code;
    return "";
}

// The work for one series: construct it, then call run() once, since the counters and match marks
// are not reset. It keeps references to the state and the work folder's name, which must outlive
// it, and it alters the record's breakouts while matching.
class OccurrenceSearch {
public:
    OccurrenceSearch(EwsState &state, MessageRecord *record, const std::string &workDir)
        : state_(state), record_(record), f_(record->Fields), workDir_(workDir) {
        // The count comes from the record, so it is capped at the number of slots to keep the loop
        // inside Breakouts.
        const int count = std::min<int>(record::get(f_.BreakoutCount), RecordBreakoutSlots);
        for (int i = 0; i < count; ++i) {
            const BreakoutRecord *b = record->Breakouts[i];
            // Null slots and other Deleted values stay out of wanted_, which is why later code
            // uses Breakouts[wanted_[k]] without a null check.
            if (b && (b->Deleted == 0 || b->Deleted == 1))
                wanted_.push_back(i);
        }
        // Runs parallel to wanted_: the same index k means the same breakout in both.
        matched_.assign(wanted_.size(), false);
        allDay_ = f_.AllDay != 0 || f_.ApptType == 2;
        const int recurType = f_.RecurType;
        // The horizon counts from the present time, not from the start of the series; RecurType 1
        // to 4 gets the long one.
        const std::uint64_t ahead =
            recurType >= 1 && recurType <= 4 ? kLongSeriesHorizonMinutes : kShortSeriesHorizonMinutes;
        horizon_ = platform::clock().nowTicks() + ahead * platform::kTicksPerMinute;
        // A stored offset of -1 is taken as no offset at all, not as one minute.
        offsetMinutes_ = state.logon.gMailboxGmtOffset == -1 ? 0 : state.logon.gMailboxGmtOffset;
    }

    // Both files are filled during the search and sent after it, even when it stopped early: the
    // occurrences matched up to then are still changed, and the rest are listed in the warning.
    void run(const std::string &itemId) {
        const std::string title(record::text(f_.Title));
        if (wanted_.empty())
            return;
        if (itemId.empty()) {
            warnUnmatched(title, "the created series' id is not known (it was found stored by an earlier run)");
            return;
        }
        const std::string deletesPath = workDir_ + "deletes.xml", modsPath = workDir_ + "mods.xml";
        deletes_ = std::fopen(deletesPath.c_str(), "wb");
        mods_ = std::fopen(modsPath.c_str(), "wb");
        if (!deletes_ || !mods_) {
            // Names the deletes file when that one could not be opened, otherwise the changes
            // file; the one that did open is closed and removed below.
            com_Log("QP Warning: cannot create work file %s: %s", (deletes_ ? modsPath : deletesPath).c_str(),
                    std::strerror(errno));
            closeFiles();
            removeFile(deletesPath);
            removeFile(modsPath);
            warnUnmatched(title, "its work files cannot be made");
            return;
        }
        std::fputs("<ItemIds>\n", deletes_);
        std::fputs("<ItemChanges>\n", mods_);
        const SearchEnd end = search(itemId, title);
        std::fputs("</ItemIds>\n", deletes_);
        std::fputs("</ItemChanges>\n", mods_);
        // The fputs calls in match() go unchecked; a failure among them shows here through ferror,
        // and flushing brings out errors still hidden in the buffers.
        const bool written =
            std::fflush(deletes_) == 0 && std::fflush(mods_) == 0 && !std::ferror(deletes_) && !std::ferror(mods_);
        closeFiles();
        if (!written) {
            com_Log("QP Warning: cannot write work file %s or %s", deletesPath.c_str(), modsPath.c_str());
            matched_.assign(wanted_.size(), false);
        } else {
            // Both calls write their answer to getitem-out.xml, the search's own answer file,
            // which has been read and closed by now.
            send(deletesPath, deleteCount_, "DeleteItem",
                 "DeleteType=\"HardDelete\" SendMeetingCancellations=\"SendToNone\"",
                 "QP Warning: cannot delete calendar instance", "-caldel", "caldelres", "delete", "delete response",
                 title);
            send(modsPath, changeCount_, "UpdateItem", kNoInvitations, "QP Warning: cannot update calendar instances",
                 "-calmod", "-calmodres", "modification", "modify response", title);
        }
        // The request files are the bodies of the two calls above, so they can go no earlier than
        // this.
        removeFile(deletesPath);
        removeFile(modsPath);
        removeFile(workDir_ + "getitem-in.xml");
        removeFile(workDir_ + "getitem-out.xml");
        if (end != SearchEnd::AllMatched)
            warnUnmatched(title, reason(end));
    }

    // Covers a scope left before run() closed the files; after a normal run the pointers are null
    // and nothing happens.
    ~OccurrenceSearch() { closeFiles(); }

private:
    void closeFiles() {
        if (deletes_)
            std::fclose(deletes_);
        if (mods_)
            std::fclose(mods_);
        deletes_ = mods_ = nullptr;
    }

    std::string reason(SearchEnd end) const {
        switch (end) {
        case SearchEnd::Horizon:
            return "occurrences are looked for until " + logText(platform::fromTicks(horizon_)) + " only";
        case SearchEnd::NoMore:
            return "the series has no occurrence at that time" + (lastCode_.empty() ? "" : " (" + lastCode_ + ")");
        case SearchEnd::Failed: return "the search of its occurrences failed (" + lastCode_ + ")";
        case SearchEnd::Unreadable: return "the server's answer to the search of its occurrences is not readable";
        case SearchEnd::Limit:
            return "no occurrence past instance " + std::to_string(kLastInstanceIndex) + " is looked for";
        case SearchEnd::AllMatched: break;
        }
        return "";
    }

    // Lists the original dates, because match() may have moved a breakout's Start. It logs nothing
    // when every wanted breakout was matched, so callers need not check first.
    void warnUnmatched(const std::string &title, const std::string &why) {
        std::string dates;
        int n = 0;
        for (std::size_t k = 0; k < wanted_.size(); ++k) {
            if (matched_[k])
                continue;
            const BreakoutRecord *b = record_->Breakouts[wanted_[k]];
            dates += (n++ ? ", " : "") + logText(b->OriginalDate) + (b->Deleted == 1 ? " (deleted)" : " (changed)");
        }
        if (n > 0)
            com_Log("QP Warning: %d occurrences of \"%s\" keep the series' times and subject, their changes or "
                    "deletions are not written: %s; originally %s",
                    n, title.c_str(), why.c_str(), dates.c_str());
    }

    bool allMatched() const {
        for (bool m : matched_)
            if (!m)
                return false;
        return true;
    }

    // Walks the series by instance index, starting at 1. With a batch of 10, say, the first
    // request asks for 1 to 10 and the second for 11 to 20. Each answer is read completely before
    // the next request, as both reuse the same two files.
    SearchEnd search(const std::string &itemId, const std::string &title) {
        const std::string requestPath = workDir_ + "getitem-in.xml", answerPath = workDir_ + "getitem-out.xml";
        const std::string masterId = calendarEscaped(itemId);
        for (int first = 1; first <= kLastInstanceIndex; first += kOccurrenceBatch) {
            std::string request = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n<t:AdditionalProperties>\n"
                                  "<t:FieldURI FieldURI=\"calendar:Start\" />\n</t:AdditionalProperties>\n"
                                  "</ItemShape>\n<ItemIds>\n";
            // Just the first index of a batch is checked against the limit, so the last batch is
            // still asked for in full.
            for (int index = first; index < first + kOccurrenceBatch; ++index)
                request += "<t:OccurrenceItemId RecurringMasterId=\"" + masterId + "\" InstanceIndex=\"" +
                           std::to_string(index) + "\" />\n";
            request += "</ItemIds>\n";
            if (std::FILE *file = std::fopen(requestPath.c_str(), "wb")) {
                const bool ok = std::fputs(request.c_str(), file) >= 0;
                // The close is checked as well, since buffered text may fail to reach the disk
                // only then, and a cut request must not be sent.
                if (std::fclose(file) != 0 || !ok) {
                    lastCode_ = "cannot write " + requestPath;
                    return SearchEnd::Failed;
                }
            } else {
                lastCode_ = "cannot create " + requestPath + ": " + std::strerror(errno);
                return SearchEnd::Failed;
            }
            const int answered = SoapRequest(state_, "GetItem", "", "", answerPath, requestPath, title);
            // Copied before the answer is judged, so that a failed exchange can be looked at too.
            if (state_.settings.calDebug)
                copyToDebugFolder(state_, answerPath,
                                  state_.logon.gUserFilePrefix + "-calInstances" +
                                      std::to_string(++state_.calendarWriter.calInstanceCopies) + ".xml",
                                  "debug: copied calendar instances to ");
            if (!answered || state_.transport.gHTTPResponse != 200) {
                // Kept for reason(), which puts the status and any fault text into the final
                // warning.
                lastCode_ = "HTTP " + std::to_string(state_.transport.gHTTPResponse) +
                            (state_.transport.gFaultString.empty() ? "" : ", " + state_.transport.gFaultString);
                return SearchEnd::Failed;
            }
            std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
            if (!answer) {
                lastCode_ = "cannot open " + answerPath;
                return SearchEnd::Failed;
            }
            const std::optional<SearchEnd> end = readAnswer(answer);
            std::fclose(answer);
            // An end found in the answer takes precedence over a complete match in the same batch;
            // warnUnmatched then finds nothing open and stays silent.
            if (end)
                return *end;
            if (allMatched())
                return SearchEnd::AllMatched;
        }
        return SearchEnd::Limit;
    }

    // Reads one GetItem answer; an end of the search, or nothing when the
    // next batch follows.
    std::optional<SearchEnd> readAnswer(std::FILE *answer) {
        // Expects each tag and each value on a line of its own: an ItemId line, then "<t:Start>",
        // then the date. `progress` records whether the answer told anything about the series.
        std::string line;
        bool progress = false;
        while (readResponseLine(answer, kAnswerLineLimit, line)) {
            // rfind with position 0 tests the beginning of the line alone.
            if (line.rfind("<t:ItemId Id=\"", 0) == 0) {
                std::string id, changeKey;
                if (!quotedAfter(line, "Id=", id) || !quotedAfter(line, "ChangeKey=", changeKey) || id.empty() ||
                    changeKey.empty())
                    continue; // passed over: nothing can be done with it
                std::string tag, value;
                FILETIME start{};
                // The order of the conditions matters, as each read consumes a line: first the
                // tag, then its value, then the parse. An occurrence without a readable start ends
                // the search, for it cannot be compared with any breakout.
                if (!readResponseLine(answer, kAnswerLineLimit, tag) || tag != "<t:Start>" ||
                    !readResponseLine(answer, kStartLineLimit, value) || !ParseXmlDate(value, start, false))
                    return SearchEnd::Unreadable;
                progress = true;
                // Tested before match(), so an occurrence past the horizon is not applied; one
                // exactly on it still is. The whole search ends here, which relies on higher
                // indexes lying later in time.
                if (platform::toTicks(start) > horizon_)
                    return SearchEnd::Horizon;
                match(id, changeKey, start);
            } else if (const char *code = endingCode(line); *code != '\0') {
                lastCode_ = code;
                return SearchEnd::NoMore;
            } else if (findNoCase(line, "ErrorCalendarOccurrenceIsDeletedFromRecurrence") != std::string::npos) {
                progress = true; // an occurrence deleted before: the series goes on
            }
        }
        // Without this, answers holding nothing usable would be followed by batch after batch up
        // to the last index.
        if (!progress)
            return SearchEnd::Unreadable;
        // An empty result lets search() go on to the next batch.
        return std::nullopt;
    }

    // Compares one occurrence with every wanted breakout and does not stop at the first hit, so
    // two breakouts with the same original date are both served.
    void match(const std::string &id, const std::string &changeKey, const FILETIME &start) {
        const std::int64_t at = static_cast<std::int64_t>(platform::toTicks(start));
        for (std::size_t k = 0; k < wanted_.size(); ++k) {
            BreakoutRecord *b = record_->Breakouts[wanted_[k]];
            // Signed on purpose: an occurrence 30 minutes before the original date must give -30,
            // where unsigned ticks would wrap to a huge number.
            const std::int64_t original = static_cast<std::int64_t>(record::ticks(b->OriginalDate));
            const std::int64_t minutes = (at - original) / static_cast<std::int64_t>(platform::kTicksPerMinute);
            // A timed occurrence must agree to the tick. An all-day one may differ by up to
            // kAllDayMatchMinutes either way, measured in whole minutes: 90 seconds count as 1.
            const bool same =
                allDay_ ? minutes >= -kAllDayMatchMinutes && minutes <= kAllDayMatchMinutes : at == original;
            if (!same)
                continue;
            matched_[k] = true;
            // A deleted breakout needs just the occurrence's id; its own times and subject are not
            // used.
            if (b->Deleted == 1) {
                std::fputs(itemIdXml(id, changeKey).c_str(), deletes_);
                ++deleteCount_;
                continue;
            }
            std::string startText, endText;
            if (allDay_) {
                // dayText drops the time of day, so this shift decides which date is written. With
                // an offset of 60, 01:00 on the 5th becomes 00:00 on the 5th; with -60, 23:00 on
                // the 4th becomes 00:00 on the 5th.
                const std::int64_t shift =
                    static_cast<std::int64_t>(offsetMinutes_) * static_cast<std::int64_t>(platform::kTicksPerMinute);
                // The shifted times are stored in the record itself, not in a copy.
                b->Start = record::fileTime(
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(record::ticks(b->Start)) - shift));
                b->End = record::fileTime(
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(record::ticks(b->End)) - shift));
                startText = dayText(b->Start);
                endText = dayText(b->End);
            } else {
                startText = utcText(b->Start);
                endText = utcText(b->End);
            }
            // Each property has its own SetItemField; start and end are both written, even if just
            // one of them differs from the series.
            std::string change = "<t:ItemChange>\n" + itemIdXml(id, changeKey) +
                                 "<t:Updates>\n<t:SetItemField>\n<t:FieldURI FieldURI=\"calendar:Start\" />\n"
                                 "<t:CalendarItem>\n<t:Start>" +
                                 startText +
                                 "</t:Start>\n</t:CalendarItem>\n</t:SetItemField>\n<t:SetItemField>\n"
                                 "<t:FieldURI FieldURI=\"calendar:End\" />\n<t:CalendarItem>\n<t:End>" +
                                 endText + "</t:End>\n</t:CalendarItem>\n</t:SetItemField>\n";
            const std::string_view subject = record::text(b->Subject);
            // An empty subject adds no field, so the update leaves the occurrence's subject alone.
            if (!subject.empty())
                change += "<t:SetItemField>\n<t:FieldURI FieldURI=\"item:Subject\" />\n<t:CalendarItem>\n"
                          "<t:Subject>" +
                          calendarEscaped(subject) + "</t:Subject>\n</t:CalendarItem>\n</t:SetItemField>\n";
            change += "</t:Updates>\n</t:ItemChange>\n";
            std::fputs(change.c_str(), mods_);
            // The count tells send() whether the file holds more than its empty wrapper.
            ++changeCount_;
        }
    }

    void send(const std::string &path, int count, const char *operation, const char *attributes, const char *warning,
              const char *requestStem, const char *answerStem, const char *what, const char *answerWhat,
              const std::string &title) {
        // A list without entries is not sent.
        if (count == 0)
            return;
        const std::string answerPath = workDir_ + "getitem-out.xml";
        const int answered = SoapRequest(state_, operation, attributes, "", answerPath, path, title);
        if (state_.settings.calDebug) {
            // Numbered by the calendar entry, unlike the search answers, which have a running
            // number of their own, since one entry can need several batches.
            const std::string number = std::to_string(state_.calendarWriter.gCalendarCount) + ".xml";
            copyToDebugFolder(state_, path, state_.logon.gUserFilePrefix + requestStem + number,
                              (std::string("debug: copied calendar ") + what + " to ").c_str());
            copyToDebugFolder(state_, answerPath, state_.logon.gUserFilePrefix + answerStem + number,
                              (std::string("debug: copied calendar ") + answerWhat + " to ").c_str());
        }
        // Here the request as a whole failed, so the warning gives the full count; refusals of
        // single items are looked for further down.
        if (!answered || state_.transport.gHTTPResponse != 200) {
            com_Log("%s", warning);
            // The first letter is enough to tell DeleteItem from UpdateItem, the two operations
            // run() passes.
            com_Log("QP Warning: %d occurrences of \"%s\" are not %s (HTTP %d)", count, title.c_str(),
                    operation[0] == 'D' ? "deleted" : "changed", state_.transport.gHTTPResponse);
            return;
        }
        // A request answered with HTTP 200 can still hold refusals of single items. The first code
        // found stands for them all, so the warning says "not all" and gives no count.
        const std::string refused = firstRefusal(answerPath);
        if (!refused.empty())
            com_Log("QP Warning: occurrences of \"%s\" are not all %s: the server answered %s", title.c_str(),
                    operation[0] == 'D' ? "deleted" : "changed", refused.c_str());
    }

    EwsState &state_;
    MessageRecord *record_;
    ItemFields &f_;
    const std::string &workDir_;
    std::vector<int> wanted_;   // the breakouts to apply (Deleted 0 or 1)
    std::vector<bool> matched_; // per wanted breakout: an occurrence matched it
    bool allDay_ = false;
    // In ticks, the unit toTicks() gives, so the two compare directly.
    std::uint64_t horizon_ = 0;
    int offsetMinutes_ = 0;
    std::FILE *deletes_ = nullptr;
    std::FILE *mods_ = nullptr;
    int deleteCount_ = 0, changeCount_ = 0;
    // The detail behind a failed or ended search: an HTTP status, a file error or the server's
    // response code.
    std::string lastCode_;
};

} // namespace

// With fakeEws set there is neither a request nor a warning. Otherwise the record's all-day
// breakouts may come back with shifted times, and problems are reported through the log alone, as
// nothing is returned.
void UpdateEwsOccurrences(EwsState &state, MessageRecord *record, const std::string &workDir, const std::string &itemId,
                          const std::string & /*changeKey*/) {
    if (state.settings.fakeEws)
        return;
    OccurrenceSearch search(state, record, workDir);
    search.run(itemId);
}

} // namespace qp::ews
