// SendInviteResponse: a meeting request read from the user's mailbox is
// answered as the user answered it at the source. The request's text body
// carries an attendee-response list ("------ Attendee Responses" and one
// line per attendee: the address, then the response in parentheses); the
// user's line gives Accepted, Declined or Tentative, sent as AcceptItem,
// DeclineItem or TentativelyAcceptItem (SendOnly) for the request.
#pragma once

#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/soap_caller.h"
#include "qp/message_record.h"

namespace qp::ews {

// The heading line's start, compared on these 25 characters.
inline constexpr std::string_view kAttendeeResponsesHeading = "------ Attendee Responses";

// The response element for the text in parentheses of the user's line
// ("AcceptItem", "DeclineItem", "TentativelyAcceptItem"), or "" for "No
// response" and any other text.
std::string_view responseElementFor(std::string_view response);

// Answers the meeting request `record` (its part files in `workDir`) with
// the EWS id `itemId`. Returns 1 when a response was sent (or its sending
// failed: "QP Warning: unable to send invite response"), 0 when there was
// nothing to answer: no text body, no response list, no line of the user
// (gEWSUser, followed by a blank, "(" or the line's end), or no known
// response.
int SendInviteResponse(EwsState &state, const MessageRecord *record, const std::string &itemId,
                       const std::string &workDir);

// The same through another connector's SOAP transport (the logon user is
// the caller's).
int SendInviteResponse(SoapCaller &caller, const MessageRecord *record, const std::string &itemId,
                       const std::string &workDir);

} // namespace qp::ews
