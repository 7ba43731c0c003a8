// Attached GroupWise items (item references to a mail or an appointment):
// the fetched item read into a nested record of its own, and rendered as
// the text of one part: a header ("Attached message:" or "Attached
// appointment:"), subject, sender, recipients, dates, then the item's body;
// in HTML when the item has an HTML body.
#pragma once

#include <cstdio>
#include <string>

#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

// Reads a fetched item (a getItemResponse stored at `answerPath`) into
// `nested`: subject, sender, recipients, delivery and start dates, its text
// parts and its HTML attachments. Returns false when the answer cannot be
// opened.
bool ParseEmbeddedMessage(GwsState &state, MessageRecord &nested, const std::string &answerPath);

// Reads an attachment element of an embedded item (positioned after
// "<gwt:attachment>"): an HTML attachment is fetched into a part of
// `nested`; others add nothing. Returns true when it added a part.
bool ReadEmbeddedAttachment(GwsState &state, MessageRecord &nested, std::FILE *answer);

// Writes the rendering of `nested` to `out`; `html` for the HTML form.
void renderEmbeddedItem(const GwsState &state, const MessageRecord &nested, const char *header, bool html,
                        std::FILE *out);

// "ddd, dd MMM yyyy HH:MM:SS" of a UTC time.
std::string renderedDate(FILETIME time);

} // namespace qp::gws
