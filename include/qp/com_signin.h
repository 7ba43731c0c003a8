/* Engine exports: the OAuth sign-ins against the Microsoft identity
 * platform, Google, Zoho and Yahoo, Google service-account tokens and the OneDrive
 * lookups of drive migrations.
 *
 * Every transfer checks the peer's certificate and host name, applies the
 * job's proxy setting and keeps codes, tokens, secrets and request bodies
 * out of the job log. The application's identifier and secrets, the
 * redirect page, the relay account and each cloud's hosts are installation
 * settings (docs/formats/settings.md). Texts are caller-owned,
 * NUL-terminated 8-bit strings. One sign-in runs at a time, on the caller's
 * thread. */
#ifndef QP_COM_SIGNIN_H
#define QP_COM_SIGNIN_H

#include <stdint.h>

#include "qp/export.h"

/* The size of every caller-sized output of the sign-in exports: access
 * tokens, the SASL text, the drives text, the token answer and Google's
 * refresh-key argument. A value that
 * does not fit (with its NUL) fails the call with a logged error. */
enum { SignInBufferSize = 16384 };
/* The size of com_EWSAuthenticate's option-words-and-refresh-token buffer. */
enum { SignInRefreshBufferSize = 4096 };
/* The least size of the account address buffer of com_EWSAuthenticate, of
 * the tenant, client identifier and client secret buffers of
 * com_GetM365Drives and of the service-account buffer of
 * com_GetServiceAccountToken. */
enum { SignInNameBufferSize = 256 };

QP_EXTERN_C_BEGIN

/* Signs the account in through the user's browser (the authorization-code
 * flow with PKCE; the code comes back through the relay), then gets a
 * Microsoft Graph token and checks that the person who signed in is the
 * account.
 *   address (SignInNameBufferSize bytes): the account; "/graph" appended
 *     selects Graph scopes. On result 0 after the user check it holds the
 *     user principal name; on result 0 without one, the address without
 *     "/graph".
 *   optionsAndRefreshToken (SignInRefreshBufferSize bytes): in, option words
 *     found anywhere in any case ("D318" no browser from now on, "DEBUG"
 *     debug lines from now on, "IMAP" the IMAP scope and no Graph step);
 *     out, emptied at once, then the refresh token.
 *   accessToken (SignInBufferSize bytes): the access token.
 * 0 signed in; 1 the transfer library failed to start; 2 refused in a job
 * from the console (/QPC without /QPLT); 4 the user answered No, or the
 * code could not be fetched from the relay; 5 no authorization code;
 * 6 the sign-in was cancelled or refused; 7 the answer holds no usable
 * access token (or a token too long for its buffer); 8 the signed-in user
 * is not the account. A failed Graph step still gives 0 with the first
 * token. */
QP_ENGINE_API int com_EWSAuthenticate(char *address, char *optionsAndRefreshToken, char *accessToken);

/* A token without a browser: from refreshToken when it is not empty (the
 * built-in application), else app-only for tenant with clientId and
 * clientSecret. saslText (SignInBufferSize bytes) := the Base64 form of
 * "user=<address>\1auth=Bearer <token>\1\1"; *expirySeconds := the token's
 * lifetime less 300 seconds when above 300 (3200 when the answer gives
 * none). 1 token obtained; 0 failure. */
QP_ENGINE_API int com_EWSAuthServiceAcct(const char *address, const char *tenant, const char *clientId,
                                         const char *clientSecret, char *saslText, int32_t *expirySeconds,
                                         const char *refreshToken);

/* Finds (or, for a drive identifier, confirms) a OneDrive drive for a drive
 * migration, in the cloud named by cloud ("worldwide", "gcchigh", "dod",
 * "china"; any other name is worldwide).
 *   tenant, clientId, clientSecret (SignInNameBufferSize bytes each): the
 *     app-only credentials; an empty tenant selects the refresh-token flow,
 *     which writes "common", the built-in identifier and secret into them.
 *   refreshToken: the refresh-token flow's token.
 *   user: the user's address, or a drive identifier when it holds no "@".
 *   drives (SignInBufferSize bytes): "<type>|<id>;" is appended for a
 *     user's drive; a confirmed identifier sets it to "documentLibrary|<id>".
 *     Changed only on success.
 *   tokenAnswer (SignInBufferSize bytes): the last token answer as compact
 *     JSON (refresh-token flow only).
 * 1 success; 0 failure (logged). */
QP_ENGINE_API int com_GetM365Drives(char *tenant, char *clientId, char *clientSecret, const char *refreshToken,
                                    const char *cloud, const char *user, char *drives, char *tokenAnswer);

/* A user's Google access token: renewed from a refresh key, else got
 * through a new sign-in (the authorization-code flow with PKCE in the
 * user's browser, the code coming back through the relay; or, when
 * interactive sign-ins are off, in the viewer program "tfshow" of the
 * program folder), which must be the account's own Gmail address.
 *   account: in; a leading "RCLONE|" (any case) asks for the whole token
 *     answer after a renewal. Rewritten in place without that prefix and
 *     without trailing blanks, tabs, CR and LF.
 *   accessToken (SignInBufferSize bytes): the access token, or in rclone
 *     mode after a renewal the token answer as compact JSON.
 *   refreshKey (SignInBufferSize bytes): in, a refresh key, "" (the key
 *     kept for the account is used) or a request beginning "GENERATE"
 *     (words anywhere in it: "D318" no browser from now on, "DEBUG" debug
 *     lines on, else off), which is emptied and, on success, holds the new
 *     refresh key, which is not kept. Otherwise a new sign-in's refresh key
 *     is kept, scrambled, for the account. A caller's key is never
 *     replaced by a browser sign-in: when it fails the result is 4.
 * 0 a token; 2 a new sign-in would be needed in a job from the console
 * (/QPC without /QPLT); 4 every other failure (logged). */
QP_ENGINE_API int com_GoogleAuthenticate(char *account, char *accessToken, char *refreshKey);

/* A domain-wide Google token for `user` from a service account, through a
 * JWT signed with the account's key.
 *   serviceAccount (SignInNameBufferSize bytes): the service account's
 *     address; replaced by the key's "client_email" when a JSON key names
 *     one.
 *   key: a key file path of at most 256 characters (a relative path starts
 *     in the system folder; a name holding ".js" is a JSON key, any other a
 *     PKCS#12 key opened with the /D334 password), JSON key text or Base64
 *     PKCS#12 data (longer texts), or "" for the installation's key file
 *     (the GoogleServiceAccountKeyFile setting).
 *   unused: not read.
 *   token (SignInBufferSize bytes): in, "shared;<drive id>" ("shared;" in
 *     any case) asks for the check that the shared drive exists; out, the
 *     access token ("" when none came).
 * 0 token obtained (and the drive found); 1 no key (file missing or
 * unreadable, a JSON key that cannot be parsed or loaded, none configured);
 * 2 the PKCS#12 key cannot be opened; 3 no RSA key; 4 the signature failed
 * or the transfer library failed to start; 5 no memory for the answer;
 * 6 the token request failed; 7 the answer holds no usable token; 8 the
 * shared drive is not found. */
QP_ENGINE_API int com_GetServiceAccountToken(char *serviceAccount, const char *key, const char *user,
                                             const char *unused, char *token);

/* A Zoho Mail access token: renewed from a refresh key (the caller's, else
 * the one kept for the account), else got through a sign-in in the user's
 * browser (the code coming back through the relay), whose refresh key is
 * kept, scrambled, for the account. Either way the token's first Zoho Mail
 * account must be the account (letter case aside).
 *   account: in; trailing blanks, tabs, CR and LF are removed in place.
 *   accessToken (SignInBufferSize bytes): the access token; it may be set
 *     when only the mailbox check failed.
 *   refreshKey: a refresh token in the scrambled "~" form, or "". A
 *     caller's key is never replaced by a browser sign-in: when it fails
 *     the result is 4.
 *   accountId (SignInNameBufferSize bytes): the Zoho account identifier.
 * 0 signed in and the mailbox matches; 4 every failure (logged). */
QP_ENGINE_API int com_zohoAuthenticate(char *account, char *accessToken, const char *refreshKey, char *accountId);

/* Shows Yahoo's OAuth 2.0 authorization page for `address` in the user's
 * browser and asks whether the sign-in worked; exchanges no code and
 * obtains no token. The other two arguments are not read.
 * 0 after the page was shown (whatever the answer; nothing is shown when
 * interactive sign-ins are off); 1 the transfer library failed to start. */
QP_ENGINE_API int com_YahooAuthenticate(const char *address, const char *unused, const char *unusedToo);

QP_EXTERN_C_END

#endif
