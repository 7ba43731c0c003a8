// The vCard and calendar readers' lines to UTF-8. A line of ASCII reads the
// same in every code page they convert from (ISO-8859-1, code page 850), so
// it is taken as it stands; any other line goes through a converter that
// is opened once per source code page and kept for the rest of the read
// (opening one per line cost more than the conversion). The result is the
// one com_CodepageToWindows gives for the same text and code pages.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace qp::toolkit {

// True when every byte of the text is below 0x80.
bool isAscii(std::string_view text);

class LineConverters {
public:
    // Converts `text` in place from the single-byte code page `codePage`
    // to UTF-8. False (the text unchanged) when there is no converter for
    // that code page.
    bool toUtf8(std::string &text, int codePage);

private:
    std::vector<std::pair<int, std::unique_ptr<platform::CodePageConverter>>> converters_;
    std::string converted_; // reused from line to line
};

// The converters of this connector's copy of the toolkit (the readers run
// on the job's one thread).
LineConverters &readerLineConverters();

} // namespace qp::toolkit
