// The server dialects as data.
#include "connectors/imap/server_dialect.h"

#include "base/ascii.h"

namespace qp::imap {

namespace {

// Each row ties a server's mark to the setting it turns on, so a new dialect needs a row and a
// flag, not another branch.
constexpr DialectMark kDialectMarks[] = {
    {"Gimap", &ImapSettings::gGmail},          {"Scalix IMAP", &ImapSettings::gScalix},
    {"Dwarf 2.0", &ImapSettings::gDwarf},      {"CommuniGate Pro", &ImapSettings::gCommuniGate},
    {"LotusLive", &ImapSettings::gLotusLive},  {"Zimbra", &ImapSettings::gZimbra},
    {"XGWEXT", &ImapSettings::gGroupWiseImap}, {"Microsoft Exchange", &ImapSettings::gMicrosoft365},
    {"X-ICEWARP", &ImapSettings::gIceWarp},    {"FirstClass", &ImapSettings::gFirstClass},
};

} // namespace

// The view stays valid for the whole run, as the table is static.
std::span<const DialectMark> dialectMarks() { return kDialectMarks; }

void DetectServerDialect(ImapSettings &settings, std::string_view text) {
    // The loop has no early exit, because one capability line may hold several marks and each sets
    // its own flag.
    for (const DialectMark &mark : kDialectMarks)
        if (findNoCase(text, mark.mark) != std::string_view::npos)
            settings.*mark.flag = true;
    // Gmail drops sessions now and then; its reader and writer reconnect.
    if (settings.gGmail)
        settings.gAllowReconnect = true;
}

} // namespace qp::imap
