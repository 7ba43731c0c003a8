// The rules the real logon applies to the settings before it connects:
// those of the job's tag, the target side's own credentials, and the
// message date range as SEARCH criteria. A Reconnect runs them again with
// the saved tag and Reader flag.
#pragma once

#include <string>

#include "connectors/imap/imap_settings.h"

namespace qp::imap {

// The tag's rules: "IMAP9" IceWarp, "SCLX" Scalix, "COMG" and "GWIMP"
// CommuniGate; "GAPPS" makes the password and Misc the legacy XOAUTH
// consumer key and secret ("%s|%s") unless /XOAUTH gave them; "GIMAPSA"
// takes a non-empty password as the service account and a non-empty Misc
// as its key file; "GIMAP" takes the password as the Google refresh key.
// A value that does not fit its field is refused with a "QP Error:" line.
void applyTagRules(ImapSettings &settings, const std::string &tag, const std::string &password,
                   const std::string &misc);

// The target side's values (the Reader flag, after /UNDO, is 0): its own
// credentials replace the source side's where given, /AUTHEXTERNAL2 and
// /GWTRUSTED2 turn on their methods (the trusted application alone), and
// /AUTHEWSO2's tenant, application and secret replace /AUTHEWSO's.
void applyTargetSideValues(ImapSettings &settings);

// With /MSGDATE and no /IMAPSEARCH: the job's mail date range (both ends
// real dates) as "SINCE %02d-%s-%d BEFORE %02d-%s-%d", logged as
// "IMAPSEARCH set to %s".
void applyDateRangeSearch(ImapSettings &settings);

} // namespace qp::imap
