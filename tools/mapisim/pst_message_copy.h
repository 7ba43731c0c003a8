// One message of a PST or OST file copied into a message of the stand-in:
// its properties (named ones under the store's ids for the same names),
// recipients and attachments, embedded messages nested at most 32 deep.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "connectors/pst/pstfile/message.h"
#include "connectors/pst/pstfile/name_id_map.h"
#include "platform/mapi/mapi_interfaces.h"

namespace qp::mapisim {

class PstMessageCopy {
public:
    PstMessageCopy(const std::shared_ptr<fairport::db_context> &db, std::string pstPath);

    // Copies `from` into `into` (saved by the caller). `where` names the
    // message in the lines about what is left out (standard error).
    // Throws with the reason when the file or the store fails.
    void copy(const fairport::message &from, qp::mapi::IMessage *into, const std::string &where);

    // Embedded messages deeper than this are left out with a line.
    static constexpr int kDeepestEmbedding = 32;

private:
    void copyMessage(const fairport::message &from, qp::mapi::IMessage *into, const std::string &where, int depth);
    void copyAttachment(const fairport::attachment &from, qp::mapi::IMessage *into, const std::string &where,
                        int depth);
    void copyProperties(const fairport::const_property_object &from, qp::mapi::IMAPIProp *into, bool attachment);
    // The store's property id for the file's named property `fileId`; 0
    // when the file's map does not name it.
    qp::com::ULONG storeId(fairport::prop_id fileId, qp::mapi::IMAPIProp *into);

    std::string pstPath_;
    std::unique_ptr<fairport::name_id_map> names_;
    std::map<fairport::prop_id, qp::com::ULONG> storeIds_;
};

} // namespace qp::mapisim
