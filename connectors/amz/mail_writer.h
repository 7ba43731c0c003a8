// The WorkMail writer's entry point WriteMsg and its mail path: each
// message rendered as RFC-822/MIME by the toolkit's message builder and
// stored (SaveOnly) as the MIME content of a t:Message in a CreateItem
// request, with its categories and MAPI properties (read state, last
// verb, importance, the Notes class, dates, flag, the migrated marker).
// Several messages may travel in one request (a bundle, /D251).
//
// Every item of a CreateItem answer has its own response code, and each
// is judged: the message whose WriteMsg sent the bundle gets 1234 when
// refused; a message that waited in the bundle (and was answered
// written) but is refused gets a "QP Warning:" naming its subject and
// code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/message_record.h"

namespace qp::amz {

// The estimated Base64 bytes a bundle of several messages may reach.
inline constexpr std::uint64_t kBundleByteLimit = 23'000'000;
// The writer's result for an item that was not written.
inline constexpr int kWriteMsgFailed = 1234;

// What WriteMailItem did.
enum MailItemAppend {
    MailItemAppended = 0, // the message's element is in the bundle file
    MailItemNoFile = 1,   // the message file could not be made or read back
    MailItemOverLimit = 2 // the bundle would pass its byte limit; nothing appended
};

// The properties of a mail item after its MIME content, to its end tag:
// categories, then the extended properties in their fixed order. `date`
// is the item's date; a FlagStatus above 2 is set to 2 in the record.
std::string mailPropertiesXml(MessageRecord &record, int notesTarget, const FILETIME &date);

// Renders the record into "temprfc.tmp" of `workDir` (with `reuse` the
// file an earlier call left for the same message is taken as it is),
// adds its estimated Base64 size to the bundle's and, unless that passes
// the byte limit of a bundle of several, appends the t:Message to
// `bundle` and removes the file.
MailItemAppend WriteMailItem(AmzState &state, MessageRecord &record, const std::string &workDir, bool reuse,
                             std::FILE *bundle);

// Closes the pending bundle ("</Items>") and sends it with CreateItem,
// asking again after 2, 3, 4 ... seconds (/D261 times) while the server
// answers 500 or more, or 100. `subject` names the message that completed
// the bundle (it is the bundle's last), or is empty when every message of
// it waited. Returns 0 when the message that completed it was stored,
// else 1234; the bundle state is cleared either way.
int SendBundle(AmzState &state, const std::string &subject, const std::string &workDir);

// CloseWrite's part: SendBundle of the waiting bundle, each of its
// messages having waited. 0 when none was pending.
int sendPendingBundle(AmzState &state);

// The writer's entry point for one item: 0 written (or waiting in a
// bundle), 1234 the item (or the bundle it completed) failed, also when
// the folder has no target; contacts and lists go to WriteContact, tasks
// to WriteTask (their results), calendar entries are not written yet
// (1234 with a "QP Error:" line).
int WriteMsg(AmzState &state, MessageRecord &record, const std::string &workDir);

} // namespace qp::amz
