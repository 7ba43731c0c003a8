/*
 * Opens a WorldClient data file as if it were a mailbox with a single folder. The logon tries the
 * given path, then the same file under a language-dependent folder name, and counts the items in
 * whichever file opens. From that it builds one folder entry that replaces the folder list. The
 * counting functions scan lines for tags without parsing the items, so their totals do not reflect
 * duplicates or items the writer refuses.
 */
#include "connectors/imap/worldclient_logon.h"

#include <string_view>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/imap/worldclient_xml.h"
#include "qp/com_log.h"

namespace qp::imap {
namespace {

// Counts the lines of the file (leading TABs passed over) that `counts`
// takes; 0 when the file does not open.
template <typename Counter>
int countLines(const std::string &path, Counter counts) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return 0;
    int count = 0;
    std::string line;
    while (readWorldClientLine(file.get(), line))
        if (counts(withoutLeadingTabs(line)))
            ++count;
    return count;
}

bool begins(std::string_view line, std::string_view tag) { return line.substr(0, tag.size()) == tag; }

struct LanguageFile {
    int adrType;
    std::string_view file; // the file name looked for (any case)
    std::string_view english, german, french;
};
// The file names in the second column begin with a slash, so a match starts at a path separator
// and the replacement, which also begins with one, fits in its place.
constexpr LanguageFile kLanguageFiles[] = {
    {13, "/addrbook.mrk", "/Contacts.IMAP/AddrBook.mrk", "/Kontakte.IMAP/AddrBook.mrk", "/Contacts.IMAP/AddrBook.mrk"},
    {99, "/calendar.mrk", "/Calendar.IMAP/Calendar.mrk", "/Kalender.IMAP/Calendar.mrk",
     "/Calendrier.IMAP/Calendar.mrk"},
    {100, "/tasklist.mrk", "/Tasks.IMAP/TaskList.mrk", "/Aufgaben.IMAP/TaskList.mrk", "/T&AOI-ches.IMAP/TaskList.mrk"},
};

} // namespace

// Counts end tags, so an event without its "</Event>" line adds nothing.
int CountWorldClientEvents(const std::string &path) {
    return countLines(path, [](std::string_view line) { return begins(line, "</Event>"); });
}

int CountWorldClientTasks(const std::string &path) {
    return countLines(path, [](std::string_view line) { return begins(line, "</Task>"); });
}

// Counts as the reader makes items: a group is one, and the contacts inside it are none. Two
// single contacts followed by a group of three members give 3. The flag is captured by reference,
// so it carries over from line to line.
int CountWorldClientContacts(const std::string &path) {
    bool inGroup = false;
    return countLines(path, [&](std::string_view line) {
        line = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
        if (begins(line, "</group>")) {
            inGroup = false;
            return false;
        }
        if (begins(line, "<group>")) {
            inGroup = true;
            return true;
        }
        // The tag is left open so that a start tag with attributes counts too.
        return !inGroup && begins(line, "<contact");
    });
}

// Replaces the file name with a localized folder and file: "/data/user/addrbook.mrk" with type 13
// and locale 1031 gives "/data/user/Kontakte.IMAP/AddrBook.mrk". The result is empty for a type
// not in the table or a path without the expected name.
std::optional<std::string> languageFolderFile(const std::string &path, int adrType, int locale) {
    for (const LanguageFile &language : kLanguageFiles) {
        if (language.adrType != adrType)
            continue;
        const std::size_t at = findNoCase(path, language.file);
        if (at == std::string::npos)
            return std::nullopt;
        const std::string_view folderFile = locale == 1031   ? language.german
                                            : locale == 1036 ? language.french
                                                             : language.english;
        return path.substr(0, at) + std::string(folderFile);
    }
    return std::nullopt;
}

int logonWorldClientFile(ImapState &state, const std::string &path, int adrType, int checkValue) {
    std::string found = path;
    if (!openFile(found, "rb")) {
        // With no alternate to offer, the original path is simply tried a second time. A failure
        // returns before state is touched, so the earlier folder list and flags remain.
        found = languageFolderFile(path, adrType, state.settings.gLocale).value_or(path);
        com_Log("Unable to open supplied file, testing for alternate IMAP directory %s", found.c_str());
        if (!openFile(found, "rb"))
            return LogonBadDatabase;
    }
    com_Log("QP Info: WorldClient file found in %s", found.c_str());
    FolderEntry entry;
    if (adrType == 99) {
        entry.FolderPath = "Calendar";
        entry.FolderType = 2;
        entry.ItemCount = CountWorldClientEvents(found);
        state.logon.gCheckValue = checkValue == 1;
    } else if (adrType == 100) {
        entry.FolderPath = "Tasks";
        entry.FolderType = 3;
        entry.ItemCount = CountWorldClientTasks(found);
    } else {
        entry.FolderPath = "Contacts";
        entry.FolderType = 1;
        entry.ItemCount = CountWorldClientContacts(found);
    }
    entry.SlashPath = entry.FolderPath;
    // Holds the path that really opened, which may be the alternate and not the one passed in.
    entry.MailboxName = found;
    state.folders.FolderList.clear();
    state.folders.FolderList.push_back(entry);
    state.logon.gFileSource = true;
    state.logon.gFileLogon = true;
    return LogonOk;
}

} // namespace qp::imap
