// mapisim: store files of the MAPI stand-in from the command line.
//
//   mapisim create STORE [--no-rtf-ok]
//                                     a new store (root, IPM subtree, Inbox,
//                                     Contacts, Calendar, Tasks); with
//                                     --no-rtf-ok its PR_STORE_SUPPORT_MASK
//                                     lacks STORE_RTF_OK
//   mapisim load STORE FILE.json      adds the folders and messages the
//                                     description holds
//   mapisim dump STORE [--json]       every folder, message, recipient and
//                                     attachment with every property; with
//                                     --json the description load reads
//   mapisim import-msg STORE FOLDER FILE...
//                                     each message file (.msg) as one
//                                     message of FOLDER ("Inbox^Q1", made
//                                     when missing); a file that cannot be
//                                     read is named and the next taken
//   mapisim export-msg STORE FOLDER N FILE
//                                     the N-th message of FOLDER (from 1,
//                                     contents table order) as a .msg file
//   mapisim import-pst STORE FILE      a new store from a PST or OST file:
//                                     its folders and whole messages
//                                     (properties, recipients, attachments,
//                                     embedded messages)
//   mapisim profile add NAME (--store FILE [--password P] | --server S --mailbox M)
//   mapisim profile list | profile delete NAME
//                                     profiles in the registry store (a
//                                     PST service on FILE, made when
//                                     missing with its Inbox only; or
//                                     mailbox M of server S)
//   mapisim rtf compress IN OUT [--uncompressed] | rtf decompress IN OUT
//                                     compressed RTF streams ("LZFu", or
//                                     "MELA" under --uncompressed)
//
// docs/formats/mapisim-store.md describes the description. Errors: one line
// naming the file and the reason, exit 1; wrong use, exit 2.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/mapi/mapi_functions.h"
#include "tools/mapisim/msg_export.h"
#include "tools/mapisim/msg_import.h"
#include "tools/mapisim/profile_commands.h"
#include "tools/mapisim/pst_import.h"
#include "tools/mapisim/rtf_commands.h"
#include "tools/mapisim/store_dump.h"
#include "tools/mapisim/store_load.h"

namespace {

using namespace qp::mapi;

int usage() {
    std::fprintf(
        stderr,
        "usage: mapisim create STORE [--no-rtf-ok] | load STORE FILE.json | dump STORE [--json] | "
        "import-msg STORE FOLDER FILE... | import-pst STORE FILE | export-msg STORE FOLDER N FILE | profile ... | rtf ...\n");
    return 2;
}

int fail(const std::string &text) {
    std::fprintf(stderr, "mapisim: %s\n", text.c_str());
    return 1;
}

int failStore(const std::string &path, HRESULT result) {
    std::string detail = MapiSimLastError();
    // The library's text names the file; strip its method prefix.
    std::size_t at = detail.find(path);
    if (at != std::string::npos)
        return fail(detail.substr(at));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", std::uint32_t(result));
    return fail(path + ": cannot open the store (" + code + ")");
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::string(argv[1]) == "profile")
        return qp::mapisim::runProfileCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (argc >= 2 && std::string(argv[1]) == "rtf")
        return qp::mapisim::runRtfCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (argc < 3)
        return usage();
    std::string command = argv[1], path = argv[2];
    qp::com::ComPtr<IMsgStore> store;
    if (command == "create") {
        ULONG options = 0;
        if (argc == 4 && std::string(argv[3]) == "--no-rtf-ok")
            options = kMapiSimNoRtfOk;
        else if (argc != 3)
            return usage();
        HRESULT result = MapiSimCreateStoreWith(path.c_str(), options, reinterpret_cast<IMsgStore **>(store.receive()));
        return qp::com::FAILED(result) ? failStore(path, result) : 0;
    }
    if (command == "load") {
        if (argc != 4)
            return usage();
        std::string file = argv[3];
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return fail(file + ": cannot be read");
        std::stringstream text;
        text << in.rdbuf();
        HRESULT result = MapiSimOpenStore(path.c_str(), reinterpret_cast<IMsgStore **>(store.receive()));
        if (qp::com::FAILED(result))
            return failStore(path, result);
        std::string problem = qp::mapisim::loadDescription(store.get(), file, text.str());
        return problem.empty() ? 0 : fail(problem);
    }
    if (command == "dump") {
        bool json = false;
        if (argc == 4 && std::string(argv[3]) == "--json")
            json = true;
        else if (argc != 3)
            return usage();
        HRESULT result = MapiSimOpenStore(path.c_str(), reinterpret_cast<IMsgStore **>(store.receive()));
        if (qp::com::FAILED(result))
            return failStore(path, result);
        try {
            std::string dump = qp::mapisim::dumpStore(store.get(), json);
            std::fwrite(dump.data(), 1, dump.size(), stdout);
        } catch (const std::exception &error) {
            return fail(path + ": " + error.what());
        }
        return 0;
    }
    if (command == "import-msg") {
        if (argc < 5)
            return usage();
        HRESULT result = MapiSimOpenStore(path.c_str(), reinterpret_cast<IMsgStore **>(store.receive()));
        if (qp::com::FAILED(result))
            return failStore(path, result);
        std::vector<std::string> files(argv + 4, argv + argc);
        return qp::mapisim::importMessageFiles(store.get(), argv[3], files) ? 0 : 1;
    }
    if (command == "import-pst") {
        if (argc != 4)
            return usage();
        std::string problem = qp::mapisim::importPst(path, argv[3]);
        return problem.empty() ? 0 : fail(problem);
    }
    if (command == "export-msg") {
        if (argc != 6)
            return usage();
        std::string number = argv[4];
        if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
            return usage();
        HRESULT result = MapiSimOpenStore(path.c_str(), reinterpret_cast<IMsgStore **>(store.receive()));
        if (qp::com::FAILED(result))
            return failStore(path, result);
        std::string problem = qp::mapisim::exportMessageFile(store.get(), argv[3], std::stoul(number), argv[5]);
        return problem.empty() ? 0 : fail(problem);
    }
    return usage();
}
