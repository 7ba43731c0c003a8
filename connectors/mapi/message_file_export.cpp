// The .msg writer.
#include "connectors/mapi/message_file_export.h"

#include <vector>

#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// The class of an Outlook message file's root storage.
constexpr com::CLSID kMessageFileClass{0x00020D0B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// MAPI gives ids from 0x8000 up to named properties, whose numbers are mapped to names by each
// store; the ids below have fixed meanings.
constexpr ULONG kFirstNamedPropertyId = 0x8000;

// An HRESULT is signed and negative on failure, so it is made unsigned for the "%lu" of the log:
// 0x80004005 shows as 2147500037.
unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// A message-file session, closed when it goes.
class MessageFileSession {
public:
    explicit MessageFileSession(MapiBinding &mapi) : mapi_(mapi) {}
    // Closes only a session that was really opened; receive() leaves the pointer null when
    // OpenIMsgSession fails without setting it.
    ~MessageFileSession() {
        if (session_)
            mapi_.CloseIMsgSession(session_);
    }
    // A copy would close the same session twice.
    MessageFileSession(const MessageFileSession &) = delete;
    MessageFileSession &operator=(const MessageFileSession &) = delete;
    mapi::MessageSession **receive() { return &session_; }
    mapi::MessageSession *get() const { return session_; }

private:
    MapiBinding &mapi_;
    mapi::MessageSession *session_ = nullptr;
};

// The new compound file (not on disk before its Commit).
HRESULT createStorage(const ExhState &state, const std::u16string &name, const MessageRecord &record,
                      ComPtr<com::IStorage> &storage) {
    // The switch is the first count that gets the large sectors: at 800, a message with 799
    // recipients takes this branch and one with 800 the other.
    if (record.Fields.RecipientCount < state.switches.odf)
        return com::StgCreateDocfile(name.c_str(), com::STGM_TRANSACTED | com::STGM_CREATE | com::STGM_READWRITE, 0,
                                     reinterpret_cast<com::IStorage **>(storage.receive()));
    com::STGOPTIONS options;
    options.usVersion = 1;
    options.ulSectorSize = kLargeSectorSize;
    return com::StgCreateStorageEx(name.c_str(), com::STGM_CREATE | com::STGM_SHARE_EXCLUSIVE | com::STGM_READWRITE,
                                   com::STGFMT_DOCFILE, 0, &options, nullptr, com::IID_IStorage, storage.receive());
}

// /D174: the named properties of `source` whose names the store does not
// know (at most 120), as a tag array in `words`; empty when none.
void unnamedProperties(ExhState &state, mapi::IMessage *source, std::vector<ULONG> &words) {
    // Builds the array in the memory layout of SPropTagArray, a count followed by the tags, so
    // that the caller can hand the vector's data to CopyTo by a cast.
    words.clear();
    mapi::SPropTagArray *tags = nullptr;
    if (com::FAILED(source->GetPropList(0, &tags)) || !tags) {
        state.mapi.MAPIFreeBuffer(tags);
        return;
    }
    ULONG count = 0;
    mapi::MAPINAMEID **names = nullptr;
    if (com::SUCCEEDED(source->GetNamesFromIDs(&tags, nullptr, 0, &count, &names)) && names) {
        // Holds the place of the count, which is known only after the loop.
        words.push_back(0);
        // Bounded by both counts, as names and tags are read in step. The size includes the
        // count's slot, so "<=" lets in exactly kMaxExcludedProperties tags: at size 120 there are
        // 119 tags and one more fits.
        for (ULONG i = 0; i < count && i < tags->cValues && words.size() <= kMaxExcludedProperties; ++i) {
            const ULONG tag = tags->aulPropTag[i];
            // Only a named-property id can lack a name; the properties
            // below 0x8000 have none to give and are always copied.
            if (mapi::PROP_ID(tag) >= kFirstNamedPropertyId && !names[i])
                words.push_back(tag);
        }
        words[0] = static_cast<ULONG>(words.size() - 1);
        // An empty vector, not an array of zero tags, is the sign for "nothing to exclude" that
        // the caller tests.
        if (words[0] == 0)
            words.clear();
    }
    // Both arrays come from MAPI and are freed here; the vector holds copies of the tags, so it
    // outlives them.
    state.mapi.MAPIFreeBuffer(names);
    state.mapi.MAPIFreeBuffer(tags);
}

} // namespace

// Opens a message on a new storage, copies the source into it, saves the message and then commits
// the storage. A failed step ends the work through abandon, except the copy, which is only logged.
bool writeMessageFile(ExhState &state, mapi::IMessage *source, const std::string &path, const MessageRecord &record) {
    MapiBinding &mapi = state.mapi;
    mapi::IMalloc *malloc = mapi.MAPIGetDefaultMalloc();
    const std::u16string name = com::Utf8ToWide(path);
    ComPtr<com::IStorage> storage;
    HRESULT result = createStorage(state, name, record, storage);
    // Tested for a null pointer as well, since the steps below, abandon included, use the storage
    // without another check.
    if (com::FAILED(result) || !storage) {
        com_Log("QP Warning: StgCreateStorageEx: %lu", bitsOf(result));
        return false;
    }
    // Whatever fails from here drops the storage's changes, so that no file
    // is written under the name.
    const auto abandon = [&storage] {
        (void)storage->Revert();
        // Gives false so that a failed step can log its reason and leave with "return abandon()".
        return false;
    };
    // Declared after the storage and before the target on purpose: locals go in reverse order, so
    // the message is released first, then the session is closed, then the storage is released.
    MessageFileSession session(mapi);
    result = mapi.OpenIMsgSession(malloc, 0, session.receive());
    if (com::FAILED(result)) {
        com_Log("QP Warning: OpenIMsgSession: %lu", bitsOf(result));
        return abandon();
    }
    ComPtr<mapi::IMessage> target;
    // The message library allocates and frees through the function pointers passed here, taken
    // from the same binding that frees the buffers elsewhere in this function.
    result = mapi.OpenIMsgOnIStg(
        session.get(),
        reinterpret_cast<mapi::MAPIAllocateBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIAllocateBuffer)),
        reinterpret_cast<mapi::MAPIAllocateMoreFunctionPointer>(mapi.function(MapiBinding::FnMAPIAllocateMore)),
        reinterpret_cast<mapi::MAPIFreeBufferFunctionPointer>(mapi.function(MapiBinding::FnMAPIFreeBuffer)), malloc,
        nullptr, storage.get(), nullptr, 0, state.switches.d90 ? mapi::MAPI_UNICODE : 0,
        reinterpret_cast<mapi::IMessage **>(target.receive()));
    if (com::FAILED(result) || !target) {
        com_Log("QP Warning: OpenIMsgOnIStg: %lu", bitsOf(result));
        return abandon();
    }
    // The class id marks the root storage as an Outlook message. It is part of the storage's
    // contents, so it has to be written before the Commit.
    result = com::WriteClassStg(storage.get(), kMessageFileClass);
    if (com::FAILED(result)) {
        com_Log("QP Warning: WriteClassStg: %lu", bitsOf(result));
        return abandon();
    }
    std::vector<ULONG> excluded;
    if (state.switches.d174) {
        unnamedProperties(state, source, excluded);
        // The first word is the count of tags, not a tag.
        if (!excluded.empty())
            com_Log("QP Warning: %d unsupported properties excluded from .msg file", static_cast<int>(excluded[0]));
    }
    mapi::SPropProblemArray *problems = nullptr;
    // Copies the whole message in one call, leaving out the listed tags; a null list excludes
    // nothing.
    result = source->CopyTo(0, nullptr,
                            excluded.empty() ? nullptr : reinterpret_cast<const mapi::SPropTagArray *>(excluded.data()),
                            0, nullptr, &mapi::IID_IMessage, target.get(), 0, &problems);
    mapi.MAPIFreeBuffer(problems);
    // Not the end of the export: what was copied is still saved and committed, so the function can
    // return true after this warning.
    if (com::FAILED(result))
        com_Log("QP Warning: CopyTo: %lu", bitsOf(result));
    // Has to come before the Commit: SaveChanges moves the message's properties into the storage,
    // and the Commit then writes the storage out. The target stays open until it is released on
    // return.
    result = target->SaveChanges(mapi::KEEP_OPEN_READWRITE);
    if (com::FAILED(result)) {
        com_Log("QP Warning: SaveChanges: %lu", bitsOf(result));
        return abandon();
    }
    result = storage->Commit(com::STGC_DEFAULT);
    if (com::FAILED(result)) {
        // compoundFileError() adds the reason in words, which the bare result code does not give.
        com_Log("QP Warning: Commit: %lu (%s)", bitsOf(result), com::compoundFileError().c_str());
        return abandon();
    }
    return true;
}

} // namespace qp::exh
