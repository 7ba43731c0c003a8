// AddItemAttachment.
#include "connectors/ews/item_attachment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/html_text.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/own_soap_caller.h"
#include "qp/com_log.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {

namespace {

// Exchange 2010's major version: the first that takes IsInline.
constexpr int kIsInlineVersion = 14;

// The content type of a picture's name; "" for any other name.
std::string pictureType(const std::string &name) {
    struct Rule {
        const char *extension;
        const char *type;
    };
    // The order of this table decides between several matches, not the order in the name: both
    // "a.jpg.png" and "a.png.jpg" give image/png, because the .png rule comes after the .jpg one.
    static constexpr Rule kRules[] = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".png", "image/png"},  {".bmp", "image/bmp"},
    };
    std::string type;
    for (const Rule &rule : kRules)
        if (findNoCase(name, rule.extension) != std::string::npos)
            type = rule.type;
    return type;
}

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

std::string attachmentRequestHead(const std::string &name, const std::string &contentId, const std::string &itemId,
                                  const std::string &changeKey, int exchangeVersion) {
    // The Attachments and FileAttachment elements are left open here. AddItemAttachment appends
    // the content and closes them, so the two must be changed together.
    std::string xml = "<ParentItemId Id=\"" + htmlEscaped(itemId) + "\" ChangeKey=\"" + htmlEscaped(changeKey) +
                      "\"/>\n<Attachments>\n<t:FileAttachment>\n<t:Name>" + htmlEscaped(name) + "</t:Name>\n";
    // Without a content id the attachment carries only its name. With one, an unknown extension
    // leaves out the content type, but the content id is written all the same.
    if (!contentId.empty()) {
        const std::string type = pictureType(name);
        if (!type.empty())
            xml += "<t:ContentType>" + type + "</t:ContentType>\n";
        xml += "<t:ContentId>" + htmlEscaped(contentId) + "</t:ContentId>\n";
        // The EWS schema fixes the order of these elements: name, content type, content id,
        // IsInline and then the content. A new element has to go in at its place in that sequence.
        if (exchangeVersion >= kIsInlineVersion)
            xml += "<t:IsInline>true</t:IsInline>\n";
    }
    return xml;
}

int AddItemAttachment(SoapCaller &caller, const std::string &workDir, int exchangeVersion, const std::string &path,
                      const std::string &name, const std::string &contentId, const std::string &itemId,
                      const std::string &changeKey, const std::function<void(const std::string &)> &onAnswer) {
    // Both file names are fixed, so two calls must not run at the same time in one work directory.
    // Files left by a failed call are not in the way, since "wb" empties the request file.
    const std::string requestFile = workDir + "attreq.xml";
    const std::string responseFile = workDir + "attres.xml";
    std::FILE *request = std::fopen(requestFile.c_str(), "wb");
    if (!request) {
        com_Log("QP Warning: cannot create work file %s: %s", requestFile.c_str(), std::strerror(errno));
        return 0;
    }
    // The part file is opened once just to learn whether it can be read. A missing part is then
    // reported with the system's reason before anything is sent.
    if (std::FILE *part = std::fopen(path.c_str(), "rb"))
        std::fclose(part);
    else {
        // The message is logged before the request file is closed, because fclose may change
        // errno.
        com_Log("QP Warning: unable to create attachment %s: cannot open %s: %s", name.c_str(), path.c_str(),
                std::strerror(errno));
        std::fclose(request);
        return 0;
    }
    std::fputs(attachmentRequestHead(name, contentId, itemId, changeKey, exchangeVersion).c_str(), request);
    std::fputs("<t:Content>", request);
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    // The setting lives in the shared toolkit state. It is off only while this content is
    // streamed, so that the Base64 is one unbroken run, and is then set to true rather than to its
    // earlier value. No return may be put between the two assignments.
    toolkit.settings.Base64LineBreaks = false;
    const bool read = toolkit::writeFileAsBase64(toolkit, path, request);
    toolkit.settings.Base64LineBreaks = true;
    std::fputs("</t:Content>\n</t:FileAttachment>\n</Attachments>\n", request);
    // The fputs results above are not tested one by one. The flush pushes out the buffered bytes
    // and ferror remembers an earlier failure, so this one test covers the whole request file,
    // while `read` covers the part file.
    const bool written = read && std::fflush(request) == 0 && !std::ferror(request);
    std::fclose(request);
    if (!written) {
        com_Log("QP Warning: unable to create attachment %s: cannot write %s", name.c_str(), requestFile.c_str());
        return 0;
    }
    const int answered = caller.soapRequest("CreateAttachment", "", "", responseFile, requestFile, name);
    // The callback runs before the result is looked at, so it sees the answer of a refused
    // attachment too, and before the files are removed. After a failed request the answer file may
    // be missing, which the callback must bear.
    if (onAnswer)
        onAnswer(responseFile);
    if (!answered) {
        com_Log("QP Warning: unable to create attachment %s", name.c_str());
        return 0;
    }
    // A refused attachment must not count as added: the answer's code is
    // read, not only its HTTP status.
    std::string code;
    if (GetEwsResponseCode(responseFile, code) != 0) {
        com_Log("QP Warning: unable to create attachment %s, response is: %s", name.c_str(), code.c_str());
        return 0;
    }
    removeFile(requestFile);
    removeFile(responseFile);
    return 1;
}

int AddItemAttachment(EwsState &state, const std::string &path, const std::string &name, const std::string &contentId,
                      const std::string &itemId, const std::string &changeKey) {
    EwsSoapCaller caller(state);
    // The lambda holds a reference to the state. That is sound because AddItemAttachment calls it
    // only before it returns and does not store it.
    auto debugCopy = [&state](const std::string &responseFile) {
        const EwsSettings &s = state.settings;
        if (!s.mailDebug && !s.conDebug && !s.calDebug)
            return;
        std::error_code ignored;
        std::filesystem::create_directories(debugFolder(state), ignored);
        // The counter gives each copy its own number, "addatt-out0.xml" and then "addatt-out1.xml"
        // when it starts at 0. It advances even when the copy fails, and such a failure does not
        // affect the attachment's result.
        const std::string copy =
            debugFolder(state) + "addatt-out" + std::to_string(state.logon.graphDebugCopies["addatt-out"]++) + ".xml";
        std::filesystem::copy_file(responseFile, copy, std::filesystem::copy_options::overwrite_existing, ignored);
    };
    return AddItemAttachment(caller, state.logon.gWorkDir, state.logon.gExchangeVersion, path, name, contentId, itemId,
                             changeKey, debugCopy);
}

} // namespace qp::ews
