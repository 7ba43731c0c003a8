// The reader's InitRead.
#include "connectors/ews/read_side_entry_points.h"

#include "qp/message_record.h"

namespace qp::ews {

// Hands the configured root folder name to the engine's record; a null record is passed over and
// still gives 0.
int InitRead(const EwsState &state, MessageRecord *record) {
    if (record)
        (void)record::setText(record->Fields.GroupFolder, state.settings.gGroupName);
    return 0;
}

} // namespace qp::ews
