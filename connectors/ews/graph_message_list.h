// The message list of a Graph mail folder: the work file "msgids.tmp", one
// line per message with what Graph reports beside its MIME text, written
// from the folder's listing pages (or, in a retry run, the ids alone) and
// read back by the mail reader's fetch loop.
#pragma once

#include <cjson/cJSON.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/folder_table.h"

namespace qp::ews {

// The work file's name in the work folder.
inline constexpr const char *kMessageListFile = "msgids.tmp";
// The property ids the listing expands.
inline constexpr const char *kMarkerPropertyId = "String 0x3004";
inline constexpr const char *kConversationIndexPropertyId = "Binary 0x71";

// One line of the list: "%s^%s^%d^%s^%s^%s\n".
struct GraphMessageLine {
    std::string id;                // "id", at most 500 characters
    std::string marker;            // "String 0x3004", at most 250
    bool isRead = false;           // "isRead"; false when absent
    std::string flagStatus;        // "flag"."flagStatus", at most 250
    std::string categories;        // each category and ";", at most 2,047 in all
    std::string conversationIndex; // "Binary 0x71" (Base64), at most 250
};

// The line of one element of a listing page's "value".
GraphMessageLine messageLineOf(const cJSON *message);

// The line as the work file holds it, with its line end. Line ends inside
// a value become blanks, and a "^" inside the marker or the flag status
// (texts that never hold one) becomes "?", so that every line splits back
// into its six fields.
std::string messageLineText(const GraphMessageLine &line);

// Splits a line of the work file (its line end removed): the first four
// fields from the left, the conversation index from the right, so that a
// category holding "^" stays whole. A line without the separators (the ids
// of a retry run) is an id alone.
GraphMessageLine parseMessageLine(std::string_view text);

// The listing of `folder` into `list`: every page of the folder's messages
// (1,000 a page, with the extended properties and, when gKqlQuery is set,
// the search), each element one line. A page answered with another status
// than 200, or one without a "value" array, ends the listing with a
// "QP Warning:" (the answer goes to "badrequest.htm" in the debug folder);
// the lines written so far stay. Returns the number of lines written.
int listGraphMessages(EwsState &state, const folder_info &folder, std::FILE *list);

} // namespace qp::ews
