// The file attachments of a contact, calendar or task item.
#include "connectors/mapi/file_attachments.h"

#include <deque>
#include <vector>

#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::exh {

namespace {

// The exception times of an attachment of an item that is no exception:
// 4501-01-01 00:00 UTC, the time MAPI stores for "none".
constexpr std::uint64_t kNoExceptionTime = 0x0CB34557A3DD4000ULL;

// Goes through the 32-bit ULONG so that a negative HRESULT isn't sign-extended where unsigned long
// has 64 bits: E_FAIL (0x80004005) is logged as 2147500037.
unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// The extension with its dot in front. A name that doesn't fit the path buffer, or one whose
// extension can't be extracted, gives "." alone.
std::string extensionOf(const std::string &name) {
    char extension[QP_PATH_BUFFER] = "";
    if (name.size() >= QP_PATH_BUFFER || com_ExtractFileExt(name.c_str(), extension) != 0)
        return ".";
    return std::string(".") + extension;
}

// The 14 properties of a file attachment, in their order.
void setAttachmentProps(mapi::IAttach *attachment, const std::string &name) {
    // The property values hold plain pointers into these strings, so the strings must stay alive
    // and unmoved until SetProps returns. Index 0 is the name, 1 an empty text, 2 the extension.
    std::deque<std::string> texts{name, std::string(), extensionOf(name)};
    std::vector<mapi::SPropValue> values;
    // The returned reference points into the vector and is valid only until the next add, which
    // may reallocate. Each line below therefore sets its value at once.
    auto add = [&values](ULONG tag) -> mapi::SPropValue & {
        values.push_back(mapi::SPropValue{});
        values.back().ulPropTag = tag;
        return values.back();
    };
    const FILETIME none = record::fileTime(kNoExceptionTime);
    // The part's name is stored under four tags: 0x3704, 0x3001, 0x3707 and 0x370D.
    add(mapi::PROP_TAG(mapi::PT_STRING8, 0x3704)).Value.lpszA = texts[0].data();
    add(mapi::PROP_TAG(mapi::PT_LONG, 0x3705)).Value.l = mapi::ATTACH_BY_VALUE;
    add(mapi::PROP_TAG(mapi::PT_LONG, 0x370B)).Value.l = -1;
    add(mapi::PROP_TAG(mapi::PT_BOOLEAN, 0x7FFE)).Value.b = 0;
    add(mapi::PROP_TAG(mapi::PT_BOOLEAN, 0x7FFF)).Value.b = 0;
    add(mapi::PROP_TAG(mapi::PT_LONG, 0x7FFD)).Value.l = 0;
    add(mapi::PROP_TAG(mapi::PT_LONG, 0x7FFA)).Value.l = 0;
    add(mapi::PROP_TAG(mapi::PT_STRING8, 0x3001)).Value.lpszA = texts[0].data();
    add(mapi::PROP_TAG(mapi::PT_SYSTIME, 0x7FFC)).Value.ft = none;
    add(mapi::PROP_TAG(mapi::PT_SYSTIME, 0x7FFB)).Value.ft = none;
    add(mapi::PROP_TAG(mapi::PT_STRING8, 0x3707)).Value.lpszA = texts[0].data();
    add(mapi::PROP_TAG(mapi::PT_STRING8, 0x370D)).Value.lpszA = texts[0].data();
    add(mapi::PROP_TAG(mapi::PT_STRING8, 0x3708)).Value.lpszA = texts[1].data();
    add(mapi::PROP_TAG(mapi::PT_STRING8, 0x3703)).Value.lpszA = texts[2].data();
    // No problem array is requested, so only a failure of the whole call is noticed. It is logged,
    // and attachPart still saves the attachment.
    const HRESULT result = attachment->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr);
    if (com::FAILED(result))
        com_Log("QP Warning: SetProps in AddAttachments failed, err=%lu", bitsOf(result));
}

// Copies one part file into a new attachment: open the file, create the attachment, copy and
// commit the data, set the properties, save. A failure before the save returns early and leaves
// the attachment unsaved, so one bad part costs only itself. The message isn't saved here; that
// remains with the caller, and until then the attachments aren't permanent.
void attachPart(ExhState &state, mapi::IMessage *message, const std::string &name, const std::string &path) {
    MapiBinding &mapi = state.mapi;
    com::ComPtr<mapi::IStream> file;
    // The stream gets the allocator pair of this instance's own MAPI library, so its memory is
    // allocated and freed by the same library.
    HRESULT result = mapi.OpenStreamOnFile(
        reinterpret_cast<mapi::MAPIAllocateBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIAllocateBuffer)),
        reinterpret_cast<mapi::MAPIFreeBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIFreeBuffer)),
        com::STGM_READ, path.c_str(), nullptr, reinterpret_cast<mapi::IStream **>(file.receive()));
    // A call that succeeds without delivering an object also counts as failed and is logged as
    // E_FAIL. The two checks below do the same.
    if (com::FAILED(result) || !file) {
        com_Log("QP Warning: failed to open attachment %s (%s), err=%lu", name.c_str(), path.c_str(),
                bitsOf(com::FAILED(result) ? result : com::E_FAIL));
        return;
    }
    com::ComPtr<mapi::IAttach> attachment;
    ULONG number = 0;
    result = message->CreateAttach(nullptr, 0, &number, reinterpret_cast<mapi::IAttach **>(attachment.receive()));
    if (com::FAILED(result) || !attachment) {
        com_Log("QP Warning: CreateAttach failed, err=%lu", bitsOf(com::FAILED(result) ? result : com::E_FAIL));
        return;
    }
    com::ComPtr<mapi::IStream> data;
    // MAPI_CREATE with MAPI_MODIFY makes the data property anew and opens it for writing.
    result =
        attachment->OpenProperty(mapi::PR_ATTACH_DATA_BIN, &com::IID_IStream, 0, mapi::MAPI_CREATE | mapi::MAPI_MODIFY,
                                 reinterpret_cast<mapi::IUnknown **>(data.receive()));
    if (com::FAILED(result) || !data) {
        com_Log("QP Warning: OpenProperty PR_ATTACH_DATA_BIN failed, err=%lu",
                bitsOf(com::FAILED(result) ? result : com::E_FAIL));
        return;
    }
    com::STATSTG facts{};
    // CopyTo needs the file's size. STATFLAG_NONAME leaves the name out, which the caller would
    // otherwise have to free.
    result = file->Stat(&facts, com::STATFLAG_NONAME);
    // Each step runs only if the one before succeeded, so result keeps the first failure. The
    // message below therefore stands for Stat, CopyTo and Commit alike.
    if (com::SUCCEEDED(result))
        result = file->CopyTo(data.get(), facts.cbSize, nullptr, nullptr);
    if (com::SUCCEEDED(result))
        result = data->Commit(0);
    if (com::FAILED(result)) {
        com_Log("QP Warning: CopyTo failed, err=%lu", bitsOf(result));
        return;
    }
    // The data stream belongs to the attachment, so it is released before the attachment is
    // completed and saved.
    data.reset();
    setAttachmentProps(attachment.get(), name);
    result = attachment->SaveChanges(0);
    if (com::FAILED(result))
        com_Log("QP Warning: SaveChanges of attachment %s failed, err=%lu", name.c_str(), bitsOf(result));
}

} // namespace

// Returns 0 even when parts were left out; the log is the only sign of that. If several parts are
// named "Message.rtf", the last one sets rtfPath.
int AddAttachments(ExhState &state, MessageRecord &record, mapi::IMessage *message, std::string &rtfPath,
                   const std::string &workDir) {
    rtfPath.clear();
    const int messageNumber = record::get(record.Fields.MessageNumber);
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartAttachment)
            continue;
        const std::string name(record::text(part->Name));
        // The file name is built from the index among all parts, not among the attachments. With a
        // non-attachment at 0 and an attachment at 1, the attachment's file is that of part 1.
        const std::string path = record::partFileName(workDir, messageNumber, i);
        // The comparison is exact, so "message.rtf" is attached like any other file.
        if (name == kRtfBodyPartName) {
            rtfPath = path;
            continue;
        }
        attachPart(state, message, name, path);
    }
    return 0;
}

} // namespace qp::exh
