// mapisim import-msg.
#include "tools/mapisim/msg_import.h"

#include <cstdio>
#include <stdexcept>

#include "platform/com/com_object.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "platform/mapi/mapi_functions.h"
#include "tools/mapisim/store_load.h"

namespace qp::mapisim {
namespace {

using namespace qp::mapi;
using com::ComPtr;

// Gives the calls below a typed address to write a new interface pointer to, with the ComPtr as
// its owner from then on.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    return reinterpret_cast<Interface **>(held.receive());
}

// Builds the text without throwing, because the detail comes from two places: compoundFileError()
// for the storage call and MapiSimLastError() for MAPI calls.
std::string failure(const std::string &what, HRESULT result, const std::string &detail) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", std::uint32_t(result));
    return what + " failed with " + code + (detail.empty() ? "" : " (" + detail + ")");
}

void check(HRESULT result, const std::string &what) {
    if (com::FAILED(result))
        throw std::runtime_error(failure(what, result, MapiSimLastError()));
}

// Closes the message-file session when it goes out of scope, also on an early return.
struct Session {
    MessageSession *session = nullptr;
    ~Session() { CloseIMsgSession(session); }
};

// Copies one message file into a new message of the folder. Any failing step throws, and the
// ComPtr members release what was opened so far, so the caller can go on with the next file.
void importOne(MessageSession *session, IMAPIFolder *folder, const std::string &file) {
    ComPtr<com::IStorage> storage;
    std::u16string wide = com::Utf8ToWide(file);
    // Opened for reading only, with other writers kept out while the message is copied.
    HRESULT result = com::StgOpenStorage(wide.c_str(), nullptr, com::STGM_READ | com::STGM_SHARE_DENY_WRITE, nullptr, 0,
                                         out(storage));
    if (com::FAILED(result))
        throw std::runtime_error(failure("StgOpenStorage", result, com::compoundFileError()));
    ComPtr<IMessage> source;
    check(OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(), nullptr,
                         storage.get(), nullptr, 0, 0, out(source)),
          "OpenIMsgOnIStg");
    ComPtr<IMessage> made;
    // A new MAPI message becomes part of the folder only with its SaveChanges. If CopyTo throws,
    // the message is released unsaved.
    check(folder->CreateMessage(nullptr, 0, out(made)), "CreateMessage");
    SPropProblemArray *problems = nullptr;
    check(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, made.get(), 0, &problems), "CopyTo");
    // The list names properties that could not be copied although the call succeeded; it is the
    // caller's to free and does not fail the import.
    MAPIFreeBuffer(problems);
    check(made->SaveChanges(0), "SaveChanges");
}

} // namespace

// Opens the folder and one session, then runs importOne for each file. Without the folder or the
// session no file is tried; after that, a failure costs only the file it happened in.
bool importMessageFiles(IMsgStore *store, const std::string &folderPath, const std::vector<std::string> &files) {
    std::vector<std::string> path;
    // Cuts the path at its carets, so "Inbox^Q1" becomes "Inbox" and "Q1". The last part is the
    // one for which find returns npos.
    for (std::size_t start = 0;;) {
        std::size_t caret = folderPath.find('^', start);
        path.push_back(folderPath.substr(start, caret - start));
        if (caret == std::string::npos)
            break;
        start = caret + 1;
    }
    ComPtr<IMAPIFolder> folder;
    try {
        folder = openFolder(store, path);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "mapisim: %s: %s\n", folderPath.c_str(), error.what());
        return false;
    }
    // One session serves all the files. It is opened after the folder and so is closed before the
    // folder is released.
    Session session;
    if (com::FAILED(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session.session))) {
        std::fprintf(stderr, "mapisim: no message-file session\n");
        return false;
    }
    // Goes to false at the first failure and is not set back, while the loop still takes the
    // remaining files. An empty list returns true.
    bool allRead = true;
    for (const std::string &file : files) {
        // The try sits inside the loop, so an exception ends one file and not the whole run.
        try {
            importOne(session.session, folder.get(), file);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "mapisim: %s: %s\n", file.c_str(), error.what());
            allRead = false;
        }
    }
    return allRead;
}

} // namespace qp::mapisim
