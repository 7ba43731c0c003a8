// InitWrite and CloseWrite.
#include "connectors/ews/write_target.h"

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/ews/drive_target_folders.h"
#include "connectors/ews/graph_target_folders.h"
#include "connectors/ews/mail_writer.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/target_folders.h"
#include "qp/com_log.h"
#include "qp/message_record.h"

namespace qp::ews {

namespace {

// Opens the target folder for the messages that follow and flushes them at its end. InitWrite
// renews the token, cleans and checks the name, then takes one route: OneDrive is asked first,
// then Graph, and EWS is what remains. The routes leave their result in the shared EwsState, where
// the EWS path reads the folder identifier back to learn whether it succeeded. CloseWrite matters
// for mail folders, whose last bundle may still be waiting.
bool trimmedAway(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string cleanTargetName(const std::string &folderName) {
    std::size_t start = 0, end = folderName.size();
    while (start < end && trimmedAway(folderName[start]))
        ++start;
    while (end > start && trimmedAway(folderName[end - 1]))
        --end;
    std::string name = folderName.substr(start, end - start);
    // A line end or tab inside a name would not survive the server's
    // folder listing, whose names stand on one line: each becomes a blank.
    for (char &c : name)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    // Searching again from the start removes a whole run of blanks, one per pass. This has to come
    // before the split: "A^ ^B" becomes "A^^B", whose middle level is then empty and dropped.
    for (std::size_t at = name.find(" ^"); at != std::string::npos; at = name.find(" ^"))
        name.erase(at, 1);
    std::string levels;
    std::size_t from = 0;
    for (;;) {
        const std::size_t cut = name.find('^', from);
        const std::string level = name.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
        if (!level.empty())
            levels += (levels.empty() ? "" : "^") + level;
        if (cut == std::string::npos)
            break;
        // May equal the name's length after a trailing "^"; the next level is then empty and the
        // loop ends, so "^A^^B^" gives "A^B".
        from = cut + 1;
    }
    return levels;
}

std::string targetNameProblem(const std::string &name) {
    if (name.empty())
        return "the name has no level";
    if (name.size() > kTargetPathLimit)
        return "the path is longer than 1,023 characters";
    if (!isWellFormedUtf8(name))
        return "the name is not UTF-8 text";
    // The unsigned cast matters where char is signed: the bytes of "č" (0xC4 0x8D) would be
    // negative there and pass for control characters.
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return "the name holds a control character";
    }
    return "";
}

int InitWrite(EwsState &state, MessageRecord *record, const std::string &folderName, int folderType) {
    const EwsSettings &s = state.settings;
    WriterTarget &target = state.target;
    if (s.debug)
        com_Log("debug: at InitWrite, FolderName=%s, GroupFolder=%s, Folder Type=%d", folderName.c_str(),
                record ? std::string(record::text(record->Fields.GroupFolder)).c_str() : "", folderType);
    state.logon.gTimeZoneContext = false;
    refreshTokenIfExpired(state);
    if (s.fakeEws)
        return 0;
    std::string group;
    if (record) {
        // Changes the record itself, not a copy, so later readers of its GroupFolder also see "^"
        // between levels.
        for (char &c : record->Fields.GroupFolder)
            if (c == '/')
                c = '^';
        group = std::string(record::text(record->Fields.GroupFolder));
    }
    if (!s.gGroupId.empty())
        return 0;

    const std::string name = cleanTargetName(folderName);
    if (folderName.find("^^") != std::string::npos)
        com_Log("QP Info: empty levels of folder %s left out", folderName.c_str());
    if (const std::string problem = targetNameProblem(name); !problem.empty()) {
        // On OneDrive an unusable name is no failure: the emptied folder id stands for the root
        // and 0 is returned. The other routes give 1.
        if (state.logon.gOneDrive) {
            com_Log("QP Warning: cannot use folder \"%s\" on OneDrive: %s; its files go to the drive's root",
                    folderName.c_str(), problem.c_str());
            state.logon.gDriveFolderId.clear();
            return 0;
        }
        com_Log("QP Error: cannot create folder \"%s\": %s", folderName.c_str(), problem.c_str());
        return 1;
    }

    if (state.logon.gOneDrive) {
        SetOneDriveTargetFolder(state, name, group);
        return 0;
    }
    // FindOrCreateGraphFolder reports success as 1, InitWrite as 0, so the result is turned round.
    // Without a record the group is passed as null, not as an empty text.
    if (s.gUseGraph)
        return FindOrCreateGraphFolder(state, record ? &group : nullptr, name, folderType) == 1 ? 0 : 1;

    if (folderType >= 1 && folderType <= 3) {
        std::string path = name;
        PrefixClassFolder(state, path, folderType);
        SearchCreateFolder(state, nullptr, path, 0, ewsFolderClass(folderType), folderType);
    } else if (folderType == 0) {
        // The alias is applied to a copy: "sent" opens "Sent Items" unless d264 is set, while
        // `name` keeps the engine's wording for the messages and the mail writer.
        std::string path = name;
        if (!s.d264 && (equalsNoCase(path, "Sent") || equalsNoCase(path, "Sent Mail")))
            path = "Sent Items";
        target.gDraftsTarget = equalsNoCase(path, "draft") || equalsNoCase(path, "drafts") ? 1 : 0;
        SearchCreateFolder(state, record ? &group : nullptr, path, s.d49, ewsFolderClass(0), 0);
        // Compares the name as the engine passed it, before cleaning, so surrounding blanks or a
        // different case prevent a match.
        target.gNotesTarget = folderName == s.NotesFolderName ? 1 : 0;
    }
    // SearchCreateFolder's result is judged by the identifier it leaves: an empty one means there
    // is no folder to write to.
    if (target.gTargetFolderId.empty()) {
        com_Log("QP Error: cannot create folder \"%s\"", name.c_str());
        return 1;
    }
    if (folderType == 0) {
        state.mailWriter.folderName = name;
        // What a killed run left unconfirmed goes first.
        ResendJournalledBundle(state);
    }
    return 0;
}

int CloseWrite(EwsState &state, int folderType) {
    // A mail folder's pending CreateItem bundle goes now; its result is the
    // folder's.
    return folderType == 0 ? SendPendingBundle(state) : 0;
}

} // namespace qp::ews
