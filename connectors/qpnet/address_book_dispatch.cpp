// The address-book dispatch of the Thunderbird connector.
#include "connectors/qpnet/address_book_dispatch.h"

#include "base/ascii.h"
#include "connectors/qpnet/ldif_address_book.h"
#include "connectors/qpnet/mork_address_book.h"
#include "connectors/qpnet/sqlite_address_book.h"
#include "qp/com_log.h"

namespace qp::qpnet {

ConvertResult ReadAddressBook(NetState &state, const FolderEntry &folder, const ConvertRequest &request) {
    ConvertResult out;
    if (state.logon.AdrType != kNetscapeAddressBooks) {
        LdifBookRequest book;
        book.path = folder.Path;
        book.record = request.record;
        book.writeMsg = request.writeMsg;
        book.workDir = request.workDir ? request.workDir : "";
        book.statusCallback = request.statusCallback;
        const LdifBookResult read = ReadLdifAddressBook(state, book);
        out.result = read.result;
        out.itemsOut = read.count;
        return out;
    }
    if (findNoCase(folder.Path, ".mab") != std::string::npos) {
        MabRequest book;
        book.path = folder.Path;
        book.bookName = folder.Name;
        book.record = request.record;
        book.writeMsg = request.writeMsg;
        book.workDir = request.workDir ? request.workDir : "";
        book.statusCallback = request.statusCallback;
        const MabResult read = ProcessMAB(state, book);
        out.result = read.result;
        out.itemsOut = read.count;
        return out;
    }
    if (findNoCase(folder.Path, ".sqlite") == std::string::npos)
        return out;
    AbookRequest book;
    book.path = folder.Path;
    book.record = request.record;
    book.writeMsg = request.writeMsg;
    book.workDir = request.workDir ? request.workDir : "";
    book.statusCallback = request.statusCallback;
    const AbookResult read = ProcessAbook(state, book);
    out.result = read.result;
    out.itemsOut = read.count;
    return out;
}

} // namespace qp::qpnet
