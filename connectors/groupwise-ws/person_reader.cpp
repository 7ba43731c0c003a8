// Persons and their reply status.
#include "connectors/groupwise-ws/person_reader.h"

#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Turns the person elements of a stored answer into Person values and into recipients of the
// record. ParsePerson walks an element line by line; a start tag it knows makes it take the
// following line as the value, so the helpers all move the same file position. ReadRecipient
// builds on ParsePerson, while cleanName and CleanAddress tidy the texts. An element has to be
// read through its end tag, because the caller goes on from wherever the file then stands.
constexpr std::size_t kPersonLineLimit = 9999;
constexpr std::size_t kValueLimit = 250;
constexpr int kMaxRecipients = 5000;

// The line after a tag: cut at "</gwt" wherever it stands (an empty
// element's value line is its end tag) and kept to 250 characters.
std::string valueLine(std::FILE *answer) {
    std::string line;
    if (!readAnswerLine(answer, kPersonLineLimit, line))
        return {};
    const std::size_t end = findNoCase(line, "</gwt");
    if (end != std::string::npos)
        line.resize(end);
    if (line.size() > kValueLimit)
        line.resize(kValueLimit);
    return line;
}

void trimTrailingBlanks(std::string &text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

// A name holding "@" is cut at "<"; then surrounding quotes go.
void cleanName(std::string &name) {
    // Only a name that holds an address is cut: a plain name such as "Sales <North>" keeps its
    // angle part.
    if (name.find('@') != std::string::npos) {
        const std::size_t angle = name.find('<');
        if (angle != std::string::npos)
            name.resize(angle);
        trimTrailingBlanks(name);
    }
    // com_Remove_Quotes edits a C string in place, so the name goes through a zero-terminated copy
    // and is taken back up to the first zero byte.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    (void)com_Remove_Quotes(buffer.data());
    name.assign(buffer.data());
}

// A status element (accepted, declined, replied) is followed by its value
// line, unless it is empty ("<gwt:accepted/>").
void skipStatusValue(std::FILE *answer, const std::string &tagLine) {
    // The empty form has no value line; reading one more line here would swallow the person's next
    // tag or even its end tag.
    if (tagLine.size() >= 2 && tagLine.compare(tagLine.size() - 2, 2, "/>") == 0)
        return;
    std::string ignored;
    (void)readAnswerLine(answer, kPersonLineLimit, ignored);
}

} // namespace

void CleanAddress(std::string &text) {
    // The separator scan runs before the brackets are looked at. Example: in "Lee, Ann" <ann>;
    // Bob, with the quotes around the name, the comma is passed over as quoted, the ";" cuts the
    // text, and the brackets then give ann.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == '@')
            quoted = false;
        else if (!quoted && (c == ',' || c == ';')) {
            text.resize(i);
            break;
        }
    }
    // Without a closing ">" everything after the "<" is taken.
    const std::size_t angle = text.find('<');
    if (angle != std::string::npos) {
        std::string inner = text.substr(angle + 1);
        const std::size_t close = inner.find('>');
        if (close != std::string::npos)
            inner.resize(close);
        if (inner.size() > kValueLimit)
            inner.resize(kValueLimit);
        text = inner;
    }
    // Blanks go first so that a final "," or "." is at the end when it is tested.
    trimTrailingBlanks(text);
    if (!text.empty() && (text.back() == ',' || text.back() == '.'))
        text.pop_back();
}

Person ParsePerson(const GwsState &state, std::FILE *answer, const char *element) {
    Person person;
    // Set before the loop, so that a reply element overrides this default.
    person.status = equalsNoCase(state.reading.CurrentOrganizerEmail, state.session.UserEmail) ? 0 : 1;
    const std::string endTag = std::string("</gwt:") + element + ">";
    std::string line;
    while (readAnswerLine(answer, kPersonLineLimit, line)) {
        if (equalsNoCase(line, endTag))
            break;
        if (startsWithNoCase(line, "<gwt:displayName>")) {
            person.name = valueLine(answer);
            cleanName(person.name);
        } else if (startsWithNoCase(line, "<gwt:email>")) {
            person.address = valueLine(answer);
            CleanAddress(person.address);
        } else if (startsWithNoCase(line, "<gwt:distType>")) {
            person.distType = valueLine(answer);
        } else if (startsWithNoCase(line, "<gwt:accepted")) {
            // These tags are compared without their ">" so that the empty form matches too. Of
            // several reply elements the last one in the answer decides.
            person.status = 1;
            skipStatusValue(answer, line);
        } else if (startsWithNoCase(line, "<gwt:declined")) {
            person.status = 2;
            skipStatusValue(answer, line);
        } else if (startsWithNoCase(line, "<gwt:replied")) {
            person.status = 3;
            skipStatusValue(answer, line);
        }
    }
    return person;
}

bool ReadRecipient(const GwsState &state, MessageRecord &record, std::FILE *answer) {
    ItemFields &fields = record.Fields;
    const int count = fields.RecipientCount;
    // The count is tested first, so a full record is not asked for another recipient.
    const bool room = count < kMaxRecipients && com_AllocRecip(&record) == 1;
    // Read past the element either way, so that its lines are not taken
    // for the item's own.
    const Person person = ParsePerson(state, answer, "recipient");
    if (!room)
        return false;
    // The old count is the index of the new recipient; the count itself is raised only after the
    // fields are filled.
    RecipientRecord &recipient = *record.Recipients[count];
    (void)record::setText(recipient.Name, person.name);
    (void)record::setText(recipient.Address, person.address);
    // A missing or unknown distribution type makes a To recipient.
    if (equalsNoCase(person.distType, "CC"))
        recipient.Type = RecipCc;
    else if (equalsNoCase(person.distType, "BCC") || equalsNoCase(person.distType, "BC"))
        recipient.Type = RecipBcc;
    else
        recipient.Type = RecipTo;
    recipient.Status = person.status;
    fields.RecipientCount = count + 1;
    return true;
}

} // namespace qp::gws
