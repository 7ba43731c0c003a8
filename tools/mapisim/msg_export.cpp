// mapisim export-msg.
#include "tools/mapisim/msg_export.h"

#include <memory>
#include <stdexcept>

#include "platform/com/com_object.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"
#include "tools/mapisim/store_load.h"

namespace qp::mapisim {
namespace {

using namespace qp::mapi;
using com::ComPtr;

// The class of an Outlook message file's root storage.
constexpr com::CLSID kMessageFileClass{0x00020D0B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Hands a MAPI or storage call the address to write its new interface pointer to. The pointer type
// that receive() returns is recast to the Interface ** such calls take, so the result lands
// straight in the ComPtr that will release it.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    return reinterpret_cast<Interface **>(held.receive());
}

// Turns a failed HRESULT into an exception, so the export can be written as a straight run of
// calls with one catch at the end. The detail is added in brackets only when there is one.
void check(HRESULT result, const std::string &what, const std::string &detail) {
    if (com::FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", std::uint32_t(result));
        throw std::runtime_error(what + " failed with " + code + (detail.empty() ? "" : " (" + detail + ")"));
    }
}
// For MAPI calls. The library's last error text is read here, after the call has returned its
// result; storage calls pass compoundFileError() to the longer form instead.
void check(HRESULT result, const std::string &what) { check(result, what, MapiSimLastError()); }

struct FreeRows {
    void operator()(SRowSet *rows) const { FreeProws(rows); }
};

// Opens a message by its place in the contents table: reads the entry ids of all rows, picks one
// and opens it through the folder. No sort order is asked for, so the numbers follow the table's
// own order.
ComPtr<IMessage> nthMessage(IMAPIFolder *folder, unsigned long number) {
    ComPtr<IMAPITable> contents;
    check(folder->GetContentsTable(0, out(contents)), "GetContentsTable");
    // Has the layout of an SPropTagArray with one tag. With the entry id as the only column, it is
    // lpProps[0] of each row.
    struct {
        ULONG cValues = 1;
        ULONG aulPropTag[1] = {PR_ENTRYID};
    } columns;
    SRowSet *rows = nullptr;
    check(HrQueryAllRows(contents.get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows),
          "HrQueryAllRows");
    std::unique_ptr<SRowSet, FreeRows> held(rows);
    // Checked before the index below, where number 1 means aRow[0]. For 0, number - 1 would wrap
    // around; in an empty folder every number is refused.
    if (number < 1 || number > rows->cRows)
        throw std::runtime_error("the folder has " + std::to_string(rows->cRows) + " messages, no message " +
                                 std::to_string(number));
    // A reference into the row set, so `held` has to keep the rows until OpenEntry has read the
    // id.
    const SPropValue &entryId = rows->aRow[number - 1].lpProps[0];
    ComPtr<IUnknown> opened;
    ULONG type = 0;
    check(folder->OpenEntry(entryId.Value.bin.cb, reinterpret_cast<ENTRYID *>(entryId.Value.bin.lpb), &IID_IMessage, 0,
                            &type, out(opened)),
          "OpenEntry");
    // IID_IMessage was asked for above, so the untyped pointer is already an IMessage and a plain
    // cast is enough.
    return ComPtr<IMessage>::adopt(static_cast<IMessage *>(opened.detach()));
}

struct Session {
    MessageSession *session = nullptr;
    ~Session() { CloseIMsgSession(session); }
};

} // namespace

std::string exportMessageFile(IMsgStore *store, const std::string &folderPath, unsigned long number,
                              const std::string &file) {
    try {
        std::vector<std::string> path;
        // Splits at each caret: "Inbox^Q1" gives "Inbox" with start moved to 6, then "Q1". When no
        // caret is left, the oversized count makes substr take the rest, so a path without carets
        // is a single part.
        for (std::size_t start = 0;;) {
            std::size_t caret = folderPath.find('^', start);
            path.push_back(folderPath.substr(start, caret - start));
            if (caret == std::string::npos)
                break;
            start = caret + 1;
        }
        ComPtr<IMessage> source = nthMessage(openFolder(store, path).get(), number);
        // Transacted: nothing reaches `file` before the Commit below.
        ComPtr<com::IStorage> storage;
        std::u16string wide = com::Utf8ToWide(file);
        check(com::StgCreateDocfile(wide.c_str(),
                                    com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE | com::STGM_CREATE |
                                        com::STGM_TRANSACTED,
                                    0, out(storage)),
              "StgCreateDocfile", com::compoundFileError());
        // Declared after the storage and before the target, so on every way out the target is
        // released first, then the session is closed, then the storage is released.
        Session session;
        check(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session.session), "OpenIMsgSession");
        ComPtr<IMessage> target;
        check(OpenIMsgOnIStg(session.session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0, out(target)),
              "OpenIMsgOnIStg");
        SPropProblemArray *problems = nullptr;
        // Copies the whole message with nothing excluded. CopyTo can succeed and still list single
        // properties it could not copy; that list is only freed here, so it does not stop the
        // export.
        check(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.get(), 0, &problems), "CopyTo");
        MAPIFreeBuffer(problems);
        check(target->SaveChanges(0), "SaveChanges");
        // The class is marked before the Commit, so that one Commit takes in both the saved
        // message and the mark.
        check(com::WriteClassStg(storage.get(), kMessageFileClass), "WriteClassStg", com::compoundFileError());
        check(storage->Commit(0), "Commit", com::compoundFileError());
        return "";
    } catch (const std::exception &error) {
        return file + ": " + error.what();
    }
}

} // namespace qp::mapisim
