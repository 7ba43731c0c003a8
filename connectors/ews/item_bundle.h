// One mail item of a CreateItem bundle: the record rendered as an
// RFC-822/MIME file by the toolkit's message builder, then appended to the
// open bundle file as a t:Message with its MIME content (Base64 on one
// line), categories and MAPI extended properties.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// What WriteMimeItemToBundle did.
enum BundleAppend {
    BundleAppended = 0, // the item's XML is in the bundle
    BundleNoFile = 1,   // the MIME file could not be made or read back
    BundleOverCap = 2   // the item would push the bundle over its byte cap; nothing appended
};

// `text` escaped for XML content and attributes: & < > " and '.
std::string xmlText(std::string_view text);

// One extended property of an item as the writers send it:
// <t:ExtendedProperty>, its ExtendedFieldURI with PropertyTag and
// PropertyType, its Value (`value`, XML already) and the end tag, each on
// its own line.
std::string extendedPropertyXml(const char *tag, const char *type, const std::string &value);

// The Categories element of a ";"-separated list: one String per entry,
// its leading blanks removed and escaped (with `commasAsBlanks` each ","
// a blank); empty entries are left out, and no entry gives "".
std::string categoriesXml(std::string_view categories, bool commasAsBlanks);

// "2024-03-01T10:00:00Z" for a FILETIME (UTC).
std::string ewsUtcTime(const FILETIME &date);

// The item XML after the MIME content: categories, then the extended
// properties in their fixed order, then "</t:Message>\n". `date` is the
// item date already replaced when null. Sets the record's FlagStatus to 2
// when it was above 2.
std::string itemPropertiesXml(MessageRecord *record, const WriterTarget &target, const FILETIME &date);

// The Base64 of the 22-byte conversation index of the record's
// ConversationIndex text (32 characters).
std::string MakeConversationIndex(const char (&field)[256]);

// Base64 of a byte block without line breaks.
std::string Base64EncodeToText(const unsigned char *bytes, std::size_t length);

// Appends one item to `bundle` (open for appending): renders the record
// into "temprfc.tmp" in `workDir` (with `reuse` the file the previous call
// left for the same item is taken unchanged), adds its estimated Base64
// size to the pending count and, unless that passes the cap of a bundle of
// several, writes the item XML. The MIME file is removed once appended;
// `messageId`, when given, receives its Message-ID header first.
BundleAppend WriteMimeItemToBundle(EwsState &state, MessageRecord *record, const std::string &workDir, bool reuse,
                                   std::FILE *bundle, std::string *messageId = nullptr);

} // namespace qp::ews
