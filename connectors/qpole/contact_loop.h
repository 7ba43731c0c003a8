// The item loop of the contact readers (CSV files and nickname caches):
// the kit's loop without its date, filter and skip-subjects steps. Every
// contact passes the duplicate test of the address book ("AddressBook"),
// goes to the writer with an empty write text and its number among the
// contacts handed over, and a writer's 1234 reports it as not written and
// keeps it out of the duplicate store.
#pragma once

#include <string>

#include "connectors/kit/item_loop.h"
#include "connectors/qpole/mail_folder_reader.h"
#include "connectors/qpole/ole_state.h"

namespace qp::qpole {

// The duplicate store's folder name of every contact.
inline constexpr const char *kAddressBookName = "AddressBook";

class ContactChecks : public connector::ItemChecks {
public:
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override;
    void prepareForWriter(MessageRecord &record) override;
    int writerItemNumber(int itemIndex, int itemsOut) const override;
};

// The folder run of a contact folder: the address book's duplicate name,
// no write text, the /MAXATTACHSIZE limit; `workDir` (ends in "/") must
// outlive the run.
connector::FolderRun contactRun(OleState &state, const ConvertRequest &request, const std::string &workDir);

// The work folder of a contact folder's conversion.
std::string contactWorkDir(const OleState &state, const ConvertRequest &request);

} // namespace qp::qpole
