// AddItemAttachment: one attachment part added to an EWS item that already
// exists (a contact, task or calendar entry) with one CreateAttachment
// request, the part file's Base64 streamed into the request file.
#pragma once

#include <functional>
#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/soap_caller.h"

namespace qp::ews {

// The request's inner XML up to the Base64 content: the parent item, the
// file attachment's name (XML-escaped here; the caller's text is not
// changed) and, when `contentId` is set, the content type its name's
// extension gives (".jpg", ".jpeg", ".gif", ".png", ".bmp", any case,
// anywhere in the name, the last rule that matches winning), the content
// id and, from Exchange 2010 (version 14) on, IsInline.
std::string attachmentRequestHead(const std::string &name, const std::string &contentId, const std::string &itemId,
                                  const std::string &changeKey, int exchangeVersion);

// Adds the part file `path` as the attachment `name` to the item
// `itemId`/`changeKey`. Returns 1 when the server answered NoError (the
// request and answer files "attreq.xml" and "attres.xml" in gWorkDir are
// then removed); 0 when a file cannot be made or read, the request failed,
// or the server answered another response code ("QP Warning: unable to
// create attachment <name>" names it; the files stay for a look).
//
// The transport is the caller's: `workDir` holds the two files,
// `exchangeVersion` is the server's major version, and `onAnswer`, when
// given, sees the answer file before it is judged (the debug copies).
int AddItemAttachment(SoapCaller &caller, const std::string &workDir, int exchangeVersion, const std::string &path,
                      const std::string &name, const std::string &contentId, const std::string &itemId,
                      const std::string &changeKey, const std::function<void(const std::string &)> &onAnswer = {});

// The same through the EWS connector's own transport, with its debug
// copies of the answer under /MAILDEBUG, /CONDEBUG or /CALDEBUG.
int AddItemAttachment(EwsState &state, const std::string &path, const std::string &name, const std::string &contentId,
                      const std::string &itemId, const std::string &changeKey);

} // namespace qp::ews
