/*
 * Runs the base class's translation behind a flag and puts the closing checks in a fixed order.
 * The flag belongs to this object and not to the record, so without nextItem() a new record would
 * keep its addresses untranslated.
 */
#include "connectors/kit/translate_first_checks.h"

#include "qp/codes.h"

namespace qp::connector {

void TranslateFirstChecks::translateAddresses(MessageRecord &record) {
    if (!translated_)
        ItemChecks::translateAddresses(record);
    translated_ = true;
}

ItemVerdict TranslateFirstChecks::translatedDuplicateOrStop(MessageRecord &record, const FolderRun &run,
                                                            bool stopAsked) {
    translateAddresses(record);
    // The duplicate test comes first, so a duplicate is reported as such even while a stop is
    // asked for.
    if (isDuplicate(record, run))
        return ItemVerdict::report(StatusDuplicate);
    if (stopAsked)
        return ItemVerdict::report(StatusNotWritten);
    return ItemVerdict::write();
}

} // namespace qp::connector
