// The engine's one set of switch settings.
#include "engine/job/switches.h"

#include "platform/settings.h"

namespace qp::engine {

EngineSwitches defaultSwitches() {
    EngineSwitches defaults;
    defaults.keyFilePassword = platform::settings().get(kKeyFilePasswordSetting, kDefaultKeyFilePassword);
    return defaults;
}

} // namespace qp::engine
