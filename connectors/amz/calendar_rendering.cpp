// RenderCalendarEntry.
#include "connectors/amz/calendar_rendering.h"

#include "toolkit/vcalendar_writer.h"

namespace qp::amz {

// Builds the writer's settings afresh on each call, so nothing carries over between entries; only
// Attendees varies, following d211 as it stands at the moment of the call.
void RenderCalendarEntry(const AmzState &state, MessageRecord &record, const std::string &workDir, std::string &out) {
    toolkit::VCalendarSettings settings;
    settings.OneCalendarPerEvent = true;
    settings.OracleProperties = false;
    settings.UtcTimes = true;
    settings.AttachmentBits = 0;
    settings.TextsAreUtf8 = false;
    settings.Attendees = state.settings.d211;
    toolkit::WriteVEvent(record, workDir, settings, out);
}

} // namespace qp::amz
