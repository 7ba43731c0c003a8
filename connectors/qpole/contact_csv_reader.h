// The contact CSV reader: a CSV file with a header line of column titles
// (or, with a label file giving column numbers, without one), read as the
// "Contacts" folder. Each record becomes a contact record (ObjectType 1);
// a record with members in its "dlist" column becomes a distribution list
// (EntryType 1) with one recipient per member. A file that begins with a
// UTF-8 byte-order mark is read as UTF-8 (and so is the rest of the run);
// one that begins with a UTF-16 mark is decoded from UTF-16 to UTF-8; any
// other is Latin-1 unless /UTF8 says UTF-8.
#pragma once

#include <string>
#include <vector>

#include "connectors/qpole/contact_columns.h"
#include "connectors/qpole/mail_folder_reader.h"
#include "connectors/qpole/ole_state.h"
#include "qp/message_record.h"

namespace qp::qpole {

// Bytes of the contact's notes text (the body).
inline constexpr std::size_t kContactNotesLimit = 18431;
// Characters of one list member.
inline constexpr std::size_t kListMemberLimit = 511;
// Characters of the full-name column.
inline constexpr std::size_t kFullNameLimit = 127;
// Characters of a member's name and address.
inline constexpr std::size_t kMemberNameLimit = 120;
inline constexpr std::size_t kMemberAddressLimit = 250;
// The label file looked for in the source's folder.
inline constexpr const char *kLabelFileName = "fieldlab.dat";

// Whether `path` names a nickname cache: its file name (not its folders)
// holds ".nk2" or ".dat" in any case ("book.nk2.csv" is one).
bool isNicknameCachePath(const std::string &path);

// A birthday as stored: a value whose leading number is above 999 (a year
// first) followed by '-' or '/' becomes "month/day/year" from the numbers
// after it; any other value is kept as it is.
std::string birthdayText(const std::string &value);

// The members of a "dlist" value: split at commas outside double quotes,
// one blank after a comma passed over, each at most 511 characters; empty
// members are left out.
std::vector<std::string> listMembers(const std::string &value);

// `AddListMember`: one member ("Name <address>", "\"Name\" <address>" or
// an address) as a recipient of type 3; dropped when the record holds
// RecipientCap recipients or none can be added.
void AddListMember(const OleState &state, MessageRecord &record, const std::string &member);

// The label file of `sourcePath`: the /D223 file, else "fieldlab.dat" in
// the source's folder.
std::string labelFilePath(const OleState &state, const std::string &sourcePath);

// `CountCsvRecords`: the contact records of ContactSourcePath, counted as
// ReadContactFolder reads them (the header line is not one); 0 when the
// file cannot be opened or has no usable header.
int CountCsvRecords(OleState &state);

// `ReadContactFolder` for the folder `entry`: a nickname cache goes to
// ReadNk2Contacts, a web address is downloaded first (a failed download
// reads nothing). result 1 when the source cannot be used.
ConvertResult ReadContactFolder(OleState &state, const ConvertRequest &request, const SourceFolderEntry &entry);

} // namespace qp::qpole
