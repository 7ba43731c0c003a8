// The live-object counter of this library.
#include "platform/com/com_object.h"

#include <string>

namespace qp::com {

namespace {
// Keeps one atomic count per library: ComObject's constructor and destructor change it through the
// two note functions, and the check turns any total other than zero into a failure.
std::atomic<long> &liveObjects() {
    static std::atomic<long> count{0};
    return count;
}
} // namespace

namespace detail {
void noteObjectCreated() { liveObjects().fetch_add(1, std::memory_order_relaxed); }
void noteObjectDestroyed() { liveObjects().fetch_sub(1, std::memory_order_relaxed); }
} // namespace detail

long liveObjectCount() { return liveObjects().load(std::memory_order_relaxed); }

Status expectNoLiveObjects() {
    // Read once, so the test and the message use the same number.
    long count = liveObjectCount();
    if (count == 0)
        return Status::success();
    return Status::failure(std::to_string(count) + (count == 1 ? " COM object" : " COM objects") + " still alive");
}

} // namespace qp::com
