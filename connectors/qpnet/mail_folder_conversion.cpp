// ConvertFolder of the Thunderbird connector.
#include "connectors/qpnet/mail_folder_conversion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/kit/item_loop.h"
#include "connectors/qpnet/address_book_dispatch.h"
#include "connectors/qpnet/folder_discovery.h"
#include "connectors/qpnet/message_splitter.h"
#include "platform/directory_search.h"
#include "qp/com_attach.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "toolkit/mail_store_conventions.h"
#include "toolkit/rfc822_parser.h"

namespace qp::qpnet {

namespace {

// A writer's answer that, besides 1234 and 1235, means the item was not
// written.
constexpr int kWriterNotWritten = 500;
// The work-folder file each message is split into and parsed from.
constexpr const char *kMessageFileName = "temprfc.tmp";
// Most characters of a part file's first line read for "ImFilePath".
constexpr std::size_t kImFilePathLineLimit = 255;
// Where the file name begins on an "ImFilePath" line.
constexpr std::size_t kImFilePathNameStart = 34;
// Becky's store files; their messages of exactly this length are empty
// entries, passed over.
constexpr std::int64_t kBeckyEmptyEntryLength = 3;

bool isBeckyFile(const std::string &path) {
    return findNoCase(path, ".bmf") != std::string::npos || findNoCase(path, ".bkl") != std::string::npos ||
           findNoCase(path, ".bks") != std::string::npos;
}

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The first line of a file, without its line end (at most `limit` bytes).
std::string firstLineOf(const std::string &path, std::size_t limit) {
    std::string line;
    FileHandle file = openFile(path, "rb");
    if (!file)
        return line;
    int c = 0;
    while (line.size() < limit && (c = std::getc(file.get())) != EOF && c != '\n' && c != '\r')
        line.push_back(static_cast<char>(c));
    return line;
}

// The engine's checks in this connector's order: the date range (the
// job's size limit reports the item and stops the folder), the filter,
// then the duplicate test; no skip-subjects step of its own (the parser
// applies the list under /LSUB). The attachments of a summary-indexed
// store are put in place before the attachment limits, and the writer's
// item number is the count of items handed over so far.
class MailChecks : public connector::ItemChecks {
public:
    MailChecks(NetState &state, const std::string &workDir) : state_(state), workDir_(workDir) {}

    void setLoop(const connector::ItemLoop *loop) { loop_ = loop; }
    void setMailFile(const std::string &path) { mailFile_ = path; }
    bool sizeLimitReached() const { return sizeLimitReached_; }

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        const int date = com_Check_MaxMsgDate(0);
        if (date == 2) {
            sizeLimitReached_ = true;
            return connector::ItemVerdict::endFolder(StatusNotWritten);
        }
        if (date == 0)
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        if (!passesFilter(record, run))
            return connector::ItemVerdict::report(StatusNotWritten);
        record.Fields.ObjectType = ObjectMail;
        if (isDuplicate(record, run))
            return connector::ItemVerdict::report(StatusDuplicate);
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }

    int prepareAttachments(MessageRecord &record, const connector::FolderRun &run) override {
        if (state_.SummaryStoreMode)
            placeStoreAttachments(record);
        const int result = com_AttachSize(&record, run.workDir, itemNumber(), run.maxAttachSize);
        if (result == -1)
            state_.FatalStop = true;
        return result;
    }

    void translateAddresses(MessageRecord &record) override {
        ItemChecks::translateAddresses(record);
        if (state_.switches.debug)
            com_Log("debug: at OutputMsg");
    }

    bool writerRefusedItem(int result) const override {
        return result == WriteMsgItemFailed || result == kWriterNotWritten;
    }
    bool resetsRecordPerItem() const override { return false; } // the parser fills, the freeing clears
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

private:
    int itemNumber() const { return loop_ ? loop_->itemsOut() : 0; }

    // A part of a summary-indexed store's message may stand for a file of
    // the store: its data is a line naming the file. The named file's
    // name only is used, inside "Attachments/" beside the mail file.
    void placeStoreAttachments(MessageRecord &record) {
        const int parts = std::min<int>(record::get(record.Fields.PartCount), RecordPartSlots);
        for (int i = 0; i < parts; ++i) {
            const PartRecord *part = record.Parts[i];
            if (!part || part->Kind != PartAttachment)
                continue;
            const std::string partFile = record::partFileName(workDir_, record.Fields.MessageNumber, i);
            const std::string line = firstLineOf(partFile, kImFilePathLineLimit);
            if (line.find("ImFilePath") == std::string::npos || line.size() <= kImFilePathNameStart)
                continue;
            const std::string source = toolkit::fileInsideFolder(folderOf(mailFile_) + "Attachments/",
                                                                 std::string_view(line).substr(kImFilePathNameStart));
            if (source.empty() || com_fcopy(source.c_str(), partFile.c_str()) < 0)
                com_Log("QP Warning: attachment file %s of the store not found", source.c_str());
        }
    }

    NetState &state_;
    std::string workDir_;
    std::string mailFile_;
    const connector::ItemLoop *loop_ = nullptr;
    bool sizeLimitReached_ = false;
};

// How reading one mail file ended.
enum class FileEnd {
    Read,      // read to its end, or stopped by the loop
    Passed,    // empty: passed over with its warning
    EndFolder, // nothing more of the folder is read (result 0)
    Failed     // the folder fails (result 1)
};

class FolderConversion {
public:
    FolderConversion(NetState &state, const ConvertRequest &request, const FolderEntry &folder)
        : state_(state), request_(request), folder_(folder), workDir_(request.workDir ? request.workDir : ""),
          checks_(state, workDir_), loop_(folderRun(), checks_) {
        checks_.setLoop(&loop_);
    }

    ConvertResult run() {
        ConvertResult out;
        std::vector<std::string> files;
        if (state_.MixMode) {
            const std::string directory = folder_.Path + "/";
            auto entries = platform::searchDirectory(directory, "*.*");
            if (!entries.ok())
                return out;
            for (const platform::DirectoryEntry &entry : *entries)
                if (!entry.isDirectory && !isMixIndexFile(entry.name))
                    files.push_back(directory + entry.name);
        } else {
            files.push_back(folder_.Path);
        }
        for (const std::string &file : files) {
            if (loop_.stopped() || state_.FatalStop)
                break;
            const FileEnd end = convertFile(file);
            if (end == FileEnd::Failed)
                out.result = 1;
            if (end == FileEnd::Failed || end == FileEnd::EndFolder || (end == FileEnd::Passed && !state_.MixMode))
                break;
        }
        out.itemsOut = loop_.itemsOut();
        out.attachmentsOut = loop_.attachmentsOut();
        if (out.result == 0 &&
            (loop_.result() == ConvertFolderAborted || checks_.sizeLimitReached() || loop_.stopAsked()))
            out.result = ConvertFolderAborted;
        return out;
    }

private:
    connector::FolderRun folderRun() const {
        return connector::folderRunOf(
            request_, request_.workDir,
            {.folderName = folder_.SortKey, .itemLimit = state_.ItemLimit, .logUuid = state_.switches.logUuid});
    }

    FileEnd convertFile(const std::string &path) {
        auto described = platform::describePath(path);
        const long long size = described.ok() ? static_cast<long long>(described->size) : 0;
        if (isBeckyFile(path))
            com_Log("Parsing Becky file %s, len=%lld", path.c_str(), size);
        else
            com_Log("Converting MBOX folder=%s, file=%s, len=%lld", folder_.SortKey.c_str(), path.c_str(), size);
        if (size == 0 && !state_.switches.noInventory) {
            com_Log("QP Warning: zero length file: %s", path.c_str());
            return FileEnd::Passed;
        }
        if (state_.switches.d114) {
            com_Log("QP Warning: Not reading, create folder only");
            return FileEnd::EndFolder;
        }
        // A directory opens as a file here, but holds no messages.
        FileHandle mail = described.ok() && described->isDirectory ? FileHandle() : openFile(path, "rb");
        if (!mail) {
            const int error = described.ok() && described->isDirectory ? EISDIR : errno;
            com_Log("QP Warning: error %d on open input file: %s", error, path.c_str());
            return FileEnd::Failed;
        }
        if (state_.switches.debug)
            com_Log("debug: opened %s", path.c_str());
        state_.toolkit.settings.MailFilePath = path;
        checks_.setMailFile(path);
        const FileEnd end = splitFile(path, mail.get());
        std::remove((workDir_ + kMessageFileName).c_str());
        return end;
    }

    FileEnd splitFile(const std::string &path, std::FILE *mail) {
        MessageRecord &record = *request_.record;
        const bool becky = isBeckyFile(path);
        const std::string messagePath = workDir_ + kMessageFileName;
        MessageSplitter splitter(state_, mail);
        int messageIndex = 0;
        while (!loop_.stopped() && !state_.FatalStop && splitter.hasMessage()) {
            ++messageIndex;
            loop_.beginItem();
            FileHandle message = openFile(messagePath, "w+b");
            if (!message) {
                com_Log("QP Error: cannot create the message file %s: %s", messagePath.c_str(), std::strerror(errno));
                loop_.abandonItem();
                return FileEnd::Failed;
            }
            const std::int64_t length = splitter.writeNextMessage(message.get());
            if (length < 0 || std::fflush(message.get()) != 0) {
                com_Log("QP Error: cannot write the message file %s: %s", messagePath.c_str(), std::strerror(errno));
                loop_.abandonItem();
                return FileEnd::Failed;
            }
            std::rewind(message.get());
            record.Fields.SourceItemNumber = length > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(length);
            if (becky && length == kBeckyEmptyEntryLength) {
                loop_.abandonItem();
                continue;
            }
            toolkit::MessageInput input(message.get(), state_.toolkit.inputChunkSize);
            const int parsed = toolkit::parseMessage(state_.toolkit, input, &record, workDir_, "", true);
            message.reset();
            if (parsed == 1) {
                // Skipped by the parser: marked deleted, or nothing to use.
                loop_.skipItem(StatusSkippedDeleted);
                continue;
            }
            if (parsed != 0) {
                com_Log("QP Warning: message %d of %s not read: the message parser refused it (result %d)",
                        messageIndex, path.c_str(), parsed);
                loop_.dropItem();
                continue;
            }
            loop_.finishItem();
        }
        if (splitter.readFailed())
            com_Log("QP Warning: error reading %s after message %d; the rest of the file is not read", path.c_str(),
                    messageIndex);
        return FileEnd::Read;
    }

    NetState &state_;
    const ConvertRequest &request_;
    const FolderEntry &folder_;
    std::string workDir_;
    MailChecks checks_;
    connector::ItemLoop loop_;
};

} // namespace

ConvertResult ConvertFolder(NetState &state, const ConvertRequest &request) {
    ConvertResult out;
    if (!request.record || !request.writeMsg || request.folderNumber < 0 ||
        static_cast<std::size_t>(request.folderNumber) >= state.folders.size())
        return out;
    state.toolkit.settings.RecipientLimit =
        request.maxDList <= 0 || request.maxDList > kRecipientCap ? kRecipientCap : request.maxDList;
    if (state.FatalStop) {
        com_Log("QP Info: skipping folder due to previous fatal error");
        return out;
    }
    const FolderEntry folder = state.folders[static_cast<std::size_t>(request.folderNumber)];
    MessageRecord &record = *request.record;
    if (folder.FolderKind == FolderKindAddressBook) {
        out = ReadAddressBook(state, folder, request);
        record.Fields.FolderItemCount = folder.ItemCount;
        return out;
    }
    out = FolderConversion(state, request, folder).run();
    record.Fields.FolderItemCount = folder.ItemCount;
    com_Log("Messages converted: %d, Attachments converted: %d", out.itemsOut, out.attachmentsOut);
    (void)record::setText(record.Fields.GroupFolder, state.RootFolderName);
    return out;
}

} // namespace qp::qpnet
