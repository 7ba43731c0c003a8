// WriteTextBody and AttachFileToItem.
#include "connectors/amz/item_body.h"

#include "connectors/amz/ews_soap_caller.h"
#include "connectors/ews/body_element.h"
#include "connectors/ews/item_attachment.h"

namespace qp::amz {

namespace {

// Supplies a new item's text body and adds files to an item that exists. WriteTextBody looks for
// the first text part and hands it to the EWS body writer after holdsText has found something in
// its file; AttachFileToItem passes its work to the shared EWS routine through a caller bound to
// this state.
constexpr int kTextPart = 1;

// Whether the file holds anything but blanks, tabs and line ends.
bool holdsText(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bool text = false;
    for (int c; !text && (c = std::fgetc(file)) != EOF;)
        text = c != ' ' && c != '\t' && c != '\r' && c != '\n';
    std::fclose(file);
    return text;
}

} // namespace

int WriteTextBody(std::FILE *request, const MessageRecord &record, const std::string &workDir) {
    const int partCount = record.Fields.PartCount;
    for (int i = 0; i < partCount && i < RecordMaxParts; ++i) {
        if (!record.Parts[i] || record.Parts[i]->Kind != kTextPart)
            continue;
        // The first text part decides: if it is blank, a later one is not tried. Testing before
        // the writer runs keeps an empty Body element out of the request.
        if (!holdsText(record::partFileName(workDir, record.Fields.MessageNumber, i)))
            return 0;
        return ews::WriteBodyElement(request, &record, kTextPart, "Text", true, workDir);
    }
    return 0;
}

int AttachFileToItem(AmzState &state, const std::string &partPath, const std::string &name,
                     const std::string &contentId, const std::string &itemId, const std::string &changeKey) {
    WorkMailSoapCaller caller(state);
    return ews::AddItemAttachment(caller, state.session.gWorkDir, state.session.gServerVersion, partPath, name,
                                  contentId, itemId, changeKey);
}

} // namespace qp::amz
