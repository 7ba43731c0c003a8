// WriteEwsContact: one contact of the engine's record (ObjectType 1)
// written into the current EWS target folder with one CreateItem (its
// text body, categories, the own-item mark, the name prefix and the
// referred-by name as extended properties, FileAs, names, company,
// e-mail, postal addresses, phones, dates and job fields, in the order
// Exchange's schema asks for), then its attachments. A distribution list
// (EntryType 1) goes to the list writer of the server's generation
// (dist_list_writer.h). Neither is stored twice after a kill or a lost
// answer (contact_creation.h).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// The FileAs text: DisplayName; else "Last, First[ Middle]" (Last alone
// without a first name); else Company; else EmailAddress.
std::string contactFileAs(const ItemFields &fields);

// A Birthday or Anniversary text, month/day/year (a two-digit year of 20
// or less in the 2000s, else the 1900s).
struct ContactDate {
    int year = 0, month = 0, day = 0;
    bool complete = false; // the text has its second "/" (a year)
    // A date Exchange takes: complete, month 1-12, day 1-31, year 1-9999.
    bool valid() const;
};
ContactDate parseContactDate(std::string_view text);

// Writes the CreateItem request's inner XML of the contact into `out` for
// the folder `folderId`. `leftOut` gets the reason for each date field
// that is not written ("its birthday \"7/4\" has no year, not written"),
// which the writer logs as a "QP Info:" naming the contact. False when the file cannot be written.
bool writeContactRequest(std::FILE *out, const MessageRecord &record, const std::string &folderId,
                         const std::string &workDir, std::vector<std::string> &leftOut);

// The writer for one address-book record. Returns 0 for a contact in the
// target folder (created now, or found there after a lost answer or a
// killed run), 1234 for one Exchange refused, whose request could not be
// made or whose fate stays unknown; for a list the list writer's result
// (1 created, 1234 not). "%scont-in.xml" and "%scont-out.xml" in
// `workDir` hold the request and the answer.
int WriteEwsContact(EwsState &state, MessageRecord *record, const std::string &workDir);

} // namespace qp::ews
