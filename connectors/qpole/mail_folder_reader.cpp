// The Outlook Express mail reader.
#include "connectors/qpole/mail_folder_reader.h"

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/kit/item_loop.h"
#include "connectors/qpole/calendar_sources.h"
#include "connectors/qpole/contact_csv_reader.h"
#include "connectors/qpole/dbx_blocks.h"
#include "qp/com_attach.h"
#include "qp/com_log.h"
#include "toolkit/message_input.h"
#include "toolkit/rfc822_parser.h"

namespace qp::qpole {

namespace {

// Converts one source folder, chosen by its number, and dispatches on its class; mail is handled
// here, the other classes by their own readers. For mail, a MessageSource writes one message at a
// time to a work file, the toolkit parses that file into the request's record, and the item loop
// passes the record on. File and record are reused for each message, so one must be finished
// before the next is fetched. The loop runs until it is stopped, the source ends or a work file
// cannot be written or opened.
constexpr const char *kStoreMessageFile = "temprfc.tmp";
constexpr const char *kLibraryMessageFile = "oemsg.tmp";
constexpr std::size_t kMbxHeaderSize = 100;
// The first read takes 92 bytes and, for a "JMF6" file, a second takes the other 8, which leaves
// the position at byte 100.
constexpr std::size_t kMbxHeaderProbe = 92;

// The kit's checks without the skip-subjects step; the writer's item number
// counts the items handed over.
class MailChecks : public connector::ItemChecks {
public:
    // The loop takes the checks in its constructor, so the checks can learn of the loop only
    // afterwards. Call this before the first item; until then prepareAttachments passes 0 as the
    // item count.
    void setLoop(const connector::ItemLoop *loop) { loop_ = loop; }
    bool skipsSubject(MessageRecord &) override { return false; }
    void prepareForWriter(MessageRecord &record) override { record.Fields.ObjectType = ObjectMail; }
    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        return com_AttachSize(&record, run.workDir, loop_ ? loop_->itemsOut() : 0, run.maxAttachSize);
    }
    bool resetsRecordPerItem() const override { return false; } // the parser fills, the freeing clears
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

private:
    const connector::ItemLoop *loop_ = nullptr;
};

// Where a folder's messages come from.
class MessageSource {
public:
    enum class Next { Written, End, Failed };
    virtual ~MessageSource() = default;
    // Writes the next message into `path`; End when there is none, Failed
    // when the file cannot be made (the folder ends).
    virtual Next writeNext(const std::string &path) = 0;
    // Called once the message was parsed into the record.
    virtual void afterParse(MessageRecord &) {}
};

class DbxSource : public MessageSource {
public:
    // Takes over the file but only refers to the block list, which must outlive this object.
    DbxSource(FileHandle file, DbxBlockList &blocks) : file_(std::move(file)), blocks_(blocks) {}
    Next writeNext(const std::string &path) override {
        // Only an unused block that opens a chain starts a message. With such blocks at 0 and 3,
        // the first call takes 0 and the second steps over 1 and 2 to reach 3.
        while (next_ < blocks_.size() && !(blocks_[next_].IsFirst && !blocks_[next_].Used))
            ++next_;
        if (next_ >= blocks_.size())
            return Next::End;
        const std::size_t first = next_++;
        FileHandle out = openFile(path, "wb");
        if (!out)
            return Next::Failed;
        // The close is checked too, because buffered bytes may fail to reach the disk only then.
        // release() gives up ownership first, so the handle does not close the file a second time.
        if (!writeDbxMessage(file_.get(), blocks_, first, out.get()) || std::fclose(out.release()) != 0) {
            com_Log("QP Warning: cannot write %s: %s", path.c_str(), std::strerror(errno));
            return Next::Failed;
        }
        return Next::Written;
    }

private:
    FileHandle file_;
    DbxBlockList &blocks_;
    std::size_t next_ = 0;
};

class MbxSource : public MessageSource {
public:
    explicit MbxSource(FileHandle file) : file_(std::move(file)), reader_(file_.get()) {}
    Next writeNext(const std::string &path) override {
        // Once the reader has reported its end, later calls return before the work file is opened
        // and emptied again.
        if (done_)
            return Next::End;
        FileHandle out = openFile(path, "wb");
        if (!out)
            return Next::Failed;
        bool writeFailed = false;
        if (!reader_.writeNext(out.get(), writeFailed)) {
            done_ = true;
            return Next::End;
        }
        if (writeFailed || std::fclose(out.release()) != 0) {
            com_Log("QP Warning: cannot write %s: %s", path.c_str(), std::strerror(errno));
            return Next::Failed;
        }
        return Next::Written;
    }

private:
    // file_ must stay declared before reader_: members are initialised in this order, and the
    // reader's constructor already reads from the file.
    FileHandle file_;
    MbxReader reader_;
    bool done_ = false;
};

// The store library's folder: each message's source, one byte per unit,
// and its unread state.
class LibrarySource : public MessageSource {
public:
    explicit LibrarySource(oestore::Folder folder) : folder_(std::move(folder)) {}
    Next writeNext(const std::string &path) override {
        // The library has separate calls for the first and the following messages; started_
        // chooses between them, so a source object runs through its folder once.
        auto message = started_ ? folder_.nextMessage() : folder_.firstMessage();
        started_ = true;
        if (!message.ok() || !*message)
            return Next::End;
        FileHandle out = openFile(path, "wb");
        if (!out) {
            com_Log("QP Warning: unable to open %s", path.c_str());
            return Next::Failed;
        }
        auto state = (*message)->state();
        // A message whose state cannot be read counts as read. The value waits here until
        // afterParse, since the record is filled by the parser in between.
        unread_ = state.ok() && (*state & oestore::kStateUnread) != 0;
        std::string bytes;
        for (;;) {
            auto chunk = (*message)->sourceChunk();
            // A read error ends the copying but not the message: what was written so far is still
            // closed, returned as Written and parsed.
            if (!chunk.ok()) {
                com_Log("QP Warning: the source of message %lld could not be read whole: %s", (*message)->id(),
                        chunk.message().c_str());
                break;
            }
            if (chunk->empty())
                break;
            bytes.clear();
            // Each unit stands for one byte of the source: 0x00E9 becomes the byte E9, while
            // 0x20AC does not fit and becomes '?'.
            for (char16_t unit : *chunk)
                bytes.push_back(unit > 0xFF ? '?' : static_cast<char>(unit));
            if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
                return Next::Failed;
        }
        if (std::fclose(out.release()) != 0)
            return Next::Failed;
        return Next::Written;
    }
    void afterParse(MessageRecord &record) override { record.Fields.MsgUnRead = unread_ ? 1 : 0; }

private:
    oestore::Folder folder_;
    bool started_ = false;
    bool unread_ = false;
};

bool isDbx(const std::string &path) {
    // The length test comes first because size() - 4 would wrap round for a shorter path.
    return path.size() >= 4 && equalsNoCase(std::string_view(path).substr(path.size() - 4), ".dbx");
}

} // namespace

// Leaves the file just behind the first message's opening line, with that line in pending_. The
// file must stay open as long as the reader is used, and the reader does not close it.
MbxReader::MbxReader(std::FILE *file) : file_(file) {
    char header[kMbxHeaderSize] = {};
    const std::size_t got = std::fread(header, 1, kMbxHeaderProbe, file_);
    if (got >= 4 && std::memcmp(header, "JMF6", 4) == 0) {
        (void)std::fread(header, 1, kMbxHeaderSize - kMbxHeaderProbe, file_);
    } else {
        // Without the mark the probed bytes are ordinary text, so reading starts again at the top
        // and gives up one line.
        std::rewind(file_);
        std::string dropped;
        (void)readLine(dropped);
    }
    if (!readLine(pending_))
        atEnd_ = true;
}

// The result says whether anything was read, not whether the line has text: a blank line gives
// true with an empty string, and only the end of the file gives false. A last line without a line
// feed is still returned. "Hi\r\n" comes back as "Hi".
bool MbxReader::readLine(std::string &line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::getc(file_)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

// Works one line ahead. For "From - a", "x", "From - b", "y", the first call writes "From - a" and
// "x" and keeps "From - b" in pending_ to open the second message. writeFailed is set only when
// the result is true.
bool MbxReader::writeNext(std::FILE *out, bool &writeFailed) {
    if (atEnd_)
        return false;
    std::string text = pending_ + "\n";
    std::string line;
    for (;;) {
        if (!readLine(line)) {
            // Reaching the end here still yields the text gathered so far; the next call returns
            // false.
            atEnd_ = true;
            break;
        }
        if (startsWithNoCase(line, "From -")) {
            pending_ = line;
            break;
        }
        text += line;
        text += '\n';
    }
    writeFailed = std::fwrite(text.data(), 1, text.size(), out) != text.size();
    return true;
}

// Dereferences request.record without a test, so callers must have checked it as ConvertFolder
// does. The early returns below leave the record's FolderItemCount untouched.
ConvertResult convertMailFolder(OleState &state, const ConvertRequest &request, const SourceFolderEntry &entry) {
    ConvertResult out;
    com_Log("Converting OE Folder %s", entry.DisplayName.c_str());
    // Only values from 1 to kDefaultRecipientCap are taken as given; zero, negative and larger
    // ones become the default. The toolkit's own limit is set from the same value before any
    // message is parsed.
    state.RecipientCap =
        request.maxDList <= 0 || request.maxDList > kDefaultRecipientCap ? kDefaultRecipientCap : request.maxDList;
    state.toolkit.settings.RecipientLimit = state.RecipientCap;
    const std::string workDir = request.workDir ? request.workDir : "";

    // Declared before source so that it is destroyed after it; a DbxSource keeps a reference to
    // this list.
    DbxBlockList blocks;
    std::unique_ptr<MessageSource> source;
    std::string messagePath = workDir + kStoreMessageFile;
    if (state.switches.oed) {
        com_Log("Converting file %s", entry.Path.c_str());
        // The two parts are joined as they are, so OeStoreDir has to bring its own final slash.
        const std::string path = state.OeStoreDir + entry.Path;
        if (isDbx(path)) {
            int count = 0;
            // The block list must be complete before the DbxSource is used, as the source finds
            // its messages by walking it.
            if (ParseDBX(state, path, count, blocks, false) != 0) {
                out.result = 1;
                return out;
            }
        }
        FileHandle file = openFile(path, "rb");
        if (!file) {
            com_Log("QP Warning: cannot open %s: %s", path.c_str(), std::strerror(errno));
            out.result = 1;
            return out;
        }
        if (state.switches.debug)
            com_Log("debug: opened %s", path.c_str());
        if (isDbx(path))
            source = std::make_unique<DbxSource>(std::move(file), blocks);
        else
            source = std::make_unique<MbxSource>(std::move(file));
    } else {
        // A store that is not open, or a folder it cannot give, ends with result 0 and no items,
        // unlike a store file that cannot be opened, which gives 1.
        if (!state.FolderManager)
            return out;
        auto folder = state.FolderManager->folderById(entry.FolderId);
        if (!folder.ok())
            return out;
        source = std::make_unique<LibrarySource>(*folder);
        messagePath = workDir + kLibraryMessageFile;
    }

    const connector::FolderRun run = connector::folderRunOf(
        request, request.workDir,
        {.folderName = entry.DisplayName, .itemLimit = state.ItemLimit, .logUuid = state.switches.logUuid});
    MailChecks checks;
    connector::ItemLoop loop(run, checks);
    checks.setLoop(&loop);
    MessageRecord &record = *request.record;
    int messageIndex = 0;
    while (!loop.stopped()) {
        // Each item begun here is closed in one of three ways: abandonItem when there is no
        // message to read, dropItem when the parser refuses it, finishItem when it goes on to the
        // writer.
        loop.beginItem();
        const MessageSource::Next next = source->writeNext(messagePath);
        if (next != MessageSource::Next::Written) {
            loop.abandonItem();
            break;
        }
        // Counts refused messages too, so the number in the warning is the message's place among
        // those fetched, not the count of items out.
        ++messageIndex;
        FileHandle message = openFile(messagePath, "rb");
        if (!message) {
            if (state.switches.oed)
                com_Log("QP Warning: unable to open %s", messagePath.c_str());
            loop.abandonItem();
            break;
        }
        toolkit::MessageInput input(message.get(), state.toolkit.inputChunkSize);
        const int parsed = toolkit::parseMessage(state.toolkit, input, &record, workDir, "", true);
        // The file is closed before it is removed. Under /OED it stays and the next message
        // overwrites it, because the sources open it with "wb".
        message.reset();
        if (!state.switches.oed)
            std::remove(messagePath.c_str());
        if (parsed != 0) {
            com_Log("QP Warning: message %d of %s not read: the message parser refused it (result %d)", messageIndex,
                    entry.DisplayName.c_str(), parsed);
            // A refused message costs only itself; the loop goes on with the next one.
            loop.dropItem();
            continue;
        }
        // Must follow the parser, so that the store's unread state is the value that remains in
        // the record.
        source->afterParse(record);
        record.Fields.ObjectType = ObjectMail;
        loop.finishItem();
    }
    out.itemsOut = loop.itemsOut();
    out.attachmentsOut = loop.attachmentsOut();
    out.result = loop.result();
    record.Fields.FolderItemCount = entry.ItemCount;
    return out;
}

ConvertResult ConvertFolder(OleState &state, const ConvertRequest &request) {
    ConvertResult out;
    // folderNumber counts from 0: with three folders, 0 to 2 are accepted. Anything else, or a
    // request without record or writer, returns an all-zero result and changes nothing.
    if (!request.record || !request.writeMsg || request.folderNumber < 0 ||
        static_cast<std::size_t>(request.folderNumber) >= state.SourceFolderList.size())
        return out;
    // A copy, so the entry stays valid even if the list in state changes while a reader works with
    // it.
    const SourceFolderEntry entry = state.SourceFolderList[static_cast<std::size_t>(request.folderNumber)];
    switch (entry.FolderClass) {
    // Returns at once because convertMailFolder sets FolderItemCount itself; the other classes, an
    // unknown one included, get it after the switch.
    case FolderMail: return convertMailFolder(state, request, entry);
    case FolderContacts:
        // The contact reader's 1 (a source it cannot use) is logged and ends
        // only this folder.
        out = ReadContactFolder(state, request, entry);
        out.result = 0;
        break;
    case FolderCalendar: out = readCalendarFolder(state, request, entry); break;
    case FolderTasks: out = readTaskFolder(state, request, entry); break;
    default: com_Log("QP Warning: folder %s has an unknown class %d", entry.DisplayName.c_str(), entry.FolderClass);
    }
    request.record->Fields.FolderItemCount = entry.ItemCount;
    return out;
}

} // namespace qp::qpole
