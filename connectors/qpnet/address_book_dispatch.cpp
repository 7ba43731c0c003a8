// The address-book dispatch of the Thunderbird connector.
#include "connectors/qpnet/address_book_dispatch.h"

#include "base/ascii.h"
#include "connectors/qpnet/ldif_address_book.h"
#include "connectors/qpnet/mork_address_book.h"
#include "connectors/qpnet/sqlite_address_book.h"
#include "qp/com_log.h"

namespace qp::qpnet {

namespace {

// A book reader's request for `folder`, from the folder conversion's.
template <typename Request>
Request bookRequest(const FolderEntry &folder, const ConvertRequest &request) {
    // Request is any of the three book request types, so each must offer these five field names; a
    // field that only one reader has is set by the caller.
    Request book;
    book.path = folder.Path;
    book.record = request.record;
    book.writeMsg = request.writeMsg;
    // A null work directory reaches the reader as an empty string.
    book.workDir = request.workDir ? request.workDir : "";
    book.statusCallback = request.statusCallback;
    return book;
}

// The folder conversion's result from a book reader's.
template <typename Result>
ConvertResult convertResult(const Result &read) {
    ConvertResult out;
    out.result = read.result;
    out.itemsOut = read.count;
    return out;
}

} // namespace

ConvertResult ReadAddressBook(NetState &state, const FolderEntry &folder, const ConvertRequest &request) {
    // The logon type is tested before the path, so under any other logon even a path with ".mab"
    // in it goes to the LDIF reader.
    if (state.logon.AdrType != kNetscapeAddressBooks)
        return convertResult(ReadLdifAddressBook(state, bookRequest<LdifBookRequest>(folder, request)));
    // The match ignores case and may sit anywhere in the path; being tested first, ".mab" wins
    // over ".sqlite" when a path holds both.
    if (findNoCase(folder.Path, ".mab") != std::string::npos) {
        MabRequest book = bookRequest<MabRequest>(folder, request);
        book.bookName = folder.Name;
        return convertResult(ProcessMAB(state, book));
    }
    // With neither extension no reader runs, and the caller gets a default ConvertResult.
    if (findNoCase(folder.Path, ".sqlite") == std::string::npos)
        return ConvertResult{};
    return convertResult(ProcessAbook(state, bookRequest<AbookRequest>(folder, request)));
}

} // namespace qp::qpnet
