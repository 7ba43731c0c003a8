// Media types of attachment file names, from the system's media-types
// table (/etc/mime.types, Debian's media-types package): lines of a type
// followed by its file-name extensions, "#" comments. The builder names
// an attachment's type from it when the record carries none.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace qp::toolkit {

inline constexpr const char *kMediaTypesPath = "/etc/mime.types";
inline constexpr const char *kDefaultMediaType = "application/octet-stream";

// Extension (lower case, without the dot) to media type.
class MediaTypeTable {
public:
    // Reads a table in the mime.types form; a file that cannot be read
    // gives an empty table. The first line that names an extension wins.
    static MediaTypeTable fromFile(const std::string &path);
    static MediaTypeTable fromText(std::string_view text);

    // The type of a file name by its extension (the text after its last
    // dot, letter case ignored); empty when the name has no extension or
    // the table does not know it.
    std::string typeOfName(std::string_view name) const;
    std::size_t size() const { return types_.size(); }

private:
    std::unordered_map<std::string, std::string> types_;
};

// The system's table, read once per process on first use.
const MediaTypeTable &systemMediaTypes();

// The type an attachment is written with: the table's type of its name,
// application/octet-stream for an unknown or missing extension and for
// types that may not be sent base64-encoded (message/* and multipart/*,
// RFC 2046 sections 5.1.1 and 5.2).
std::string attachmentMediaType(const MediaTypeTable &table, std::string_view name);

} // namespace qp::toolkit
