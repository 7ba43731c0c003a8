// libFuzzer target of the registry's text form (what the qpreg tool imports
// and exports, and what the store file holds). Each input is a text to
// import into an empty store. Checked: a refused text changes nothing; an
// accepted one exports to a text that imports into an empty store again and
// exports the same, and importing it once more changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fuzz/fuzz_input.h"
#include "platform/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    using qp::platform::MemoryRegistryStore;
    const std::string text(reinterpret_cast<const char *>(data), size);

    MemoryRegistryStore empty, store;
    const std::string nothing = qp::platform::exportRegistryText(empty);
    if (!qp::platform::importRegistryText(store, text).ok()) {
        fuzzCheck(qp::platform::exportRegistryText(store) == nothing, "a refused text changes nothing");
        return 0;
    }
    const std::string exported = qp::platform::exportRegistryText(store);
    MemoryRegistryStore again;
    fuzzCheck(qp::platform::importRegistryText(again, exported).ok(), "an exported text imports");
    fuzzCheck(qp::platform::exportRegistryText(again) == exported, "import, export, import gives the same store");
    fuzzCheck(qp::platform::importRegistryText(store, exported).ok(), "an exported text imports into its own store");
    fuzzCheck(qp::platform::exportRegistryText(store) == exported, "importing a store's own text changes nothing");
    return 0;
}
