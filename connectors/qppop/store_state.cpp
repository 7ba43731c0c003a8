// The module state of the mail-file store connector.
#include "connectors/qppop/store_state.h"

namespace qp::qppop {

StoreState &storeState() {
    static StoreState state;
    return state;
}

} // namespace qp::qppop
