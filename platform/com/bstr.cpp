// BSTR allocation on malloc and free.
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/task_memory.h"

namespace qp::com {

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// A BSTR of `byteLength` bytes copied from `source` (zeros when null).
BSTR allocate(const void *source, std::uint64_t byteLength) {
    // The prefix, the text and a NUL unit must fit in 32 bits, as the
    // prefix is.
    if (byteLength > 0xFFFFFFFFu - kPrefix - sizeof(char16_t))
        return nullptr;
    auto *block = static_cast<unsigned char *>(std::malloc(kPrefix + byteLength + sizeof(char16_t)));
    if (!block)
        return nullptr;
    auto prefix = static_cast<std::uint32_t>(byteLength);
    std::memcpy(block, &prefix, kPrefix);
    unsigned char *text = block + kPrefix;
    if (source)
        std::memcpy(text, source, byteLength);
    else
        std::memset(text, 0, byteLength);
    // The terminating NUL unit; with an odd length it starts on the last
    // text byte's neighbour, so both bytes after the text are zero.
    std::memset(text + byteLength, 0, sizeof(char16_t));
    return reinterpret_cast<BSTR>(text);
}

std::uint32_t byteLength(BSTR text) {
    std::uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<unsigned char *>(text) - kPrefix, kPrefix);
    return length;
}

} // namespace

void *CoTaskMemAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(void *memory) { std::free(memory); }

BSTR SysAllocString(const char16_t *text) {
    if (!text)
        return nullptr;
    return allocate(text, std::char_traits<char16_t>::length(text) * sizeof(char16_t));
}

BSTR SysAllocStringLen(const char16_t *text, UINT length) {
    return allocate(text, std::uint64_t(length) * sizeof(char16_t));
}

BSTR SysAllocStringByteLen(const char *bytes, UINT length) { return allocate(bytes, length); }

void SysFreeString(BSTR text) {
    if (text)
        std::free(reinterpret_cast<unsigned char *>(text) - kPrefix);
}

UINT SysStringLen(BSTR text) { return text ? byteLength(text) / 2 : 0; }

UINT SysStringByteLen(BSTR text) { return text ? byteLength(text) : 0; }

std::u16string_view bstrUnits(BSTR text) {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

bool bstrHasOddByte(BSTR text) { return text && (byteLength(text) & 1) != 0; }

UniqueBstr makeBstr(std::u16string_view text) {
    if (text.size() > 0xFFFFFFFFu)
        return UniqueBstr();
    return UniqueBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

} // namespace qp::com
