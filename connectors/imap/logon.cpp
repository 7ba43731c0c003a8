// The IMAP connector's Logon: the probe call and the real call.
#include "connectors/imap/logon.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/database_text.h"
#include "base/text_buffer.h"
#include "connectors/imap/authentication.h"
#include "connectors/imap/imap_hosts.h"
#include "connectors/imap/logon_rules.h"
#include "connectors/imap/oauth_signin.h"
#include "connectors/imap/server_dialect.h"
#include "connectors/imap/server_layout.h"
#include "connectors/imap/switches.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/trusted_app.h"
#include "connectors/imap/worldclient_logon.h"
#include "connectors/kit/switch_table.h"
#include "platform/clock.h"
#include "platform/system_locale.h"
#include "platform/timezone.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {

namespace {

// The buffer starts as an empty text, so a slot for which the engine writes nothing reads as "".
// The call's result is not looked at.
std::string globalText(int slot) {
    char text[1024] = "";
    (void)com_GetGlobal(slot, text);
    return text;
}

// The rule of the job's tag that every logon call keeps.
void applyEveryCallTag(ImapSettings &settings, const std::string &tag) {
    // The flag is only turned on here, never off, so a dialect already marked stays marked
    // whatever the tag.
    if (tag == "IMAP9")
        settings.gIceWarp = true;
}

} // namespace

std::string zoneOffsetText(int bias) {
    char text[16];
    // The sign turns because the bias is UTC minus local time. For -345 the hours are 345 / 60 = 5
    // and the minutes 345 % 60 = 45, which gives "+0545"; the ".2" pads each part to two digits.
    std::snprintf(text, sizeof text, "%+.2d%.2d", -bias / 60, std::abs(bias) % 60);
    return text;
}

int probeLogon(ImapState &state, toolkit::ToolkitSettings &toolkit, const std::string &tag, int reader) {
    // Drops everything an earlier run left, the saved logon included. It has to come before the
    // tag rule and the switches, which write into the new settings.
    state = ImapState{};
    ImapSettings &s = state.settings;
    applyEveryCallTag(s, tag);

    s.gWorkDir = globalText(6);
    s.gLogDir = globalText(2);
    // Without a log folder the dump path stays empty. The file name is joined on with no
    // separator, and each side gets its own file.
    if (!s.gLogDir.empty())
        s.gTcpDumpPath = s.gLogDir + (reader == 1 ? "tcpdump.in" : "tcpdump.out");
    // This slot's value is the call's return value, so no text buffer is passed.
    s.gTargetSystem = com_GetGlobal(5, nullptr);

    const platform::ZoneRules zone = platform::localZone();
    s.gTzBias = zone.bias;
    s.gTzDaylightBias = zone.daylightBias;
    // A copy, so that gTzBias keeps the bias without daylight time. With 300 and a daylight bias
    // of -60, a summer date makes this 240 and the text "-0400".
    int bias = zone.bias;
    // The machine's zone as the engine's daylight test reads it.
    if (platform::isDaylightAtUtc(zone, platform::clock().nowTicks()))
        bias += zone.daylightBias;
    s.gTzOffsetText = zoneOffsetText(bias);

    // The low 16 bits of a Windows locale id are the language id; the sort order above them is
    // dropped.
    s.gLocale = static_cast<int>(platform::systemLocaleId() & 0xFFFF);
    // The switches are not read yet, so this marks only the name that the fresh settings start
    // with.
    if (!s.gInboxName.empty())
        s.gInboxName += "^";

    // Read after the defaults above, so that a switch can replace them.
    readSwitches(SwitchTarget{s, toolkit}, connector::jobParameterTokens());

    // Copied after the switches, so that the toolkit gets the zone values as the switches left
    // them.
    toolkit.LocalBias = s.gTzBias;
    toolkit.LocalDaylightBias = s.gTzDaylightBias;
    toolkit.ZoneText = s.gTzOffsetText;
    // Uses the dialect as far as it is known before a connection; readCapabilities does this again
    // once the server has answered.
    applyDialectToToolkit(s, toolkit);
    return LogonContinue;
}

void applyDialectToToolkit(const ImapSettings &settings, toolkit::ToolkitSettings &toolkit) {
    // A plain assignment: it also turns the toolkit's setting off when the dialect is not marked.
    toolkit.DoubleQuotedPrintable = settings.gCommuniGate;
}

namespace {

constexpr std::size_t kLogCopyLimit = 250;
// A logon password longer than this many bytes is also kept as gPasswordRefreshKey, before any
// trimming or unscrambling.
constexpr std::size_t kRefreshKeyLength = 200;
constexpr std::size_t kSearchResultsSize = 5000010;

// A failure that records its extended error; texts that begin with "QP
// Error:" also go to the job log.
int logonFailed(int result, int code, const char *text) {
    // rfind with position 0 tests the start of the text only. So "QP Error: IMAP4 not found" (308)
    // is logged, while "Cannot fetch IMAP capabilities" (307) is only recorded as the extended
    // error.
    if (std::string_view(text).rfind("QP Error:", 0) == 0)
        com_Log("%s", text);
    (void)com_SetExtendedError(code, 0, text);
    return result;
}

// The host a cloud name stands for (the whole text compared without regard
// to case), or the text itself.
std::string hostOfCloudName(const std::string &server) {
    // Only the bare name matches. "china;993" is returned as it stands, and serverAddress then
    // takes "china" as the host.
    if (equalsNoCase(server, "worldwide"))
        return worldwideCloudImapHost();
    if (equalsNoCase(server, "gcchigh") || equalsNoCase(server, "dod"))
        return usGovernmentCloudImapHost();
    if (equalsNoCase(server, "china"))
        return chinaCloudImapHost();
    return server;
}

std::string rightTrimmed(std::string text) {
    // The test for empty comes first because back() must not be called on an empty string; a text
    // of blanks only ends as "".
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Host and port of Database: the port after the first ";" (else the first
// ":"); 993 when there is none. Sets gSSL by the port's rules.
struct ServerAddress {
    std::string host;
    int port = 993;
};
ServerAddress serverAddress(ImapSettings &s, const std::string &server) {
    ServerAddress address;
    // The ";" is looked for first so that a host may itself contain colons: "fe80::1;143" gives
    // host "fe80::1" and port 143. With no separator at all, substr keeps the whole text.
    std::size_t cut = server.find(';');
    if (cut == std::string::npos)
        cut = server.find(':');
    address.host = server.substr(0, cut);
    if (cut != std::string::npos) {
        // Port 993 turns SSL on and 143, being below 150, turns it off. A port such as 1993 leaves
        // gSSL as the switches set it.
        address.port = std::atoi(server.c_str() + cut + 1);
        if (address.port == 993)
            s.gSSL = 1;
        else if (address.port < 150)
            s.gSSL = 0;
    } else if (findNoCase(address.host, googleMailDomain()) != std::string::npos ||
               findNoCase(address.host, yahooMailDomain()) != std::string::npos) {
        // No port was given, so 993 stands. SSL is forced only for these mail domains; for other
        // hosts gSSL keeps its earlier value.
        s.gSSL = 1;
    }
    return address;
}

// Whether the upper-cased capability line names `word` as a whole word.
bool hasCapabilityWord(const std::string &capability, std::string_view word) {
    // A hit inside a longer word does not end the search: in "X-LITERAL+ LITERAL+" the first hit
    // follows a "-" and is passed over, the second is accepted.
    for (std::size_t at = capability.find(word); at != std::string::npos; at = capability.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || capability[at - 1] == ' ') && (end == capability.size() || capability[end] == ' '))
            return true;
    }
    return false;
}

// CAPABILITY: 0 with the upper-cased capability text, or the failure's
// result.
int readCapabilities(ImapState &state, toolkit::ToolkitSettings &toolkit, std::string &capability) {
    ImapSettings &s = state.settings;
    std::string &line = state.transport.gResponse;
    bool received = SendCommand(state, "abcd CAPABILITY") >= 0;
    // At most ten lines are read. Running out of them without the tagged answer is no failure by
    // itself; the IMAP4 test below then decides on what was collected.
    for (int i = 0; received && i < 10; ++i) {
        if (ReadResponseLine(state, line) != 0) {
            received = false;
            break;
        }
        // A later untagged line replaces an earlier one, so the last one before the tagged answer
        // counts.
        if (line.rfind('*', 0) == 0)
            capability = line;
        if (findNoCase(line, "abcd ok") != std::string::npos)
            break;
    }
    if (!received)
        return logonFailed(LogonBadDatabase, 307, "Cannot fetch IMAP capabilities");
    com_Log("capability response: %s", capability.c_str());
    // Upper-cased before the tests below, which compare exactly, as does serverLogon's search for
    // "GWTRUSTED".
    capability = upperAscii(capability);
    state.transport.literalPlus = hasCapabilityWord(capability, "LITERAL+");
    state.transport.literalMinus = hasCapabilityWord(capability, "LITERAL-");
    if (capability.find("IMAP4") == std::string::npos)
        return logonFailed(LogonBadDatabase, 308, "QP Error: IMAP4 not found");
    // The detection may change the dialect flags, so the toolkit is brought into line at once.
    // serverLogon looks at gMicrosoft365 only after this.
    DetectServerDialect(s, capability);
    applyDialectToToolkit(s, toolkit);
    return LogonOk;
}

// LIST "" "": the hierarchy delimiter. 0, or the failure's result.
int readDelimiter(ImapState &state) {
    ImapSettings &s = state.settings;
    TransportState &t = state.transport;
    std::string listing, lastRead;
    std::string &line = t.gResponse;
    bool ended = false;
    // When the command cannot be sent or the reading breaks off, the logon still goes on, with
    // whatever listing was read.
    if (SendCommand(state, "abcd LIST \"\" \"\"") >= 0) {
        while (ReadResponseLine(state, line) == 0) {
            lastRead = line;
            if (startsWithNoCase(line, "abcd BAD"))
                return logonFailed(LogonBadUser, 328, "Invalid login response");
            // The server is ending the session. Clearing the flag, which serverLogon set just
            // before, makes a later logon authenticate again.
            if (startsWithNoCase(line, "* BYE")) {
                t.HaveLoggedon = false;
                return logonFailed(LogonBadUser, 329, "Invalid login response");
            }
            if (startsWithNoCase(line, "abcd")) {
                ended = true;
                break;
            }
            // Holds the last line before the tagged one, whereas lastRead also takes the tagged
            // line. The delimiter is looked for in the former, the "OK" in the latter.
            listing = line;
        }
    }
    // If the listing names no delimiter, the one already in the settings stays.
    if (std::optional<std::string> delimiter = delimiterFromListing(listing))
        s.gDelimiter = *delimiter;
    com_Log("Return from get delimter: %s, gDelimiter=%s|", listing.c_str(), s.gDelimiter.c_str());
    // The buffer is made once and kept for later logons. It depends on gImapSearch, so the date
    // range must have been turned into a search before this point.
    if (!s.gImapSearch.empty() && state.logon.gSearchResults.empty()) {
        try {
            state.logon.gSearchResults.assign(kSearchResultsSize, '\0');
        } catch (const std::bad_alloc &) {
            com_Log("QP Warning: cannot allocate search results");
            // The logon continues without a search rather than failing for lack of memory.
            s.gImapSearch.clear();
        }
    }
    // Reached for a tagged answer such as "abcd NO": one more line is taken off the connection and
    // the logon still counts as good.
    if (ended && lastRead.find("OK") == std::string::npos)
        (void)ReadResponseLine(state, line);
    return LogonOk;
}

// NAMESPACE: the personal namespace prefix. The answer is read up to its
// tagged line, so no line of it is left for the next command.
void readNamespace(ImapState &state) {
    ImapSettings &s = state.settings;
    std::string &line = state.transport.gResponse;
    bool taking = true;
    // A namespace is optional: if the command cannot be sent, the prefix stays as it is and the
    // logon does not fail.
    if (SendCommand(state, "A006 NAMESPACE") < 0)
        return;
    while (ReadResponseLine(state, line) == 0) {
        if (startsWithNoCase(line, "A006"))
            break;
        if (!taking || findNoCase(line, "* NAMESPACE") == std::string::npos)
            continue;
        com_Log("Namespace response: %s", line.c_str());
        NamespaceReading reading = readNamespaceLine(line);
        // A stop ends the taking of prefixes but not the reading. Otherwise the first prefix that
        // is not empty wins, and one already set is kept.
        if (reading.stop)
            taking = false;
        else if (s.gPrimaryNamespace.empty())
            s.gPrimaryNamespace = reading.prefix;
    }
}

// HaveConnected and HaveLoggedon decide which steps run. A new connection goes through
// capabilities, sign-in, delimiter and namespace; each failure returns before the flag of its step
// is set, so that a later call repeats the step.
int serverLogon(ImapState &state, toolkit::ToolkitSettings &toolkit, const std::string &server,
                AuthenticationInput input) {
    ImapSettings &s = state.settings;
    TransportState &t = state.transport;
    // Done before serverAddress, whose port rules can still change gSSL: an explicit port 143
    // turns it off again.
    if (s.gLotusLiveTarget && state.logon.gReaderSide == 0) {
        toolkit.GroupRecipients = true;
        s.gSSL = 1;
    }
    const ServerAddress address = serverAddress(s, server);
    // Called on each logon, even when HaveConnected is already true, and after serverAddress has
    // settled gSSL.
    if (int result = ConnectServer(state, address.host, address.port); result != LogonOk)
        return result;
    if (!t.HaveConnected) {
        std::string capability;
        if (int result = readCapabilities(state, toolkit, capability); result != LogonOk)
            return result;
        if (s.gMicrosoft365) {
            if (!LogonMicrosoft365(state, input.user)) {
                com_Log("QP Error: cannot connect with Microsoft IMAP");
                return LogonBadDatabase;
            }
            t.HaveConnected = true;
            t.HaveLoggedon = true;
            // Read here because HaveLoggedon is now true, so the block below that otherwise reads
            // the delimiter is skipped.
            if (int result = readDelimiter(state); result != LogonOk)
                return result;
        } else if (s.gTrustedApp) {
            // The token is built before authenticate gets the input. Without the capability the
            // request is switched off and the password goes on unchanged.
            if (capability.find("GWTRUSTED") != std::string::npos) {
                buildTrustedAppToken(state, input.password);
            } else {
                com_Log("QP Warning: GW Trusted capability not found, request ignored");
                s.gTrustedApp = false;
            }
        }
        t.HaveConnected = true;
    }
    if (!t.HaveLoggedon) {
        if (int result = authenticate(state, input); result != LogonOk)
            return result;
        // Set before readDelimiter, which clears it again when the server says BYE.
        t.HaveLoggedon = true;
        if (int result = readDelimiter(state); result != LogonOk)
            return result;
    }
    readNamespace(state);
    com_Log("Primary Namespace=%s, end imap logon", s.gPrimaryNamespace.c_str());
    // The collecting() test keeps a repeated logon from starting the list of failed ids a second
    // time.
    if (!s.gFailedIdsPath.empty() && !state.logon.gFailedIds.collecting())
        state.logon.gFailedIds.start(s.gFailedIdsPath, s.d328, s.gWorkDir);
    return LogonOk;
}

} // namespace

int realLogon(ImapState &state, toolkit::ToolkitSettings &toolkit, const LogonArguments &arguments) {
    ImapSettings &s = state.settings;
    LogonState &logon = state.logon;
    applyEveryCallTag(s, arguments.tag);

    // The log shows no secret: the password (and the consumer secret a
    // "GAPPS" job gives as Misc, or the key itself that a "GIMAPSA" job
    // gives there in place of a key file's path) as "*****".
    if (arguments.password.size() > kRefreshKeyLength)
        logon.gPasswordRefreshKey = arguments.password;
    const bool miscIsSecret = arguments.tag == "GAPPS" || (arguments.tag == "GIMAPSA" && arguments.misc.size() > 256);
    // An empty Misc is logged as empty, not as stars, so the log shows that none was given. Text
    // that is no secret is cut at kLogCopyLimit.
    const std::string miscShown =
        miscIsSecret && !arguments.misc.empty() ? std::string("*****") : cutUtf8(arguments.misc, kLogCopyLimit);
    com_Log("Running qpimp.so, compile time %s", __DATE__ " " __TIME__);
    com_Log("IMAP logon, param=%d, Database=%s, UserId=%s/%s, Misc=%s, AdrType=%d, Tag=%s", arguments.param,
            shownDatabaseText(arguments.server).c_str(), arguments.user.c_str(), "*****", miscShown.c_str(),
            arguments.adrType, arguments.tag.c_str());
    if (s.gDebug)
        com_Log("debug: gAllowReconnect=%d, gMaxReconnects=%d, gMaxIMAPBytes=%d", s.gAllowReconnect ? 1 : 0,
                s.gMaxReconnects, static_cast<int>(s.gMaxIMAPBytes));

    if (s.deleteMsg && arguments.reader == 1)
        com_Log("QP Info: deleting QPC migrated messages from this source system");
    logon.gReaderSide = arguments.reader;
    // Undoing swaps the sides: a job given Reader 1 runs as 0, and the reverse. From here on the
    // code tests gReaderSide, not arguments.reader.
    if (s.undo) {
        s.deleteMsg = true;
        logon.gReaderSide = arguments.reader == 0 ? 1 : 0;
    }
    if (s.detachRemote && logon.gReaderSide == 0) {
        com_Log("QP Error: cannot use /DETACHREMOTE with IMAP target");
        return LogonNoConnection;
    }
    // Must precede serverLogon, where readDelimiter makes the results buffer only if a search is
    // set.
    applyDateRangeSearch(s);
    // applyTagRules marks these dialects too, but only after the gLocalDebug return below; marking
    // them here covers that path.
    if (arguments.tag == "SCLX")
        s.gScalix = true;
    if (arguments.tag == "COMG" || arguments.tag == "GWIMP")
        s.gCommuniGate = true;
    for (auto [folder, name] : {std::pair{&s.gContactsFolder, "Contacts"}, std::pair{&s.gCalendarFolder, "Calendar"},
                                std::pair{&s.gTasksFolder, "Tasks"}})
        if (folder->empty())
            *folder = name;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Has to run before the gLocalDebug test, because it clears that flag: a target always goes on
    // to its real logon.
    if (logon.gReaderSide == 0)
        applyTargetSideValues(s);
    if (s.gLocalDebug) {
        // The reader works from saved data; nothing is connected.
        state.transport.HaveLoggedon = true;
        return LogonOk;
    }

    state.saved.gStatusCallback = arguments.statusCallback;
    s.gConnectTime = nowSeconds();
    // Counted from before the connection is made, so the time spent connecting is part of the
    // interval.
    s.gRenewTime = s.gConnectTime + s.gRenewSeconds;
    const std::string server = hostOfCloudName(arguments.server);
    // Trimmed before the "~" test, so that a trailing line end does not reach UnscrambleHex.
    std::string password = rightTrimmed(arguments.password);
    if (!arguments.passwordUnscrambled && !password.empty() && password[0] == '~')
        password = UnscrambleHex(password);
    // Runs after the target side's values. A "GIMAPSA" job's logon fields therefore replace a
    // service account or key file given by switch, while a "GAPPS" job fills gXOAuth only if it is
    // still empty.
    applyTagRules(s, arguments.tag, password, arguments.misc);
    // Only the first logon is saved, in its worked-out form: cloud name replaced, password
    // unscrambled, side after /UNDO. A reconnect leaves the record alone.
    if (state.transport.gReconnects == 0) {
        SavedLogon &saved = state.saved;
        saved.gSavedUser = arguments.user;
        saved.gSavedServer = server;
        saved.gSavedPassword = password;
        saved.gSavedMisc = arguments.misc;
        saved.gSavedTag = arguments.tag;
        saved.gSavedReader = logon.gReaderSide;
        saved.gSavedAdrType = arguments.adrType;
    }

    // Mail goes to the server, and so do contacts, calendars and tasks of these two dialects.
    // AdrType 99 with tag "SCLX" connects, for example; without either dialect it works on a file.
    if (arguments.adrType == 0 || s.gScalix || s.gCommuniGate)
        return serverLogon(state, toolkit, server, AuthenticationInput{arguments.user, password, arguments.tag});
    if (logon.gReaderSide == 1)
        return logonWorldClientFile(state, arguments.server, arguments.adrType, arguments.checkValue);
    // The target of a file job: only the path and the two flags are recorded here, and nothing is
    // opened.
    logon.gOutputPath = server;
    logon.gFileSource = true;
    logon.gFileLogon = true;
    return LogonOk;
}

// Runs the whole realLogon on copies of the saved values. param and checkValue are not saved and
// go in with their defaults, 1 and 0.
int logonAgain(ImapState &state) {
    const SavedLogon &saved = state.saved;
    LogonArguments arguments;
    arguments.user = saved.gSavedUser;
    arguments.password = saved.gSavedPassword;
    arguments.server = saved.gSavedServer;
    arguments.misc = saved.gSavedMisc;
    arguments.tag = saved.gSavedTag;
    // The saved side is the one after the /UNDO inversion, which the logon
    // applies again: hand it the side as the first logon was given it.
    arguments.reader = state.settings.undo ? (saved.gSavedReader == 0 ? 1 : 0) : saved.gSavedReader;
    arguments.adrType = saved.gSavedAdrType;
    arguments.statusCallback = saved.gStatusCallback;
    arguments.passwordUnscrambled = true;
    // No caller hands over toolkit settings here, so the library's own shared ones are used.
    return realLogon(state, toolkit::toolkitState().settings, arguments);
}

} // namespace qp::imap
