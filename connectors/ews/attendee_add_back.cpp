// AddBackAttendees: the request file and its UpdateItem.
#include "connectors/ews/attendee_add_back.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/ews/calendar_request.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// One list as an AppendToItemField: the item keeps what it holds (its
// rooms) and gains these.
std::string appendedList(const char *name, const std::string &attendees) {
    // The name is used for both the field URI and the element, so "RequiredAttendees" gives
    // calendar:RequiredAttendees and a list element of that name. The attendees go in unescaped
    // and must already be finished XML, as calendarAttendeeXml builds them.
    return std::string("<t:AppendToItemField>\n<t:FieldURI FieldURI = \"calendar:") + name +
           "\" />\n<t:CalendarItem>\n<t:" + name + ">\n" + attendees + "</t:" + name +
           ">\n</t:CalendarItem>\n</t:AppendToItemField>\n";
}

} // namespace

// Collects the recipients into two XML lists, writes the whole request to a work file, sends it
// and judges the answer in two stages. Nothing is returned: each failure ends in a warning in the
// log, so a caller cannot tell from the call whether the attendees were added.
void AddBackAttendees(EwsState &state, const MessageRecord *record, const std::string &workDir,
                      const std::string &itemId, const std::string &changeKey) {
    if (state.settings.debug)
        com_Log("debug: adding back attendees");
    const ItemFields &f = record->Fields;
    const std::string title(record::text(f.Title));
    std::string required, optional;
    int written = 0;
    // The stored count is capped at the number of slots, so a larger value cannot lead the loop
    // past the end of Recipients.
    const int count = std::min<int>(record::get(f.RecipientCount), RecordRecipientSlots);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record->Recipients[i];
        // Empty slots are skipped, and so are types other than To and Cc, such as the rooms, which
        // the created item already holds.
        if (r && r->Type == RecipTo) {
            required += calendarAttendeeXml(r);
            ++written;
        } else if (r && r->Type == RecipCc) {
            optional += calendarAttendeeXml(r);
            ++written;
        }
    }
    // Without attendees the Updates element would be empty, so no request is made and nothing is
    // logged.
    if (written == 0)
        return;
    if (itemId.empty()) {
        com_Log("QP Warning: the %d attendees of \"%s\" are not added to the entry: the created entry's id is not "
                "known (it was found stored by an earlier run)",
                written, title.c_str());
        return;
    }
    std::string xml = "<ItemChanges>\n<t:ItemChange>\n<t:ItemId Id=\"" + calendarEscaped(itemId) + "\"";
    // The change key is optional: when it is empty the attribute is left out rather than sent
    // without a value.
    if (!changeKey.empty())
        xml += " ChangeKey=\"" + calendarEscaped(changeKey) + "\"";
    xml += " />\n<t:Updates>\n";
    // Each list is added only when it has attendees, so no append with an empty list is sent; the
    // check on written above ensures that at least one is there.
    if (!required.empty())
        xml += appendedList("RequiredAttendees", required);
    if (!optional.empty())
        xml += appendedList("OptionalAttendees", optional);
    xml += "</t:Updates>\n</t:ItemChange>\n</ItemChanges>\n";
    required.clear();
    optional.clear();

    const std::string requestPath = workDir + "attendee_adds.xml", answerPath = workDir + "getitem-out.xml";
    std::FILE *file = std::fopen(requestPath.c_str(), "wb");
    if (!file) {
        com_Log("QP Warning: cannot create work file %s: %s; the attendees of \"%s\" are not added",
                requestPath.c_str(), std::strerror(errno), title.c_str());
        return;
    }
    const bool ok = std::fputs(xml.c_str(), file) >= 0;
    // fclose comes first in the test so that the file is closed even when fputs failed. Its own
    // result counts too, because buffered text may reach the disk only at the close.
    if (std::fclose(file) != 0 || !ok) {
        com_Log("QP Warning: cannot write work file %s; the attendees of \"%s\" are not added", requestPath.c_str(),
                title.c_str());
        std::error_code ignored;
        std::filesystem::remove(requestPath, ignored);
        return;
    }
    // The request text argument stays empty because the XML comes from requestPath;
    // FetchItemAttachments does the reverse and passes its text directly. SendToNone is what keeps
    // this update from mailing the attendees.
    const int answered = SoapRequest(state, "UpdateItem",
                                     "ConflictResolution=\"AlwaysOverwrite\" MessageDisposition=\"SaveOnly\" "
                                     "SendMeetingInvitationsOrCancellations=\"SendToNone\"",
                                     "", answerPath, requestPath, title);
    // The copies must be made before the two work files are removed at the end. Request and answer
    // share a number: with gCalendarCount 7 the names end in -calmod7.xml and -calmodres7.xml.
    if (state.settings.calDebug) {
        const std::string number = std::to_string(state.calendarWriter.gCalendarCount) + ".xml";
        copyToDebugFolder(state, requestPath, state.logon.gUserFilePrefix + "-calmod" + number,
                          "debug: copied calendar modification to ");
        copyToDebugFolder(state, answerPath, state.logon.gUserFilePrefix + "-calmodres" + number,
                          "debug: copied calendar modify response to ");
    }
    // HTTP 200 only shows that the server answered. The update itself can still be refused inside
    // that answer, which is why the response code is read in the other branch.
    if (!answered || state.transport.gHTTPResponse != 200) {
        com_Log("QP Warning: cannot re-add attendees");
        com_Log("QP Warning: the %d attendees of \"%s\" are not added to the entry (HTTP %d)", written, title.c_str(),
                state.transport.gHTTPResponse);
    } else {
        std::string code;
        if (GetEwsResponseCode(answerPath, code) != 0)
            com_Log("QP Warning: the %d attendees of \"%s\" are not added to the entry: the server answered %s",
                    written, title.c_str(), code.c_str());
    }
    // The error_code overload does not throw, so an answer file that was never created does no
    // harm here.
    std::error_code ignored;
    std::filesystem::remove(requestPath, ignored);
    std::filesystem::remove(answerPath, ignored);
}

} // namespace qp::ews
