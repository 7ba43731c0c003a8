// The attachments of a Graph event.
#include "connectors/ews/graph_event_attachments.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::ews {
namespace {

// Copies an event's attachments into the record: one request lists ids and names, then each
// attachment's bytes are downloaded to a part file before a part slot is taken. The record's
// PartCount names both file and slot and grows only once the part is filled, so the attachment
// after a failed one reuses its number. A failed download skips one attachment, while a full
// record or a failed allocation ends the loop. The caller gets counts, and the details go to the
// log.
constexpr std::size_t kIdLimit = 1000;
constexpr std::size_t kNameLimit = 250;

// The list request uses this address as it stands; a download appends the attachment's id and
// "/$value".
RequestUrl attachmentsUrl(const EwsState &state, const std::string &eventId, const std::string &calendarId) {
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/users")
        .segment(state.logon.gGraphUser)
        .path("/calendars")
        .segment(calendarId)
        .path("/events")
        .segment(eventId)
        .path("/attachments");
    return url;
}

} // namespace

EventAttachments ReadGraphEventAttachments(EwsState &state, MessageRecord &record, const std::string &eventId,
                                           const std::string &calendarId, const std::string &workDir) {
    EventAttachments done;
    const std::string title(record::text(record.Fields.Title));
    GraphPage list = getGraphPage(state, attachmentsUrl(state, eventId, calendarId).query("$select", "id,name").text());
    // An answer of 200 that cannot be read counts as a failure too. `listed` then stays false,
    // which tells this case from an event with an empty list.
    if (list.status != 200 || !list.unreadable().empty()) {
        com_Log("QP Warning: unable to retrieve attachments, http error %d; calendar entry \"%s\" goes without them",
                list.status, title.c_str());
        return done;
    }
    done.listed = true;
    // The list is parsed already: the page buffer is free for the downloads.
    int position = 0;
    const cJSON *attachment = nullptr;
    cJSON_ArrayForEach(attachment, list.value()) {
        ++position;
        std::string id, name;
        GetJsonMemberString(id, "id", kIdLimit, attachment);
        GetJsonMemberString(name, "name", kNameLimit, attachment);
        const int index = record.Fields.PartCount;
        if (index >= RecordMaxParts) {
            com_Log("QP Warning: calendar entry \"%s\" holds more attachments than an item takes; \"%s\" and the "
                    "rest are left out",
                    title.c_str(), name.c_str());
            break;
        }
        // The bytes first, the part once they arrived: a refused attachment
        // leaves no slot behind.
        const std::string file = record::partFileName(workDir, record.Fields.MessageNumber, index);
        const int failedTransfer = DoGetGraph(
            state, attachmentsUrl(state, eventId, calendarId).segment(id).path("/$value").text(), file, false);
        // After a failed transfer the status is taken as 0, and whatever gHTTPResponse holds is
        // not consulted.
        const int status = failedTransfer != 0 ? 0 : state.transport.gHTTPResponse;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        // A status of 200 is not enough: the part file must also exist, or its size could not be
        // read.
        if (status != 200 || error) {
            com_Log("QP Warning: unable to retrieve attachment %d (\"%s\") of calendar entry \"%s\", http error %d; "
                    "the entry goes without it",
                    position, name.c_str(), title.c_str(), status);
            std::filesystem::remove(file, error);
            ++done.failed;
            continue;
        }
        if (com_AllocPart(&record) != 1 || !record.Parts[index]) {
            std::filesystem::remove(file, error);
            com_Log("QP Warning: calendar entry \"%s\": no room for attachment \"%s\" and the rest, they are left "
                    "out",
                    title.c_str(), name.c_str());
            break;
        }
        PartRecord &part = *record.Parts[index];
        (void)record::setText(part.Name, name);
        part.Kind = PartAttachment;
        // The size is capped before it is narrowed to 32 bits: 5,368,709,120 bytes would otherwise
        // wrap to 1,073,741,824, and are recorded as 4,294,967,295.
        part.Size = static_cast<std::uint32_t>(std::min<std::uintmax_t>(size, UINT32_MAX));
        record.Fields.PartCount = index + 1;
        ++done.added;
    }
    return done;
}

} // namespace qp::ews
