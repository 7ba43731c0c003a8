// The EWS contact writer's values across the contacts and lists of a job
// (contact_writer.h): the notes a killed run left of its items in flight,
// and the running numbers of the /CONDEBUG copies.
#pragma once

#include <vector>

#include "connectors/ews/contact_journal.h"

namespace qp::ews {

struct ContactWriterValues {
    bool notesRead = false;           // the job folder's notes were read (once per writer)
    std::vector<ContactNote> earlier; // items an earlier run had in flight, not yet settled
    int debugCopies = 0;              // running number of the contact copies
    int groupCopies = 0;              // running number of the list copies
};

} // namespace qp::ews
