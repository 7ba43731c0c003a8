// The parameters that carry a part's file name in the message builder's
// part headers: "name=" on Content-Type and "filename=" on
// Content-Disposition.
//
// A name of ASCII characters is written as it stands, in double quotes. A
// name with 8-bit bytes is written the two ways readers understand:
// "filename*=charset''%XX..." (RFC 2231; continued as "filename*0*=",
// "filename*1*=" ... on further lines when it is long, never splitting a
// character) and, for readers that know only RFC 2047, "name=" with the
// whole name as one encoded word in double quotes. The charset and bytes
// are those the engine's header encoding chooses for the record's code page
// (com_Encode_iso: UTF-8, or the "/CHARSET" one); where it leaves a text as
// it is ("/D306", or "/CHARSET" with " GW"), the name is written as that
// text in double quotes, as before.
#pragma once

#include <string>
#include <string_view>

namespace qp::toolkit {

struct FileNameParameters {
    std::string name;     // for Content-Type: 'name="..."'
    std::string fileName; // for Content-Disposition: 'filename="..."', "filename*=..." or its
                          // continuations, which are separated by ";", CR LF and two blanks
};

// The parameters for the file name `text` (control characters already
// removed) of a record whose texts are in `codePage`.
FileNameParameters fileNameParameters(std::string_view text, int codePage);

} // namespace qp::toolkit
