// The contact writer's notes of the items in flight.
#include "connectors/ews/contact_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "qp/com_log.h"

namespace qp::ews {
namespace {

std::string field(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

} // namespace

ContactNote makeContactNote(const std::string &folderId, const std::string &form, const std::string &subject,
                            const std::string &address) {
    return ContactNote{field(folderId), field(form), field(subject), field(address)};
}

std::vector<ContactNote> readContactNotes(const std::string &path) {
    std::vector<ContactNote> notes;
    if (path.empty())
        return notes;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (in.eof())
            break; // a last line without its line end was cut by a kill
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t cut = line.find('\t', from);
            fields.push_back(line.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
            if (cut == std::string::npos)
                break;
            from = cut + 1;
        }
        if (fields.size() != 5 || fields[0] != "contact" ||
            (fields[2] != "contact" && fields[2] != "list" && fields[2] != "listprops"))
            continue;
        notes.push_back(ContactNote{fields[1], fields[2], fields[3], fields[4]});
    }
    return notes;
}

bool writeContactNotes(const std::string &path, const std::vector<ContactNote> &notes) {
    if (path.empty())
        return true;
    std::error_code ignored;
    if (notes.empty()) {
        std::filesystem::remove(path, ignored);
        return true;
    }
    const std::string fresh = path + ".new";
    std::FILE *file = std::fopen(fresh.c_str(), "wb");
    if (!file) {
        com_Log("QP Warning: cannot write work file %s: %s", fresh.c_str(), std::strerror(errno));
        return false;
    }
    bool written = true;
    for (const ContactNote &note : notes)
        written = written && std::fprintf(file, "contact\t%s\t%s\t%s\t%s\n", note.folderId.c_str(), note.form.c_str(),
                                          note.subject.c_str(), note.address.c_str()) > 0;
    written = written && std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    if (written) {
        std::filesystem::rename(fresh, path, ignored);
        written = !ignored;
    }
    if (!written) {
        com_Log("QP Warning: cannot write work file %s", path.c_str());
        std::filesystem::remove(fresh, ignored);
    }
    return written;
}

} // namespace qp::ews
