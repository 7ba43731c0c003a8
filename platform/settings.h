// Settings of this installation that the system describes as built in
// (OAuth client ids and secrets, default passwords, service addresses). They
// live in "settings.conf" in the data folder, one "name=value" line each, so
// an administrator can change them; the described values are the defaults
// that callers pass. The file is created with mode 0600.
#pragma once

#include <map>
#include <string>

#include "base/result.h"

namespace qp::platform {

class Settings {
public:
    virtual ~Settings() = default;
    // The value named `name` (compared without regard to case), or
    // `defaultValue` when the file does not set it.
    virtual std::string get(const std::string &name, const std::string &defaultValue) const = 0;
};

// Reads <data folder>/settings.conf each time it is asked (the file is small
// and a test may change it between calls). Blank lines and lines starting
// with "#" are ignored; blanks around the name and the value are trimmed.
class FileSettings : public Settings {
public:
    std::string get(const std::string &name, const std::string &defaultValue) const override;
};

// Test double.
class MemorySettings : public Settings {
public:
    void set(const std::string &name, const std::string &value);
    std::string get(const std::string &name, const std::string &defaultValue) const override;

private:
    std::map<std::string, std::string> values_; // keys lower-cased
};

Settings &settings();
// nullptr restores the file settings; the caller keeps ownership.
void setSettings(Settings *replacement);

} // namespace qp::platform
