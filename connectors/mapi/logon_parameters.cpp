// The logon dialog's texts.
#include "connectors/mapi/logon_parameters.h"

#include "base/text_buffer.h"
#include "connectors/mapi/switches.h"
#include "qp/com_registry.h"

namespace qp::exh {

namespace {

// Fills the logon dialog's buffers for one data type and finds a default profile in the registry.
// logonParameters reads the switches, writes the fixed texts through setText, which skips null
// buffers, and asks defaultProfileText for a profile when the database field is empty. That
// function tries the system-wide key and then the user's keys, and trims the answer to whole
// names. This array is indexed by data type, so the order of its rows must not change.
constexpr const char *kSwitchLists[] = {
    "/D135;/D150;/D217;/MSGSTORE;/OAPROXY",            // 0 email source
    "/MAXPST;/OLDPST;/D217;/MSGSTORE;/D224;/OAPROXY2", // 1 email target
    "/CF;/D115",                                       // 2 address book source
    "/CF;/D210;/D219",                                 // 3 address book target
    "/CAF",                                            // 4 calendar source
    "/CAF;/D127;/D219",                                // 5 calendar target
    "/CAT;",                                           // 6 task source
    "/CAT;/D219",                                      // 7 task target
};

constexpr int kCalendarSource = 4;

void setText(char *buffer, std::string_view text) {
    if (buffer)
        (void)copyToBuffer(buffer, kLogonTextSize, text);
}

// The length is bounded by the registry buffer, so a value without a terminator is not read past
// its end.
std::string textOf(const char *buffer) { return std::string(buffer, boundedLength(buffer, QP_REGISTRY_BUFFER)); }

// The tab-ended names of a profile list that fit a dialog buffer.
std::string wholeNamesThatFit(const std::string &names) {
    // `end` stands just after the last tab that fits. "Work\tHome\t" has tabs at 4 and 9, so 10
    // characters stay; if the second tab were at 300, just "Work\t" would. A tab must lie below
    // 255 so that the terminator still fits in 256 bytes.
    std::size_t end = 0;
    for (std::size_t tab = names.find('\t'); tab != std::string::npos && tab < kLogonTextSize - 1;
         tab = names.find('\t', tab + 1))
        end = tab + 1;
    // A single name without a tab is kept if it fits; a longer one leaves `end` at 0 and gives an
    // empty text.
    if (names.find('\t') == std::string::npos && names.size() < kLogonTextSize)
        return names;
    return names.substr(0, end);
}

// The user's profile keys, newest Outlook first.
constexpr const char *kUserProfileKeys[] = {
    "Software\\Microsoft\\Office\\15.0\\Outlook\\Profiles",
    "Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles",
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles",
};

} // namespace

std::string defaultProfileText() {
    char value[QP_REGISTRY_BUFFER] = "";
    if (com_GetRegValue(HKEY_USERS, ".Default\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles",
                        "DefaultProfile", value) == 1 &&
        value[0] != '\0')
        return wholeNamesThatFit(textOf(value));
    // The first key with a non-empty answer wins; lists from different keys are not merged.
    for (const char *key : kUserProfileKeys) {
        char names[QP_REGISTRY_BUFFER] = "";
        if (com_GetMultiRegValue(HKEY_CURRENT_USER, key, "DefaultProfile", names) == 1 && names[0] != '\0')
            return wholeNamesThatFit(textOf(names));
    }
    return {};
}

void logonParameters(ExhState &state, int dataType, const LogonDialogTexts &t) {
    // Must come first: the password label below depends on a switch read here.
    ReadSwitches(state);
    const bool listed = dataType >= 0 && dataType < static_cast<int>(std::size(kSwitchLists));
    setText(t.switchList, listed ? kSwitchLists[dataType] : "");
    setText(t.userLabel, "");
    setText(t.miscLabel, "");
    setText(t.checkLabel, dataType == kCalendarSource ? "Upcoming events only" : "");
    setText(t.defaultPassword, "");
    // With the switch set, the label's buffer is left as the console filled it, not cleared.
    if (!state.switches.noPrPw)
        setText(t.passwordLabel, "Password:");
    setText(t.databaseLabel, "Profile, PST or Server Syntax:");
    setText(t.browseFilter, "F,Personal Msg Store (*.pst)|*.pst");
    // For the two email types, 0 and 1, the caller's text is left alone.
    if (dataType >= 2 && dataType <= 7)
        setText(t.defaultMisc, "");
    // A database the user or console has already filled in is kept.
    if (t.defaultDatabase && t.defaultDatabase[0] == '\0')
        setText(t.defaultDatabase, defaultProfileText());
}

} // namespace qp::exh
