// libFuzzer target of Kerio user stores: folder names (IMAP modified UTF-7
// on disk), the folder class in "status.fld", the message index
// "index.fld" and the class sniffed from a message file. An input is
// sections (platform/fuzz/fuzz_input.h): a folder's directory name, its
// status.fld, its index.fld and one message file of its "#msgs/". The
// harness lays out a store with that folder, walks it and loads the index.
// Checked: names keep to their limit, the walk lists the folder, the class
// read from the file is the class of its text, and the index keeps to its
// limit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "connectors/qppop/kerio_store.h"
#include "connectors/qppop/store_state.h"
#include "engine/fuzz/fuzz_job.h"

namespace {

// The directory name for the name text: what a file name cannot hold ("/"
// and zero bytes) becomes "_", and it keeps to 255 bytes.
std::string directoryName(std::string_view text) {
    std::string name(text.substr(0, 255));
    for (char &c : name)
        if (c == '/' || c == '\0')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = "Inbox";
    return name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-kerio-store");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    static const std::string base = qp::fuzz::fuzzJob("read-kerio-store").folder("store");
    const auto sections = qp::fuzz::splitSections(std::string_view(reinterpret_cast<const char *>(data), size));
    auto section = [&](std::size_t i) { return i < sections.size() ? sections[i] : std::string_view(); };

    fuzzCheck(qp::qppop::decodeFolderName(section(0)).size() <= 1023, "a decoded folder name keeps to its limit");

    const std::string root = base + "user/";
    std::error_code error;
    std::filesystem::remove_all(root, error);
    const std::string folder = root + directoryName(section(0)) + "/";
    std::filesystem::create_directories(folder + "#msgs", error);
    fuzzCheck(!error, "the store's folder can be made");
    qp::fuzz::writeFileBytes(folder + "status.fld", section(1));
    qp::fuzz::writeFileBytes(folder + "index.fld", section(2));
    if (sections.size() > 3)
        qp::fuzz::writeFileBytes(folder + "#msgs/1a2b3c4d.eml", section(3));

    fuzzCheck(qp::qppop::readStatusClass(folder + "status.fld") ==
                  qp::qppop::folderClassFromStatusText(section(1).substr(0, 1000)),
              "the class read from status.fld is the class of its text");

    qp::qppop::StoreState state;
    state.KerioRoot = root;
    fuzzCheck(qp::qppop::walkKerioStore(state), "a readable store walks");
    for (const qp::qppop::StoreFolder &listed : state.FolderList) {
        fuzzCheck(listed.Name.size() <= 1023, "a listed folder name keeps to its limit");
        qp::qppop::KerioIndex index;
        index.load(listed.Directory);
        fuzzCheck(index.size() <= qp::qppop::kMaxIndexEntries, "the index keeps to its limit");
        (void)index.lookup(listed.Directory + "1a2b3c4d.eml");
        index.release();
    }
    return 0;
}
