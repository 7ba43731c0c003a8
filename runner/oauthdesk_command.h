// The sign-in tool oauthdesk: one OAuth sign-in for one mail account, its
// refresh key left in a code file the caller names.
//
//   oauthdesk <address> <code file> [/ews | /m365imap | /yahoo] [/debug] [/D318]
//
// Switches (the job's switch rule, any letter case) may stand anywhere; the
// first other argument is the address, the second the code file, which may
// be any path. The flow: /m365imap Microsoft for IMAP, else /ews Microsoft
// (a consumer address signs in through Graph), else /yahoo Yahoo, else
// Google. The engine's sign-in exports do the sign-in; the tool passes the
// option words and writes the code file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qp::runner {

enum class DeskFlow { Google, Microsoft, MicrosoftImap, Yahoo };

struct DeskCommand {
    std::string address;
    std::string codeFile;
    bool ews = false;
    bool m365imap = false;
    bool yahoo = false;
    bool debug = false;
    bool noBrowser = false; // /D318

    DeskFlow flow() const;
    // The address the Microsoft flow signs in with: "/graph" appended for a
    // consumer address under /ews (not under /m365imap).
    std::string microsoftAddress() const;
    // The option words going in, by flow.
    std::string microsoftWords() const; // "", ";D318" or ";DEBUG", then ";IMAP" under /m365imap
    std::string googleWords() const;    // "GENERATE", "GENERATE-D318" or "GENERATE-DEBUG"
    std::string yahooWords() const;     // "", "D318" or "DEBUG"
};

// The command from the arguments after the program name; nothing when the
// address or the code file is missing.
std::optional<DeskCommand> parseDeskCommand(const std::vector<std::string> &arguments);

// Runs the command: removes the code file, calls the flow's sign-in export
// and, on success with a key, writes the key and "\n" to the code file
// (mode 0600, never through a symbolic link). The exit code: the export's
// result, or 4 when the code file cannot be written.
int runDeskCommand(const DeskCommand &command);

// The whole program: 1 (with a line on standard error) when the address or
// the code file is missing, else runDeskCommand.
// com_Reconfigure's kinds that name the log file and turn logging on in a
// folder, and the name of the sign-in's log.
inline constexpr int kReconfigureLogName = 2;
inline constexpr int kReconfigureLogFolder = 4;
inline constexpr const char *kSignInLogName = "oauthdesk.txt";

// Where a sign-in of the tool keeps its log: "logs/" in the data folder.
std::string signInLogFolder();

int oauthdeskMain(const std::vector<std::string> &arguments);

} // namespace qp::runner
