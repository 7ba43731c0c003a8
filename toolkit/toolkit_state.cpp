// The toolkit's module state of this connector.
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

ToolkitState::ToolkitState() { HeaderLineBuffer.reserve(kHeaderLineBufferSize); }

ToolkitState &toolkitState() {
    static ToolkitState state;
    return state;
}

void resetToolkitState() { toolkitState() = ToolkitState(); }

} // namespace qp::toolkit
