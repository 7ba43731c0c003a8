// The support bundle: the job's log files packed into
// "Migration_Logfiles_for_<job file name>.zip" in the user's documents folder
// (the home folder), and a support mail opened with a mailto link whose body
// asks the user to attach that file.
#pragma once

#include <optional>
#include <string>

#include "engine/log/job_log.h"

namespace qp::engine {

// Who the support mail goes to and what the subject names. The installation
// sets them in its settings (SupportMailAddress, CustomerName,
// CustomerMailDomain); the defaults are the maker's support address and
// empty texts.
struct SupportContacts {
    std::string supportAddress = "support@quorvane.com";
    std::string customerName;       // "Migration log files from <name>"
    std::string customerMailDomain; // customer form: "... from <name>@<domain>"
};
SupportContacts supportContactsFromSettings();

struct SupportBundle {
    std::string zipPath;
    std::string mailtoLink;
};

// Packs the files of the job named by `jobFile` into the zip in
// `documentsFolder` and makes the mailto link; files that do not exist are
// passed over. The job file's name selects the customer form when it holds
// "Velda". Nothing when the zip cannot be created.
std::optional<SupportBundle> buildSupportBundle(const std::string &jobFile, const LogSettings &log,
                                                const SupportContacts &contacts, const std::string &documentsFolder);

// Percent-escapes a text for a mailto link's subject or body: every byte but
// letters, digits, "-", ".", "_", "~", "/", "@" and ":" (so "&", "?", "#", "="
// and "%" in a file name cannot add fields to the link).
std::string escapeMailtoText(const std::string &text);

// com_EmailLogFiles: builds the bundle for the job whose log settings are
// `log` and opens the link.
void emailLogFiles(const LogSettings &log, const std::string &jobFile);

} // namespace qp::engine
