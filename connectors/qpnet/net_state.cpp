// The module state of this loaded library.
#include "connectors/qpnet/net_state.h"

namespace qp::qpnet {

NetState &netState() {
    static NetState state;
    return state;
}

} // namespace qp::qpnet
