// The contact writer of the Outlook Express and PIM files connector.
#include "connectors/qpole/contact_csv_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "connectors/qpole/contact_csv_line.h"
#include "connectors/qpole/directory_line.h"
#include "connectors/qpole/output_append.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"

namespace qp::qpole {

namespace {

// Bytes of the notes buffer (com_ReadNotes fills at most NotesBufferSize).
constexpr std::size_t kContactNotesBuffer = 18432;

// /D153 counts only without the directory format, the same precedence as in headerLine and
// WriteContactLine. The three must agree, or rows would be split by the wrong rule.
bool plainLines(const OleSwitches &switches) { return switches.d153 && !switches.actDir; }

std::string headerLine(const OleSwitches &switches) {
    if (switches.actDir)
        return kDirectoryHeaderLine;
    if (switches.d153)
        return std::string();
    return contactHeaderLine(switches);
}

// The name for log messages. The blank is added only between two names that are both there, and
// the display name is used when both are empty.
std::string contactName(const ItemFields &fields) {
    std::string name(record::text(fields.FirstName));
    const std::string_view last = record::text(fields.LastName);
    if (!name.empty() && !last.empty())
        name += ' ';
    name += last;
    if (name.empty())
        name = record::text(fields.DisplayName);
    return name;
}

// The file as an earlier run left it: the rows that end where a line feed
// stands outside double quotes are whole (in "name;address" lines every
// line feed ends one); what follows the last of them is cut off. The whole
// rows other than the header are counted in `rows`.
void finishKeptFile(OleState &state, std::FILE *file) {
    ContactOutput &out = state.Contacts;
    out.KeptRows.clear();
    struct stat info {};
    // An empty file has nothing to keep, and a device or pipe can be neither read back nor cut.
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return;
    // A second handle for reading, because `file` was opened for appending only.
    std::FILE *in = std::fopen(state.OutputPath.c_str(), "rb");
    if (!in)
        return;
    const bool quotesCount = !plainLines(state.switches);
    const std::string header = headerLine(state.switches);
    off_t offset = 0, wholeEnd = 0;
    bool inQuotes = false;
    std::string row;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        ++offset;
        row += static_cast<char>(c);
        // A doubled quote inside a value switches the state twice and so leaves it unchanged; a
        // line feed inside quotes does not end the row.
        if (c == '"' && quotesCount)
            inQuotes = !inQuotes;
        if (c != '\n' || inQuotes)
            continue;
        wholeEnd = offset;
        if (row != header)
            ++out.KeptRows[row];
        row.clear();
    }
    std::fclose(in);
    if (wholeEnd < offset) {
        com_Log("QP Warning: %s ended inside a contact (a run that stopped early); the unfinished line is removed",
                state.OutputPath.c_str());
        // If 100 bytes were read and the last whole row ended at byte 80, the file is cut to 80.
        // With no whole row it is cut to 0, and OpenContactOutput then writes the header again.
        // Later writes go to the new end because the file is open for appending.
        if (::ftruncate(::fileno(file), wholeEnd) != 0)
            com_Log("QP Warning: cannot cut the unfinished line off %s: %s", state.OutputPath.c_str(),
                    reasonOf(errno).c_str());
    }
}

// True (logged) when the file kept from an earlier run holds `line`; the
// row is then counted as used.
bool alreadyKept(OleState &state, const std::string &line, const std::string &name) {
    auto found = state.Contacts.KeptRows.find(line);
    if (found == state.Contacts.KeptRows.end())
        return false;
    // Each kept row answers for one contact: if the file holds a line once and this run produces
    // it twice, the first is skipped and the second written.
    if (--found->second == 0)
        state.Contacts.KeptRows.erase(found);
    com_Log("QP Info: \"%s\" is in %s from an earlier run already", name.c_str(), state.OutputPath.c_str());
    return true;
}

int refuse(const std::string &why, const std::string &name) {
    com_Log("QP Warning: %s; \"%s\" is not written", why.c_str(), name.c_str());
    return WriteMsgItemFailed;
}

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    // Keeps the slash so that a file name can be added directly.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

int OpenContactOutput(OleState &state) {
    ContactOutput &out = state.Contacts;
    closeFile(out.OutputFile);
    out.NotesBuffer.clear();
    out.OutputFile = std::fopen(state.OutputPath.c_str(), "ab");
    if (!out.OutputFile) {
        com_Log("QP Error: Unable to open output file %s: %s", state.OutputPath.c_str(), reasonOf(errno).c_str());
        return 1;
    }
    out.NotesBuffer.assign(kContactNotesBuffer, '\0');
    // Done once, at the first open that succeeds. A second check after a reopen would take the
    // rows this run wrote itself for kept ones and skip equal contacts.
    if (!out.KeptFileChecked) {
        out.KeptFileChecked = true;
        finishKeptFile(state, out.OutputFile);
    }
    const std::string header = headerLine(state.switches);
    int error = 0;
    // The header goes into an empty file only, so the kept file must be finished first: cutting it
    // may have emptied it. Output that cannot seek gives -1 and gets no header.
    if (!header.empty() && ::lseek(::fileno(out.OutputFile), 0, SEEK_END) == 0 &&
        !appendWhole(out.OutputFile, header, error)) {
        com_Log("QP Error: cannot write to %s: %s", state.OutputPath.c_str(), reasonOf(error).c_str());
        closeFile(out.OutputFile);
        out.NotesBuffer.clear();
        return 1;
    }
    if (state.switches.actDir) {
        // Starts from empty texts, so none from an earlier output remain.
        out.Directory = DirectoryTexts{};
        readDirectoryTexts(folderOf(state.OutputPath) + kDirectoryTextsFile, out.Directory);
    }
    return 0;
}

int WriteContactLine(OleState &state, MessageRecord &record, const std::string &workDir) {
    ContactOutput &out = state.Contacts;
    const std::string name = contactName(record.Fields);
    // Tested before anything is written; the caller gets the same result as for a contact that
    // failed.
    if (record.Fields.EntryType != 0) {
        com_Log("QP Warning: distribution list %s not written: contact CSV files hold persons only", name.c_str());
        return WriteMsgItemFailed;
    }
    if (!out.OutputFile)
        return refuse("no contact file is open", name);
    std::string line;
    if (state.switches.actDir) {
        line = directoryLine(record.Fields, out.Directory);
    } else if (state.switches.d153) {
        line = plainContactLine(record.Fields, state.switches);
    } else {
        // The buffer is shared by all contacts. Ending it at its first byte keeps the last
        // contact's notes out of this line if nothing is read.
        out.NotesBuffer[0] = '\0';
        com_ReadNotes(&record, out.NotesBuffer.data(), workDir.c_str());
        // The line takes the notes up to the first zero, so the last byte is set to one to keep
        // that search inside the buffer.
        out.NotesBuffer.back() = '\0';
        line = contactCsvLine(record.Fields, out.NotesBuffer.data(), state.switches);
    }
    // The whole line must match, byte for byte. A contact found in the kept file is reported as
    // written, so a repeated run does not count it as failed.
    if (alreadyKept(state, line, name))
        return WriteMsgWritten;
    int error = 0;
    if (!appendWhole(out.OutputFile, line, error)) {
        com_Log("QP Error: cannot write to %s: %s", state.OutputPath.c_str(), reasonOf(error).c_str());
        return refuse("the contact file cannot be written", name);
    }
    return WriteMsgWritten;
}

// KeptRows and KeptFileChecked are left alone, so a later open goes on with the rows not yet
// matched.
void CloseContactOutput(OleState &state) {
    closeFile(state.Contacts.OutputFile);
    state.Contacts.NotesBuffer.clear();
    state.Contacts.NotesBuffer.shrink_to_fit();
}

} // namespace qp::qpole
