// The SOAP envelope of every EWS request the WorkMail connector sends:
// the XML declaration, the envelope with the header the session calls for
// (server version, impersonation), the Body and the operation's element
// around the caller's inner XML; and the delegate marker of request texts.
#pragma once

#include <string>
#include <string_view>

#include "connectors/amz/amz_state.h"

namespace qp::amz {

// The marker request texts put where a delegate logon names the mailbox.
inline constexpr std::string_view kDelegateMarker = "#Delegate";

// The Mailbox element naming `user` (XML-escaped), which replaces the
// marker under a delegate logon.
std::string delegateMailboxElement(std::string_view user);

// `body` with its first marker replaced by `delegateMailbox` (removed when
// that is empty); a second marker stays as it is.
std::string replaceDelegateMarker(std::string_view body, std::string_view delegateMailbox);

// The envelope up to the operation's inner XML: the declaration, the
// envelope's start tag, the header when one is due, the Body and the
// operation's start tag (with `attributes` when not empty). The
// impersonated address is XML-escaped.
std::string soapEnvelopeHead(const SessionValues &session, std::string_view operation, std::string_view attributes);

// The envelope after the operation's inner XML.
std::string soapEnvelopeTail(std::string_view operation);

} // namespace qp::amz
