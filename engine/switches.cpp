// The engine's one set of switch settings.
#include "engine/switches.h"

namespace qp::engine {

EngineSwitches &switches() {
    static EngineSwitches settings;
    return settings;
}

} // namespace qp::engine
