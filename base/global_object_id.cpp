// The two built forms of a meeting's global object id.
#include "base/global_object_id.h"

namespace qp {

namespace {

void putLittleEndian(std::string &out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The class id and the zero instance date (year, month, day).
std::string head() {
    std::string out(reinterpret_cast<const char *>(kGlobalObjectClassId), sizeof kGlobalObjectClassId);
    out.append(4, '\0');
    return out;
}

} // namespace

std::string freshGlobalObjectId(std::uint64_t creationTicks, const std::array<std::uint8_t, 16> &guid) {
    std::string out = head();
    putLittleEndian(out, creationTicks, 8);
    out.append(8, '\0');
    putLittleEndian(out, guid.size(), 4);
    out.append(reinterpret_cast<const char *>(guid.data()), guid.size());
    return out;
}

std::string uidGlobalObjectId(std::string_view uid) {
    std::string out = head();
    out.append(16, '\0'); // creation time and reserved bytes
    putLittleEndian(out, uid.size() + 13, 4);
    out += "vCal-Uid";
    putLittleEndian(out, 1, 4);
    out += uid;
    out += '\0';
    return out;
}

} // namespace qp
