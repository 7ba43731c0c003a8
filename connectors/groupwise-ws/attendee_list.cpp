// AppendAttendeeList.
#include "connectors/groupwise-ws/attendee_list.h"

#include <string>

#include "base/file_handle.h"
#include "qp/com_record.h"

namespace qp::gws {
namespace {

// Status 0 and each value outside 1 to 3 take the default, so every attendee line gets a text. The
// organizer's status is not looked up, because the role is printed in its place.
const char *responseText(int status) {
    switch (status) {
    case 1: return "Confirmed";
    case 2: return "Declined";
    case 3: return "Tentative";
    default: return "No Response";
    }
}

} // namespace

void AppendAttendeeList(const MessageRecord &record, const std::string &partPath) {
    FileHandle file = openFile(partPath, "a");
    if (!file)
        return;
    std::fputs("\nAttendees:\n\n", file.get());
    const int count = record::get(record.Fields.RecipientCount);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        // A slot below RecipientCount can be null. It is passed over without a line, so the text
        // can have fewer lines than the count.
        if (!recipient)
            continue;
        // Owned copies give fprintf the terminated strings that %s needs.
        const std::string name(record::text(recipient->Name)), address(record::text(recipient->Address));
        if (recipient->Type == RecipOrganizer)
            std::fprintf(file.get(), "%s <%s> (Organizer)\n", name.c_str(), address.c_str());
        else
            std::fprintf(file.get(), "%s <%s> (%s)\n", name.c_str(), address.c_str(), responseText(recipient->Status));
    }
    (void)closeWritten(file);
}

} // namespace qp::gws
