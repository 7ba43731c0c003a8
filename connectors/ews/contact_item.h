// ReadContactItem: one item of an EWS contacts folder (a GetItem answer of
// AllProperties with the text body and the comment property 0x3004, in
// the line layout of xml_response.h) as an address-book record: a contact
// with its names, e-mail addresses, postal addresses, phone numbers,
// dates and notes, or a distribution list with its members as To
// recipients; in delete mode the server-side delete of an item the system
// migrated (every list with /DELALLGRPS).
#pragma once

#include <string>
#include <vector>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Longest text body kept (characters; a longer one is cut and named).
inline constexpr std::size_t kContactBodyLimit = 16383;

// What reading one item came to.
struct ContactItemRead {
    // 1 a contact or a distribution list; 0 another item class (itemClass
    // says which) or an answer that cannot be read.
    int result = 0;
    bool deleted = false; // delete mode: the server deleted the item
    std::string itemClass;
    std::string subject; // the item's Subject, to name an item of another class
    // Why the item cannot be carried (a list whose members the server
    // would not give): the reader names the item and leaves it out.
    std::string problem;
    // What was left out or cut while the item was read (a birthday that
    // is no date, a body longer than the limit, an empty entry): the item
    // is carried, and the reader names each in a "QP Warning:".
    std::vector<std::string> warnings;
};

// Month, day and year of a year-month-day text ("1980-04-07", with or
// without a time after it) as "04/07/1980"; empty when it is no such date.
std::string contactDateText(std::string_view yearMonthDay);

// Reads the answer `path` into `record` (which the caller reset); the
// notes go into a text part in `workDir`.
ContactItemRead ReadContactItem(EwsState &state, const std::string &path, MessageRecord &record,
                                const std::string &workDir);

} // namespace qp::ews
