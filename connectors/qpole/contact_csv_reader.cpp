// The contact CSV reader.
#include "connectors/qpole/contact_csv_reader.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/qpole/byte_stream.h"
#include "connectors/qpole/contact_loop.h"
#include "connectors/qpole/csv_record.h"
#include "connectors/qpole/nk2_reader.h"
#include "connectors/qpole/session.h"
#include "connectors/qpole/web_download.h"
#include "platform/codepage.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::qpole {

namespace {

// A contact CSV file opened past its byte-order mark.
struct CsvSource {
    // Declared before the stream, which reads through this handle: members are destroyed in
    // reverse order, so the stream goes first and never outlives the open file.
    FileHandle file;
    std::unique_ptr<ByteStream> stream;
    bool utf8Mark = false; // began with EF BB BF
    bool utf16 = false;    // began with FF FE or FE FF, read as UTF-8
};

bool openCsvSource(const std::string &path, CsvSource &source) {
    source.file = openFile(path, "rb");
    if (!source.file)
        return false;
    unsigned char mark[3] = {};
    // A file shorter than three bytes gives a smaller count, and the tests below check that count
    // before they trust the bytes.
    const std::size_t got = std::fread(mark, 1, sizeof mark, source.file.get());
    long skip = 0;
    bool bigEndian = false;
    if (got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        source.utf8Mark = true;
        skip = 3;
    } else if (got >= 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF))) {
        source.utf16 = true;
        // FE FF puts the high byte first, FF FE the low byte.
        bigEndian = mark[0] == 0xFE;
        skip = 2;
    }
    // Goes back to the first byte after the mark, or to the start when there is none, so the bytes
    // read for the test are not lost to the header. The seek also clears the end-of-file state
    // that a very short file has set.
    if (std::fseek(source.file.get(), skip, SEEK_SET) != 0)
        return false;
    ChunkReader chunks = fileChunks(source.file.get());
    // From here on the readers see UTF-8 bytes, so searching for quotes, separators and line feeds
    // works on single bytes for UTF-16 files too.
    if (source.utf16)
        chunks = utf16ToUtf8Chunks(std::move(chunks), bigEndian);
    source.stream = std::make_unique<ByteStream>(std::move(chunks));
    return true;
}

// The first line of the file without its line end (at most kMaxCsvField
// bytes are kept).
std::string readHeaderLine(ByteStream &in) {
    std::string line;
    int c = 0;
    while ((c = in.get()) >= 0 && c != '\n')
        if (line.size() < kMaxCsvField)
            line.push_back(static_cast<char>(c));
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// One semicolon anywhere in the header makes it the separator for the whole file; otherwise it is
// the comma.
char separatorOf(const std::string &header) { return header.find(';') != std::string::npos ? ';' : ','; }

std::vector<std::string> headerTitles(const std::string &header, char separator) {
    // The header text goes through the same record reader as the contacts, so quoted titles are
    // split by the same rules as quoted values.
    ByteStream in(memoryChunks(header));
    CsvRecordReader reader(in, separator);
    std::vector<std::string> titles;
    (void)reader.next(titles);
    return titles;
}

// Why a source cannot be read as contacts.
enum class HeaderRefusal { None, NoHeader, NoUsableTitle };

const char *refusalText(HeaderRefusal refusal) {
    return refusal == HeaderRefusal::NoHeader
               ? "the file has no header line"
               : "its header names no e-mail, company, dlist, first name or last name column";
}

// Reads the header (unless the label file numbered the columns) and sets
// the columns and the separator.
HeaderRefusal prepareColumns(CsvSource &source, ContactColumns &columns, char &separator) {
    // With numbered columns the file has no header: nothing is read from the stream, the first
    // line stays a contact, and the separator is the comma.
    separator = ',';
    if (columns.numbered())
        return HeaderRefusal::None;
    // Takes the header line off the stream. Both callers make their CsvRecordReader after this
    // call, so its first record is the first contact. A file that is empty or starts with a blank
    // line ends up here with an empty header and is refused.
    const std::string header = readHeaderLine(*source.stream);
    if (header.empty())
        return HeaderRefusal::NoHeader;
    separator = separatorOf(header);
    matchHeader(headerTitles(header, separator), columns);
    return columns.usable() ? HeaderRefusal::None : HeaderRefusal::NoUsableTitle;
}

std::string withoutQuotes(const std::string &value) {
    // com_Remove_Quotes changes the text in place and needs a terminating zero, so it gets a
    // writable copy. The result is read back as a C string, so a value holding a zero byte ends
    // there.
    std::vector<char> buffer(value.begin(), value.end());
    buffer.push_back('\0');
    (void)com_Remove_Quotes(buffer.data());
    return std::string(buffer.data());
}

std::string trimmedTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Taking the field as an array reference passes its real size on to record::setText; a plain
// pointer would lose it. The limit is applied first, on the text already converted to UTF-8.
template <std::size_t N>
void setCut(char (&field)[N], const std::string &value, std::size_t limit) {
    (void)record::setText(field, cutUtf8(value, limit));
}

// Limits for the record's fields: 63 for most texts, 128 for the three e-mail addresses, 7 for the
// suffix and the name prefix.
constexpr std::size_t kFieldLimit = 63;
constexpr std::size_t kEmailLimit = 128;
constexpr std::size_t kShortLimit = 7;

// What one record's fields build up besides the record's own fields.
struct ContactText {
    std::string fullName;
    std::string notes;
};

// Stores one value under its column. Fields arrive from left to right, so a column that depends on
// another sees only what fields before it, or lower column numbers of the same field, have stored.
void storeValue(const OleState &state, MessageRecord &record, int column, const std::string &value, ContactText &text) {
    ItemFields &f = record.Fields;
    switch (column) {
    case ColumnEmail: setCut(f.EmailAddress, value, kEmailLimit); break;
    case ColumnFirstName: setCut(f.FirstName, value, kFieldLimit); break;
    case ColumnLastName: setCut(f.LastName, value, kFieldLimit); break;
    case ColumnFullName: text.fullName = cutUtf8(value, kFullNameLimit); break;
    case ColumnBusinessPhone: setCut(f.BusinessPhone, value, kFieldLimit); break;
    case ColumnBusinessFax: setCut(f.BusinessFax, value, kFieldLimit); break;
    case ColumnCompany: setCut(f.Company, value, kFieldLimit); break;
    case ColumnJobTitle: setCut(f.Title, value, kFieldLimit); break;
    case ColumnBusinessStreet: setCut(f.BusinessStreet, value, kFieldLimit); break;
    case ColumnBusinessCity: setCut(f.BusinessCity, value, kFieldLimit); break;
    case ColumnBusinessState: setCut(f.BusinessState, value, kFieldLimit); break;
    case ColumnBusinessPostalCode: setCut(f.BusinessPostalCode, value, kFieldLimit); break;
    case ColumnBusinessCountry: setCut(f.BusinessCountry, value, kFieldLimit); break;
    case ColumnMobilePhone: setCut(f.MobilePhone, value, kFieldLimit); break;
    case ColumnNotes: text.notes = cutUtf8(value, kContactNotesLimit); break;
    case ColumnHomePhone: setCut(f.HomePhone, value, kFieldLimit); break;
    case ColumnHomeStreet: setCut(f.HomeStreet, value, kFieldLimit); break;
    case ColumnHomeCity: setCut(f.HomeCity, value, kFieldLimit); break;
    case ColumnHomePostalCode: setCut(f.HomePostalCode, value, kFieldLimit); break;
    case ColumnHomeState: setCut(f.HomeState, value, kFieldLimit); break;
    case ColumnHomeCountry: setCut(f.HomeCountry, value, kFieldLimit); break;
    case ColumnDepartment: setCut(f.Department, value, kFieldLimit); break;
    case ColumnSuffix: setCut(f.Suffix, value, kShortLimit); break;
    case ColumnNamePrefix: setCut(f.NamePrefix, value, kShortLimit); break;
    case ColumnMiddleName: setCut(f.MiddleName, value, kFieldLimit); break;
    case ColumnBirthday: setCut(f.Birthday, birthdayText(value), kFieldLimit); break;
    case ColumnEmail2: setCut(f.EmailAddress2, value, kEmailLimit); break;
    case ColumnEmail3: setCut(f.EmailAddress3, value, kEmailLimit); break;
    case ColumnDlist:
        // An empty dlist field leaves the record a person, so a file may mix persons and lists in
        // the same columns.
        if (value.empty())
            break;
        for (const std::string &member : listMembers(value))
            AddListMember(state, record, member);
        // Marks the record as a distribution list, which WriteContactLine refuses and the nickname
        // case below tests.
        f.EntryType = 1;
        break;
    case ColumnNickname:
        // A list takes its nickname as the Title field. It counts only if the dlist value was
        // stored before it; for a person it is ignored.
        if (f.EntryType == 1)
            (void)record::setText(f.Title, value);
        break;
    default: break; // the second and third business streets and "type" are not read
    }
}

// A field of a record as it is stored: without surrounding quotes,
// from Latin-1 into UTF-8 unless the source is UTF-8.
std::string fieldValue(const OleState &state, const std::string &raw) {
    // Quotes come off before the conversion, and storeValue cuts afterwards, so the limits apply
    // to the text in the form that is stored.
    std::string value = withoutQuotes(raw);
    if (state.switches.utf8)
        return value;
    auto converted = platform::convertToUtf8(platform::kCodePageLatin1, value);
    // When the conversion fails, the bytes are kept as they came instead of losing the field.
    return converted.ok() ? *converted : value;
}

// The end of a record: the full name split when no name came, the notes as
// the body, then the checks and the writer.
void finishContact(OleState &state, MessageRecord &record, ContactText &text, const std::string &workDir,
                   connector::ItemLoop &loop) {
    ItemFields &f = record.Fields;
    // Columns for first or last name win: the full name is split only when both are empty.
    if (record::text(f.FirstName).empty() && record::text(f.LastName).empty() && !text.fullName.empty()) {
        char first[QP_NAME_BUFFER] = "";
        char last[QP_NAME_BUFFER] = "";
        (void)com_NameConvert(text.fullName.c_str(), "/fn/ln", first, last, nullptr, nullptr);
        (void)record::setText(f.FirstName, first);
        (void)record::setText(f.LastName, last);
    }
    std::vector<char> notes(text.notes.begin(), text.notes.end());
    // Makes room for the terminating zero and gives a buffer of at least 3 bytes: empty notes give
    // 3 zero bytes, notes of 10 bytes give 11.
    notes.resize(std::max<std::size_t>(notes.size() + 1, 3), '\0');
    (void)com_WriteNotes(&record, notes.data(), workDir.c_str());
    // Logged before finishItem, so the line appears whatever the loop then does with the contact.
    if (state.switches.lsub) {
        const std::string name = std::string(record::text(f.FirstName)) + " " + std::string(record::text(f.LastName));
        com_Log("CSV Contact: %s <%s>", name.c_str(), std::string(record::text(f.EmailAddress)).c_str());
    }
    f.ObjectType = ObjectContact;
    (void)loop.finishItem();
}

} // namespace

bool isNicknameCachePath(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    // Both branches are views into `path`, so nothing is copied. For "old.nk2/list.csv" the name
    // is "list.csv" and the answer is false.
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    return findNoCase(name, ".nk2") != std::string_view::npos || findNoCase(name, ".dat") != std::string_view::npos;
}

std::string birthdayText(const std::string &value) {
    std::size_t at = 0;
    long year = 0;
    // The bound on the year keeps a long run of digits from overflowing. "19800517" stops after
    // seven digits at 1980051; the next character is a digit and not a separator, so the value is
    // returned as it is.
    while (at < value.size() && value[at] >= '0' && value[at] <= '9' && year < 1000000)
        year = year * 10 + (value[at++] - '0');
    // "05-17-1980" starts with 5, which is not above 999, and stays unchanged.
    if (year <= 999 || at >= value.size() || (value[at] != '-' && value[at] != '/'))
        return value;
    const char *rest = value.c_str() + at + 1;
    // strtol stops at the next separator and drops leading zeros: "1980-05-17" gives month 5, then
    // day 17 from after the second separator, and is stored as "5/17/1980".
    const long month = std::strtol(rest, nullptr, 10);
    const std::size_t next = value.find_first_of("-/", at + 1);
    const long day = next == std::string::npos ? 0 : std::strtol(value.c_str() + next + 1, nullptr, 10);
    return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year);
}

std::vector<std::string> listMembers(const std::string &value) {
    std::vector<std::string> members;
    std::string member;
    bool quoted = false;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        // Quotes only switch the state and stay in the member, because AddListMember needs them to
        // find the end of a quoted name. The value "Doe, Ann" <a1>, b2 gives two members, since
        // the first comma is inside quotes.
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            if (!member.empty())
                members.push_back(cutUtf8(member, kListMemberLimit));
            member.clear();
            // Skips one blank; a second one would become the start of the next member.
            if (at + 1 < value.size() && value[at + 1] == ' ')
                ++at;
            continue;
        }
        member.push_back(c);
    }
    // The last member has no comma after it and is added here.
    if (!member.empty())
        members.push_back(cutUtf8(member, kListMemberLimit));
    return members;
}

void AddListMember(const OleState &state, MessageRecord &record, const std::string &member) {
    // Name and address both start as the whole member, so a bare address serves as both. "Doe,
    // Ann" <a1> gives the name Doe, Ann and the address a1.
    std::string address = member;
    const std::size_t open = member.find('<');
    if (open != std::string::npos) {
        const std::size_t close = member.find('>', open + 1);
        // Without a closing bracket the address runs to the end of the member.
        address = member.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    std::string name = member;
    if (!name.empty() && name.front() == '"') {
        name.erase(0, 1);
        // The name ends at its closing quote, which also drops the blank and the address behind
        // it. Without a closing quote the cut at '<' below still applies.
        const std::size_t quote = name.find('"');
        if (quote != std::string::npos)
            name.resize(quote);
    }
    if (const std::size_t cut = name.find('<'); cut != std::string::npos)
        name.resize(cut);
    name = trimmedTrailingBlanks(name);
    address = trimmedTrailingBlanks(address);
    // A member such as <a1> has no name once cut at the bracket and takes its address as the name.
    if (name.empty())
        name = address;
    const int count = record::get(record.Fields.RecipientCount);
    // The limits are tested before com_AllocRecip, so nothing is allocated for a full record.
    // RecipientCap is the run's own limit and RecordRecipientSlots bounds the index into
    // Recipients; both must hold.
    if (count < 0 || count >= state.RecipientCap || count >= RecordRecipientSlots || !com_AllocRecip(&record))
        return;
    RecipientRecord *recipient = record.Recipients[count];
    if (!recipient)
        return;
    (void)record::setText(recipient->Name, cutUtf8(name, kMemberNameLimit));
    (void)record::setText(recipient->Address, cutUtf8(address, kMemberAddressLimit));
    recipient->Type = RecipTo;
    // Raised last, so a member dropped above leaves the count as it was and the next one tries the
    // same slot.
    record.Fields.RecipientCount = count + 1;
}

std::string labelFilePath(const OleState &state, const std::string &sourcePath) {
    if (!state.switches.fieldLabelFile.empty())
        return state.switches.fieldLabelFile;
    const std::size_t slash = sourcePath.rfind('/');
    // The slash is kept, so "in/people.csv" gives "in/fieldlab.dat". A path without a folder gives
    // the bare file name, looked up in the current directory.
    return (slash == std::string::npos ? std::string() : sourcePath.substr(0, slash + 1)) + kLabelFileName;
}

// Works on ContactSourcePath as it stands, without downloading anything. It has to take the same
// steps as ReadContactFolder (label file, header, separator), or the count would not match the
// contacts read.
int CountCsvRecords(OleState &state) {
    CsvSource source;
    if (!openCsvSource(state.ContactSourcePath, source))
        return 0;
    ContactColumns columns;
    (void)readLabelFile(labelFilePath(state, state.ContactSourcePath), columns);
    char separator = ',';
    if (prepareColumns(source, columns, separator) != HeaderRefusal::None)
        return 0;
    CsvRecordReader reader(*source.stream, separator);
    std::vector<std::string> fields;
    int count = 0;
    while (reader.next(fields))
        ++count;
    return count;
}

ConvertResult ReadContactFolder(OleState &state, const ConvertRequest &request, const SourceFolderEntry &entry) {
    ConvertResult out;
    // Set first because the steps below work on this field of the state and not on the entry.
    state.ContactSourcePath = entry.Path;
    if (isNicknameCachePath(state.ContactSourcePath))
        return ReadNk2Contacts(state, request);
    if (startsWithNoCase(entry.Path, "http") && DownloadWebSource(state, entry.Path) != LogonOk) {
        // Whatever an earlier download left is never read as these contacts.
        com_Log("QP Error: the contact source %s could not be downloaded; no contact is read",
                loggedDatabaseText(entry.Path).c_str());
        out.result = 1;
        return out;
    }
    // A reference to the state's field, bound after the download, so the rest of the method opens
    // and logs the path that is current then.
    const std::string &path = state.ContactSourcePath;

    ContactColumns columns;
    const std::string labels = labelFilePath(state, path);
    if (state.switches.debug)
        com_Log("debug: attempting to open alternate label file: %s", labels.c_str());
    if (readLabelFile(labels, columns) && state.switches.debug)
        com_Log("debug: parsing field labels");

    CsvSource source;
    if (!openCsvSource(path, source)) {
        com_Log("QP Error: fopen failure %d on file: %s", errno, path.c_str());
        out.result = 1;
        return out;
    }
    // Must come before the first fieldValue. Decoded UTF-8 taken for Latin-1 would be converted
    // twice: an e with acute accent, C3 A9, would become C3 83 C2 A9.
    if (source.utf8Mark || source.utf16)
        state.switches.utf8 = true;
    char separator = ',';
    // Has to run before the record reader below is made, since it takes the header off the same
    // stream.
    const HeaderRefusal refusal = prepareColumns(source, columns, separator);
    if (refusal != HeaderRefusal::None) {
        if (refusal == HeaderRefusal::NoUsableTitle)
            com_Log("QP Warning: unable to locate valid field labels");
        com_Log("QP Error: contact source %s not read: %s", path.c_str(), refusalText(refusal));
        out.result = 1;
        return out;
    }

    const std::string workDir = contactWorkDir(state, request);
    connector::FolderRun run = contactRun(state, request, workDir);
    ContactChecks checks;
    connector::ItemLoop loop(run, checks);
    MessageRecord &record = *request.record;
    CsvRecordReader reader(*source.stream, separator);
    std::vector<std::string> fields;
    int recordNumber = 0;
    while (!loop.stopped()) {
        // The item is begun before it is known whether a record follows, so each turn must end it
        // once: finishContact does so for a record, abandonItem at the end of the file.
        loop.beginItem();
        record.Fields.ObjectType = ObjectContact;
        if (!reader.next(fields)) {
            loop.abandonItem();
            break;
        }
        // Counts from 1 and leaves out the header, so in a file with a header record 1 is on the
        // second line.
        ++recordNumber;
        if (reader.fieldsCut() > 0)
            com_Log("QP Warning: record %d of %s: %d field(s) longer than %d bytes were cut", recordNumber,
                    path.c_str(), reader.fieldsCut(), static_cast<int>(kMaxCsvField));
        // A warning only: the record is still stored with what was read.
        if (reader.openQuoteAtEnd())
            com_Log("QP Warning: record %d of %s: a quoted field has no closing quote; it runs to the end of the file",
                    recordNumber, path.c_str());
        ContactText text;
        for (std::size_t at = 0; at < fields.size(); ++at) {
            const std::string value = fieldValue(state, fields[at]);
            // Compares the field's position, counted from 0, with each column's. One field may
            // fill several columns, and a field that no column names is passed over.
            for (int column = 0; column < ContactColumnCount; ++column)
                if (columns.column[static_cast<std::size_t>(column)] == static_cast<int>(at))
                    storeValue(state, record, column, value, text);
        }
        finishContact(state, record, text, workDir, loop);
    }
    out.itemsOut = loop.itemsOut();
    out.attachmentsOut = 0;
    return out;
}

} // namespace qp::qpole
