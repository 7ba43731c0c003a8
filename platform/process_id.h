// The running process's own id, as the runner writes it into its
// in-progress mark and status records.
#pragma once

namespace qp::platform {

// The id of this process.
long processId();

} // namespace qp::platform
