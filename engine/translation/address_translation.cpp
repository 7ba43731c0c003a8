// The per-item address translation behind com_AddressTranslate.
#include "engine/translation/address_translation.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "engine/utilities/string_utils.h"

namespace qp::engine {

using qp::record::setText;
using qp::record::text;

namespace {

// Bundles the table and settings for the lookups of one record. It keeps references only, so both
// must outlive it.
class Translator {
public:
    Translator(const TranslationTable &table, const AddressTranslationSettings &settings)
        : table_(table), settings_(settings) {}

    // The translation of a text, or nothing. Empty texts are not looked up.
    std::optional<std::string> find(std::string_view value, const char *debugLine) const {
        if (value.empty())
            return std::nullopt;
        // Logged before the lookup, so the debug log shows attempts that find nothing as well.
        if (settings_.lookup.debug)
            logLine(debugLine);
        TranslationLookup lookup = lookupTranslation(table_, value, settings_.lookup);
        if (!lookup.found())
            return std::nullopt;
        return std::move(lookup.value);
    }

    // Replaces the field by its translation; true when it had one.
    template <std::size_t N>
    bool translate(char (&field)[N], const char *debugLine) const {
        // The result owns its text, so the field can be overwritten without disturbing the value
        // being written. A field without a translation is left untouched.
        auto found = find(text(field), debugLine);
        if (!found)
            return false;
        setText(field, *found);
        return true;
    }

private:
    const TranslationTable &table_;
    const AddressTranslationSettings &settings_;
};

// "Ann <ann@example.com>" becomes "ann@example.com" under /D34.
template <std::size_t N>
void unwrapAngleBrackets(char (&field)[N]) {
    // The ">" is searched for only after the "<"; unless both are there in that order the field
    // stays as it is.
    std::string_view value = text(field);
    std::size_t open = value.find('<');
    if (open == std::string_view::npos)
        return;
    std::size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos)
        return;
    // Copied first because the view points into the field that setText is about to overwrite.
    std::string inner(value.substr(open + 1, close - open - 1));
    setText(field, inner);
}

// Looks up the address, then the name even when the address had a translation, so a match on the
// name has the last word. The miss report and the emptying of "CN=" addresses are reached only
// when neither matched.
void translateRecipient(const Translator &translator, RecipientRecord &recipient,
                        const AddressTranslationSettings &settings) {
    bool found = false;
    if (recipient.Address[0] != '\0') {
        if (settings.unwrapAngleBrackets)
            unwrapAngleBrackets(recipient.Address);
        found = translator.translate(recipient.Address, "debug: recipemail lookup");
    }
    if (recipient.Name[0] != '\0') {
        if (settings.unwrapAngleBrackets)
            unwrapAngleBrackets(recipient.Name);
        if (auto value = translator.find(text(recipient.Name), "debug: recipname lookup")) {
            if (value->find('@') != std::string::npos)
                setText(recipient.Address, *value);
            else
                setText(recipient.Name, *value);
            return;
        }
    }
    if (found)
        return;
    // Both fields are logged after any unwrapping, so the line shows the texts that were really
    // looked up.
    if (settings.reportMisses)
        logFormat("debug: no match found for (%s) or (%s)", std::string(text(recipient.Address)).c_str(),
                  std::string(text(recipient.Name)).c_str());
    // An X.500 address without a translation means nothing to the target.
    if (startsWithNoCase(text(recipient.Address), "CN="))
        setText(recipient.Address, "");
}

// Tries the full name, the name written last name first, the display name and at last the address
// itself. The first match goes into EmailAddress and ends the search, so the order of the steps is
// their priority.
void translateContact(const Translator &translator, ItemFields &f) {
    std::string first(text(f.FirstName)), middle(text(f.MiddleName)), last(text(f.LastName));
    std::string key;
    // "John", "Q", "Public" give "John Q Public"; without the middle name it is "John Public".
    // With first or last name missing the key is the last name alone, and if that is empty too,
    // find() returns nothing.
    if (!first.empty() && !middle.empty() && !last.empty())
        key = first + " " + middle + " " + last;
    else if (!first.empty() && !last.empty())
        key = first + " " + last;
    else
        key = last;
    if (auto value = translator.find(key, "debug: address book name lookup")) {
        setText(f.EmailAddress, *value);
        return;
    }
    // "Public, John Q". A contact without any name has no such key: a bare
    // "," would only feed the address pattern and overwrite the contact's
    // own address with an address made of nothing.
    if (!first.empty() || !middle.empty() || !last.empty()) {
        // The trim matters when parts are missing: without a middle name the joined text ends in a
        // blank, and "Public, John " must become "Public, John" to match a row.
        key = trimRight(last + ", " + first + " " + middle);
        if (auto value = translator.find(key, "debug: address book name lookup")) {
            setText(f.EmailAddress, *value);
            return;
        }
    }
    if (auto value = translator.find(text(f.DisplayName), "debug: address book name lookup")) {
        setText(f.EmailAddress, *value);
        return;
    }
    translator.translate(f.EmailAddress, "debug: address book email lookup");
}

} // namespace

AddressTranslationSettings jobAddressTranslationSettings(const EngineSwitches &s, const EngineGlobals &globals) {
    AddressTranslationSettings settings;
    settings.lookup.addressPattern = s.emailPattern;
    settings.lookup.debug = globals.translationDebug != 0;
    settings.keepLocation = s.d313;
    settings.unwrapAngleBrackets = s.d34;
    settings.reportMisses = s.translationDebug2;
    return settings;
}

void translateRecordAddresses(const TranslationTable &table, MessageRecord &record,
                              const AddressTranslationSettings &settings) {
    Translator translator(table, settings);
    ItemFields &f = record.Fields;

    if (!settings.keepLocation)
        translator.translate(f.Location, "debug: location lookup");

    // The sender: its address, or failing that its name, gives the address.
    if (!translator.translate(f.SenderAddress, "debug: sender email lookup"))
        if (auto value = translator.find(text(f.SenderName), "debug: sender name lookup"))
            setText(f.SenderAddress, *value);
    translator.translate(f.SenderPrincipal, "debug: from name lookup");

    bool organizerAddressChanged = translator.translate(f.OrganizerAddress, "debug: organizer email lookup");
    // The name is looked up even when the address was translated. Its value always replaces the
    // name, but the address only if that had no translation of its own, so the more exact match is
    // kept.
    if (auto value = translator.find(text(f.OrganizerName), "debug: organizer lookup")) {
        if (!organizerAddressChanged)
            setText(f.OrganizerAddress, *value);
        setText(f.OrganizerName, *value);
    }

    // The count comes from the record, so it is held between 0 and the number of slots before it
    // indexes the array; a slot without a recipient is passed over.
    int count = std::clamp<int>(qp::record::get(f.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < count; ++i)
        if (RecipientRecord *recipient = record.Recipients[i])
            translateRecipient(translator, *recipient, settings);

    if (qp::record::get(f.ObjectType) == 1)
        translateContact(translator, f);
}

} // namespace qp::engine
