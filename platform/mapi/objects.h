// Making the stand-in's objects: the store, folders and messages, and
// opening what an entry id names. Each function hands out one reference.
#pragma once

#include <functional>
#include <memory>

#include "platform/mapi/mapi_interfaces.h"
#include "platform/mapi/store_context.h"

namespace qp::mapi {

IMsgStore *newMsgStore(std::shared_ptr<StoreContext> store);
IMAPIFolder *newFolder(std::shared_ptr<StoreContext> store, std::int64_t folder);
// A new message of `folder` (saved by its SaveChanges), or the saved
// message `message` (folder 0).
IMessage *newMessage(std::shared_ptr<StoreContext> store, std::int64_t folder, std::int64_t message);
// A new message of `folder` whose SaveChanges, after writing it and before
// its transaction ends, calls `afterSave` with its row (a throw undoes the
// save).
IMessage *newMessage(std::shared_ptr<StoreContext> store, std::int64_t folder,
                     std::function<void(std::int64_t)> afterSave);

// OpenEntry of the store and its folders.
HRESULT openEntry(const std::shared_ptr<StoreContext> &store, ULONG entryIdSize, const ENTRYID *entryId, const IID *iid,
                  ULONG *objectType, IUnknown **object);

// The object's reference handed out as `iid` (IUnknown when null): S_OK, or
// E_NOINTERFACE with the object released.
HRESULT handOut(IUnknown *made, const IID *iid, void **object);

} // namespace qp::mapi
