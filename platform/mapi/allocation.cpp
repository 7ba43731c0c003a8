// MAPIAllocateBuffer, MAPIAllocateMore and MAPIFreeBuffer: every buffer
// sits behind a header that links the buffers allocated more on its chain,
// so freeing the root frees them all.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/mapi/allocation.h"
#include "platform/mapi/mapi_functions.h"

namespace qp::mapi {
namespace {

// The two marks let freeChain tell a root from a child, and MAPIAllocateMore refuse a parent that
// carries neither.
constexpr std::uint32_t kRootMagic = 0x4D415042;  // a chain's root
constexpr std::uint32_t kChildMagic = 0x4D41504D; // allocated more on a root

// The alignment also rounds the size up to a multiple of 16, so the caller's bytes right behind
// the header stay aligned like the block itself.
struct alignas(16) BlockHeader {
    BlockHeader *root;      // the chain's root (itself for a root)
    BlockHeader *nextChild; // a root's list of children
    std::uint32_t magic;
};

BlockHeader *headerOf(void *buffer) { return reinterpret_cast<BlockHeader *>(buffer) - 1; }

// A null root makes the block its own root. calloc zeroes the header too, so nextChild starts as
// the end of a list.
void *newBlock(ULONG size, BlockHeader *root) {
    void *memory = std::calloc(1, sizeof(BlockHeader) + size);
    if (!memory)
        return nullptr;
    auto *header = static_cast<BlockHeader *>(memory);
    header->root = root ? root : header;
    header->magic = root ? kChildMagic : kRootMagic;
    return header + 1;
}

} // namespace

void *allocateRoot(ULONG size) { return newBlock(size, nullptr); }

// The parent may itself be a child: its root is looked up, and the new block goes to the front of
// that root's one flat list. The parent must be a non-null buffer from this allocator.
void *allocateMore(ULONG size, void *parent) {
    BlockHeader *root = headerOf(parent)->root;
    void *buffer = newBlock(size, root);
    if (!buffer)
        throw std::bad_alloc();
    BlockHeader *header = headerOf(buffer);
    header->nextChild = root->nextChild;
    root->nextChild = header;
    return buffer;
}

void freeChain(void *buffer) {
    if (!buffer)
        return;
    BlockHeader *root = headerOf(buffer);
    if (root->magic != kRootMagic)
        return; // not a root: freed with its chain
    BlockHeader *child = root->nextChild;
    while (child) {
        // The link lies inside the block about to be freed, so it is read first.
        BlockHeader *next = child->nextChild;
        child->magic = 0;
        std::free(child);
        child = next;
    }
    root->magic = 0;
    std::free(root);
}

// The extra zeros need no writing, since allocateMore gives zeroed bytes: "abc" with one extra
// becomes a terminated text of 4 bytes. With size 0, bytes may be null.
void *copyInto(void *parent, const void *bytes, std::size_t size, std::size_t extraZeros) {
    auto *copy = static_cast<char *>(allocateMore(ULONG(size + extraZeros), parent));
    if (size)
        std::memcpy(copy, bytes, size);
    return copy;
}

QP_MAPI_API SCODE MAPIAllocateBuffer(ULONG size, void **buffer) {
    if (!buffer)
        return MAPI_E_INVALID_PARAMETER;
    *buffer = allocateRoot(size);
    return *buffer ? com::S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

QP_MAPI_API SCODE MAPIAllocateMore(ULONG size, void *parent, void **buffer) {
    if (!buffer || !parent)
        return MAPI_E_INVALID_PARAMETER;
    *buffer = nullptr;
    // The mark is checked before allocateMore follows the root pointer in the same header.
    std::uint32_t magic = headerOf(parent)->magic;
    if (magic != kRootMagic && magic != kChildMagic)
        return MAPI_E_INVALID_PARAMETER;
    try {
        *buffer = allocateMore(size, parent);
    } catch (const std::bad_alloc &) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    return com::S_OK;
}

QP_MAPI_API ULONG MAPIFreeBuffer(void *buffer) {
    freeChain(buffer);
    return 0;
}

// The property arrays are freed first because the pointers to them lie in the row set. A null
// array is skipped by freeChain, and one allocated on the set's own chain is left to the last
// call.
QP_MAPI_API void FreeProws(SRowSet *rows) {
    if (!rows)
        return;
    for (ULONG i = 0; i < rows->cRows; ++i)
        freeChain(rows->aRow[i].lpProps);
    freeChain(rows);
}

} // namespace qp::mapi
