// The people of an item in a stored EWS answer.
#include "connectors/ews/attendee_lists.h"

#include <vector>

#include "base/ascii.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_recipient.h"
#include "connectors/ews/response_lines.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::ews {
namespace {

// Reads the people and categories of one calendar or mail item out of XML that is laid out with
// each tag and each value on a line of its own. The readers find their element, step over its
// opening tag, then take the line after a known tag as its value until the end tag comes.
// ReadOrganizer fills the organizer fields that ReadAttendees compares each attendee with, so it
// has to run first. ReadAttendeeLines does similar work on an open file and hands the values back
// instead of storing them.
constexpr std::size_t kTextLimit = 250;
constexpr std::size_t kCategoriesLimit = 256;
constexpr std::size_t kAttendeeLineLimit = 1000;

std::string limited(std::string_view text, std::size_t limit = kTextLimit) {
    return std::string(text.substr(0, limit));
}

// com_Remove_Quotes, then trailing blanks removed.
std::string withoutQuotes(const std::string &text) {
    // com_Remove_Quotes works on a char buffer in place, so the text is copied into a writable one
    // with its own terminator.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    (void)com_Remove_Quotes(buffer.data());
    std::string out(buffer.data());
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return out;
}

// Words outside these three, an empty one included, give 0, which stands for no known answer.
int responseStatus(std::string_view word) {
    if (equalsNoCase(word, "Accept"))
        return 1;
    if (equalsNoCase(word, "Decline"))
        return 2;
    if (equalsNoCase(word, "Tentative"))
        return 3;
    return 0;
}

} // namespace

// Returns 1 as soon as the element is found, even if it holds neither name nor address; a field
// without a value in the XML keeps what the record had.
int ReadOrganizer(std::string_view text, MessageRecord &record) {
    const std::size_t at = text.find("<t:Organizer>");
    if (at == std::string_view::npos)
        return 0;
    TextLines lines(text, at);
    std::string_view line;
    (void)lines.next(line);
    while (lines.next(line) && !equalsNoCase(line, "</t:Organizer>")) {
        if (line.rfind("<t:Name>", 0) == 0 && lines.next(line))
            (void)record::setText(record.Fields.OrganizerName, limited(cutAt(line, "</t")));
        else if (line.rfind("<t:EmailAddress>", 0) == 0 && lines.next(line))
            (void)record::setText(record.Fields.OrganizerAddress, limited(cutAt(line, "</t")));
    }
    return 1;
}

int ReadAttendees(const EwsState &state, AttendeeList list, std::string_view text, MessageRecord &record) {
    // Both tables are indexed by the numeric value of AttendeeList, so their order must follow the
    // enum: Optional is 1 and gives OptionalAttendees and RecipCc.
    static constexpr const char *kElements[] = {"RequiredAttendees", "OptionalAttendees", "Resources"};
    static constexpr int kTypes[] = {RecipTo, RecipCc, RecipResource};
    const int kind = static_cast<int>(list);
    const std::string element = kElements[kind];
    const std::size_t at = text.find("<t:" + element + ">");
    if (at == std::string_view::npos)
        return 0;
    const std::string endTag = "</t:" + element + ">";
    const std::string organizerName(record::text(record.Fields.OrganizerName));
    const std::string organizerAddress(record::text(record.Fields.OrganizerAddress));
    TextLines lines(text, at);
    std::string_view line;
    (void)lines.next(line);
    std::string name, address;
    int status = 0;
    while (lines.next(line)) {
        if (equalsNoCase(line, endTag))
            return 1;
        if (line.rfind("<t:Name>", 0) == 0 && lines.next(line)) {
            // Cut at the end tag and then at the first semicolon, so "Room 4; Annex" is kept as
            // "Room 4".
            name = limited(cutAt(cutAt(line, "</t"), ";"));
        } else if (line.rfind("<t:EmailAddress>", 0) == 0 && lines.next(line)) {
            address = limited(cutAt(cutAt(line, "</t"), ";"));
        } else if (line.rfind("<t:ResponseType>", 0) == 0 && lines.next(line)) {
            status = responseStatus(cutAt(line, "</t"));
            // This test needs the address, so it takes effect only when EmailAddress comes before
            // ResponseType within the attendee. A MyResponse of 0 leaves the status read from the
            // list.
            const int mine = record.Fields.MyResponse;
            if (!address.empty() && equalsNoCase(address, state.logon.gEWSUser) && mine != 0)
                status = mine;
        } else if (equalsNoCase(line, "</t:Attendee>")) {
            name = withoutQuotes(name);
            address = withoutQuotes(address);
            // The empty checks matter: without them an attendee with no name would match an
            // organizer with no name.
            const bool organizer = (!name.empty() && equalsNoCase(name, organizerName)) ||
                                   (!address.empty() && equalsNoCase(address, organizerAddress));
            if (organizer) {
                // The comparison above used the address as the server gave it; the translation
                // comes after. The address is replaced only when the lookup succeeds with a
                // non-empty result.
                char translated[QP_TRANSLATION_BUFFER] = "";
                if (!address.empty() && com_TTLookup(address.c_str(), translated) != 0 && translated[0] != '\0')
                    address = translated;
                save_ews_recipient(state, RecipOrganizer, record, name, address, 1);
            } else {
                save_ews_recipient(state, kTypes[kind], record, name, address, status);
            }
            // Cleared for the next attendee, which would otherwise inherit any value it lacks.
            name.clear();
            address.clear();
            status = 0;
        }
    }
    return 1;
}

// Neither output is cleared first, so an element that is absent leaves what the caller passed in,
// apart from quotes and trailing blanks.
void ReadAttendeeLines(std::FILE *file, std::string &name, std::string &address) {
    std::string line;
    while (readResponseLine(file, kAttendeeLineLimit, line)) {
        line = unescapedText(line);
        if (equalsNoCase(line, "</t:Attendee>"))
            break;
        if (line == "<t:Name>" && readResponseLine(file, kAttendeeLineLimit, line))
            name = limited(unescapedText(line));
        else if (line == "<t:EmailAddress>" && readResponseLine(file, kAttendeeLineLimit, line))
            address = limited(unescapedText(line));
    }
    name = withoutQuotes(name);
    address = withoutQuotes(address);
}

int ReadCategories(std::string_view text, MessageRecord &record) {
    const std::size_t at = text.find("<t:Categories>");
    if (at == std::string_view::npos)
        return 0;
    TextLines lines(text, at);
    std::string_view line;
    (void)lines.next(line);
    std::string collected;
    while (lines.next(line)) {
        // The end of the message also stops the loop, so a list without its own end tag does not
        // run on into later text.
        if (equalsNoCase(line, "</t:Categories>") || equalsNoCase(line, "</t:Message>"))
            break;
        if (line == "<t:String>" && lines.next(line)) {
            // The separator goes only between entries: Red and Blue become "Red;Blue". Unescaping
            // and the length cut are applied afterwards to the joined text.
            if (!collected.empty())
                collected += ';';
            collected += cutAt(line, "</t");
        }
    }
    (void)record::setText(record.Fields.Categories, unescapedText(collected).substr(0, kCategoriesLimit));
    return 1;
}

} // namespace qp::ews
