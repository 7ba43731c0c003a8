// The logon dialog's texts.
#include "connectors/imap/logon_parameters.h"

#include "connectors/imap/imap_hosts.h"

namespace qp::imap {

namespace {

bool isGoogleTag(const std::string &tag) {
    return tag == "GIMAP" || tag == "GIMAPSA" || tag == "GAPPSA" || tag == "GAPPS" || tag == "GOOGLE";
}

// The switch list of the data type, then the tags' overrides (a later one
// wins).
std::string switchListOf(int dataType, const std::string &tag) {
    const bool source = dataType == 0, target = dataType == 1;
    // Any other data type gets no switches, whatever the tag.
    if (!source && !target)
        return "";
    std::string list =
        source ? "/TO;/MAXIMAP;/AUTHPLAIN;/AUTHEXTERNAL;/SSL;/IMAPSEARCH" : "/TO;/AUTHPLAIN2;/AUTHEXTERNAL2;/SSL";
    if (tag == "IMAP25")
        list = "/GWTRUSTED";
    if (tag == "GOOGLE")
        list = source ? "/TO;/MAXIMAP;/SHOWVIEWS" : "/TO";
    // The comparison takes in "GIMAP" and "GIMAPSA"; a tag shorter than four characters simply
    // does not match.
    if (tag == "GAPPS" || tag.compare(0, 4, "GIMA") == 0)
        list = source ? "/XOAUTH;/XOAUTHSA;/TO;/MAXIMAP;/SHOWVIEWS" : "/XOAUTH2;/XOAUTHSA2;/TO";
    return list;
}

// A tag that fits neither block leaves the caller's label texts untouched.
void contactCalendarTaskDialog(ImapSettings &settings, int adrType, const std::string &tag, LogonDialog &d) {
    if (tag == "COMG" || tag == "GWIMP")
        settings.gCommuniGate = true;
    if (tag == "WC") {
        d.checkLabel = d.userLabel = d.passwordLabel = d.miscLabel = d.defaultMisc = "";
        d.databaseLabel = "Mdaemon/WorldClient file:";
        // Address type 99 offers the calendar file and 100 the task file; the rest get the address
        // book.
        if (d.defaultDatabase.empty())
            d.defaultDatabase = adrType == 99    ? "c:\\Calendar.mrk"
                                : adrType == 100 ? "c:\\TaskList.mrk"
                                                 : "c:\\Addrbook.mrk";
        d.browseFilter = "F,MRK files (*.mrk)|*.mrk|XML files (*.xml)|*.xml";
    }
    // gCommuniGate may also have been set before this call, so the server labels can appear
    // without one of its tags.
    if (tag == "SCLX" || settings.gCommuniGate) {
        d.userLabel = "User Name:";
        d.passwordLabel = "Password:";
        d.databaseLabel = "IMAP Server:";
        d.miscLabel = d.checkLabel = d.browseFilter = "";
        if (d.defaultDatabase.empty())
            d.defaultDatabase = placeholderServer();
    }
}

void mailDialog(const std::string &tag, LogonDialog &d) {
    const bool google = isGoogleTag(tag), yahoo = tag == "YAHOO";
    d.miscLabel = "";
    d.userLabel = google ? "Google Email Address:" : yahoo ? "Yahoo Address:" : "User Name:";
    // For a Google tag the caller's password label stays, unless "GAPPS" or "GIMAPSA" puts its own
    // text there below.
    if (!google)
        d.passwordLabel = "Password:";
    if (tag == "GAPPS") {
        d.passwordLabel = "OAuth Consumer Key:";
        d.miscLabel = "OAuth Consumer Secret:";
    }
    // This kind of job has no user password: the two fields carry the service account and its key
    // file, which applyTagRules takes from them.
    if (tag == "GIMAPSA") {
        d.passwordLabel = "Optional Service Acct Email:";
        d.miscLabel = "Optional Private Key File:";
    }
    d.databaseLabel = google ? "Gmail IMAP Server:" : yahoo ? "Yahoo IMAP Server:" : "IMAP Server:";
    d.checkLabel = d.browseFilter = "";
    if (d.defaultUser.empty())
        d.defaultUser = google  ? placeholderUser() + "@" + googleMailDomain()
                        : yahoo ? placeholderUser() + "@" + yahooMailDomain()
                                : "userid";
    // The ";993" is in the form that serverAddress in logon.cpp splits off as the port, and that
    // port also turns SSL on.
    if (d.defaultDatabase.empty())
        d.defaultDatabase = google ? googleImapHost() + ";993" : yahoo ? yahooImapHost() + ";993" : placeholderServer();
}

} // namespace

void fillLogonDialog(ImapSettings &settings, int dataType, int adrType, const std::string &tag, LogonDialog &dialog) {
    // The switch list is replaced on each call, even by an empty one, unlike the defaults, which
    // keep what the caller gave.
    dialog.switchList = switchListOf(dataType, tag);
    if (adrType != 0)
        contactCalendarTaskDialog(settings, adrType, tag, dialog);
    else
        mailDialog(tag, dialog);
}

} // namespace qp::imap
