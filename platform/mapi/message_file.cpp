// The message-file calls: a session, the default allocator, and a message
// opened on a compound file's storage. The message read from the storage
// lives in a store of its own held in memory, so it answers every IMessage
// call (tables, attachments, CopyTo) as a store's message does.
#include <cstdlib>
#include <new>

#include "platform/com/com_object.h"
#include "platform/com/task_memory.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/msg_file_reader.h"
#include "platform/mapi/msg_file_writer.h"
#include "platform/mapi/objects.h"

namespace qp::mapi {

struct MessageSession {
    IMalloc *malloc = nullptr;
};

namespace {

// malloc and free behind the IMalloc interface; one for the process.
class DefaultMalloc final : public IMalloc {
public:
    HRESULT QueryInterface(com::REFIID iid, void **object) override {
        if (!object)
            return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == IID_IMalloc) {
            *object = static_cast<IMalloc *>(this);
            return com::S_OK;
        }
        *object = nullptr;
        return com::E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void *Alloc(std::size_t size) override { return std::malloc(size ? size : 1); }
    void *Realloc(void *memory, std::size_t size) override { return std::realloc(memory, size ? size : 1); }
    void Free(void *memory) override { std::free(memory); }
    std::size_t GetSize(void *) override { return std::size_t(-1); } // not tracked
    int DidAlloc(void *) override { return -1; }                     // not known
    void HeapMinimize() override {}
};

// The store a message opened on a storage lives in: in memory, gone with
// the message's last reference.
std::shared_ptr<StoreContext> memoryStore() { return StoreContext::make(StoreDatabase::create(":memory:")); }

} // namespace

QP_MAPI_API IMalloc *MAPIGetDefaultMalloc() {
    static DefaultMalloc allocator;
    return &allocator;
}

QP_MAPI_API SCODE OpenIMsgSession(IMalloc *malloc, ULONG, MessageSession **session) {
    clearLastError();
    if (!session)
        return MAPI_E_INVALID_PARAMETER;
    *session = new (std::nothrow) MessageSession{malloc};
    return *session ? com::S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

QP_MAPI_API void CloseIMsgSession(MessageSession *session) { delete session; }

QP_MAPI_API SCODE OpenIMsgOnIStg(MessageSession *session, MAPIAllocateBufferFunctionPointer,
                                 MAPIAllocateMoreFunctionPointer, MAPIFreeBufferFunctionPointer, IMalloc *, void *,
                                 com::IStorage *storage, MSGCALLRELEASE *, ULONG, ULONG, IMessage **message) {
    clearLastError();
    if (!session || !storage || !message)
        return MAPI_E_INVALID_PARAMETER;
    *message = nullptr;
    return runMethod("OpenIMsgOnIStg", [&]() -> HRESULT {
        com::STATSTG facts{};
        std::string label = "message file";
        if (com::SUCCEEDED(storage->Stat(&facts, 0))) {
            std::string name = com::elementNameUtf8(facts);
            com::CoTaskMemFree(facts.pwcsName);
            if (!name.empty())
                label = name;
        }
        com::IStream *probe = nullptr;
        HRESULT opened = storage->OpenStream(u"__properties_version1.0", nullptr,
                                             com::STGM_READ | com::STGM_SHARE_EXCLUSIVE, 0, &probe);
        if (probe)
            probe->Release();
        auto store = memoryStore();
        if (opened == com::STG_E_FILENOTFOUND) {
            // A new message: its SaveChanges writes it into the storage too.
            storage->AddRef();
            auto held = com::ComPtr<com::IStorage>::adopt(storage);
            *message = newMessage(store, store->root, [store, held, label](std::int64_t id) {
                writeMsgStorage(*store->db, id, *held.get(), label);
            });
            return com::S_OK;
        }
        std::int64_t id = 0;
        {
            Transaction transaction(*store->db);
            id = readMsgStorage(*storage, *store->db, store->root, label);
            transaction.commit();
        }
        *message = newMessage(store, 0, id);
        return com::S_OK;
    });
}

} // namespace qp::mapi
