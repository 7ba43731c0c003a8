// The logon dialog's texts and the console's disk search.
#include <string>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/qpole/session.h"
#include "connectors/qpole/switches.h"
#include "platform/folders.h"
#include "platform/message_box.h"
#include "qp/com_log.h"
#include "qp/com_registry.h"
#include "qp/com_utils.h"

namespace qp::qpole {

namespace {

// Fills the logon dialog's caller-owned text buffers and asks the user about mail folders found in
// a disk search. logonParameters works by address type: 0 is a mail source, 1 to 98 contacts, 99 a
// calendar and 100 tasks, with the tag and data type refining the texts. Nearly all its output
// goes through setText, which skips buffers the caller did not supply. testFile is separate: it
// judges one path per call and reports the user's answer as a number.
constexpr const char *kContactBrowseFilter = "F,Comma Seperated Values (*.csv)|*.csv|Outlook Nickname (*.nk2)|*.nk2";
constexpr const char *kCalendarBrowseFilter =
    "F,vCalendar (*.vcs)|*.vcs|vCalendar (*.vcal)|*.vcal|iCalendar (*.ics)|*.ics";
// Where a Kerio server keeps a user's store, as an example.
constexpr const char *kKerioExample = "/opt/kerio/mailserver/store/mail/servername/username";
// The form of a hosted web calendar's address.
constexpr const char *kHostedCalendarExample = "http://example.com/pub/<variable>/calendar.ics";
constexpr const char *kOeMailFolder = "Application Data/Microsoft/Outlook Express/Mail/";

// A null buffer means the caller does not want that text. Any other buffer must hold
// kLogonTextSize characters, because that is the limit given to the copy whatever the real size
// is.
void setText(char *buffer, std::string_view text) {
    if (buffer)
        (void)copyToBuffer(buffer, kLogonTextSize, text);
}

// Null counts as empty, so a missing default buffer takes the fill-in path and setText then drops
// the text.
bool isEmpty(const char *buffer) { return !buffer || buffer[0] == '\0'; }

// The store root of the default Outlook Express identity, "" when the
// registry names none.
std::string defaultStoreRoot() {
    // Two lookups are chained: the first yields the default identity's id, which becomes part of
    // the key for the second. An id of "{A}" leads to
    // ".DEFAULT\Identities\{A}\Software\Microsoft\Outlook Express\5.0". If either lookup fails the
    // result is empty, and logonParameters falls back to a path under the home folder.
    char id[QP_REGISTRY_BUFFER] = "";
    if (!com_GetRegValue(HKEY_USERS, ".DEFAULT\\Identities", "Default User ID", id))
        return {};
    const std::string key = std::string(".DEFAULT\\Identities\\") + id + "\\Software\\Microsoft\\Outlook Express\\5.0";
    char root[QP_REGISTRY_BUFFER] = "";
    if (!com_GetRegValue(HKEY_USERS, key.c_str(), "Store Root", root))
        return {};
    return std::string(root, boundedLength(root, sizeof root));
}

} // namespace

// An address type outside 0 to 100 sets only the switch list and leaves the labels, filter and
// default as they came in.
void logonParameters(OleState &state, int dataType, int adrType, const std::string &tag, const LogonDialogTexts &t) {
    com_Log("GetLogonParameters QPOLE: DataType=%d, AdrType=%d, Tag=%s", dataType, adrType, tag.c_str());
    const std::string storeRoot = defaultStoreRoot();
    setText(t.switchList, dataType == 2 ? "/UTF8" : "");
    const std::string base = platform::withTrailingSlash(platform::folders().homeFolder());
    // This has to come before the address type 0 branch, which tests state.switches.oed.
    ReadSwitches(state);

    // Blanks the labels that a branch may not set itself, so no text from an earlier call for
    // another type stays visible. Branches call it first and then set what they need; type 99 sets
    // the check label again afterwards.
    auto clearOthers = [&] {
        setText(t.userLabel, "");
        setText(t.passwordLabel, "");
        setText(t.miscLabel, "");
        setText(t.checkLabel, "");
    };
    if (adrType == 0) {
        clearOthers();
        if (dataType == 0 && state.switches.oed) {
            setText(t.databaseLabel, "OE Mail Directory:");
            setText(t.browseFilter, "D");
            // "Default user" is replaced as well as an empty value, since the branch below stores
            // "Default user only" in the same buffer and that is no directory. A path the user
            // already entered is kept.
            if (isEmpty(t.defaultDatabase) || startsWithNoCase(t.defaultDatabase, "Default user"))
                setText(t.defaultDatabase, storeRoot.empty() ? base + kOeMailFolder : storeRoot);
            return;
        }
        setText(t.databaseLabel, "User Name");
        setText(t.browseFilter, "");
        setText(t.defaultDatabase, "Default user only");
        return;
    }
    if (adrType >= 1 && adrType <= 98) {
        clearOthers();
        // The tag is tested before the data type: "CSVZ" with data type 2 gives "Zimbra URL:",
        // while another tag with data type 2 gives "CSV or NK2 file:".
        setText(t.databaseLabel, tag == "CSVZ" ? "Zimbra URL:" : dataType == 2 ? "CSV or NK2 file:" : "CSV file:");
        setText(t.browseFilter, kContactBrowseFilter);
        if (isEmpty(t.defaultDatabase))
            setText(t.defaultDatabase, tag == "CSVZ" ? "https://<host:port>/user/<user>/contacts?fmt=csv|admin|password"
                                                     : base + "addrlist.csv");
        return;
    }
    if (adrType == 99) {
        clearOthers();
        std::string label = "VCS/ICS File:";
        if (dataType == 4)
            label = "VCS File:";
        else if (tag == "VCSZ")
            label = "Zimbra URL:";
        else if (tag == "VCSG")
            label = "GoDaddy URL:";
        else if (tag == "VCSK")
            label = "Kerio User Dir:";
        setText(t.databaseLabel, label);
        setText(t.checkLabel, "Upcoming events only");
        setText(t.browseFilter, kCalendarBrowseFilter);
        if (isEmpty(t.defaultDatabase)) {
            std::string example = base + "calendar.vcs";
            if (tag == "VCSZ")
                example = "https://<host:port>/user/<user>/calendar?fmt=ics|admin|password";
            else if (tag == "VCSG")
                example = kHostedCalendarExample;
            else if (tag == "VCSK")
                example = kKerioExample;
            setText(t.defaultDatabase, example);
        }
        return;
    }
    if (adrType == 100) {
        clearOthers();
        setText(t.databaseLabel, tag == "VCSZ" ? "Zimbra URL:" : tag == "VCSK" ? "Kerio User Dir:" : "VCS/ICS File:");
        setText(t.browseFilter, kCalendarBrowseFilter);
        if (isEmpty(t.defaultDatabase)) {
            std::string example = base + "tasks.vcs";
            if (tag == "VCSZ")
                example = "https://<host:port>/user/<user>/tasks?fmt=ics|admin|password";
            else if (tag == "VCSK")
                example = kKerioExample;
            setText(t.defaultDatabase, example);
        }
    }
}

// Returns 1 to take the folder, 2 when the user cancels and 0 for a file of another name or a
// refused folder. For "/a/Mail/Inbox.dbx" the name matches without regard to case and the folder
// is "/a/Mail/", final slash included.
int testFile(const std::string &path, char *dir) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!equalsNoCase(name, "folders.nch") && !equalsNoCase(name, "inbox.dbx"))
        return 0;
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // dir is filled before the question is asked, so it also changes when the user refuses; only a
    // return of 1 means it was chosen. It needs room for QP_PATH_BUFFER characters.
    if (dir)
        (void)copyToBuffer(dir, QP_PATH_BUFFER, folder);
    const platform::MessageBoxButton answer =
        platform::messageBoxes().show("Possible match in:\n\n" + folder + "\n\nUse this directory?",
                                      "Outlook Express Search", platform::MessageBoxButton::Yes);
    if (answer == platform::MessageBoxButton::Yes)
        return 1;
    if (answer == platform::MessageBoxButton::Cancel)
        return 2;
    return 0;
}

} // namespace qp::qpole
