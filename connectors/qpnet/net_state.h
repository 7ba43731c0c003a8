// The module state of the Thunderbird and Netscape connector (qpnet): one
// instance per loaded library. The switches and the message delimiter are
// read at logon and stay for as long as the library is loaded; the folder
// table and the logon's source or target live from a real Logon to Logoff.
// Each data type of a job loads the library afresh.
#pragma once

#include <string>

#include "connectors/qpnet/folder_table.h"
#include "connectors/qpnet/ldif_writer.h"
#include "connectors/qpnet/mbox_folder_writer.h"
#include "qp/codes.h"
#include "toolkit/toolkit_state.h"

namespace qp::qpnet {

// The size limit the address-book readers pass on unless /MAXATTACHSIZE
// gives one.
inline constexpr int kDefaultMaxAttachSize = 4294900;
// Most characters of the message delimiter.
inline constexpr std::size_t kMaxDelimiterLength = 63;

// One flag or value per switch of the connector's switch table; the modes
// (/MBOX, /MIX) and the texts the toolkit reads are in NetState.
struct NetSwitches {
    bool undelete = false;       // deleted messages and LDIF entries are read or written too
    std::string folderExtension; // /DE: generic mbox extension filter, writer file extension
    bool d342 = false;           // generic mbox: files with an extension are not folders
    bool d157 = false;           // generic mbox: only non-empty "inbox..." files, dotted hierarchies
    bool noInventory = false;    // folders are not counted
    bool oinv = false;           // messages counted line by line
    bool d114 = false;           // ConvertFolder reads nothing
    bool logUuid = false;        // "[UUID:START]" and "[UUID:END]" around each message
    bool lsub = false;           // one log line per item
    bool d244 = false;           // Vault mode
    bool noBlank = false;        // LDIF writer: empty names become "(Empty)"
    bool d201 = false;           // LDIF reader: name=value lines
    bool d163 = false;           // LDIF reader: only the address of "name <address>"
    bool d26 = false;            // LDIF reader: "$" in streets is a line break
    int maxAttachSize = kDefaultMaxAttachSize;
    bool utf8 = false;      // vCards of SQLite books are UTF-8
    int oemCp = 850;        // code page of "X-Becky-Include:" file names
    std::string charset;    // charset of messages that name none
    std::string attachDir;  // folder of "Attachment:" files, "/" at the end
    bool d188 = false;      // parser option
    bool d253 = false;      // parser: no charset from an HTML meta tag
    bool d81 = false;       // raw copy of every message
    bool d81b = false;      // raw copy used for S/MIME messages only
    bool unixLines = false; // the raw copy gets CR LF line ends
    bool d167 = false;      // builder options ...
    bool d169 = false;
    bool d74 = false;
    bool d110 = false;
    bool eih = false;
    bool d68 = false;
    bool dedup = false;
    bool debug = false;     // "debug:" lines
    bool tracePath = false; // "debug:" lines of folder discovery
};

// What a logon set up.
struct LogonSetup {
    int AdrType = 0;            // the data type of the logon (0 mail)
    bool reader = false;        // a source logon
    std::string tag;            // the job tag of the logon
    std::string mailRoot;       // reader: the mail root directory, "/" at the end
    bool singleFile = false;    // reader: Database names one mail file
    std::string outputRoot;     // mail writer: the output directory, "/" at the end
    std::string outputLdifPath; // LDIF writer: the output file
};

struct NetState {
    // `toolkit`: this connector's copy of the toolkit, whose settings hold
    // the message delimiter (MessageSeparator) and the zone text.
    explicit NetState(toolkit::ToolkitState &toolkit = toolkit::toolkitState()) : toolkit(toolkit) {}
    NetState(const NetState &) = delete;
    NetState &operator=(const NetState &) = delete;

    toolkit::ToolkitState &toolkit;

    FolderTable folders;
    NetSwitches switches;
    bool GenericMboxMode = false; // /MBOX, or system 37 on either side
    bool MixMode = false;         // /MIX
    // A summary-indexed store was met (an ".imh" summary): its data files
    // are ".imm" files and its attachments lie in "Attachments/" beside them.
    bool SummaryStoreMode = false;
    // The detach folder became unwritable: no further mail folder is read.
    bool FatalStop = false;
    // `MessageDelimiter` is the toolkit's MessageSeparator; `CustomDelimiter`
    // says that a switch or the mode chose it, so no file changes it.
    bool CustomDelimiter = false;
    std::string RootFolderName = "root";
    int ItemLimit = ::ItemLimit;

    int convertFrom = 0, convertTo = 0; // system numbers of the job
    std::string workDir;                // ends in "/"
    bool VaultMode = false;             // global slot 17 or /D244

    LogonSetup logon;
    MboxFolderOutput mboxOutput; // the mail writer's open folder file
    LdifOutput ldifOutput;       // the address-book writer's open files

    std::string &MessageDelimiter() { return toolkit.settings.MessageSeparator; }
    const std::string &MessageDelimiter() const { return toolkit.settings.MessageSeparator; }
};

// The state of this loaded library.
NetState &netState();

} // namespace qp::qpnet
