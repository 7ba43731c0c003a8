// AppendAttendeeList, LoadBodyText, Base64FileToStream and
// Base64PutGroupUnwrapped.
#include "connectors/ews/body_routines.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/ascii.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_settings.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {

namespace {

// Bytes of a body part searched for an earlier attendee list.
constexpr std::size_t kEarlierListWindow = 2'000;

// Gives the index and not the part itself, because the index also goes into the part's file name
// (partFileName). Empty slots are skipped, and -1 means no part has this kind.
int firstPartOfKind(const MessageRecord *record, int kind) {
    const int count = record->Fields.PartCount;
    for (int i = 0; i < count; ++i)
        if (record->Parts[i] && record->Parts[i]->Kind == kind)
            return i;
    return -1;
}

// Codes outside 1 to 3, 0 among them, give the noResponse text. The result refers into `texts`, so
// it must not outlive them.
const std::string &responseText(const LogonValues::AttendeeTexts &texts, int status) {
    switch (status) {
    case 1: return texts.accepted;
    case 2: return texts.declined;
    case 3: return texts.tentative;
    default: return texts.noResponse;
    }
}

// Fixed English words for LoadBodyText, unlike responseText, which takes its wording from the
// logon. Here 0 and an unknown code are told apart.
const char *statusWord(int status) {
    switch (status) {
    case 0: return "No Response";
    case 1: return "Accept";
    case 2: return "Decline";
    case 3: return "Tentative";
    default: return "UnKnown";
    }
}

} // namespace

int AppendAttendeeList(EwsState &state, MessageRecord *record, int /*organizer*/, int html) {
    if (!record)
        return 0;
    const std::string &workDir = state.logon.gWorkDir;
    const int messageNumber = record->Fields.MessageNumber;
    int index = firstPartOfKind(record, html ? PartHtml : PartText);
    if (index < 0) {
        // The new part will get number PartCount. A leftover file of that number has to go first:
        // the list is opened for appending below, so old content would end up in front of it.
        const int next = record->Fields.PartCount;
        std::error_code ignored;
        std::filesystem::remove(record::partFileName(workDir, messageNumber, next), ignored);
        if (html)
            return 0;
        // The new part must stand in slot `next`, the number its file name is built from.
        // PartCount is raised only once the part's fields are filled.
        if (com_AllocPart(record) != 1 || !record->Parts[next])
            return 0;
        PartRecord &part = *record->Parts[next];
        part.Kind = PartText;
        record::setText(part.Name, "Message Text");
        part.Size = 0;
        record->Fields.PartCount = next + 1;
        index = next;
    }
    const std::string path = record::partFileName(workDir, messageNumber, index);
    const std::string &heading = state.logon.gAttendee.heading;
    {
        // A part just made has no file yet; the read then yields no bytes and the search finds
        // nothing. The block closes the file before it is opened again for appending.
        std::ifstream in(path, std::ios::binary);
        std::string start(kEarlierListWindow, '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        start.resize(static_cast<std::size_t>(in.gcount()));
        // This matches the heading line written below: with the heading "Guests", "------ Guests
        // -------" contains "- Guests -".
        if (start.find("- " + heading + " -") != std::string::npos) {
            com_Log("debug: found previous attendee list, not appending");
            return 0;
        }
    }
    // Append mode keeps the body text and creates the file of a part just made.
    std::FILE *out = std::fopen(path.c_str(), "ab");
    if (!out)
        return 0;
    const char *mark = html ? "<br>" : "";
    if (html)
        std::fputs("\n<P>\n", out);
    std::fprintf(out, "%s\n%s\n------ %s -------%s\n", mark, mark, heading.c_str(), mark);
    const int count = record->Fields.RecipientCount;
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record->Recipients[i];
        if (!r)
            continue;
        const std::string name(record::text(r->Name)), address(record::text(r->Address));
        const std::string &response = responseText(state.logon.gAttendee, r->Status);
        if (!name.empty())
            std::fprintf(out, "\"%s\" <%s> (%s)%s\n", name.c_str(), address.c_str(), response.c_str(), mark);
        else
            std::fprintf(out, "%s (%s)%s\n", address.c_str(), response.c_str(), mark);
    }
    std::fclose(out);
    return 1;
}

int LoadBodyText(EwsState &state, const MessageRecord *record, std::string &out, int text) {
    out.clear();
    if (!record)
        return 0;
    // Without `text` only an HTML part will do; with it, HTML is the second choice and still gets
    // CR LF line ends.
    int index = text ? firstPartOfKind(record, PartText) : -1;
    if (index < 0)
        index = firstPartOfKind(record, PartHtml);
    if (index < 0)
        return 0;
    const std::string path = record::partFileName(state.logon.gWorkDir, record->Fields.MessageNumber, index);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        com_Log("Unable to open %s", path.c_str());
        return 0;
    }
    // The bytes "a\r\nb" come out unchanged with `text` and as "ab" without it; a carriage return
    // standing alone vanishes either way.
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        const char c = *it;
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (text)
                out += "\r\n";
            continue;
        }
        out += c;
    }
    const int count = record->Fields.RecipientCount;
    if (record->Fields.ObjectType == 2 && count > 0) {
        out += "\r\nAttendee list:\r\n\r\n";
        for (int i = 0; i < count; ++i) {
            const RecipientRecord *r = record->Recipients[i];
            if (!r)
                continue;
            const std::string name(record::text(r->Name)), address(record::text(r->Address));
            // Letter case is ignored here, so "Ann@x" and "ann@x" count as one and the address is
            // printed once.
            if (equalsNoCase(address, name))
                out += address + " (" + statusWord(r->Status) + ")\r\n";
            else
                out += name + " <" + address + "> (" + statusWord(r->Status) + ")\r\n";
        }
    }
    return 1;
}

void Base64FileToStream(const std::string &path, std::FILE *out) {
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    // The flag sits in the shared toolkit state, so it is switched only around this one call.
    // Afterwards it is set to true, not to its earlier value.
    toolkit.settings.Base64LineBreaks = false;
    (void)toolkit::writeFileAsBase64(toolkit, path, out);
    toolkit.settings.Base64LineBreaks = true;
}

void Base64PutGroupUnwrapped(std::string &buffer) {
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    // Works on a copy of the settings, so the shared line-break flag stays untouched, unlike in
    // Base64FileToStream.
    toolkit::ToolkitSettings unwrapped = toolkit.settings;
    unwrapped.Base64LineBreaks = false;
    toolkit::putBase64Group(toolkit.base64, unwrapped, buffer);
    // Keeps the shared output position at the buffer's end, where the next group belongs.
    toolkit.base64.outputLength = buffer.size();
}

} // namespace qp::ews
