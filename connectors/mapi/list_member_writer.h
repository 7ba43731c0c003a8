// The members of a written distribution list: its unique name in the
// contacts folder, the two member properties, the list stream of a large
// list, and the lists of /D190 completed from "members.tmp".
#pragma once

#include <optional>
#include <string>

#include "connectors/mapi/exh_state.h"
#include "qp/message_record.h"

namespace qp::exh {

inline constexpr long kOneOffMembersId = 0x8054; // PidLidDistributionListOneOffMembers
inline constexpr long kListMembersId = 0x8055;   // PidLidDistributionListMembers
inline constexpr long kListStreamId = 0x8064;    // PidLidDistributionListStream
inline constexpr int kLargeListMembers = 100;    // more members than this go into the stream
inline constexpr std::size_t kMaxWrittenLists = 500;
inline constexpr std::size_t kMemberTextLimit = 255; // bytes of a member's name and address
inline constexpr std::size_t kMembersLineLimit = 500;
inline constexpr const char *kMembersFileName = "members.tmp";
inline constexpr const char *kListReferencePrefix = "<entry>";
// The stream header's second value.
inline constexpr std::uint32_t kListStreamVersion = 0x00023A69;

// `EnumDlists`: the last list ("IPM.DistList") of the current target folder
// whose subject (first 63 characters) is `name`, opened for writing, in
// `found` (empty when none). 0; 1 the contents table cannot be opened; 2
// its columns cannot be set.
// The folder's lists are read at the first call for a folder and then
// kept up to date by noteWrittenList.
int EnumDlists(ExhState &state, const std::string &name, com::ComPtr<mapi::IMessage> &found);

// Adds a list just saved into the current target folder to the lists
// EnumDlists knows.
void noteWrittenList(ExhState &state, mapi::IMessage *list);

// The list name `name`, or "name (n)" with the first n from 2 on that no
// list of the current target folder has yet (logged as a duplicate).
std::string uniqueListName(ExhState &state, const std::string &name);

// `BuildOneOffEntryId`: the Unicode one-off id of one list member (flags
// 0x9000 after the version: no rich info off, Unicode texts); each text
// at most 255 UTF-16 units, "N/A" when it is not UTF-8.
std::string BuildOneOffEntryId(const std::string &address, const std::string &displayName,
                               const std::string &addressType);

// The bytes of the list stream of all the record's members.
std::string listStreamBytes(const MessageRecord &record);

// `WriteListMembers`: the members from `memberStart` (n of them under
// /D210 n, at most 4,999) as the multi-valued property `id` of
// PSETID_Address; `deferred` for the completion of /D190 ("<entry>"
// references to other lists). 0.
int WriteListMembers(ExhState &state, const MessageRecord &record, mapi::IMessage *message, long id, bool deferred,
                     int memberStart);

// `WriteLargeListStream`: all members into the list stream property. 0.
int WriteLargeListStream(ExhState &state, const MessageRecord &record, mapi::IMessage *message);

// The members of a list being written: deferred to "members.tmp" under
// /D190, the list stream for more than 100 members without /D210, else the
// two member properties.
void storeListMembers(ExhState &state, const MessageRecord &record, mapi::IMessage *message,
                      const std::string &unnumberedName, int memberStart);

// Remembers a list written under /D190 (at most 500).
void rememberWrittenList(ExhState &state, const std::string &unnumberedName, const std::optional<std::string> &entryId);

// Completes the lists of "members.tmp" and removes the file; forgets the
// written lists. 0.
int completeDeferredLists(ExhState &state);

} // namespace qp::exh
