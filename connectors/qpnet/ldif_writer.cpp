// The LDIF address-book writer of the Thunderbird and Netscape connector.
#include "connectors/qpnet/ldif_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_handle.h"
#include "connectors/qpnet/ldif_attributes.h"
#include "connectors/qpnet/net_state.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_settings.h"

namespace qp::qpnet {

namespace {

// Stands in for a missing name. The cn of a person and the name of a list member get it whenever
// they are empty; the other person fields get it only under state.switches.noBlank.
constexpr std::string_view kEmpty = kLdifPlaceholder;
constexpr std::size_t kCopyChunk = 64 * 1024;

// Decides between the plain and the Base64 form for ldifLine. An empty value returns early because
// front() and back() need at least one character.
bool needsBase64(std::string_view value) {
    if (value.empty())
        return false;
    if (value.front() == ' ' || value.front() == ':' || value.front() == '<' || value.back() == ' ')
        return true;
    // The loop variable is unsigned so that bytes of 128 and up compare as such; as a signed char
    // they would be negative and fall under the 0x20 test instead.
    for (unsigned char c : value)
        if (c >= 128 || c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The toolkit's encoder, one line without breaks.
std::string base64Of(std::string_view bytes) {
    toolkit::ToolkitSettings settings;
    settings.Base64LineBreaks = false;
    toolkit::Base64EncoderState encoder;
    std::string out;
    for (char c : bytes) {
        // The group holds three bytes, and the code relies on putBase64Group to empty it and reset
        // pending. The call after the loop hands over the one or two bytes left when the length is
        // no multiple of three.
        encoder.group[encoder.pending++] = static_cast<unsigned char>(c);
        if (encoder.pending == 3)
            toolkit::putBase64Group(encoder, settings, out);
    }
    toolkit::putBase64Group(encoder, settings, out);
    return out;
}

template <std::size_t N>
std::string textOf(const char (&field)[N]) {
    return std::string(record::text(field));
}

// The body as one value: each line end (CR LF, CR or LF) becomes a CR.
std::string descriptionOf(MessageRecord &record, const std::string &workDir) {
    // The zero fill guarantees a terminator when com_ReadNotes stores nothing, so the loop below
    // then yields an empty text and personEntry leaves the description out.
    std::vector<char> notes(NotesBufferSize, '\0');
    com_ReadNotes(&record, notes.data(), workDir.c_str());
    std::string out;
    for (const char *p = notes.data(); *p; ++p) {
        // The CR of a CR LF pair is dropped and its LF then becomes the CR, so "a", CR, LF, "b"
        // comes out as "a", CR, "b". A description of several lines therefore holds a control
        // character, and ldifLine writes it in Base64.
        if (*p == '\r' && p[1] == '\n')
            continue;
        out += *p == '\n' ? '\r' : *p;
    }
    return out;
}

std::string dnOf(std::string_view cn, std::string_view mail) {
    return "cn=" + ldifDnEscaped(cn) + ",mail=" + std::string(mail);
}

std::string personEntry(const NetState &state, MessageRecord &record, const std::string &workDir) {
    const ItemFields &f = record.Fields;
    std::string first = textOf(f.FirstName), last = textOf(f.LastName), mail = textOf(f.EmailAddress),
                nick = textOf(f.NickName);
    // Without a first name the cn is the last name alone, with no blank in front that would force
    // Base64.
    std::string cn = first.empty() ? last : first + " " + last;
    if (cn.empty())
        cn = kEmpty;
    // The dn is built before the placeholders below are filled in, so under noBlank an empty
    // address still gives a dn that ends in ",mail=".
    const std::string dn = dnOf(cn, mail);
    if (state.switches.noBlank)
        for (std::string *value : {&first, &last, &mail, &nick})
            if (value->empty())
                *value = kEmpty;
    std::string out = ldifLine("dn", dn) + ldifLine("cn", cn) + ldifLine("sn", last) + ldifLine("givenname", first);
    // These attributes are left out when empty, whatever noBlank says, while sn, givenname, mail
    // and xmozillanickname are written in every entry. The company goes out twice, as ou and as
    // company. The views point into the record, so they are used up before descriptionOf passes
    // the record on.
    const std::pair<const char *, std::string_view> optional[] = {
        {"title", record::text(f.Title)},
        {"ou", record::text(f.Company)},
        {"telephonenumber", record::text(f.BusinessPhone)},
        {"homephone", record::text(f.HomePhone)},
        {"department", record::text(f.Department)},
        {"company", record::text(f.Company)},
        {"facsimiletelephonenumber", record::text(f.BusinessFax)},
        {"cellphone", record::text(f.MobilePhone)},
        {"pagerphone", record::text(f.Pager)},
        {"homeurl", record::text(f.WebPage)},
        {"street", record::text(f.BusinessStreet)},
        {"mozillaWorkStreet2", f.BusinessStreet2},
        {"locality", record::text(f.BusinessCity)},
        {"st", record::text(f.BusinessState)},
        {"postalcode", record::text(f.BusinessPostalCode)},
        {"countryname", record::text(f.BusinessCountry)},
        {"homeStreet", record::text(f.HomeStreet)},
        {"mozillaHomeStreet2", f.HomeStreet2},
        {"mozillaHomeLocalityName", record::text(f.HomeCity)},
        {"mozillaHomeState", record::text(f.HomeState)},
        {"mozillaHomePostalCode", record::text(f.HomePostalCode)},
        {"mozillaHomeCountryName", record::text(f.HomeCountry)},
    };
    for (const auto &[name, field] : optional)
        if (!field.empty())
            out += ldifLine(name, field);
    if (const std::string description = descriptionOf(record, workDir); !description.empty())
        out += ldifLine("description", description);
    out += "objectclass: top\r\nobjectclass: person\r\n";
    // The extra CR LF is the blank line that separates LDIF entries; without it the next dn would
    // run into this entry.
    out += ldifLine("mail", mail) + ldifLine("xmozillanickname", nick) + "\r\n";
    return out;
}

std::string listEntry(const MessageRecord &record) {
    const std::string title = textOf(record.Fields.Title);
    std::string out = ldifLine("dn", "cn=" + ldifDnEscaped(title)) + ldifLine("cn", title) +
                      ldifLine("description", title) + "objectclass: top\r\nobjectclass: groupOfNames\r\n";
    const int count = record.Fields.RecipientCount;
    // Both bounds are needed: RecipientCount may exceed the slots of the Recipients array, and
    // recipients beyond RecordRecipientSlots are not listed. Null slots are passed over.
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        std::string name = textOf(recipient->Name);
        if (name.empty())
            name = kEmpty;
        out += ldifLine("member", dnOf(name, textOf(recipient->Address)));
    }
    return out + "\r\n";
}

// Appends `text` to `file` and flushes; on failure cuts the file back to
// its size before. True when written.
bool appendWhole(std::FILE *file, const std::string &text) {
    (void)std::fseek(file, 0, SEEK_END);
    // The end of the file is the point to return to. If ftello fails it gives -1, and then nothing
    // is written and nothing is cut.
    const off_t start = ftello(file);
    // fwrite may only fill the stream's buffer, so a full disk can first show at fflush; the entry
    // counts as written after both succeed.
    if (start >= 0 && std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0)
        return true;
    // The error flag would otherwise stay set on the stream that the next entry uses.
    std::clearerr(file);
    if (start >= 0)
        (void)::ftruncate(fileno(file), start);
    (void)std::fseek(file, 0, SEEK_END);
    return false;
}

// Takes the pointer by reference and nulls it, so a second close does nothing and the null tests
// in writeLdifItem and closeLdifWrite hold.
void closeFile(std::FILE *&file) {
    if (file)
        std::fclose(file);
    file = nullptr;
}

} // namespace

// For example, name "sn" with value "Lee" gives "sn: Lee", while " ab" with its leading blank
// gives "sn:: IGFi".
std::string ldifLine(std::string_view name, std::string_view value) {
    if (needsBase64(value))
        return std::string(name) + ":: " + base64Of(value) + "\r\n";
    return std::string(name) + ": " + std::string(value) + "\r\n";
}

std::string ldifDnEscaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // "#" is special only as the first character, a blank only as the first or last: "#1, a"
        // becomes "\#1\, a". strchr also matches the terminating zero of its list, which is why a
        // zero byte is excluded again below.
        const bool special = std::strchr(",+\"\\<>;=", c) != nullptr || (i == 0 && (c == '#' || c == ' ')) ||
                             (i + 1 == value.size() && c == ' ');
        if (special && c != '\0')
            out += '\\';
        out += c;
    }
    return out;
}

int initLdifWrite(NetState &state) {
    LdifOutput &out = state.ldifOutput;
    // Files left open by an earlier book are closed first, or their handles would be lost when the
    // pointers are overwritten.
    closeFile(out.output);
    closeFile(out.lists);
    out.output = std::fopen(state.logon.outputLdifPath.c_str(), "ab");
    if (!out.output) {
        com_Log("QP Warning: Unable to open output file %s", state.logon.outputLdifPath.c_str());
        return 0;
    }
    // The name is joined without a separator, so state.workDir must already end in "/".
    out.listPath = state.workDir + "ldif.tmp";
    out.lists = std::fopen(out.listPath.c_str(), "wb");
    // Person entries can still be written without the list file; writeLdifItem then refuses just
    // the lists.
    if (!out.lists)
        com_Log("QP Warning: error %d on fopen of %s; lists are not written", errno, out.listPath.c_str());
    return 0;
}

int writeLdifItem(NetState &state, MessageRecord &record, const std::string &workDir) {
    LdifOutput &out = state.ldifOutput;
    // An EntryType of 1 is a distribution list and goes to the list file; other values are written
    // as a person.
    const bool list = record.Fields.EntryType == 1;
    std::FILE *file = list ? out.lists : out.output;
    if (!file) {
        com_Log("QP Warning: no LDIF file is open; the entry \"%s\" is not written",
                (list ? textOf(record.Fields.Title) : textOf(record.Fields.EmailAddress)).c_str());
        return WriteMsgItemFailed;
    }
    const std::string entry = list ? listEntry(record) : personEntry(state, record, workDir);
    if (appendWhole(file, entry))
        return WriteMsgWritten;
    com_Log("QP Warning: error %d writing to %s; the entry is not written", errno,
            list ? out.listPath.c_str() : state.logon.outputLdifPath.c_str());
    return WriteMsgItemFailed;
}

void closeLdifWrite(NetState &state) {
    LdifOutput &out = state.ldifOutput;
    const bool hadLists = out.lists != nullptr;
    // Closing flushes both streams before the files are reopened below, the list file now for
    // reading.
    closeFile(out.output);
    closeFile(out.lists);
    if (!hadLists)
        return;
    FileHandle lists = openFile(out.listPath, "rb");
    FileHandle output = openFile(state.logon.outputLdifPath, "ab");
    bool copied = lists && output;
    std::vector<char> chunk(kCopyChunk);
    while (copied) {
        // A count of 0 means either the end of the file or a read error; the ferror test after the
        // loop tells them apart.
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), lists.get());
        if (n == 0)
            break;
        copied = std::fwrite(chunk.data(), 1, n, output.get()) == n;
    }
    // closeWritten comes last and its answer counts, because the list file is removed only when
    // the whole copy has succeeded.
    copied = copied && std::ferror(lists.get()) == 0 && closeWritten(output);
    if (!copied) {
        com_Log("QP Error: the lists could not be added to %s; they are kept in %s", state.logon.outputLdifPath.c_str(),
                out.listPath.c_str());
        return;
    }
    // The list file is closed before it is removed.
    lists.reset();
    std::remove(out.listPath.c_str());
}

} // namespace qp::qpnet
