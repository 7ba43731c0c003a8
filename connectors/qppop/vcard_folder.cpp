// A Kerio contacts folder read card by card.
#include "connectors/qppop/vcard_folder.h"

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/kit/item_loop.h"
#include "connectors/qppop/message_files.h"
#include "connectors/qppop/session.h"
#include "platform/directory_search.h"
#include "qp/com_attach.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_translate.h"
#include "toolkit/file_view.h"
#include "toolkit/toolkit_state.h"
#include "toolkit/vcard_parser.h"

namespace qp::qppop {

namespace {

// The duplicate store keeps every contact under this folder name.
constexpr const char *kAddressBookName = "AddressBook";
// com_AttachSize's limit for contacts: their only part is the notes text.
constexpr int kContactAttachLimit = 9999999;

// The item loop as the contact reader keeps it: no date, filter or
// skip-subjects test; the notes text becomes the body part after the
// address translation; a refused contact does not stop the folder; and the
// writer is told how many contacts it took so far.
class ContactChecks : public connector::ItemChecks {
public:
    explicit ContactChecks(StoreState &state) : state_(state) {}

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        if (isDuplicate(record, run))
            return connector::ItemVerdict::report(StatusDuplicate);
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }
    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        (void)com_AttachSize(&record, run.workDir, 0, kContactAttachLimit);
        return 0;
    }
    void translateAddresses(MessageRecord &record) override {
        com_AddressTranslate(&record);
        (void)com_WriteNotes(&record, state_.NotesBuffer.data(), workDir_.c_str());
    }
    void recordMigrated(MessageRecord &record, const connector::FolderRun &run) override {
        ItemChecks::recordMigrated(record, run);
        ++written_;
    }
    bool stopsFolderAfterRefusal() const override { return false; }
    int writerItemNumber(int, int) const override { return written_; }

    void setWorkDir(std::string workDir) { workDir_ = std::move(workDir); }

private:
    StoreState &state_;
    std::string workDir_;
    int written_ = 0; // contacts the writer took
};

bool beginsEntry(std::string_view line) {
    return startsWithNoCase(line, std::string_view("begin:vcard").substr(0, 10)) ||
           startsWithNoCase(line, std::string_view("begin:vgroup").substr(0, 11));
}

// The toolkit's settings for the cards of this folder.
void applyCardSettings(StoreState &state, toolkit::ToolkitSettings &settings) {
    applyParserSettings(state, settings);
    if (state.NotesBuffer.size() < kNotesBufferSize)
        state.NotesBuffer.assign(kNotesBufferSize, '\0');
    settings.ContactNoteText = state.NotesBuffer.data();
    settings.DoubleQuotedPrintable = false;
}

} // namespace

int CountVCardEntries(StoreState &state, const std::string &directory, const std::string &fileName) {
    FileHandle file = openFile(directory + fileName, "rb");
    if (!file)
        return 0;
    int count = 0;
    // The file in pieces of at most 1,023 bytes (the rest of a longer line
    // is the next piece), each taken up to a NUL byte, through a view that
    // reads it in large blocks.
    toolkit::FileView view(file.get());
    std::string line;
    bool ended = false;
    for (line.clear(); view.readLine(line, 1023, false, ended); line.clear()) {
        std::string_view text = line;
        text = text.substr(0, text.find('\0'));
        if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
            state.CardsUtf8 = true;
            text.remove_prefix(std::min<std::size_t>(3, text.size()));
        }
        if (beginsEntry(text))
            ++count;
    }
    return count;
}

ConvertResult ConvertVCF(StoreState &state, const ConvertRequest &request, const std::string &directory) {
    ConvertResult out;
    const std::string pattern = directory + "*.eml";
    if (state.switches.debug)
        com_Log("At ConvertVCF, BookName=%s", pattern.c_str());
    auto listed = platform::searchDirectory(directory, "*.eml");
    if (!listed.ok() || listed->empty()) {
        com_Log("QP Info: no files found for %s", pattern.c_str());
        return out;
    }

    com_Log("Beginning count");
    int entries = 0;
    for (const platform::DirectoryEntry &entry : *listed)
        if (!entry.isDirectory && !entrySkipReason(entry))
            entries += CountVCardEntries(state, directory, entry.name);
    if (entries == 0) {
        com_Log("QP Warning: no entries found");
        return out;
    }
    com_Log("Entry count: %d", entries);

    listed = platform::searchDirectory(directory, "*.eml");
    com_Log("Beginning read of VCF files");
    if (!listed.ok())
        return out;

    MessageRecord &record = *request.record;
    toolkit::ToolkitSettings &settings = toolkit::toolkitState().settings;
    applyCardSettings(state, settings);
    char noWriteText[1] = "";
    connector::FolderRun run = connector::folderRunOf(request, request.workDir,
                                                      {.folderName = kAddressBookName, .itemLimit = state.ItemLimit});
    run.writeText = noWriteText;
    run.maxAttachSize = kContactAttachLimit;
    ContactChecks checks(state);
    checks.setWorkDir(request.workDir ? request.workDir : "");
    connector::ItemLoop loop(run, checks);

    for (const platform::DirectoryEntry &entry : *listed) {
        if (loop.stopped())
            break;
        if (entry.isDirectory)
            continue;
        const std::string path = directory + entry.name;
        if (const char *why = entrySkipReason(entry)) {
            com_Log("QP Warning: %s skipped: %s", path.c_str(), why);
            continue;
        }
        if (state.switches.debug)
            com_Log("debug: opening VCF %s", path.c_str());
        FileHandle file = openFile(path, "rb");
        if (!file) {
            // The folder goes on: the contacts of the other files are not lost for one file.
            com_Log("QP Error: unable to open %s", path.c_str());
            continue;
        }
        // One view for the whole file: the cards are read ahead in large
        // blocks and never set back to from one card to the next.
        toolkit::FileView view(file.get());
        while (!loop.stopped()) {
            state.NotesBuffer[0] = '\0';
            loop.beginItem();
            record.Fields.ObjectType = ObjectContact;
            int group = -1;
            const int parsed = toolkit::ParseVCard(&record, view, &group);
            state.CardsUtf8 = state.CardsUtf8 || settings.SourceIsUtf8;
            if (parsed != 0) {
                if (group != -1)
                    com_Log("QP Warning: %s: the last vCard entry has no END line; it was not read", path.c_str());
                loop.abandonItem();
                break;
            }
            record.Fields.ObjectType = ObjectContact;
            if (group == 1)
                record.Fields.EntryType = 1;
            if (state.switches.lsub)
                com_Log("VCARD: lastname=%s, firstname=%s, email=%s, organization=%s", record.Fields.LastName,
                        record.Fields.FirstName, record.Fields.EmailAddress, record.Fields.Company);
            (void)loop.finishItem();
            (void)com_Pause();
        }
    }
    out.itemsOut = loop.itemsOut();
    return out;
}

} // namespace qp::qppop
