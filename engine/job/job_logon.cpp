// Logging on to and off the job's connectors.
#include "engine/job/job_logon.h"

#include "base/database_text.h"
#include "engine/attachments/detach_folder.h"
#include "engine/checks/date_checks.h"
#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "engine/utilities/path_utils.h"

namespace qp::engine {

namespace {

// The rows whose logon names the migrated account when the runner gave none.
bool namesAccount(int system) { return system == 18 || system == 40 || system == 42 || system == 47 || system == 49; }
// Google Vault names the account by its Database text.
constexpr int kVaultRow = 42;

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// Fills the name only while it is empty, so a name from the runner or from an earlier logon of the
// other side stays. Outside the Vault row the database text is used only when the user is empty.
void nameAccount(int system, const std::string &user, const std::string &database, EngineGlobals &g) {
    if (!namesAccount(system) || !g.userName.empty())
        return;
    g.userName = system == kVaultRow || user.empty() ? database : user;
}

// The image writers of these rows take a fixed CheckValue.
int imageWriterCheckValue(int system, int given) {
    // Rows 25, 26, 27 and 31 get 0, 1, 2 and 3 whatever the caller passed. Only the writer's logon
    // goes through this; the reader receives the caller's value as it is.
    switch (system) {
    case 25: return 0;
    case 26: return 1;
    case 27: return 2;
    case 31: return 3;
    default: return given;
    }
}

// The target's real logon settles the per-user detach folders and tests a
// local detach folder; one that cannot be made is emptied and makes the
// next real logon fail.
void settleDetachFolders(const std::string &user, EngineSwitches &s, EngineGlobals &g) {
    // This comes first because the tests below look at the folder it fills in.
    if (s.perUserDetach && g.detachDir.empty())
        g.detachDir = perUserDetachFolder(g.systemDir, user);
    if (!isLocalDetachFolder(g.detachDir) && s.alternativeDetachFolder.empty())
        s.alternativeDetachFolder = perUserDetachFolder(g.systemDir, user);
    // The folder is tested only when qpGui is off. A failure does not stop the logon under way:
    // logonWriter still calls the connector, and the flag takes effect in logon() at the next real
    // call.
    if (!g.detachDir.empty() && !s.qpGui && isLocalDetachFolder(g.detachDir) && !readyLocalDetachFolder(g.detachDir)) {
        g.detachDir.clear();
        g.invalidDetachDir = true;
    }
    if (!g.detachDir.empty())
        logFormat("Qualifying attachments will be detached to %s", g.detachDir.c_str());
    if (!s.alternativeDetachFolder.empty())
        logFormat("Alternative detachment directory is %s", s.alternativeDetachFolder.c_str());
}

// checkValue is a parameter of its own because the writer may replace the one in the arguments;
// everything else is passed on as the runner gave it.
int callLogon(LogonProc entry, const LogonArguments &a, int checkValue, bool reader) {
    return entry(a.userId, a.password, a.database, a.misc, a.reserved1, a.reserved2, a.reserved3, a.reserved4,
                 a.reserved5, a.reserved6, a.logonInfo, checkValue, a.param, reader ? 1 : 0, a.adrType, a.tag,
                 a.statusCallback);
}

int logonReader(EngineJob &job, const LogonArguments &a) {
    LoaderState &loader = job.loader;
    EngineSwitches &s = job.switches;
    EngineGlobals &g = job.globals;
    LogState &log = job.log;
    // The shown form of the database text serves the report, the log name and the account name.
    // The connector still gets the original pointer from the arguments.
    const std::string user = textOf(a.userId), database = shownDatabaseText(textOf(a.database));
    // A probe call (param 0) skips this block, so it leaves the log name, the report and the job's
    // globals as they were.
    if (a.param == 1) {
        // The log is renamed first, so that the connector's logon lines
        // already go to the new file.
        if (s.l1 || s.l2)
            log.settings.name = logNameAfterSource(s.l2 ? fileNamePart(database) : user);
        nameAccount(g.convertFrom, user, database, g);
        // The reader's line puts the database first: "srv" and "ann" give "Fromdb:srv/ann". With
        // either one empty the slash is dropped.
        if (!database.empty() && !user.empty())
            writeReportLine(log, "Fromdb:" + database + "/" + user);
        else
            writeReportLine(log, "Fromdb:" + (user.empty() ? database : user));
        g.sourceDescription = appendAuthModeSuffix(textOf(a.tag), false, job.parameters);
        // The exact comparison works after the suffix step because only descriptions that begin
        // with "EWS" are changed there.
        if (g.sourceDescription == "GVAULT")
            g.vaultMode = 1;
    }
    // Tested after the block above, so a real call without a loaded reader still writes its report
    // line and sets the descriptions.
    if (!loader.reader.loaded()) {
        logLine("QP Error: unable to log on: no reader connector is loaded");
        return LogonNoConnection;
    }
    return callLogon(loader.readerEntries.logon, a, a.checkValue, true);
}

int logonWriter(EngineJob &job, const LogonArguments &a) {
    LoaderState &loader = job.loader;
    EngineSwitches &s = job.switches;
    EngineGlobals &g = job.globals;
    const std::string user = textOf(a.userId), database = shownDatabaseText(textOf(a.database));
    int checkValue = imageWriterCheckValue(g.convertTo, a.checkValue);
    if (a.param == 1) {
        // The order is the reverse of the reader's line: "ann" and "srv" give "Todb:ann/srv".
        writeReportLine(job.log, "Todb:" + (user.empty() ? database : user + "/" + database));
        nameAccount(g.convertTo, user, database, g);
        g.targetDescription = appendAuthModeSuffix(textOf(a.tag), true, job.parameters);
        // Must run before the connector is called, so that the detach folders are settled by the
        // time the writer logs on.
        settleDetachFolders(user, s, g);
    }
    if (!loader.writer.loaded()) {
        logLine("QP Error: unable to log on: no writer connector is loaded");
        return LogonNoConnection;
    }
    return callLogon(loader.writerEntries.logon, a, checkValue, false);
}

} // namespace

std::string appendAuthModeSuffix(std::string_view description, bool writer, const JobParameterList &parameters) {
    std::string out(description);
    // rfind with position 0 tests only the start of the text, so "EWS" further in does not count.
    if (out.rfind("EWS", 0) != 0)
        return out;
    struct Mode {
        const char *reader, *writer, *suffix;
    };
    static const Mode modes[] = {
        {"/AUTHEWSI", "/AUTHEWSI2", " (I)"}, {"/AUTHEWSD", "/AUTHEWSD2", " (D)"}, {"/AUTHEWSO", "/AUTHEWSO2", " (M)"}};
    const char *suffix = " (B)";
    // The tokens are the outer loop, so the order of the parameter list decides and not that of
    // the table: "/AUTHEWSI" followed by "/AUTHEWSO" gives " (M)". Exact comparison is enough
    // because buildJobParameterList stores switches in upper case.
    for (const std::string &token : parameters.tokens)
        for (const Mode &mode : modes)
            if (token == (writer ? mode.writer : mode.reader))
                suffix = mode.suffix;
    return out + suffix;
}

// The extension is added after the cleaning, so its dot is not touched.
std::string logNameAfterSource(std::string_view name) { return cleanFileName(name, false) + ".log"; }

std::string perUserDetachFolder(std::string_view systemFolder, std::string_view userId) {
    // Without an "@" find returns npos and substr keeps the whole name.
    std::string name(userId.substr(0, userId.find('@')));
    for (char &c : name)
        if (c == '/')
            c = '-';
    // Together with the loop above, "../x@host" becomes "-.-x".
    if (!name.empty() && name[0] == '.')
        name[0] = '-';
    // No separator is put in after the system folder, so it must already end in "/", as job start
    // leaves it.
    return std::string(systemFolder) + "attachments/" + name + "/";
}

int logon(EngineJob &job, bool reader, const LogonArguments &arguments) {
    const EngineSwitches &s = job.switches;
    // Runs ahead of the early returns, so probes, refused calls and the writer under /API start
    // the total again too.
    startLogonSizeTotal(job.dateChecks);
    if (s.api && !reader)
        return LogonOk;
    // The flag is set by an earlier real writer logon and stops real calls for both sides; probes
    // still reach the connector.
    if (arguments.param == 1 && job.globals.invalidDetachDir) {
        logLine("QP Error: unable to migrate due to invalid /DETACH directory");
        return LogonNoConnection;
    }
    return reader ? logonReader(job, arguments) : logonWriter(job, arguments);
}

int logoff(EngineJob &job, bool reverse) {
    LoaderState &loader = job.loader;
    const EngineSwitches &s = job.switches;
    if (s.debug)
        logFormat("debug: in com_Logoff, reverse=%d", reverse ? 1 : 0);
    // Under /API logon() returns before it reaches the writer, so there is no writer session to
    // end here.
    auto writerOff = [&] {
        if (loader.writer.loaded() && !s.api)
            loader.writerEntries.logoff(1);
    };
    auto readerOff = [&] {
        if (loader.reader.loaded())
            loader.readerEntries.logoff(1);
    };
    if (reverse) {
        readerOff();
        writerOff();
    } else {
        writerOff();
        readerOff();
    }
    // Read after both logoffs, so that a flag raised while they run is part of the result.
    int fatal = job.log.fatalFlags;
    if (s.debug)
        logFormat("debug: Fatal=%d", fatal);
    return fatal;
}

} // namespace qp::engine
