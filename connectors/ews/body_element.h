// A body part copied into an EWS Body element, as every item writer that
// sends its body as text (not MIME) does: the part's bytes in one CDATA
// section, a "]]>" inside the text split so that it cannot end the
// section early and break the request.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::ews {

// Streams text into CDATA content. With the filter only what an EWS
// request cannot carry is dropped: bytes that are not well-formed UTF-8,
// characters XML 1.0 forbids (controls but tab, line feed and carriage
// return; U+FFFE, U+FFFF) and the byte-order mark U+FEFF; every other
// letter, accented, Hebrew, Arabic or CJK, stays as it is. Bytes may come in
// any pieces: a sequence cut between two pieces is judged whole.
class CdataBodyWriter {
public:
    explicit CdataBodyWriter(bool filter) : filter_(filter) {}
    // Appends the content for `bytes` to `out`.
    void write(std::string_view bytes, std::string &out);
    // Appends what the last piece left pending (an unfinished sequence,
    // dropped by the filter).
    void finish(std::string &out);

private:
    void emit(char c, std::string &out);
    bool filter_;
    std::string pending_;
    char last_[2] = {0, 0};
};

// Writes "<t:Body BodyType=\"<bodyType>\">\n<![CDATA[", the first part of
// kind `kind` of the record (its file in `workDir`), "]]>\n</t:Body>\n".
// Returns 1 when written, 0 when the record has no such part or its file
// cannot be opened (nothing is written then).
int WriteBodyElement(std::FILE *out, const MessageRecord *record, int kind, const std::string &bodyType, bool filter,
                     const std::string &workDir);

} // namespace qp::ews
