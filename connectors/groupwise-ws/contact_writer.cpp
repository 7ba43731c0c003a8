// CreateContactItem, WriteGroup and AddGroupMember.
#include "connectors/groupwise-ws/contact_writer.h"

#include <algorithm>
#include <cstdlib>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/groupwise-ws/create_request.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/target_folders.h"
#include "connectors/kit/item_note.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::gws {
namespace {

// Contact values are cut to this many characters before they are escaped.
constexpr std::size_t kValueLimit = 2000;

// The cut comes before the escaping, so it cannot split an entity such as "&amp;". The escaped
// result may therefore be longer than 2000 characters.
std::string cutEscaped(std::string_view value) {
    return escapedXml(value.substr(0, std::min(value.size(), kValueLimit)));
}

// Leaves out the element when the value is empty. Callers that need the element even when it is
// empty use writeValueElement directly.
void writeField(std::FILE *out, const char *name, std::string_view value) {
    if (!value.empty())
        writeValueElement(out, name, cutEscaped(value));
}

// The type goes out unescaped, so it must be a plain literal, as it is in the calls in
// writeContact.
void writePhone(std::FILE *out, const char *type, std::string_view number) {
    if (!number.empty())
        std::fprintf(out, "<phone type=\"%s\">\n%s\n</phone>\n", type, cutEscaped(number).c_str());
}

void writeAddress(std::FILE *out, const char *type, std::string_view street, std::string_view street2,
                  std::string_view city, std::string_view region, std::string_view postalCode,
                  std::string_view country) {
    // The street decides: without one the whole address is left out, its city and country
    // included.
    if (street.empty())
        return;
    std::string streetText = cutEscaped(street);
    // The line break reference is added between two texts that are already escaped. Escaping the
    // joined text instead would turn its "&" into "&amp;" and the break would be lost.
    if (!street2.empty())
        streetText += "&#xA;" + cutEscaped(street2);
    std::fprintf(out, "<address type=\"%s\">\n", type);
    writeValueElement(out, "streetAddress", streetText);
    writeField(out, "city", city);
    writeField(out, "state", region);
    writeField(out, "postalCode", postalCode);
    writeField(out, "country", country);
    std::fputs("</address>\n", out);
}

// The century rule makes 2000 a leap year but not 1900.
bool leapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table as month - 1, so it must lie in 1 to 12; birthdayText tests that
// before it calls.
long daysInMonth(long year, long month) {
    static const long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Writes the inner elements of the contact item; CreateContactItem writes the item tags and the
// container around them. Optional groups are opened only when they will have content, except for
// officeInfo, which is written even when empty.
void writeContact(const MessageRecord &record, std::FILE *out) {
    const ItemFields &f = record.Fields;
    std::fputs("<fullName>\n", out);
    writeValueElement(out, "displayName", cutEscaped(contactDisplayName(record)));
    // First and last name are written even when empty, unlike the optional fields further down.
    writeValueElement(out, "firstName", cutEscaped(record::text(f.FirstName)));
    writeValueElement(out, "lastName", cutEscaped(record::text(f.LastName)));
    std::fputs("</fullName>\n", out);
    const std::string_view email = record::text(f.EmailAddress);
    // The first address opens the list and serves as its primary attribute, so it appears twice:
    // as the attribute and as the first email element. The second and third addresses are written
    // only when the first exists.
    if (!email.empty()) {
        std::fprintf(out, "<emailList primary=\"%s\">\n", cutEscaped(email).c_str());
        writeField(out, "email", email);
        writeField(out, "email", record::text(f.EmailAddress2));
        writeField(out, "email", record::text(f.EmailAddress3));
        std::fputs("</emailList>\n", out);
    }
    const std::string_view office = record::text(f.BusinessPhone), home = record::text(f.HomePhone),
                           other = record::text(f.OtherPhone);
    // Only an office, home or other number opens the list, because one of them must supply its
    // default. Mobile, fax and pager numbers are added to a list opened that way.
    if (!office.empty() || !home.empty() || !other.empty()) {
        // Office comes before home, and home before other. With no office number, the home number
        // becomes the default.
        const std::string_view primary = !office.empty() ? office : !home.empty() ? home : other;
        std::fprintf(out, "<phoneList default=\"%s\">\n", cutEscaped(primary).c_str());
        writePhone(out, "Office", office);
        writePhone(out, "Home", home);
        writePhone(out, "Mobile", record::text(f.MobilePhone));
        writePhone(out, "Fax", record::text(f.BusinessFax));
        writePhone(out, "Pager", record::text(f.Pager));
        writePhone(out, "Other", other);
        std::fputs("</phoneList>\n", out);
    }
    // One street is enough to open the list; writeAddress then leaves out the kind that has none.
    if (!record::text(f.BusinessStreet).empty() || !record::text(f.HomeStreet).empty()) {
        std::fputs("<addressList>\n", out);
        writeAddress(out, "Office", record::text(f.BusinessStreet), record::text(f.BusinessStreet2),
                     record::text(f.BusinessCity), record::text(f.BusinessState), record::text(f.BusinessPostalCode),
                     record::text(f.BusinessCountry));
        writeAddress(out, "Home", record::text(f.HomeStreet), record::text(f.HomeStreet2), record::text(f.HomeCity),
                     record::text(f.HomeState), record::text(f.HomePostalCode), record::text(f.HomeCountry));
        std::fputs("</addressList>\n", out);
    }
    std::fputs("<officeInfo>\n", out);
    writeField(out, "organization", record::text(f.Company));
    writeField(out, "department", record::text(f.Department));
    writeField(out, "title", record::text(f.Title));
    writeField(out, "website", record::text(f.WebPage));
    writeField(out, "manager", record::text(f.ManagerName));
    writeField(out, "assistant", record::text(f.AssistantName));
    std::fputs("</officeInfo>\n", out);
    // The flag separates a well-formed date that does not exist, which is logged, from text that
    // is empty or not in the expected form, which is left out silently.
    bool impossible = false;
    const std::string source(record::text(f.Birthday));
    const std::string birthday = birthdayText(source, impossible);
    if (impossible)
        com_Log("QP Warning: contact %s: birthday %s is no calendar date, left out", contactDisplayName(record).c_str(),
                source.c_str());
    const std::string_view spouse = record::text(f.Spouse), children = record::text(f.Children);
    // The birthday tested here is the converted one, so a rejected date does not open the element
    // by itself.
    if (!birthday.empty() || !spouse.empty() || !children.empty()) {
        std::fputs("<personalInfo>\n", out);
        writeField(out, "birthday", birthday);
        writeField(out, "spouse", spouse);
        writeField(out, "children", children);
        std::fputs("</personalInfo>\n", out);
    }
}

// The note's key of the groups of the current address book.
std::string groupNoteFolder(const GwsState &state) { return "contacts:" + state.writing.TargetContainerId; }

// Notes the group of `digest` in flight with `place`; nothing without a
// digest (no /DEDUP).
void noteGroup(GwsState &state, const std::string &digest, const std::string &place) {
    if (!digest.empty())
        (void)state.writing.groupNote.noteInFlight(state.session.workDir, {groupNoteFolder(state), digest, place});
}

// The member ids of a noted place: blank-separated, "-" for a member
// without one.
std::vector<std::string> notedMembers(const std::string &place) {
    // "A1 - B7" gives "A1", an empty id and "B7". The "-" keeps the place of a member that was not
    // created, so that later ids do not move forward.
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start < place.size()) {
        std::size_t end = place.find(' ', start);
        if (end == std::string::npos)
            end = place.size();
        const std::string id = place.substr(start, end - start);
        ids.push_back(id == "-" ? "" : id);
        // Skips the blank. After the last id this lies beyond the end of the text and stops the
        // loop.
        start = end + 1;
    }
    return ids;
}

// The member ids of failed groups, beside the group note (whose folder
// the note's first use has resolved).
KeptGroupMembers &keptMembers(GwsState &state) {
    // Built on first use and then kept in the state. The note's path must be known by then, so
    // CreateContactItem calls takeLeft before it comes here.
    if (!state.writing.keptMembers) {
        const std::string &note = state.writing.groupNote.path();
        // Keeps the folder with its final slash: "/work/note.txt" gives "/work/". Without a slash,
        // npos + 1 wraps to 0 and the folder is empty.
        state.writing.keptMembers.emplace(note.substr(0, note.rfind('/') + 1));
    }
    return *state.writing.keptMembers;
}

const char *memberDistType(int type) {
    if (type == RecipTo)
        return "TO";
    if (type == RecipCc)
        return "CC";
    // Any type other than To or Cc is written as a blind copy.
    return "BC";
}

} // namespace

// Tries first and last name together, then the last name, the first name and the company. The
// result is never empty, so both the request and the log lines have a name to show.
std::string contactDisplayName(const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    const std::string first(record::text(f.FirstName)), last(record::text(f.LastName));
    if (!first.empty() && !last.empty())
        return first + " " + last;
    if (!last.empty())
        return last;
    if (!first.empty())
        return first;
    const std::string company(record::text(f.Company));
    return company.empty() ? "No Name" : company;
}

// Turns "month/day/year" into "year-month-day": "5/7/1970" becomes "1970-05-07". An empty result
// with `impossible` false means the text lacks two slashes or a number is out of range.
std::string birthdayText(const std::string &birthday, bool &impossible) {
    impossible = false;
    const std::size_t first = birthday.find('/');
    if (first == std::string::npos)
        return "";
    const std::size_t second = birthday.find('/', first + 1);
    if (second == std::string::npos)
        return "";
    // strtol stops at the slash, so each number can be read in place. Text without digits gives 0,
    // which the range test below rejects.
    const long month = std::strtol(birthday.c_str(), nullptr, 10);
    const long day = std::strtol(birthday.c_str() + first + 1, nullptr, 10);
    const long year = std::strtol(birthday.c_str() + second + 1, nullptr, 10);
    if (year < 1901 || year > 2049 || month < 1 || month > 12 || day < 1 || day > 31)
        return "";
    // Reached only with a month from 1 to 12, as the table lookup requires. "02/30/1990" passes
    // the range test, but 30 is more than 28, so it is flagged as impossible.
    if (day > daysInMonth(year, month)) {
        impossible = true;
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%ld-%02ld-%02ld", year, month, day);
    return text;
}

// Creates one member as a contact of its own in the target container. The outcome is told by `id`
// alone: it is empty on failure, while the return value is 0 on each path.
int AddGroupMember(GwsState &state, const std::string &name, const std::string &address, std::string &id) {
    if (state.switches.debug)
        com_Log("debug: at AddGroupMember, name=%s, email=%s", name.c_str(), address.c_str());
    // Cleared before anything can fail, so an early return cannot leave the id of an earlier
    // member.
    id.clear();
    const std::string &workDir = state.session.workDir;
    // The request file needs a name other than CreateContactItem's soapreq2.tmp, which is still
    // open and half written while WriteGroup calls this function.
    const std::string request = workDir + "soapreq1.tmp", response = workDir + "crmember.xml";
    {
        // The inner block ends the file's use before the request is sent. closeWritten is checked
        // because buffered output can still fail when the file is closed.
        FileHandle file = openFile(request, "w");
        if (!file)
            return 0;
        std::FILE *out = file.get();
        std::fputs("<m:createItemRequest>\n<item type=\"Contact\">\n", out);
        writeValueElement(out, "container", escapedXml(state.writing.TargetContainerId));
        std::fputs("<fullName>\n", out);
        writeValueElement(out, "displayName", escapedXml(name));
        std::fputs("</fullName>\n", out);
        if (!address.empty()) {
            std::fprintf(out, "<emailList primary=\"%s\">\n", escapedXml(address).c_str());
            writeValueElement(out, "email", escapedXml(address));
            std::fputs("</emailList>\n", out);
        }
        std::fputs("</item>\n</m:createItemRequest>\n", out);
        if (!closeWritten(file))
            return 0;
    }
    if (!sendCreateRequest(state, request, response))
        return 0;
    if (state.switches.conDebug)
        copyCreateForDebug(state, "crmember", "member", state.writing.memberCopies, request, response);
    if (state.transport.gHTTPResponse != 200) {
        com_Log("QP Warning: failed to create member, name=%s, HTTP response=%d", escapedXml(name).c_str(),
                state.transport.gHTTPResponse);
        return 0;
    }
    std::string created;
    // The id is handed out only when the response reader reports 0; otherwise it stays empty and
    // WriteGroup leaves the member out.
    if (ReadCreateResponse(response, created) == 0)
        id = created;
    return 0;
}

// Writes the group's name and member list into the open request, creating members as it goes,
// because each member element needs the id of an existing contact. Returns the ids in the form
// notedMembers reads, so that the caller can keep them if the group itself fails.
std::string WriteGroup(GwsState &state, const MessageRecord &record, std::FILE *request,
                       const std::vector<std::string> &createdBefore) {
    const ItemFields &f = record.Fields;
    const int count = record::get(f.RecipientCount);
    const std::string title(record::text(f.Title));
    if (state.switches.debug)
        com_Log("debug: at GW WriteGroup for %s, member count=%d", title.c_str(), count);
    // Empty when duplicates are not tracked; noteGroup then does nothing.
    const std::string digest = connector::noteDigest(record);
    std::string noted;
    writeField(request, "name", title);
    std::fputs("<members>\n", request);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *member = record.Recipients[i];
        if (!member)
            continue;
        const std::string name(record::text(member->Name)), address(record::text(member->Address));
        std::string id;
        const auto slot = static_cast<std::size_t>(i);
        // An id kept from an earlier run is used in place of a new create, which would add the
        // contact a second time. The size test covers a first run, where the list is empty.
        if (slot < createdBefore.size() && !createdBefore[slot].empty()) {
            id = createdBefore[slot];
            com_Log("QP Info: group %s: member %s <%s> was created by an earlier run and is not created again",
                    title.c_str(), name.c_str(), address.c_str());
        } else {
            (void)AddGroupMember(state, name, address, id);
        }
        // Each member handled adds one entry, and a failed one adds "-": a created A1, a failure
        // and a created B7 give "A1 - B7".
        noted += (noted.empty() ? "" : " ") + (id.empty() ? std::string("-") : id);
        // Noted after each member and not once at the end, so a run broken off during the third
        // member still leaves the first two ids to the next run.
        noteGroup(state, digest, noted);
        if (id.empty()) {
            com_Log("QP Warning: group %s: member %s <%s> could not be created and is left out", title.c_str(),
                    name.c_str(), address.c_str());
            continue;
        }
        std::fputs("<member>\n", request);
        writeValueElement(request, "id", escapedXml(id));
        writeValueElement(request, "distType", memberDistType(member->Type));
        std::fputs("</member>\n", request);
    }
    std::fputs("</members>\n", request);
    return noted;
}

// Writes one contact or group and returns 0 or WriteMsgItemFailed. For a group it first looks for
// traces of an earlier run, then builds the request, sends it, and records the outcome so that a
// repeat creates neither the group nor its known members again.
int CreateContactItem(GwsState &state, const MessageRecord &record) {
    const bool group = record::get(record.Fields.EntryType) == 1;
    const std::string displayName = group ? std::string(record::text(record.Fields.Title)) : contactDisplayName(record);
    // Tested before any file or note is touched, so an item without a target leaves no trace
    // beyond the log line.
    if (state.writing.targetMissing || state.writing.TargetContainerId.empty()) {
        com_Log("QP Warning: contact not written, name=%s: folder %s has no target", displayName.c_str(),
                state.writing.targetFolder.c_str());
        return WriteMsgItemFailed;
    }
    const std::string &workDir = state.session.workDir;
    const std::string request = workDir + "soapreq2.tmp", response = workDir + "crcontact.xml";
    // A group an interrupted run left in the note: created (its members
    // too) when its id is there, else the members it created are used.
    const std::string digest = group ? connector::noteDigest(record) : std::string();
    // A group whose create failed in an earlier run keeps the members it
    // created then.
    std::vector<std::string> createdBefore;
    std::string noted;
    if (!digest.empty()) {
        // A note left by an interrupted run comes first; the ids kept from a failed create are
        // looked up only when there is no such note. This call also has to come before the first
        // use of keptMembers, which takes its folder from the note's path.
        if (const auto left = state.writing.groupNote.takeLeft(workDir, groupNoteFolder(state), digest)) {
            // A leading "=" marks a finished group, with the group's id after it; any other place
            // is a list of member ids.
            if (left->place.rfind('=', 0) == 0) {
                com_Log("QP Info: group %s was created by an interrupted run (id %s) and is not created again",
                        displayName.c_str(), left->place.c_str() + 1);
                // The group exists, so member ids kept for another attempt have no further use.
                keptMembers(state).forget(groupNoteFolder(state), digest);
                return 0;
            }
            noted = left->place;
        } else if (const auto kept = keptMembers(state).find(groupNoteFolder(state), digest)) {
            noted = *kept;
        }
        createdBefore = notedMembers(noted);
    }
    // Members made for a group that then fails are kept for the run that
    // hands the group over again.
    std::string members;
    // `members` is captured by reference, so the ids WriteGroup returns later are seen when this
    // runs. A text of only "-" and blanks, such as "- -", holds no id and is not kept; "A1 -" is.
    const auto failed = [&] {
        if (!digest.empty() && members.find_first_not_of("- ") != std::string::npos)
            (void)keptMembers(state).keep(groupNoteFolder(state), digest, members);
        return WriteMsgItemFailed;
    };
    {
        FileHandle file = openFile(request, "w");
        if (!file) {
            com_Log("QP Warning: failed to create contact, name=%s: cannot write the request file %s",
                    displayName.c_str(), request.c_str());
            // No member has been created at this point, so there is nothing for `failed` to keep.
            return WriteMsgItemFailed;
        }
        std::FILE *out = file.get();
        std::fprintf(out, "<m:createItemRequest>\n<item type=\"%s\">\n", group ? "Group" : "Contact");
        writeValueElement(out, "container", escapedXml(state.writing.TargetContainerId));
        // WriteGroup sends requests of its own for the members while this file stays open; the
        // group's request is sent only after it has been closed.
        if (group)
            members = WriteGroup(state, record, out, createdBefore);
        else
            writeContact(record, out);
        std::fputs("</item>\n</m:createItemRequest>\n", out);
        // From here on members may already exist on the server, so failures go through `failed`,
        // which keeps their ids.
        if (!closeWritten(file)) {
            com_Log("QP Warning: failed to create contact, name=%s: cannot write the request file %s",
                    displayName.c_str(), request.c_str());
            return failed();
        }
    }
    if (!sendCreateRequest(state, request, response)) {
        com_Log("QP Warning: failed to create contact, name=%s: cannot read the request file %s back",
                displayName.c_str(), request.c_str());
        return failed();
    }
    const int code = ReadGwsResultCode(response);
    if (state.switches.conDebug)
        copyCreateForDebug(state, "crcont", "contact", state.writing.contactCopies, request, response);
    const int status = state.transport.gHTTPResponse;
    // Both must hold: the HTTP exchange succeeded and the answer itself carries result code 0. A
    // status of 200 alone can still come with a refusal.
    if (status == 200 && code == 0) {
        if (!digest.empty()) {
            std::string id;
            (void)ReadCreateResponse(response, id);
            // Replaces the member list as the noted place. Even if no id could be read, the place
            // is "=", which the test at the start still takes as a created group.
            noteGroup(state, digest, "=" + id);
            keptMembers(state).forget(groupNoteFolder(state), digest);
        }
        (void)std::remove(request.c_str());
        (void)std::remove(response.c_str());
        return 0;
    }
    // The request and response files are removed only after success, so they are still in the work
    // folder after this path.
    com_Log("QP Warning: failed to create contact, name=%s, HTTP response=%d, GWS Error=%d",
            escapedXml(displayName).c_str(), status, code);
    return failed();
}

} // namespace qp::gws
