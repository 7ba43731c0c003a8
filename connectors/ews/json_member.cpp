// JSON member texts.
#include "connectors/ews/json_member.h"

#include "connectors/kit/json_reading.h"

namespace qp::ews {

// Replaces the old text with what the shared member reader returns, so nothing of an earlier value
// remains.
void GetJsonMemberString(std::string &destination, const char *name, std::size_t maximum, const cJSON *object) {
    destination = connector::memberText(object, name, maximum, connector::NameMatch::AnyCase);
}

} // namespace qp::ews
