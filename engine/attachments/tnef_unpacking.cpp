// TNEF unpacking into the message record.
#include "engine/attachments/tnef_unpacking.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/file_handle.h"
#include "engine/attachments/tnef_reader.h"

namespace qp::engine {

namespace {

// Offset of the attachment's name in its property block when it has no
// title: where the first property's text begins when that property is the
// attachment's file name.
constexpr std::uint32_t kPropertyNameOffset = 24;

// The text of `data` up to its first NUL.
std::string textUpToNul(const std::string &data) { return data.substr(0, data.find('\0')); }

class Unpacker {
public:
    Unpacker(RecordState &records, MessageRecord &record, std::string_view workDir)
        : records_(records), record_(record), workDir_(workDir), pendingPath_(std::string(workDir) + kTnefDefaultName) {
    }

    TnefUnpacking run(TnefFile &file) {
        while (std::optional<TnefRecordHeader> header = file.next()) {
            if (header->level != kTnefAttachmentLevel)
                continue;
            if (header->type == kTnefTypeBytes && header->id == kTnefAttachRenderData) {
                storePending();
            } else if (header->type == kTnefTypeBytes && header->id == kTnefAttachData) {
                storePending();
                writePending(file);
            } else if (header->type == kTnefTypeBytes && header->id == kTnefAttachment) {
                // A block too short to reach the name leaves the name alone.
                if (!titleSeen_ && header->length > kPropertyNameOffset)
                    name_ = textUpToNul(file.readData(kPropertyNameOffset, kMaxTnefName));
            } else if (header->type == kTnefTypeString && header->id == kTnefAttachTitle) {
                // A second title while data waits belongs to the next
                // attachment: the waiting one is complete.
                if (titleSeen_)
                    storePending();
                name_ = textUpToNul(file.readData(0, kMaxTnefName));
                titleSeen_ = true;
            }
        }
        storePending();
        std::error_code ignored;
        std::filesystem::remove(pendingPath_, ignored);
        return result_;
    }

private:
    void writePending(TnefFile &file) {
        FileHandle out(std::fopen(pendingPath_.c_str(), "wb"));
        if (!out)
            return;
        const bool copied = file.copyData(out.get());
        const bool closed = std::fclose(out.release()) == 0;
        pending_ = copied && closed;
        pendingLength_ = 0;
        if (pending_) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(pendingPath_, error);
            pending_ = !error && size <= UINT32_MAX;
            pendingLength_ = static_cast<std::uint32_t>(size);
        }
    }

    // Stores the waiting attachment, if any, and starts the next one.
    void storePending() {
        if (!pending_)
            return; // a name taken so far belongs to data still to come
        pending_ = false;
        const int index = record_.Fields.PartCount;
        if (allocPart(records_, record_)) {
            PartRecord &part = *record_.Parts[index];
            qp::record::setText(part.Name, name_);
            part.Kind = PartAttachment;
            part.Size = pendingLength_;
            const std::string partFile = qp::record::partFileName(workDir_, record_.Fields.MessageNumber, index);
            std::error_code error;
            std::filesystem::rename(pendingPath_, partFile, error);
            if (!error) {
                record_.Fields.PartCount = index + 1;
                ++result_.stored;
            } else {
                delete record_.Parts[index];
                record_.Parts[index] = nullptr;
                ++result_.dropped;
            }
        } else {
            ++result_.dropped;
        }
        name_ = kTnefDefaultName;
        titleSeen_ = false;
    }

    RecordState &records_;
    MessageRecord &record_;
    std::string workDir_;
    std::string pendingPath_;
    std::string name_ = kTnefDefaultName;
    bool titleSeen_ = false;
    bool pending_ = false;
    std::uint32_t pendingLength_ = 0;
    TnefUnpacking result_;
};

} // namespace

TnefUnpacking unpackTnef(RecordState &records, MessageRecord &record, const std::string &containerPath,
                         std::string_view workDir) {
    Result<TnefFile> file = TnefFile::open(containerPath);
    if (!file)
        return {};
    return Unpacker(records, record, workDir).run(*file);
}

} // namespace qp::engine
