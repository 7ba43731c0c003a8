// What the body and message-file tests share: the messages of a stand-in
// store's Inbox opened through the program folder's libmapisim.so, and an
// item record whose parts are freed with it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {

// The Inbox of a store file and its messages, in contents-table order.
class StoreMessages {
public:
    // Opens the store in steps, each needing the one before: library, store, receive folder,
    // contents table, entry ids. Problems are recorded as test failures, not thrown. If the
    // library or the store does not open, the constructor returns early with no entry ids, so
    // count() is 0 and message() stops at its range check before it touches the null inbox_.
    StoreMessages(ExhState &state, const std::string &path) : state_(state) {
        library_ = dlopen((qp::test::binDir() + "/libmapisim.so").c_str(), RTLD_NOW);
        if (!library_) {
            ADD_FAILURE() << dlerror();
            return;
        }
        auto open =
            reinterpret_cast<HRESULT (*)(const char *, mapi::IMsgStore **)>(dlsym(library_, "MapiSimOpenStore"));
        // The symbol is tested before the call, so a library without it ends in the same branch as
        // a store that will not open.
        if (!open || open(path.c_str(), reinterpret_cast<mapi::IMsgStore **>(store_.receive())) != com::S_OK) {
            ADD_FAILURE() << path << ": cannot open the store";
            return;
        }
        ULONG size = 0;
        mapi::ENTRYID *id = nullptr;
        EXPECT_EQ(store_->GetReceiveFolder(nullptr, 0, &size, &id, nullptr), com::S_OK);
        com::ComPtr<mapi::IUnknown> folder;
        ULONG type = 0;
        EXPECT_EQ(store_->OpenEntry(size, id, &mapi::IID_IMAPIFolder, mapi::MAPI_BEST_ACCESS, &type,
                                    reinterpret_cast<mapi::IUnknown **>(folder.receive())),
                  com::S_OK);
        // Freed only here because OpenEntry above still reads the id.
        state_.mapi.MAPIFreeBuffer(id);
        // The cast relies on IID_IMAPIFolder having been the interface asked for above.
        inbox_ = com::ComPtr<mapi::IMAPIFolder>::adopt(static_cast<mapi::IMAPIFolder *>(folder.detach()));
        com::ComPtr<mapi::IMAPITable> contents;
        EXPECT_EQ(inbox_->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(contents.receive())), com::S_OK);
        // The entry id is the one column asked for, which is why the loop below can take it as
        // lpProps[0].
        const TagList columns{mapi::PR_ENTRYID};
        HeldRows rows(state_.mapi);
        EXPECT_EQ(state_.mapi.HrQueryAllRows(contents.get(), columns.get(), nullptr, nullptr, 0, rows.receive()),
                  com::S_OK);
        for (ULONG i = 0; i < rows.count(); ++i)
            entryIds_.push_back(bytesOf(rows.row(i).lpProps[0]));
    }
    // The interfaces must go before dlclose, because their code lives in the library. Members are
    // destroyed only after this body, hence the explicit resets. For the same reason a test must
    // let go of messages it got from message() before this object ends.
    ~StoreMessages() {
        inbox_.reset();
        store_.reset();
        if (library_)
            dlclose(library_);
    }
    // A copy would hold the same library handle and close it a second time.
    StoreMessages(const StoreMessages &) = delete;
    StoreMessages &operator=(const StoreMessages &) = delete;

    std::size_t count() const { return entryIds_.size(); }
    // Throws std::out_of_range for a bad index, while message() records a test failure and returns
    // an empty pointer.
    const std::string &entryId(std::size_t index) const { return entryIds_.at(index); }
    com::ComPtr<mapi::IMessage> message(std::size_t index) {
        com::ComPtr<mapi::IUnknown> opened;
        if (index >= entryIds_.size()) {
            ADD_FAILURE() << "no message " << index;
            return {};
        }
        const std::string &id = entryIds_[index];
        ULONG type = 0;
        EXPECT_EQ(inbox_->OpenEntry(ULONG(id.size()), reinterpret_cast<const mapi::ENTRYID *>(id.data()),
                                    &mapi::IID_IMessage, mapi::MAPI_BEST_ACCESS, &type,
                                    reinterpret_cast<mapi::IUnknown **>(opened.receive())),
                  com::S_OK);
        return com::ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(opened.detach()));
    }
    mapi::IMsgStore *store() const { return store_.get(); }

private:
    ExhState &state_;
    // Stays null when dlopen fails, which the destructor tests before closing.
    void *library_ = nullptr;
    com::ComPtr<mapi::IMsgStore> store_;
    com::ComPtr<mapi::IMAPIFolder> inbox_;
    std::vector<std::string> entryIds_;
};

// An item record of the running job, its parts freed when it goes.
struct ItemRecord {
    explicit ItemRecord(std::string workDir, int codePage = 1252) : workDir(std::move(workDir)) {
        record->Fields.CodePage = codePage;
    }
    // Runs while record and workDir still exist, since members are destroyed after the body. The
    // result is dropped because a destructor has no way to return it.
    ~ItemRecord() { (void)com_Deallocate_All(record.get(), workDir.c_str()); }
    ItemRecord(const ItemRecord &) = delete;
    ItemRecord &operator=(const ItemRecord &) = delete;

    struct Part {
        std::string name;
        int kind;
        std::uint32_t size;
        std::string bytes;
    };
    // The name, kind and size come from the record, but the bytes are read from the part's file at
    // the time of the call, so a test can compare the recorded size with what is on disk. The same
    // zero-based index picks the part and its file name.
    std::vector<Part> parts() const {
        std::vector<Part> found;
        for (int i = 0; i < record->Fields.PartCount; ++i) {
            const PartRecord *part = record->Parts[i];
            found.push_back({std::string(record::text(part->Name)), part->Kind, part->Size,
                             qp::test::readFile(record::partFileName(workDir, record->Fields.MessageNumber, i))});
        }
        return found;
    }
    // Goes through parts(), so it reads each part's file as well.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const Part &part : parts())
            found.push_back(part.name);
        return found;
    }

    std::string workDir;
    std::unique_ptr<MessageRecord> record = std::make_unique<MessageRecord>();
};

} // namespace qp::exh::test
