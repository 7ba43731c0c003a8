// The EWS reader of a contacts folder.
#include "connectors/ews/contact_reader.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/contact_item.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/distribution_list.h"
#include "connectors/ews/folder_items.h"
#include "connectors/ews/reader_item_loop.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/soap_request.h"
#include "connectors/kit/folder_run.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/translate_first_checks.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Takes the items of one contacts folder from the server to the writer. run lists the folder and
// gets readItem called for each listed item; readItem fetches the answer into one work file,
// parses it into the request's shared record and then drops the item, skips it or hands it to the
// item loop. The loop uses ContactChecks to translate addresses and test for duplicates. The
// result and the count of server deletes build up in the reader object and become the folder's
// outcome at the end.
constexpr const char *kDuplicateFolder = "AddressBook";

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The contacts' checks: no date test, filter or skip-subjects list; the
// addresses are translated before the duplicate test by "AddressBook".
class ContactChecks : public connector::TranslateFirstChecks {
public:
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        return translatedDuplicateOrStop(record, run, stopAsked);
    }
};

class ContactFolderReader {
public:
    ContactFolderReader(EwsState &state, const ConvertRequest &request, const folder_info &folder)
        : state_(state), s_(state.settings), request_(request), folder_(folder),
          loop_(readerFolderRun(s_, request_, kDuplicateFolder), checks_) {}
    ConvertOutcome run();

private:
    // Plain concatenation, so workDir has to end with its path separator.
    std::string work(const char *name) const { return request_.workDir + name; }
    void readItem(const std::string &id, const std::string &changeKey);
    void markListEditable(const std::string &id, const std::string &changeKey, const std::string &name);

    EwsState &state_;
    EwsSettings &s_;
    const ConvertRequest &request_;
    const folder_info &folder_;
    ContactChecks checks_;
    // Built from s_, request_ and checks_, so it has to stay declared after them: members are
    // constructed in declaration order.
    connector::ItemLoop loop_;
    int deleted_ = 0;
    // Starts as done, falls to 0 when an item cannot be fetched, and is replaced by the listing's
    // result when that is not 1.
    int result_ = 1;
    int debugCopies_ = 0;
};

// A refused update is logged and nothing more: the list is still converted, and the answer file
// goes either way.
void ContactFolderReader::markListEditable(const std::string &id, const std::string &changeKey,
                                           const std::string &name) {
    com_Log("Updating edit flag for distribution list %s", name.c_str());
    const std::string answer = work("update.xml");
    if (!SoapRequest(state_, "UpdateItem", "MessageDisposition=\"SaveOnly\" ConflictResolution=\"AlwaysOverwrite\"",
                     ListEditFlagUpdateBody(id, changeKey), answer, "", ""))
        com_Log("QP Warning: unable to update list");
    removeFile(answer);
}

// Each path through here ends in one call of dropItem, skipItem or handItemOn, which tells the
// loop what became of the item begun above. A new early return needs such a call too.
void ContactFolderReader::readItem(const std::string &id, const std::string &changeKey) {
    MessageRecord &record = *request_.record;
    ItemFields &f = record.Fields;
    loop_.beginItem();
    checks_.nextItem();
    const std::string path = work("contact.xml");
    std::string code;
    if (!FetchFolderItem(state_, id, changeKey, path, code)) {
        com_Log("QP Warning: unable to retrieve contact, http %d", state_.transport.gHTTPResponse);
        com_Log("QP Warning: contact %s of folder %s could not be fetched (%s), not converted", id.c_str(),
                folder_.SortPath.c_str(), code.empty() ? "no answer" : code.c_str());
        // Marks the folder's result but does not end the run; the next listed item is still read.
        result_ = 0;
        (void)loop_.dropItem();
        return;
    }
    if (s_.conDebug)
        copyToDebugFolder(state_, path, "contact" + std::to_string(++debugCopies_) + ".xml",
                          "debug: copied contact xml to ");
    const ContactItemRead read = ReadContactItem(state_, path, record, request_.workDir);
    // Counted before the result is looked at, because the server has already deleted the item
    // whatever becomes of the record below.
    if (read.deleted)
        ++deleted_;
    if (read.result == 0) {
        com_Log("Skipping non-contact entry");
        if (read.itemClass.empty())
            com_Log("QP Warning: item %s of contacts folder %s: its answer cannot be read, not converted", id.c_str(),
                    folder_.SortPath.c_str());
        else
            com_Log("QP Warning: item \"%s\" of contacts folder %s is of class %s, neither a contact nor a "
                    "distribution list: not converted",
                    read.subject.c_str(), folder_.SortPath.c_str(), read.itemClass.c_str());
        (void)loop_.skipItem(StatusNotWritten);
        return;
    }
    // Entry type 1 is a distribution list, which carries its name in Title. A contact is named
    // "Smith, Ann" from its last and first names; the text serves log lines here, not the record.
    const bool list = f.EntryType == 1;
    const std::string name =
        list ? std::string(record::text(f.Title))
             : std::string(record::text(f.LastName)) + ", " + std::string(record::text(f.FirstName));
    // Logged ahead of the problem test, so an item that is then left out still has its warnings
    // named.
    for (const std::string &warning : read.warnings)
        com_Log("QP Warning: contact \"%s\" of folder %s: %s", name.c_str(), folder_.SortPath.c_str(), warning.c_str());
    if (!read.problem.empty()) {
        com_Log("QP Warning: contact \"%s\" of folder %s: %s, not converted", name.c_str(), folder_.SortPath.c_str(),
                read.problem.c_str());
        (void)loop_.dropItem();
        return;
    }
    // Comes after the problem test, so a list that is not converted is not changed in the source
    // mailbox either.
    if (list && s_.d221)
        markListEditable(id, changeKey, name);
    if (s_.lsub)
        com_Log("Exchange contact name: %s", name.c_str());
    // Lists are exempt by the test itself, and so is a contact without a last name.
    if (s_.d263 && !list && !record::text(f.LastName).empty()) {
        (void)loop_.skipItem(StatusNotWritten);
        return;
    }
    (void)record::setText(f.Categories, folder_.SortPath);
    (void)record::setText(f.AddressBookName, folder_.SortPath);
    f.ObjectType = ObjectContact;
    handItemOn(loop_);
}

ConvertOutcome ContactFolderReader::run() {
    FolderItemsListing listing{folder_.FolderId, request_.workDir, "contacts.xml",
                               "QP Warning: unable to retrieve contacts", "contact"};
    const int listed =
        ReadListedItems(state_, listing, loop_,
                        [this](const std::string &id, const std::string &changeKey) { readItem(id, changeKey); });
    // A listing result other than 1 wins over a failed fetch: with result_ at 0 and a listing that
    // returns 99, the folder reports 99. With a listing result of 1, the 0 stays.
    if (listed != 1)
        result_ = listed;
    // Items share this one file name, so a single removal after the listing is enough.
    removeFile(work("contact.xml"));
    return readerOutcome(loop_, result_, s_.deleteMsg, deleted_);
}

} // namespace

// The reader lives for one folder, so its counts and result start afresh with each call.
ConvertOutcome ConvertContactFolder(EwsState &state, const ConvertRequest &request, const folder_info &folder) {
    ContactFolderReader reader(state, request, folder);
    return reader.run();
}

} // namespace qp::ews
