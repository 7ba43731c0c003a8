// The connector's state: one per loaded library.
#include "connectors/mapi/exh_state.h"

namespace qp::exh {

ExhState &exhState() {
    static ExhState state;
    return state;
}

} // namespace qp::exh
