// The records of a contact CSV file, field by field, from a byte stream:
//  - a CR is passed over wherever it stands;
//  - a field that begins with '"' runs to the next single '"' (a doubled
//    one stands for one quote; separators and line feeds inside belong to
//    the value); what follows the closing quote up to the separator or the
//    line feed is added to the value, as spreadsheet programs read it;
//  - any other field runs to the separator or a line feed;
//  - a line feed ends the record, and so does the end of the input (the
//    last line needs no line feed);
//  - a line that holds nothing is no record.
// A field keeps at most kMaxCsvField bytes; the rest is passed over and
// the field counted as cut.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "connectors/qpole/byte_stream.h"

namespace qp::qpole {

inline constexpr std::size_t kMaxCsvField = 64000;

class CsvRecordReader {
public:
    CsvRecordReader(ByteStream &in, char separator) : in_(in), separator_(separator) {}
    // The next record's fields into `fields`; false at the end of the input.
    bool next(std::vector<std::string> &fields);
    // Fields of the last record that were cut at kMaxCsvField bytes.
    int fieldsCut() const { return fieldsCut_; }
    // Whether the last record's quoted field ran to the end of the input.
    bool openQuoteAtEnd() const { return openQuoteAtEnd_; }

private:
    // Reads one field, whose first byte `c` was taken already, into `out`;
    // returns the byte that ended it: the separator, '\n', or -1 at the end
    // of the input.
    int readField(int c, std::string &out);
    void append(std::string &out, char c);
    int getSkippingCr();

    ByteStream &in_;
    char separator_;
    int fieldsCut_ = 0;
    bool cut_ = false;
    bool openQuoteAtEnd_ = false;
};

} // namespace qp::qpole
