// The support bundle of the job's log files.
#include "engine/log/support_bundle.h"

#include <cstdio>

#include "engine/utilities/path_utils.h"
#include "engine/utilities/zip_archive.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/settings.h"

namespace qp::engine {

namespace {

// Packs a job's log files into a zip and prepares a support mail about it. emailLogFiles drives
// the work: it reads the contacts from the settings, has buildSupportBundle write the archive and
// compose the link, then opens the link. The job file's name alone chooses between the two forms,
// which differ in the files packed and in the subject. The mail cannot carry the zip itself, so
// its body names the path.
constexpr std::string_view kCustomerMark = "Velda";

// A file of the bundle and the name it is stored under ("" keeps its own).
struct BundledFile {
    std::string path;
    std::string storedName;
};

void addFiles(zipFile zip, const std::vector<BundledFile> &files) {
    // No result is looked at, so one file that cannot be added does not end the loop.
    for (const BundledFile &file : files)
        addFileToZip(zip, file.path, file.storedName, "");
}

} // namespace

SupportContacts supportContactsFromSettings() {
    SupportContacts contacts;
    platform::Settings &settings = platform::settings();
    // The member's built-in value is handed over as the fallback for a setting that is not there.
    contacts.supportAddress = settings.get("SupportMailAddress", contacts.supportAddress);
    contacts.customerName = settings.get("CustomerName", contacts.customerName);
    contacts.customerMailDomain = settings.get("CustomerMailDomain", contacts.customerMailDomain);
    return contacts;
}

std::string escapeMailtoText(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Plain char may be signed, and a negative value would print as eight hex digits, too long
        // for hex[4]. As an unsigned byte it gives two, so "é" becomes "%C3%A9".
        unsigned char byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '@' || c == ':';
        if (plain) {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        }
    }
    return out;
}

std::optional<SupportBundle> buildSupportBundle(const std::string &jobFile, const LogSettings &log,
                                                const SupportContacts &contacts, const std::string &documentsFolder) {
    const std::string jobFolder = directoryPart(jobFile);
    std::string name = fileNamePart(jobFile);
    // The match is case-sensitive and looks at the file name only, not the folder. What follows
    // the mark names the customer: "Velda17" gives "17", used in both the zip name and the
    // subject.
    const std::size_t mark = name.find(kCustomerMark);
    const bool customerForm = mark != std::string::npos;
    if (customerForm)
        name = name.substr(mark + kCustomerMark.size());

    SupportBundle bundle;
    bundle.zipPath = joinPath(documentsFolder, "Migration_Logfiles_for_" + name + ".zip");
    zipFile zip = openZipForWriting(bundle.zipPath, QP_ZIP_CREATE);
    if (!zip)
        return std::nullopt;

    std::string subject;
    if (customerForm) {
        addFiles(zip, {{jobFolder + "Quorvane_Process_Log.txt", ""}, {jobFolder + "Quorvane_Master_Log.txt", ""}});
        subject = "Quorvane Porter log files from " + name + "@" + contacts.customerMailDomain;
    } else {
        std::string jobName = fileNamePart(jobFile);
        std::size_t qpd = jobName.find(".qpd");
        if (qpd == std::string::npos)
            qpd = jobName.find(".QPD");
        // "job7.qpd" becomes "job7". Without either spelling of the extension qpd is npos, and
        // substr then keeps the whole name.
        jobName = jobName.substr(0, qpd);
        const std::string logExtension = log.name.find(".html") != std::string::npos ? ".html" : ".txt";
        const std::string jobLogFolder = jobFolder + jobName + "/";
        // Files of the same name can lie in the job's own log folder and beside the job file; the
        // "gui_" names keep the copies from beside the job file apart in the zip.
        addFiles(zip, {
                          {jobFile, ""},
                          {log.folder + log.name, ""},
                          {jobLogFolder + "qplog-1" + logExtension, ""},
                          {joinPath(log.folder, "qplog-1" + logExtension), ""},
                          {jobLogFolder + "response.htm", ""},
                          {joinPath(jobFolder, "response.htm"), "gui_response.htm"},
                          {jobLogFolder + "Migration Report 1.xml", ""},
                          {joinPath(log.folder, "Migration Report 1.xml"), ""},
                          {joinPath(jobFolder, "tcpdump.in"), "gui_tcpdump.in"},
                          {joinPath(jobFolder, "tcpdump.out"), "gui_tcpdump.out"},
                          {jobLogFolder + "tcpdump.in", ""},
                          {jobLogFolder + "tcpdump.out", ""},
                      });
        subject = "Migration log files from " + contacts.customerName;
    }
    closeZipForWriting(zip, nullptr);

    // Added between pieces that are already escaped; passed through escapeMailtoText, its "%"
    // would turn into "%25" and the mail would show the codes instead of a new line.
    const std::string lineBreak = "%0D%0A";
    std::string body = escapeMailtoText("IMPORTANT: you must manually attach this file:") + lineBreak + lineBreak +
                       escapeMailtoText(bundle.zipPath) + lineBreak + lineBreak +
                       escapeMailtoText("Enter any further information below:") + lineBreak + lineBreak;
    bundle.mailtoLink = "mailto:" + escapeMailtoText(contacts.supportAddress) +
                        "?subject=" + escapeMailtoText(subject) + "&body=" + body;
    return bundle;
}

void emailLogFiles(const LogSettings &log, const std::string &jobFile) {
    std::optional<SupportBundle> bundle =
        buildSupportBundle(jobFile, log, supportContactsFromSettings(), platform::folders().homeFolder());
    if (!bundle)
        return;
    // "QP Info:" is a prefix tallyLogLine does not count, so a mail that cannot be opened leaves
    // the job's error and warning tallies alone.
    if (Status opened = platform::openWithOpener(bundle->mailtoLink); !opened)
        logFormat("QP Info: unable to open the support mail: %s", opened.message().c_str());
}

} // namespace qp::engine
