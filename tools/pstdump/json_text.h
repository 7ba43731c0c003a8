// JSON text for pstdump's store output: strings escaped for JSON from
// UTF-16 (unpaired surrogates become U+FFFD) or from bytes taken one
// character each (Latin-1), and a small writer of objects and arrays that
// places the commas.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pstdump {

// The UTF-16 text as a quoted JSON string (UTF-8, control characters,
// quotes and backslashes escaped).
std::string json_string(std::u16string_view text);
// Bytes as a quoted JSON string, each byte the character of its value.
std::string json_latin1(const std::vector<std::uint8_t> &bytes);
std::string json_string(std::string_view ascii);

// Builds one JSON value. Keys and scalar members go into the innermost open
// object; begin_* and end_* nest.
class json_writer {
public:
    void begin_object(std::string_view key = {});
    void end_object();
    void begin_array(std::string_view key);
    void end_array();
    // A member whose value is already JSON text (a number or a quoted string).
    void member(std::string_view key, const std::string &json_value);
    void member(std::string_view key, std::uint64_t number);

    const std::string &text() const { return m_text; }

private:
    void separate();

    std::string m_text;
    std::vector<bool> m_first; // per open level: no member written yet
};

} // namespace pstdump
