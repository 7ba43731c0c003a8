// Client checks for the Notes, Outlook and GroupWise rows.
#include "engine/loader/client_checks.h"

#include <cstdio>
#include <string_view>

#include "base/ascii.h"
#include "engine/log/job_log.h"
#include "engine/utilities/path_utils.h"
#include "engine/utilities/registry_services.h"
#include "platform/environment.h"

namespace qp::engine {

namespace {

constexpr const char *kMachine = "HKEY_LOCAL_MACHINE";
constexpr const char *kClasses = "HKEY_CLASSES_ROOT";

// The Notes installations, newest first; a "\WOW64" key is the 64-bit view
// of the same key, which is the store's only view.
constexpr const char *kNotesKeys[] = {
    "SOFTWARE\\Lotus\\Notes\\14.0",        "SOFTWARE\\Lotus\\Notes\\14.0\\WOW64", "SOFTWARE\\Lotus\\Notes\\12.0",
    "SOFTWARE\\Lotus\\Notes\\12.0\\WOW64", "SOFTWARE\\Lotus\\Notes\\11.0",        "SOFTWARE\\Lotus\\Notes\\11.0\\WOW64",
    "SOFTWARE\\Lotus\\Notes\\10.0",        "SOFTWARE\\Lotus\\Notes\\9.0",         "SOFTWARE\\Lotus\\Notes\\8.0",
    "SOFTWARE\\Lotus\\Notes\\7.0",         "SOFTWARE\\Lotus\\Notes\\6.0",
};
// Kept apart from the list above because these two releases also decide the name of the Notes row,
// while a match in the list only supplies a folder.
constexpr const char *kNotes5Key = "SOFTWARE\\Lotus\\Notes\\5.0";
constexpr const char *kNotes4Key = "SOFTWARE\\Lotus\\Notes\\4.0";

// Tried in this order below HKEY_CLASSES_ROOT; the first key that yields a value names the program
// whose version is examined.
constexpr const char *kGroupWiseServerKeys[] = {
    "CLSID\\{11A1CCE0-D6EE-11CE-AFA5-00608C79BC42}\\LocalServer32",
    "CLSID\\GWDataTransferObject\\{11A1CCE0-D6EE-11CE-AFA5-00608C79BC42}\\LocalServer32",
};

constexpr const char *kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// The folders a Notes client is usually installed in.
constexpr const char *kNotesFolders = "/Program Files/Notes:/Program Files/Lotus/Notes:/Lotus/Notes:/Notes";

// The row number is the index itself, with no offset, so it must not be negative: the cast would
// turn it into a huge index.
void setRow(SystemTable &table, int row, std::string_view name) { table[static_cast<std::size_t>(row)] = name; }

// An empty optional means that no value was obtained, and the callers use it to move on to the
// next key or to keep what they have.
std::optional<std::string> readText(platform::RegistryStore &registry, const char *root, std::string_view key,
                                    std::string_view value) {
    return readRegistryValue(registry, root, key, value, false);
}

// An ELF file for x86-64: the magic, the 64-bit class, little-endian, and
// machine 62 (EM_X86_64) at byte 18.
bool isX64Library(const std::string &header) {
    // The size test comes first because the header of a short file is shorter than 20 bytes. The
    // magic is written as two literals since "E" is a hex digit and would be taken into the \x7F
    // escape. Bytes 18 and 19 hold the machine number low byte first, so 62 is stored as 62, 0.
    return header.size() >= 20 &&
           header.compare(0, 4,
                          "\x7F"
                          "ELF") == 0 &&
           header[4] == 2 && header[5] == 1 && static_cast<unsigned char>(header[18]) == 62 && header[19] == 0;
}

std::optional<std::string> readHeader(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    std::string header(kNotesHeaderBytes, '\0');
    // Cut to the bytes actually read, so a file of 12 bytes gives a 12-byte header and an empty or
    // unreadable one gives an empty header, which then fails the size test.
    header.resize(std::fread(header.data(), 1, header.size(), file));
    std::fclose(file);
    return header;
}

void addFolderToPath(const std::string &folder) {
    std::string path = platform::environmentVariable("PATH").value_or("");
    if (findNoCase(path, folder) != std::string_view::npos)
        return;
    // An empty PATH becomes the folder alone; a leading separator would add an empty entry, which
    // stands for the current folder.
    std::string updated = path.empty() ? folder : path + platform::kPathListSeparator + folder;
    // A failure here is only a warning, so the Notes check still passes.
    Status set = platform::setEnvironmentVariable("PATH", updated);
    if (!set.ok())
        logFormat("QP Warning: %s", set.message().c_str());
}

} // namespace

// The result holds references to the caller's switches and globals, so it must not outlive them.
ClientCheckContext clientCheckContext(const EngineSwitches &switches, const EngineGlobals &globals) {
    return ClientCheckContext{switches, globals, platform::registry(), platform::fileVersions()};
}

// Works in two stages: the registry gives the folder and may rename the row, then the library in
// that folder decides the result. The row is renamed before the library is examined, so it can
// hold "QPNTS" even when 1 is returned.
int checkNotesVersion(SystemTable &table, const ClientCheckContext &context) {
    std::string folder;
    for (const char *key : kNotesKeys)
        if (auto path = readText(context.registry, kMachine, key, "Path")) {
            folder = *path;
            break;
        }
    if (auto path = readText(context.registry, kMachine, kNotes5Key, "Path")) {
        folder = *path;
        logFormat("Notes location: %s", folder.c_str());
        setRow(table, kNotesRow, "QPNTS");
    } else {
        if (auto old = readText(context.registry, kMachine, kNotes4Key, "Path"))
            folder = *old;
        logFormat("Notes location: %s", folder.c_str());
        // Depends on the switch alone once no Notes 5 path was found; a Notes 4 path is not
        // required.
        if (context.switches.notes4)
            setRow(table, kNotesRow, "QPNTS");
    }

    // Without a folder there is nothing to open: a bare file name would be
    // looked for in the current folder.
    std::string library = folder.empty() ? std::string(kNotesClientLibrary) : joinPath(folder, kNotesClientLibrary);
    std::optional<std::string> header = folder.empty() ? std::nullopt : readHeader(library);
    if (!header)
        logFormat("QP Info: cannot locate %s", library.c_str());
    // A missing library and one of another kind end in the same error; only the missing one is
    // preceded by the line that names the path.
    if (!header || !isX64Library(*header)) {
        logLine("QP Error: Notes 32 bit client is detected. This version of QPC requires Notes 64 bit. "
                "Contact Quorvane for the 32 bit version.");
        return 1;
    }
    addFolderToPath(folder);
    return 0;
}

bool checkOutlookBitness(SystemTable &table, const ClientCheckContext &context) {
    // Vault mode is settled before the registry is read, so an installed 32-bit Outlook cannot
    // fail the check there.
    if (context.globals.vaultMode) {
        setRow(table, kOutlookRow, "QPNET");
        return true;
    }
    for (int version = 14; version <= 19; ++version) {
        char key[64];
        // The longest key, such as "SOFTWARE\Microsoft\Office\14.0\Outlook", takes 38 characters
        // and a terminator, well within the buffer.
        std::snprintf(key, sizeof key, "SOFTWARE\\Microsoft\\Office\\%d.0\\Outlook", version);
        auto bitness = readText(context.registry, kMachine, key, "Bitness");
        if (!bitness)
            continue;
        // The comparison is exact and case-sensitive; any other text passes.
        if (*bitness == "x86") {
            logLine("QP Error: this version of QPC requires 64 bit Outlook");
            return false;
        }
        return true;
    }
    // Reached when none of the versions has a "Bitness" value: nothing found counts as a pass, not
    // as a failure.
    return true;
}

void selectGroupWiseConnector(SystemTable &table, const ClientCheckContext &context) {
    // The switches are tested in the order 6, 5, 8 and the first one set wins; the registry is
    // then not consulted.
    if (context.switches.gw6)
        return setRow(table, kGroupWiseRow, "QPGW6");
    if (context.switches.gw5)
        return setRow(table, kGroupWiseRow, "QPGWO");
    if (context.switches.gw8)
        return setRow(table, kGroupWiseRow, "QPGW8");

    std::optional<std::string> program;
    // The assignment is the condition: the loop stops at the first key that gives a value, and
    // program stays empty when neither does.
    for (const char *key : kGroupWiseServerKeys)
        if ((program = readText(context.registry, kClasses, key, "")))
            break;
    logFormat("GW Exe: %s", program.value_or("").c_str());
    if (!program)
        return;
    std::optional<std::string> version = context.versions.versionOf(*program);
    if (!version)
        return;
    logFormat("GW FileVersion=%s", version->c_str());
    std::string_view v = *version;
    // Only the leading characters count, so "18.2.1" matches "18" and not "8", while "10.0"
    // matches nothing and leaves the row alone.
    if (v.starts_with("6") || v.starts_with("7")) {
        setRow(table, kGroupWiseRow, "QPGW6");
        logLine("Loading GW 6 DLL");
    } else if (v.starts_with("8") || v.starts_with("12") || v.starts_with("14") || v.starts_with("18") ||
               v.starts_with("24")) {
        setRow(table, kGroupWiseRow, "QPGW8");
        logLine("Loading GW 8 DLL");
    }
}

int runClientCheck(int row, SystemTable &table, const ClientCheckContext &context) {
    switch (row) {
    case kNotesRow: return checkNotesVersion(table, context);
    // The Outlook check answers true for a pass, so it is turned round to fit the 0-for-success
    // result used here.
    case kOutlookRow: return checkOutlookBitness(table, context) ? 0 : 1;
    case kGroupWiseRow: selectGroupWiseConnector(table, context); return 0;
    default: return 0;
    }
}

// Reads the stored value, extends it and writes the whole text back; a missing value is treated as
// empty, so the Notes folders then become the entire value.
int updateRegistryPath(platform::RegistryStore &registry) {
    std::string path = readText(registry, kMachine, kEnvironmentKey, "PATH").value_or("");
    // An empty entry in a folder list means the current folder, so an empty
    // value gets no separator in front of the new folders.
    if (!path.empty() && path.back() != platform::kPathListSeparator)
        path += platform::kPathListSeparator;
    path += kNotesFolders;
    Status written =
        registry.setValue(registryKeyPath(kMachine, kEnvironmentKey), "PATH", platform::RegistryValue::fromText(path));
    if (!written.ok())
        logFormat("QP Error: unable to update the PATH value: %s", written.message().c_str());
    // The result is 1 even when the write failed; the failure shows only in the log.
    return 1;
}

} // namespace qp::engine
