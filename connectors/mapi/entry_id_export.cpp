// Entry-id mode of the mail reader.
#include "connectors/mapi/entry_id_export.h"

#include <cctype>
#include <cstdio>

#include "base/file_handle.h"
#include "connectors/mapi/embedded_message.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// The reads of a line: at most this many characters.
constexpr std::size_t kLineBuffer = 512;

// Turns two digits at a time into one byte: "0A1F" gives 0A and 1F. It stops at the first pair
// that is not hexadecimal, drops an odd last digit and ends at kEntryIdBytes. The digit test also
// keeps std::stoi from throwing on bad input.
std::string bytesOfHex(const std::string &hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size() && bytes.size() < kEntryIdBytes; i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            break;
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Works on the one record of the request, message after message: convert fills it, report shows it
// to the callback, and write hands it on and frees its parts. The request is held by reference and
// the store as a plain pointer, so both must outlive this object.
class EntryIdExport {
public:
    EntryIdExport(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder)
        : state_(state), request_(request), workDir_(request.workDir ? request.workDir : "") {
        // With a store number out of range `store_` stays null, and convert then fails with
        // MAPI_E_NOT_FOUND.
        if (folder.store >= 0 && folder.store < kStoreSlots)
            store_ = state.session.stores[static_cast<std::size_t>(folder.store)].get();
    }

    // Converts the message `hex` names into the record; false when it
    // cannot be opened.
    bool convert(const std::string &hex, const std::string &fileName) {
        MessageRecord &record = *request_.record;
        // Clears what the previous message left in the shared record.
        com_ResetObject(&record);
        const std::string id = bytesOfHex(hex);
        ComPtr<mapi::IUnknown> opened;
        ULONG type = 0;
        const HRESULT result =
            store_ ? store_->OpenEntry(ULONG(id.size()), reinterpret_cast<const mapi::ENTRYID *>(id.data()), nullptr,
                                       mapi::MAPI_BEST_ACCESS, &type,
                                       reinterpret_cast<mapi::IUnknown **>(opened.receive()))
                   : mapi::MAPI_E_NOT_FOUND;
        if (com::FAILED(result) || !opened) {
            com_Log("QP Warning: Unable to open entry ID: %s, error=%lu", hex.c_str(),
                    static_cast<unsigned long>(ULONG(result)));
            return false;
        }
        // Detach and adopt pass on the one reference OpenEntry gave, so it is released once.
        auto message = ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(opened.detach()));
        convertMessage(state_, message.get(), record, workDir_);
        record.Fields.ObjectType = ObjectMail;
        (void)record::setText(record.Fields.ItemFileName, fileName);
        if (state_.switches.lsub)
            com_Log("EID subject=%s, EID=%s", std::string(record::text(record.Fields.Subject)).c_str(), hex.c_str());
        return true;
    }

    // Hands the record to the writer and frees its parts.
    void write(int number, bool callWriter) {
        // Addresses are translated before the writer sees them. The parts are freed even when the
        // writer is not called.
        MessageRecord &record = *request_.record;
        com_AddressTranslate(&record);
        if (callWriter && request_.writeMsg)
            (void)request_.writeMsg(&record, request_.writeText, request_.workDir, number);
        com_Deallocate_All(&record, request_.workDir);
        com_Deallocate(&record, request_.workDir);
    }

    // The StatusCallback's report of a written item; true when it asks to
    // stop.
    bool report() {
        if (!request_.statusCallback)
            return false;
        char empty[1] = "";
        // The flag starts at 0, so a callback that leaves it alone lets the export go on.
        int first = 0, second = 0, stop = 0;
        request_.statusCallback(request_.record, empty, StatusWritten, &first, &second, &stop);
        return stop != 0;
    }

private:
    ExhState &state_;
    const ConvertFolderRequest &request_;
    std::string workDir_;
    mapi::IMsgStore *store_ = nullptr;
};

} // namespace

// "C:\ids.txt" and "/data/ids.txt" name files; a hexadecimal id has neither a colon nor a leading
// slash.
bool namesEntryIdFile(const std::string &value) {
    return (value.size() > 1 && value[1] == ':') || (!value.empty() && value[0] == '/');
}

// "0A1F, Report.msg" gives "0A1F" and "Report.msg", with one blank after the comma dropped; "0A1F"
// alone gives "0A1F.msg".
bool parseEntryIdLine(const std::string &line, std::string &hex, std::string &fileName) {
    if (line.empty())
        return false;
    const std::size_t comma = line.find(',');
    hex = line.substr(0, comma);
    if (comma == std::string::npos) {
        fileName = hex + ".msg";
        return true;
    }
    fileName = line.substr(comma + 1);
    if (!fileName.empty() && fileName[0] == ' ')
        fileName.erase(0, 1);
    return true;
}

// The result is 0 on every path, so failures show only in the log. *itemsOut is left alone when
// the single id or the file cannot be opened.
int exportEntryIds(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder) {
    const std::string &value = state.switches.eid;
    EntryIdExport exporter(state, request, folder);
    if (!namesEntryIdFile(value)) {
        if (!exporter.convert(value, value + ".msg"))
            return 0;
        // Under the api switch the writer is not called, yet the parts are freed and the item
        // counts as 1.
        exporter.write(0, !state.switches.api);
        if (request.itemsOut)
            *request.itemsOut = 1;
        return 0;
    }
    FileHandle file = openFile(value, "rb");
    if (!file) {
        com_Log("QP Error - unable to open EID file %s", value.c_str());
        return 0;
    }
    int converted = 0;
    char buffer[kLineBuffer];
    while (std::fgets(buffer, sizeof buffer, file.get())) {
        std::string line = buffer;
        // Measured before the line end is removed, because the limit includes it.
        const bool longLine = line.size() > kEntryIdLineLimit;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (longLine) {
            com_Log("QP Warning: entry ID line too long, passed over: %.40s...", line.c_str());
            continue;
        }
        std::string hex, fileName;
        if (!parseEntryIdLine(line, hex, fileName))
            continue;
        if (!exporter.convert(hex, fileName))
            continue;
        // The callback must come before write, which frees the record's parts. Its wish to stop is
        // acted on only after the write, so the current message is still handed on and counted.
        const bool stop = exporter.report();
        // Numbers start at 0 and count only converted messages; a line that fails uses up none.
        exporter.write(converted, true);
        ++converted;
        if (stop)
            break;
    }
    if (request.itemsOut)
        *request.itemsOut = converted;
    return 0;
}

} // namespace qp::exh
