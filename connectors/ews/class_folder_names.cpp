// Class folder names and attendee texts.
#include "connectors/ews/class_folder_names.h"

#include <vector>

#include "connectors/ews/switches.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

// One more byte than this is allocated in loadAttendeeTexts, so a text that uses the full size
// still ends in a zero.
constexpr int kLanguageTextSize = 1000;

// The display name of the first top-level entry of `folderClass`.
std::string firstTopLevelOfClass(const FolderTable &table, int folderClass) {
    // The table's order decides when several top-level folders share a class. A '^' in
    // HierarchyPath marks a folder below another one, so those are passed over.
    for (const folder_info &entry : table.entries)
        if (entry.FolderClass == folderClass && entry.HierarchyPath.find('^') == std::string::npos)
            return entry.DisplayPath;
    return {};
}

} // namespace

// The table must be filled before this runs. Misc overwrites a name set earlier, while the loop
// below only fills names that are still empty. With adrType 99 and a Misc text, the calendar takes
// that text, and contacts and tasks keep their name or go through the table and then the fallback.
void settleClassFolderNames(EwsState &state, const std::string &misc, int adrType) {
    EwsSettings &s = state.settings;
    if (!misc.empty()) {
        const std::string name = ConvertFolderPath(misc);
        if (adrType >= 1 && adrType <= 98)
            s.ContactsFolderName = name;
        else if (adrType == 99)
            s.CalendarFolderName = name;
        else if (adrType == 100)
            s.TasksFolderName = name;
    }
    struct Slot {
        std::string EwsSettings::*name;
        int folderClass;
        const char *fallback;
    };
    const Slot slots[] = {{&EwsSettings::ContactsFolderName, 1, "Contacts"},
                          {&EwsSettings::CalendarFolderName, 2, "Calendar"},
                          {&EwsSettings::TasksFolderName, 3, "Tasks"}};
    for (const Slot &slot : slots) {
        std::string &name = s.*slot.name;
        if (name.empty())
            name = firstTopLevelOfClass(state.folders, slot.folderClass);
        if (name.empty())
            name = slot.fallback;
    }
    com_Log("Contacts folder: %s", s.ContactsFolderName.c_str());
    com_Log("Calendar folder: %s", s.CalendarFolderName.c_str());
    com_Log("task folder: %s", s.TasksFolderName.c_str());
    // Each name is in the system's form already (the switches and Misc
    // were converted once, discovered names are display names): a second
    // conversion would turn a "/" that belongs to a name into a level.
}

// Parts are matched by position and an empty part keeps its default: "Attendees;;Yes" replaces
// heading and accepted and leaves noResponse, declined and tentative alone. Parts after the fifth
// are ignored.
LogonValues::AttendeeTexts attendeeTextsOf(const std::string &line) {
    LogonValues::AttendeeTexts texts;
    std::string text = line;
    // Without this a line end would stay attached to the last part and show up in the attendee
    // list.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = text.find(';', start);
        parts.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            break;
        start = cut + 1;
    }
    std::string *targets[] = {&texts.heading, &texts.noResponse, &texts.accepted, &texts.declined, &texts.tentative};
    for (std::size_t i = 0; i < parts.size() && i < std::size(targets); ++i)
        if (!parts[i].empty())
            *targets[i] = parts[i];
    return texts;
}

LogonValues::AttendeeTexts loadAttendeeTexts() {
    // The buffer starts as zeros, so the first character tells whether a text came; the call's own
    // result is not needed.
    std::vector<char> text(kLanguageTextSize + 1, '\0');
    (void)com_LoadLanguage("[EWS:gAttendee]", text.data(), kLanguageTextSize);
    if (text[0] == '\0')
        return {};
    return attendeeTextsOf(text.data());
}

} // namespace qp::ews
