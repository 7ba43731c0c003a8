// The running process's own id.
#include "platform/process_id.h"

#include <unistd.h>

namespace qp::platform {

long processId() { return static_cast<long>(getpid()); }

} // namespace qp::platform
