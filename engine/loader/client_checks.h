// The client checks that settle rows of the system table before a connector
// is loaded: the Notes client (row 5), the Outlook build (row 6) and the
// GroupWise client (row 8). They read the client installations from the
// registry store and rewrite the job's table; a rewritten row keeps its new
// name until the next job start copies the table again.
//
// `UpdateRegPath`, the installer's helper that adds the Notes folders to the
// machine's PATH value, is here too.
#pragma once

#include <string>

#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/loader/system_table.h"
#include "platform/file_version.h"
#include "platform/registry_store.h"

namespace qp::engine {

// The Notes client library that stands in the Notes folder, and the ELF
// machine number of x86-64 that marks a 64-bit client.
inline constexpr const char *kNotesClientLibrary = "libnotes.so";
// Bytes of the client library read for its header.
inline constexpr std::size_t kNotesHeaderBytes = 500;

// What a check reads besides the table it rewrites.
struct ClientCheckContext {
    const EngineSwitches &switches;
    const EngineGlobals &globals;
    platform::RegistryStore &registry;
    const platform::FileVersions &versions;
};
// A job's switches and globals with the registry store and file versions
// in use.
ClientCheckContext clientCheckContext(const EngineSwitches &switches, const EngineGlobals &globals);

// `Check_Notes_Version`: finds the Notes folder in the registry (row 5
// becomes "QPNTS" for a Notes 5 client, or for a Notes 4 client under
// /NOTES4), and requires a 64-bit client library there, as this build is
// 64-bit: 0 when the library is an x86-64 ELF file (the Notes folder is
// then added to PATH when missing), 1 with a "QP Error:" line when it is
// missing or of another kind.
int checkNotesVersion(SystemTable &table, const ClientCheckContext &context);

// `CheckOutlookBitness`: in Vault mode row 6 becomes "QPNET" and the check
// passes; otherwise it fails, with a "QP Error:" line, only when the newest
// Outlook (versions 14 to 19) found in the registry is a 32-bit ("x86")
// build. True when it passes.
bool checkOutlookBitness(SystemTable &table, const ClientCheckContext &context);

// `SelectGroupWiseConnector`: /GW6, /GW5 or /GW8 choose row 8's name;
// otherwise the version of the registered GroupWise object server does:
// 6 and 7 "QPGW6"; 8, 12, 14, 18 and 24 "QPGW8". Anything else leaves the
// row as it is.
void selectGroupWiseConnector(SystemTable &table, const ClientCheckContext &context);

// Runs the check of a row (5, 6 or 8; other rows have none): 0 when the row
// may be loaded, 1 when its check failed.
int runClientCheck(int row, SystemTable &table, const ClientCheckContext &context);

// `UpdateRegPath`: appends the Notes folders to the "PATH" value of the
// machine's environment key in the registry store. Returns 1.
int updateRegistryPath(platform::RegistryStore &registry);

} // namespace qp::engine
