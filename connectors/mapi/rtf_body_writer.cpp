// The RTF body writer.
#include "connectors/mapi/rtf_body_writer.h"

#include "platform/compound_file/storage.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Copies an RTF file into a MAPI message through a chain of streams: the file is read as one
// stream, and its bytes go into a wrapper that writes them to the message's PR_RTF_COMPRESSED
// stream. The store's support mask is read before the wrapper is made, since it decides both how
// the wrapper writes and whether RTFSync runs at the end. A failed step is logged and ends the
// work with 0.
constexpr com::DWORD STGC_OVERWRITE = 1;

// The cast through ULONG drops the sign, so 0x80004005 prints as 2147500037. A call that succeeds
// but yields no object is logged with its success code.
unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// A property buffer freed through the binding.
struct HeldValue {
    explicit HeldValue(MapiBinding &mapi) : mapi(mapi) {}
    // Runs on each return after the mask is requested; copying is deleted because two holders
    // would free one buffer twice.
    ~HeldValue() { mapi.MAPIFreeBuffer(value); }
    HeldValue(const HeldValue &) = delete;
    HeldValue &operator=(const HeldValue &) = delete;
    MapiBinding &mapi;
    mapi::SPropValue *value = nullptr;
};

} // namespace

int writeRtfBody(ExhState &state, mapi::IMessage *message, const std::string &rtfPath) {
    MapiBinding &mapi = state.mapi;
    if (rtfPath.empty()) {
        com_Log("QP Warning: No RTFFile");
        return 0;
    }
    com::ComPtr<mapi::IStream> file;
    HRESULT result = mapi.OpenStreamOnFile(
        reinterpret_cast<mapi::MAPIAllocateBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIAllocateBuffer)),
        reinterpret_cast<mapi::MAPIFreeBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIFreeBuffer)),
        com::STGM_SHARE_DENY_WRITE, rtfPath.c_str(), nullptr, reinterpret_cast<mapi::IStream **>(file.receive()));
    if (com::FAILED(result) || !file) {
        com_Log("QP Warning: Unable to open RTF File %s", rtfPath.c_str());
        return 0;
    }
    com::ComPtr<mapi::IStream> compressed;
    result = message->OpenProperty(mapi::PR_RTF_COMPRESSED, &com::IID_IStream, 0,
                                   mapi::MAPI_CREATE | mapi::MAPI_MODIFY | mapi::MAPI_DEFERRED_ERRORS,
                                   reinterpret_cast<mapi::IUnknown **>(compressed.receive()));
    if (com::FAILED(result) || !compressed) {
        com_Log("QP Warning: OpenProperty: %lu", bitsOf(result));
        return 0;
    }
    HeldValue mask(mapi);
    result = mapi.HrGetOneProp(message, mapi::PR_STORE_SUPPORT_MASK, &mask.value);
    if (com::FAILED(result) || !mask.value) {
        com_Log("QP Warning: GetOneProp: %lu", bitsOf(result));
        return 0;
    }
    const ULONG support = mask.value->Value.ul;
    com::ComPtr<mapi::IStream> wrapped;
    // The store's own STORE_UNCOMPRESSED_RTF bit doubles as the wrapper's flag: set, the text is
    // stored uncompressed; clear, the mask adds nothing.
    result =
        mapi.WrapCompressedRTFStream(compressed.get(), mapi::MAPI_MODIFY | (support & mapi::STORE_UNCOMPRESSED_RTF),
                                     reinterpret_cast<mapi::IStream **>(wrapped.receive()));
    if (com::FAILED(result) || !wrapped) {
        com_Log("QP Warning: WrapCompressedRTFStream: %lu", bitsOf(result));
        return 0;
    }
    com::STATSTG facts{};
    result = file->Stat(&facts, com::STATFLAG_NONAME);
    if (com::FAILED(result)) {
        com_Log("Stat: %lu", bitsOf(result));
        return 0;
    }
    result = file->CopyTo(wrapped.get(), facts.cbSize, nullptr, nullptr);
    if (com::FAILED(result)) {
        com_Log("CopyTo: %lu", bitsOf(result));
        return 0;
    }
    // The wrapper may still hold buffered text, and the commit pushes it into the compressed
    // stream; without it the body could end up cut short.
    result = wrapped->Commit(STGC_OVERWRITE);
    if (com::FAILED(result)) {
        com_Log("Commit: %lu", bitsOf(result));
        return 0;
    }
    if (!(support & mapi::STORE_RTF_OK)) {
        BOOL updated = 0;
        result = mapi.RTFSync(message, mapi::RTF_SYNC_RTF_CHANGED, &updated);
        if (com::FAILED(result)) {
            com_Log("RTFSync: %lu", bitsOf(result));
            return 0;
        }
    }
    return 1;
}

} // namespace qp::exh
