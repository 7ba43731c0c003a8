// The per-item address translation (com_AddressTranslate): the item's
// location, sender, organizer, recipients and contact address passed
// through the translation table before the item goes to the writer.
#pragma once

#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/translation/translation_table.h"
#include "qp/message_record.h"

namespace qp::engine {

struct AddressTranslationSettings {
    TranslationSettings lookup;       // address pattern and /TTDEBUG
    bool keepLocation = false;        // /D313: the location stays untranslated
    bool unwrapAngleBrackets = false; // /D34: "Name <addr>" is looked up as "addr"
    bool reportMisses = false;        // /TTDEBUG2: log recipients without a match
};

// The settings of a job, from its switches and its translation-debug slot.
AddressTranslationSettings jobAddressTranslationSettings(const EngineSwitches &s, const EngineGlobals &globals);

// Translates the record's address fields in place. Never fails: a field
// without a translation keeps its value, except a recipient's "CN=" address
// without one, which is emptied (the target could not use it). Translated
// values are cut to their fields.
void translateRecordAddresses(const TranslationTable &table, MessageRecord &record,
                              const AddressTranslationSettings &settings);

} // namespace qp::engine
