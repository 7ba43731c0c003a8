// A private Dovecot IMAP server for tests: its own configuration, run and
// state folders and Maildir in a temporary folder, passwd-file users (and,
// when asked, a master user, a namespace with its own separator, XOAUTH2
// tokens checked by a token-check URL and a greeting of its own),
// listening on 127.0.0.1 on a free port, and, when asked, also with TLS on
// a second port (as on 993) with a certificate of the test CA
// (tests/servers/test_ca.h). Started by the
// constructor (Dovecot puts itself in the background) and stopped by the
// destructor. Used by the message builder's tests and meant for the IMAP
// connector's tests.
//
// Run as an ordinary user, everything runs as that user. Run as root (as in
// containers), the login processes and the mail user are Dovecot's own
// unprivileged users, since Dovecot refuses mail access as root.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {

// Whether the server also listens with TLS, and with which certificate of
// the test CA.
enum class DovecotTls {
    None,
    Local,    // the certificate for 127.0.0.1 and localhost
    OtherHost // the certificate for other.example only
};

// A further passwd-file user.
struct DovecotUser {
    std::string name, password;
    // The user's quota rule under DovecotOptions::quota ("*:storage=4K").
    std::string quotaRule;
};

struct DovecotOptions {
    DovecotTls tls = DovecotTls::None;
    // Users besides "tester".
    std::vector<DovecotUser> users;
    // A master passdb with masterUser(): "user*master" with the master's
    // password logs on as the user, as does SASL PLAIN with the user as
    // authorization id.
    bool masterUser = false;
    // The namespace's hierarchy separator ("/" or "."; empty: Dovecot's
    // own) and its prefix (such as "INBOX.").
    std::string separator;
    std::string prefix;
    // A second passdb for the XOAUTH2 mechanism (Dovecot's oauth2 driver)
    // that has each token checked at this token-check URL (empty: none);
    // the URL's answer names the user in "email".
    std::string oauth2TokenCheckUrl;
    // The greeting's text in place of Dovecot's own (empty: Dovecot's).
    std::string greeting;
    // Dovecot's quota plugin ("count" backend, IMAP QUOTA commands), each
    // user's limit from its quotaRule. Without the plugin (dpkg -L
    // dovecot-core does not list it) the server does not start and why()
    // says so.
    bool quota = false;
};

class DovecotServer {
public:
    explicit DovecotServer(DovecotTls tls = DovecotTls::None) : DovecotServer(DovecotOptions{tls}) {}
    explicit DovecotServer(const DovecotOptions &options);
    ~DovecotServer();
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    // False when the server could not be started; why() says why (no
    // dovecot program, a configuration it refused, no listener in time).
    bool running() const { return running_; }
    const std::string &why() const { return why_; }

    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    // The TLS port (0 without TLS).
    int tlsPort() const { return tlsPort_; }
    std::string user() const { return "tester"; }
    std::string password() const { return "tester-password"; }
    // The master user of DovecotOptions::masterUser.
    std::string masterUser() const { return "master"; }
    std::string masterPassword() const { return "master-password"; }
    // Under DovecotOptions::quota: gives `user` a new quota rule, which
    // the next logon of that user finds. False when the user is unknown.
    bool setQuotaRule(const std::string &user, const std::string &rule);

    // The user's Maildir ("/" at the end) and the server's log file.
    std::string maildir() const { return folder_.path() + "home/tester/Maildir/"; }
    std::string logFile() const { return folder_.path() + "dovecot.log"; }

private:
    void writePasswd();

    TempDir folder_;
    std::vector<DovecotUser> users_;
    unsigned mailUid_ = 0, mailGid_ = 0;
    std::string program_;
    std::string config_;
    int port_ = 0;
    int tlsPort_ = 0;
    bool running_ = false;
    std::string why_;
};

} // namespace qp::test

// Skips the current test when the server is not running.
#define QP_REQUIRE_DOVECOT(server)                                                                                     \
    do {                                                                                                               \
        if (!(server).running())                                                                                       \
            GTEST_SKIP() << "dovecot is not available: " << (server).why();                                            \
    } while (0)
