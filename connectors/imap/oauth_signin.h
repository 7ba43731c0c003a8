// The token logons of the IMAP connector: Microsoft 365 (XOAUTH2 with a
// token from the engine's sign-ins: app-only, a refresh key, or the
// browser), Gmail and Google Workspace (XOAUTH2 with a user's token or a
// service account's), and Google's legacy XOAUTH (a two-legged OAuth 1.0a
// request signed with HMAC-SHA1). The sign-in flows themselves are the
// engine's (com_EWSAuthServiceAcct, com_EWSAuthenticate,
// com_GoogleAuthenticate, com_GetServiceAccountToken); this file builds the
// SASL texts and runs the exchanges on the open connection.
//
// No token, refresh key or secret reaches the log, an extended error or the
// TCP dump: the SASL texts go out as secret spans ("*****" in the dump).
#pragma once

#include <cstdint>
#include <string>

#include "connectors/imap/imap_state.h"

namespace qp::imap {

// Base64 (standard alphabet, "=" padding, no line breaks) of the SASL
// XOAUTH2 text "user=<user>\1auth=Bearer <token>\1\1". The text is as long
// as the token needs: nothing is cut.
std::string BuildXOAuth2Response(const std::string &user, const std::string &token);

// The parts of a legacy XOAUTH request that change from call to call.
struct XOAuthRequestInput {
    std::string user;     // the mailbox's address
    std::string consumer; // "<consumer key>|<consumer secret>" (no "|": an empty secret)
    std::string mailHost; // Google's mail host
    std::uint64_t timestamp = 0;
    std::string nonce;
};

// Base64 (no line breaks) of the signed request "GET https://<host>/mail/b/
// <user>/imap/?xoauth_requestor_id=<user> oauth_consumer_key=...\n" whose
// HMAC-SHA1 signature is keyed with the escaped consumer secret and "&";
// empty, with a "QP Error:" line, when it could not be signed.
std::string xoauthRequestText(const XOAuthRequestInput &input);

// 30 lower-case hexadecimal digits: 15 random numbers from OpenSSL's
// generator, each modulo 255.
std::string xoauthNonce();

// BuildXOAuthRequest: the request for `user` with the job's consumer
// (gXOAuth), Google's mail host, the current time and a new nonce.
std::string BuildXOAuthRequest(const ImapState &state, const std::string &user);

// LogonMicrosoft365: a token for `user` (app-only with a tenant; else a
// refresh key from the password or the registry store; else the browser
// sign-in, whose refresh key is stored for the next run), then
// AUTHENTICATE XOAUTH2. 1 logged on, with gTokenExpiry set to the sign-in
// time plus the lifetime less 120 seconds; 0 failed (logged).
int LogonMicrosoft365(ImapState &state, const std::string &user);

// The Google exchanges and the legacy XOAUTH exchange: 0 logged on, or
// LogonResult 1 with the extended error (314 to 319) recorded. Only the
// tagged "A002 OK" logs on; a "+" failure report is answered with an empty
// line.
int GoogleUserExchange(ImapState &state, const std::string &user);
int GoogleServiceAccountExchange(ImapState &state, const std::string &user);
int LegacyXOAuthExchange(ImapState &state, const std::string &user);

} // namespace qp::imap
