// Installation settings: settings.conf in the data folder (read on every
// call), the in-memory test double, and the settings in use.
#include "platform/settings.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "platform/folders.h"

namespace qp::platform {

namespace {

std::string_view trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string FileSettings::get(const std::string &name, const std::string &defaultValue) const {
    std::ifstream file(folders().dataFolder() + "settings.conf", std::ios::binary);
    if (!file)
        return defaultValue;
    const std::string wanted = lowerAscii(trimmed(name));
    std::optional<std::string> found;
    std::string line;
    // The last line that sets the name wins. A line without "=" is not a
    // setting and is passed over; everything after the first "=" is the
    // value, so values may hold "=" and "#".
    while (std::getline(file, line)) {
        std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        std::size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (lowerAscii(trimmed(text.substr(0, equals))) == wanted)
            found = std::string(trimmed(text.substr(equals + 1)));
    }
    return found ? *found : defaultValue;
}

void MemorySettings::set(const std::string &name, const std::string &value) { values_[lowerAscii(name)] = value; }

std::string MemorySettings::get(const std::string &name, const std::string &defaultValue) const {
    auto it = values_.find(lowerAscii(name));
    return it == values_.end() ? defaultValue : it->second;
}

namespace {

std::mutex &settingsMutex() {
    static std::mutex mutex;
    return mutex;
}

Settings *&replacementSettings() {
    static Settings *settings = nullptr;
    return settings;
}

} // namespace

Settings &settings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    if (replacementSettings())
        return *replacementSettings();
    static FileSettings fileSettings;
    return fileSettings;
}

void setSettings(Settings *replacement) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    replacementSettings() = replacement;
}

} // namespace qp::platform
