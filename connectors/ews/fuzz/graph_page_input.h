// What the fuzz targets of Graph listing pages share: the elements of a
// page's "value", and the input read as the lines of a list the reader
// wrote.
#pragma once

#include <cstddef>
#include <string_view>

#include "connectors/ews/graph_page.h"

namespace qp::ews::fuzzing {

// Calls `check` with each element of the page's "value"; none when the
// page has no value.
template <typename Check>
void forEachPageElement(const GraphPage &page, Check check) {
    if (const cJSON *value = page.value()) {
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, value) check(element);
    }
}

// Calls `check` with each line of `input` without its line end: the texts
// between "\n"s and the rest after the last (empty after a final "\n").
template <typename Check>
void forEachLine(std::string_view input, Check check) {
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        check(input.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace qp::ews::fuzzing
