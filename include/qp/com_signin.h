/* Engine exports: the OAuth sign-ins against the Microsoft identity
 * platform and the OneDrive lookups of drive migrations.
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
 * tokens, the SASL text, the drives text and the token answer. A value that
 * does not fit (with its NUL) fails the call with a logged error. */
enum { SignInBufferSize = 16384 };
/* The size of com_EWSAuthenticate's option-words-and-refresh-token buffer. */
enum { SignInRefreshBufferSize = 4096 };
/* The least size of the account address buffer of com_EWSAuthenticate and
 * of the tenant, client identifier and client secret buffers of
 * com_GetM365Drives. */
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

QP_EXTERN_C_END

#endif
