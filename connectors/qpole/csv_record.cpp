// The records of a contact CSV file, field by field.
#include "connectors/qpole/csv_record.h"

namespace qp::qpole {

// A CRLF and a bare LF look alike to the callers, and a negative value still tells them that the
// input has ended.
int CsvRecordReader::getSkippingCr() {
    int c = in_.get();
    while (c == '\r')
        c = in_.get();
    return c;
}

void CsvRecordReader::append(std::string &out, char c) {
    // The caller goes on taking bytes after the limit, so the next field still begins at the right
    // place.
    if (out.size() < kMaxCsvField)
        out.push_back(c);
    else
        cut_ = true;
}

// A quote opens a quoted value only as the field's first byte. The field `"a""b"c` gives `a"bc`:
// the doubled quote adds one, the next closes, and the `c` is added by the second loop.
int CsvRecordReader::readField(int c, std::string &out) {
    cut_ = false;
    if (c == '"') {
        for (;;) {
            c = getSkippingCr();
            if (c < 0) {
                openQuoteAtEnd_ = true;
                return -1;
            }
            if (c == '"') {
                if (in_.peek() == '"') {
                    (void)in_.get();
                    append(out, '"');
                    continue;
                }
                break;
            }
            append(out, static_cast<char>(c));
        }
        c = getSkippingCr();
    }
    while (c >= 0 && c != separator_ && c != '\n') {
        append(out, static_cast<char>(c));
        c = getSkippingCr();
    }
    return c;
}

bool CsvRecordReader::next(std::vector<std::string> &fields) {
    fields.clear();
    fieldsCut_ = 0;
    openQuoteAtEnd_ = false;
    int c = getSkippingCr();
    // Lines that hold nothing are passed over.
    while (c == '\n')
        c = getSkippingCr();
    if (c < 0)
        return false;
    for (;;) {
        std::string field;
        const int end = readField(c, field);
        if (cut_)
            ++fieldsCut_;
        fields.push_back(std::move(field));
        // A separator before the line end adds an empty last field: `a,` gives "a" and "".
        if (end != separator_)
            return true;
        c = getSkippingCr();
    }
}

} // namespace qp::qpole
