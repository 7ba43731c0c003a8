// The older address-book entry points of the writer.
#include "connectors/mapi/address_book_writer.h"

#include "connectors/mapi/contacts_folder.h"
#include "qp/codes.h"

namespace qp::exh {

namespace {

// The contacts folder of the address book `name` (the session's contacts
// folder name stays as it was for the engine's own route).
int openAddressBookFolder(ExhState &state, const std::string &name, const std::string &workDir) {
    ExhSession &s = state.session;
    ExhWriter &w = s.writer;
    // The deferred lists belong to the folder that is still open, so they are completed before
    // another folder takes its place.
    if (w.target)
        (void)CloseConvertAddr(state);
    // OpenContactsFolder gets the name through the session. The old name is put back before the
    // result is looked at, so a failed open restores it too.
    const std::string contactsName = s.contactsName;
    s.contactsName = name;
    const int opened = OpenContactsFolder(state, workDir);
    s.contactsName = contactsName;
    if (opened != 0)
        return opened;
    // Reached only after a successful open, so a failure leaves the last name and the count as
    // they were. The count is of openings, not of names: books A, B, A make 3.
    ++w.addressBookFolders;
    w.lastAddressBook = name;
    return 0;
}

} // namespace

int InitConvertAddr(ExhState &state, const std::string &workDir) {
    ExhWriter &w = state.session.writer;
    w.lastAddressBook.clear();
    w.addressBookFolders = 0;
    if (state.switches.d219)
        return 0;
    return OpenContactsFolder(state, workDir);
}

int WriteAddr(ExhState &state, MessageRecord &record, const std::string &workDir) {
    ExhWriter &w = state.session.writer;
    // A record with nothing to write counts as written, and no folder is opened for it.
    if (record::get(record.Fields.ObjectType) == ObjectNoop)
        return WriteMsgWritten;
    if (state.switches.d219) {
        std::string book(record::text(record.Fields.AddressBookName));
        if (book.empty())
            book = state.session.contactsName;
        // Opens a folder for the first record and at each change of name. The names are compared
        // exactly, so a difference in case is a change too.
        if ((!w.target || book != w.lastAddressBook) && openAddressBookFolder(state, book, workDir) != 0)
            return WriteMsgItemFailed;
    }
    return writeContact(state, record, workDir) == 0 ? WriteMsgWritten : WriteMsgItemFailed;
}

int CloseConvertAddr(ExhState &state) {
    ExhWriter &w = state.session.writer;
    (void)closeContactsFolder(state);
    w.target.reset();
    return 0;
}

} // namespace qp::exh
