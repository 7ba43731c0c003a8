// oestore: moves folder trees in and out of the Outlook Express store
// stand-in that the settings name ("OeStoreFolder", by default "oestore/"
// in the data folder), for tests and admins.
//
//   oestore import TREE    adds the folders and .eml files of TREE
//   oestore export TREE    writes the store's folders and messages into TREE
//   oestore list           one line per folder: path, id, message count
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/oestore/folder_manager.h"
#include "tools/oestore/store_tree.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: oestore import TREE | oestore export TREE | oestore list\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if ((command == "import" || command == "export") ? argc != 3 : (command != "list" || argc != 2))
        return usage();
    const std::string folder = qp::oestore::configuredStoreFolder();
    auto store = qp::oestore::FolderManager::open(folder);
    if (!store.ok()) {
        std::fprintf(stderr, "oestore: %s\n", store.message().c_str());
        return 1;
    }
    int messages = 0;
    qp::Status done;
    if (command == "import")
        done = qp::oestoretool::importTree(**store, argv[2], messages);
    else if (command == "export")
        done = qp::oestoretool::exportTree(**store, argv[2], messages);
    else
        done = qp::oestoretool::listStore(**store, std::cout);
    if (!done) {
        std::fprintf(stderr, "oestore: %s\n", done.message().c_str());
        return 1;
    }
    if (command != "list")
        std::printf("%d messages\n", messages);
    return 0;
}
