// A private Dovecot IMAP server for tests.
#include "tests/support/dovecot_server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/servers/test_ca.h"
#include "tests/support/loopback.h"

namespace qp::test {

namespace {

namespace fs = std::filesystem;

std::string findDovecot() {
    for (const char *candidate : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return "";
}

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A uid without a passwd entry gives an empty name, which the constructor takes as having no
// account.
Account accountOf(uid_t uid) {
    Account a;
    a.uid = uid;
    if (const passwd *pw = ::getpwuid(uid)) {
        a.name = pw->pw_name;
        a.gid = pw->pw_gid;
    }
    return a;
}

// For an unknown name uid and gid stay 0, which are root's, so a caller has to look at the name
// before using them.
Account accountNamed(const char *name) {
    Account a;
    if (const passwd *pw = ::getpwnam(name)) {
        a.name = pw->pw_name;
        a.uid = pw->pw_uid;
        a.gid = pw->pw_gid;
    }
    return a;
}

// Runs the dovecot master, which puts itself in the background: its
// output goes to /dev/null (it logs to its log file), so that no daemon
// process keeps a pipe of ours open. The exit code of the foreground part,
// or -1.
// Whether Debian's dovecot-core holds the quota plugin.
bool hasQuotaPlugin() {
    // Also false when dpkg cannot be run or does not know the package, in which case a server with
    // quota is not started.
    const CommandResult listed = runCommand({"/usr/bin/dpkg", "-L", "dovecot-core"});
    return listed.exitCode == 0 && listed.output.find("/lib10_quota_plugin.so") != std::string::npos;
}

int startMaster(const std::string &program, const std::string &config) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::vector<std::string> args = {program, "-c", config};
    // argv points into the strings of args, and envp below into those of environment, so neither
    // vector may change before the spawn. posix_spawn needs a null pointer at the end of both
    // lists.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentWithoutPreloads();
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    bool started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Only the foreground process is waited for; the daemon it leaves behind is not our child. An
    // end by a signal gives -1, like a failed spawn.
    if (!started || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string groupName(gid_t gid) {
    // A gid without a group entry is written as its number.
    const group *gr = ::getgrgid(gid);
    return gr ? gr->gr_name : std::to_string(gid);
}

} // namespace

DovecotServer::DovecotServer(const DovecotOptions &options) {
    const DovecotTls tls = options.tls;
    program_ = findDovecot();
    if (program_.empty()) {
        why_ = "no dovecot program (install dovecot-imapd)";
        return;
    }
    port_ = freeLoopbackPort();
    if (port_ == 0) {
        why_ = "no free port on 127.0.0.1";
        return;
    }
    std::string certificate, key;
    if (tls != DovecotTls::None) {
        const TestCa &ca = testCa();
        if (!ca.ready()) {
            why_ = ca.why();
            return;
        }
        // Nothing listens on port_ yet, so the same number can come back. Up to five tries look
        // for a different one, since two listeners cannot share a port.
        for (int i = 0; i < 5 && (tlsPort_ == 0 || tlsPort_ == port_); ++i)
            tlsPort_ = freeLoopbackPort();
        if (tlsPort_ == 0 || tlsPort_ == port_) {
            why_ = "no second free port on 127.0.0.1";
            return;
        }
        const bool other = tls == DovecotTls::OtherHost;
        certificate = other ? ca.otherCertificate() : ca.serverCertificate();
        key = other ? ca.otherKey() : ca.serverKey();
    }
    const std::string root = folder_.path();
    const bool asRoot = ::geteuid() == 0;
    // As root: Dovecot's own users for the login processes and the mail;
    // otherwise the current user for everything.
    Account self = accountOf(::geteuid());
    Account mail = asRoot ? accountNamed("dovecot") : self;
    Account login = asRoot ? accountNamed("dovenull") : self;
    // Has to come before the uids are used: a missing account would otherwise pass for uid 0.
    if (mail.name.empty() || login.name.empty()) {
        why_ = "no account for the mail or login processes";
        return;
    }
    if (options.quota && !hasQuotaPlugin()) {
        why_ = "dovecot-core has no quota plugin";
        return;
    }
    // The default user comes first and is there in every setup; the users of the options are added
    // to it.
    std::vector<DovecotUser> users = {{user(), password(), ""}};
    users.insert(users.end(), options.users.begin(), options.users.end());
    std::error_code ec;
    fs::create_directories(root + "state", ec);
    for (const DovecotUser &u : users)
        fs::create_directories(root + "home/" + u.name, ec);
    // writePasswd reads these three members, so they are set before its first call.
    users_ = users;
    mailUid_ = mail.uid;
    mailGid_ = mail.gid;
    if (asRoot) {
        // Mode 0711: Dovecot's accounts can pass through to the paths they know, but cannot list
        // the folder.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ec);
        // The mail processes run under the mail account and create the Maildirs, so the home
        // folders must belong to it. After a first failure the rest is not tried.
        bool handed = ::chown((root + "home").c_str(), mail.uid, mail.gid) == 0;
        for (const DovecotUser &u : users)
            handed = handed && ::chown((root + "home/" + u.name).c_str(), mail.uid, mail.gid) == 0;
        if (!handed) {
            why_ = "cannot hand the mail folder to the dovecot user";
            return;
        }
    }
    writePasswd();
    if (options.masterUser)
        writeFile(root + "passwd.masters", masterUser() + ":{PLAIN}" + masterPassword() + "\n");
    config_ = root + "dovecot.conf";
    std::string conf;
    conf += "base_dir = " + root + "run\n";
    conf += "state_dir = " + root + "state\n";
    conf += "log_path = " + logFile() + "\n";
    conf += "protocols = imap\n";
    conf += "listen = 127.0.0.1\n";
    if (tls == DovecotTls::None) {
        conf += "ssl = no\n";
    } else {
        conf += "ssl = yes\n";
        conf += "ssl_cert = <" + certificate + "\n";
        conf += "ssl_key = <" + key + "\n";
    }
    conf += "disable_plaintext_auth = no\n";
    conf +=
        std::string("auth_mechanisms = plain login") + (options.oauth2TokenCheckUrl.empty() ? "" : " xoauth2") + "\n";
    if (!options.greeting.empty())
        conf += "login_greeting = " + options.greeting + "\n";
    conf += "default_login_user = " + login.name + "\n";
    conf += "default_internal_user = " + (asRoot ? mail.name : self.name) + "\n";
    conf += "default_internal_group = " + groupName(asRoot ? mail.gid : self.gid) + "\n";
    // Dovecot refuses mail users whose uid or gid is below these limits, and a system account such
    // as dovecot lies below its defaults.
    conf += "first_valid_uid = " + std::to_string(mail.uid) + "\n";
    conf += "first_valid_gid = " + std::to_string(mail.gid) + "\n";
    conf += "mail_location = maildir:~/Maildir\n";
    if (options.quota) {
        conf += "mail_plugins = $mail_plugins quota\n";
        conf += "protocol imap {\n  mail_plugins = $mail_plugins imap_quota\n}\n";
        conf += "plugin {\n  quota = count:User quota\n  quota_vsizes = yes\n}\n";
    }
    if (options.masterUser) {
        // With this separator a logon as ann*master, with the master's password, opens ann's
        // mailbox. "continue" passes the lookup on to the later passdbs for ann herself, so this
        // block has to stand before them.
        conf += "auth_master_user_separator = *\n";
        conf += "passdb {\n  driver = passwd-file\n  args = " + root +
                "passwd.masters\n  master = yes\n  result_success = continue\n}\n";
    }
    if (!options.separator.empty() || !options.prefix.empty()) {
        conf += "namespace inbox {\n  inbox = yes\n";
        if (!options.separator.empty())
            conf += "  separator = " + options.separator + "\n";
        conf += "  prefix = " + options.prefix + "\n}\n";
    }
    // The oauth2 passdb is limited to xoauth2, so logons by plain or login go past it to the
    // passwd file. The token check has to answer with the user's name as "email" and with "active"
    // true.
    if (!options.oauth2TokenCheckUrl.empty()) {
        writeFile(root + "oauth2.conf",
                  "introspection_mode = auth\nintrospection_url = " + options.oauth2TokenCheckUrl +
                      "\nusername_attribute = email\nactive_attribute = active\n"
                      "active_value = true\n");
        conf += "passdb {\n  driver = oauth2\n  mechanisms = xoauth2\n  args = " + root + "oauth2.conf\n}\n";
    }
    // One file serves both lookups: its lines hold the password as well as the uid, gid and home
    // folder.
    conf += "passdb {\n  driver = passwd-file\n  args = " + root + "passwd\n}\n";
    conf += "userdb {\n  driver = passwd-file\n  args = " + root + "passwd\n}\n";
    // Port 0 switches a listener off, which is what imaps gets without TLS, as tlsPort_ is then
    // still 0. The empty chroot lets the login process start without root's rights.
    conf += "service imap-login {\n  chroot =\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
            std::to_string(port_) +
            "\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n    port = " + std::to_string(tlsPort_) + "\n" +
            (tlsPort_ ? "    ssl = yes\n" : "") + "  }\n}\n";
    conf += "service pop3-login {\n  inet_listener pop3 {\n    port = 0\n  }\n}\n";
    conf += "service anvil {\n  chroot =\n}\n";
    conf += "service auth {\n  user = " + (asRoot ? std::string("root") : self.name) + "\n}\n";
    conf += "service auth-worker {\n  user = " + (asRoot ? std::string("root") : self.name) + "\n}\n";
    writeFile(config_, conf);

    if (int code = startMaster(program_, config_); code != 0) {
        why_ = "dovecot did not start (exit code " + std::to_string(code) + "): " + readFile(logFile());
        return;
    }
    // Waits at most about 5 seconds, 100 rounds of 50 ms. With TLS both ports have to accept
    // before the server counts as running.
    for (int i = 0; i < 100 && !running_; ++i) {
        running_ = acceptsOnLoopback(port_) && (tlsPort_ == 0 || acceptsOnLoopback(tlsPort_));
        if (!running_)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The master is up although its port is not, and the destructor stops a server only when
    // running_ is set, so it is stopped here.
    if (!running_) {
        why_ = "dovecot did not listen on port " + std::to_string(port_) + ": " + readFile(logFile());
        runCommand({program_, "-c", config_, "stop"});
    }
}

void DovecotServer::writePasswd() {
    std::string passwd;
    // Gives a line such as ann:{PLAIN}pw:1000:1000::/tmp/x/home/ann::, with the comment and shell
    // fields empty and the quota rule as an extra field at the end. Colons part the fields, so a
    // name or password must not hold one.
    for (const DovecotUser &u : users_) {
        passwd += u.name + ":{PLAIN}" + u.password + ":" + std::to_string(mailUid_) + ":" + std::to_string(mailGid_) +
                  "::" + folder_.path() + "home/" + u.name + "::";
        if (!u.quotaRule.empty())
            passwd += "userdb_quota_rule=" + u.quotaRule;
        passwd += "\n";
    }
    // Written whole and renamed, so Dovecot never reads half a file.
    writeFile(folder_.path() + "passwd.new", passwd);
    std::error_code ec;
    fs::rename(folder_.path() + "passwd.new", folder_.path() + "passwd", ec);
}

// The rule is kept in users_, so later rewrites of the file still carry it. An unknown name gives
// false and leaves the file as it is; a known one costs the caller over a second.
bool DovecotServer::setQuotaRule(const std::string &name, const std::string &rule) {
    for (DovecotUser &u : users_) {
        if (u.name == name) {
            u.quotaRule = rule;
            writePasswd();
            // Dovecot looks at a passwd-file at most once a second: a logon
            // in the second of the change could still find the old rule.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            return true;
        }
    }
    return false;
}

// Runs before folder_ is destroyed, so the configuration is still there for the stop command. The
// wait is at most about 2 seconds and ends once the port no longer accepts.
DovecotServer::~DovecotServer() {
    if (running_)
        runCommand({program_, "-c", config_, "stop"});
    // The master removes its folders as it goes; wait a little so that the
    // temporary folder can be removed after it.
    for (int i = 0; i < 40 && running_ && acceptsOnLoopback(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace qp::test
