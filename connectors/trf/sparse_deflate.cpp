// The sparse-block deflate encoder: matching that skips long zero runs,
// then one block with the smallest of the three encodings (RFC 1951).
#include "connectors/trf/sparse_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace qp::trf {

namespace {

constexpr std::size_t MinMatch = 3;
constexpr std::size_t MaxMatch = 258;
constexpr std::size_t WindowSize = 32768;
// Zero runs at least this long are covered by distance-1 matches and
// skipped by the matcher.
constexpr std::size_t LongRun = 16;
constexpr int HashBits = 12;
constexpr int ChainDepth = 32;            // candidates looked at per position
constexpr std::size_t NiceLength = 128;   // a match this long ends the search
constexpr std::size_t LazyLimit = 32;     // a match this long is taken without looking one byte on
constexpr std::size_t InsertLimit = 16;   // the positions of longer matches are not all hashed
constexpr std::size_t FarForShort = 4096; // a 3-byte match further back costs more than its literals

constexpr int LitLenSymbols = 286; // 0-255 literals, 256 end of block, 257-285 lengths
constexpr int EndOfBlock = 256;
constexpr int DistSymbols = 30;
constexpr int CodeLengthSymbols = 19;
constexpr int MaxCodeBits = 15;
constexpr int MaxCodeLengthBits = 7;

constexpr std::array<std::uint16_t, 29> LengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DistBase{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                 33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DistExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, CodeLengthSymbols> CodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Index (0-28) of the length code for a match of `length` (3-258).
constexpr int computeLengthCode(std::size_t length) {
    std::size_t l = length - MinMatch;
    if (l < 8)
        return static_cast<int>(l);
    if (length == MaxMatch)
        return 28;
    int log = std::bit_width(l) - 1; // 3 to 7
    return 4 * (log - 1) + static_cast<int>((l >> (log - 2)) & 3);
}

// The distance code (0-29) for `distance` (1-32768).
constexpr int computeDistanceCode(std::size_t distance) {
    std::size_t d = distance - 1;
    if (d < 4)
        return static_cast<int>(d);
    int log = std::bit_width(d) - 1; // 2 to 14
    return 2 * log + static_cast<int>((d >> (log - 1)) & 1);
}

// Both looked up in tables: distances up to 256 directly, the longer ones
// by their bits above the lowest 7 (the codes there cover 128 and more).
constexpr auto LengthCodes = [] {
    std::array<std::uint8_t, MaxMatch + 1> table{};
    for (std::size_t length = MinMatch; length <= MaxMatch; ++length)
        table[length] = static_cast<std::uint8_t>(computeLengthCode(length));
    return table;
}();
constexpr auto NearDistanceCodes = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t d = 0; d < 256; ++d)
        table[d] = static_cast<std::uint8_t>(computeDistanceCode(d + 1));
    return table;
}();
constexpr auto FarDistanceCodes = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t high = 2; high < 256; ++high)
        table[high] = static_cast<std::uint8_t>(computeDistanceCode((high << 7) + 1));
    return table;
}();

int lengthCode(std::size_t length) { return LengthCodes[length]; }

int distanceCode(std::size_t distance) {
    std::size_t d = distance - 1;
    return d < 256 ? NearDistanceCodes[d] : FarDistanceCodes[d >> 7];
}

// Each byte with its bits in reverse order.
constexpr auto ReversedBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r |= ((b >> bit) & 1) << (7 - bit);
        table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

// The lowest `bits` bits of `code` (at most 16) in reverse order.
std::uint32_t reverseBits(std::uint32_t code, int bits) {
    std::uint32_t r = static_cast<std::uint32_t>(ReversedBytes[code & 0xFF]) << 8 | ReversedBytes[(code >> 8) & 0xFF];
    return r >> (16 - bits);
}

struct Token {
    std::uint16_t length;   // the literal byte when distance is 0
    std::uint16_t distance; // 0 for a literal
};

} // namespace

void buildCodeLengths(std::span<const std::uint32_t> freqs, int maxBits, std::span<std::uint8_t> lengths) {
    std::fill(lengths.begin(), lengths.end(), std::uint8_t(0));
    // The used symbols in order of frequency, ties by symbol: a counting
    // sort for frequencies under 256 (nearly all of them), the few larger
    // ones after those, by insertion on (frequency, symbol).
    constexpr std::uint32_t Counted = 256;
    std::array<std::uint16_t, Counted> start{};
    std::array<std::uint64_t, LitLenSymbols> large;
    int count = 0, largeCount = 0;
    std::uint32_t highest = 0; // the highest frequency under Counted
    for (std::size_t s = 0; s < freqs.size(); ++s) {
        std::uint32_t f = freqs[s];
        if (f == 0)
            continue;
        ++count;
        if (f < Counted) {
            ++start[f];
            highest = std::max(highest, f);
        } else {
            std::uint64_t key = static_cast<std::uint64_t>(f) << 16 | s;
            int at = largeCount++;
            for (; at > 0 && large[at - 1] > key; --at)
                large[at] = large[at - 1];
            large[at] = key;
        }
    }
    std::array<std::uint16_t, LitLenSymbols> used;
    if (count < 2) {
        int first = 0;
        for (std::size_t s = 0; s < freqs.size(); ++s)
            if (freqs[s]) {
                first = static_cast<int>(s);
                break;
            }
        lengths[first] = 1;
        lengths[first == 0 ? 1 : 0] = 1;
        return;
    }
    std::uint16_t at = 0;
    for (std::uint32_t f = 1; f <= highest; ++f) {
        std::uint16_t n = start[f];
        start[f] = at;
        at = static_cast<std::uint16_t>(at + n);
    }
    for (std::size_t s = 0; s < freqs.size(); ++s)
        if (std::uint32_t f = freqs[s]; f && f < Counted)
            used[start[f]++] = static_cast<std::uint16_t>(s);
    for (int i = 0; i < largeCount; ++i)
        used[at + i] = static_cast<std::uint16_t>(large[i] & 0xFFFF);

    // Huffman's construction with two queues: the leaves in order of
    // weight, and the inner nodes, which are made in order of weight.
    // Only the first 2 * count - 1 entries are used (and all of them set).
    std::array<std::uint32_t, 2 * LitLenSymbols> weight;
    std::array<std::uint16_t, 2 * LitLenSymbols> parent;
    for (int i = 0; i < count; ++i)
        weight[i] = freqs[used[i]];
    int leaf = 0, inner = count;
    int nodes = 2 * count - 1;
    for (int next = count; next < nodes; ++next) {
        int pick[2];
        for (int &p : pick)
            p = (leaf < count && (inner >= next || weight[leaf] <= weight[inner])) ? leaf++ : inner++;
        weight[next] = weight[pick[0]] + weight[pick[1]];
        parent[pick[0]] = parent[pick[1]] = static_cast<std::uint16_t>(next);
    }
    // Depths, from the root down (a parent always comes after its children).
    std::array<std::uint16_t, 2 * LitLenSymbols> depth;
    depth[nodes - 1] = 0;
    std::array<int, MaxCodeBits + 1> perLength{};
    for (int node = nodes - 2; node >= 0; --node)
        depth[node] = static_cast<std::uint16_t>(depth[parent[node]] + 1);
    for (int i = 0; i < count; ++i)
        ++perLength[std::min<int>(depth[i], maxBits)];

    // Leaves deeper than maxBits were lifted to it, which overfills the
    // code. Each step takes the deepest leaf above maxBits, moves it one
    // level down and puts one of the lifted leaves beside it: the code's
    // fill (in units of 2^-maxBits) drops by exactly one.
    long fill = 0;
    for (int l = 1; l <= maxBits; ++l)
        fill += static_cast<long>(perLength[l]) << (maxBits - l);
    for (long excess = fill - (1L << maxBits); excess > 0; --excess) {
        int l = maxBits - 1;
        while (perLength[l] == 0)
            --l;
        --perLength[l];
        perLength[l + 1] += 2;
        --perLength[maxBits];
    }
    // The most frequent symbols take the shortest lengths.
    int index = count - 1;
    for (int l = 1; l <= maxBits; ++l)
        for (int k = 0; k < perLength[l]; ++k)
            lengths[used[index--]] = static_cast<std::uint8_t>(l);
}

namespace {

// Canonical codes for `lengths` (RFC 1951, 3.2.2), bit-reversed for
// sending least significant bit first.
void buildCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
    std::array<std::uint16_t, MaxCodeBits + 2> perLength{}, next{};
    for (auto l : lengths)
        if (l) // (counting the many unused symbols would make each count wait on the last)
            ++perLength[l];
    std::uint32_t code = 0;
    for (int l = 1; l <= MaxCodeBits; ++l) {
        code = (code + perLength[l - 1]) << 1;
        next[l] = static_cast<std::uint16_t>(code);
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        int l = lengths[s];
        if (!l)
            continue;
        codes[s] = static_cast<std::uint16_t>(reverseBits(next[l]++, l));
    }
}

// The literal/length code has 288 symbols, of which 286 and 287 never
// occur; the fixed code gives them lengths, which move the codes of the
// others.
constexpr int LitLenCodeSymbols = 288;

struct Code {
    std::array<std::uint8_t, LitLenCodeSymbols> litLenLengths{};
    std::array<std::uint16_t, LitLenCodeSymbols> litLenCodes{};
    std::array<std::uint8_t, DistSymbols> distLengths{};
    std::array<std::uint16_t, DistSymbols> distCodes{};
    void makeCodes() {
        buildCodes(litLenLengths, litLenCodes);
        buildCodes(distLengths, distCodes);
    }
};

// The fixed code of RFC 1951, 3.2.6.
Code makeFixedCode() {
    Code code;
    for (int s = 0; s < LitLenCodeSymbols; ++s)
        code.litLenLengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    code.distLengths.fill(5);
    code.makeCodes();
    return code;
}

const Code &fixedCode() {
    static const Code code = makeFixedCode();
    return code;
}

// Bits, least significant first, into a buffer that is never overrun:
// gathered in a 64-bit word and stored 8 bytes at a time where the buffer
// has room for that (the bytes past the whole ones are written again by
// the next store), one by one near its end.
class BitWriter {
public:
    explicit BitWriter(std::span<std::uint8_t> out) : out_(out) {}
    // At most 32 bits at a time.
    void put(std::uint64_t value, int bits) {
        pending_ |= value << count_;
        count_ += bits;
        if (count_ >= 32)
            flush();
    }
    void alignToByte() {
        count_ = (count_ + 7) & ~7;
        flush();
    }
    void putByte(std::uint8_t b) { put(b, 8); }
    // Whole bytes, at a byte boundary.
    void putBytes(const std::uint8_t *bytes, std::size_t n) {
        alignToByte();
        while (count_ > 0)
            byte();
        if (n > out_.size() - at_) {
            overflowed_ = true;
            n = out_.size() - at_;
        }
        std::memcpy(out_.data() + at_, bytes, n);
        at_ += n;
    }
    // Writes what is pending; the length is then final.
    void finish() {
        alignToByte();
        while (count_ > 0)
            byte();
    }
    bool overflowed() const { return overflowed_; }
    std::size_t length() const { return at_; }

private:
    void flush() {
        if constexpr (std::endian::native == std::endian::little) {
            if (out_.size() - at_ >= 8) {
                std::memcpy(out_.data() + at_, &pending_, 8);
                int whole = count_ & ~7;
                at_ += static_cast<std::size_t>(whole / 8);
                pending_ = whole == 64 ? 0 : pending_ >> whole;
                count_ -= whole;
                return;
            }
        }
        while (count_ >= 8)
            byte();
    }
    void byte() {
        if (at_ < out_.size())
            out_[at_++] = static_cast<std::uint8_t>(pending_);
        else
            overflowed_ = true;
        pending_ >>= 8;
        count_ = count_ > 8 ? count_ - 8 : 0;
    }
    std::span<std::uint8_t> out_;
    std::size_t at_ = 0;
    std::uint64_t pending_ = 0;
    int count_ = 0;
    bool overflowed_ = false;
};

// Length of the run of zero bytes at `from`, at most `limit`.
std::size_t zeroRun(const std::uint8_t *data, std::size_t from, std::size_t limit) {
    std::size_t at = from, end = from + limit;
    // 32 bytes at a time while they are all zero, then a word at a time.
    while (at + 32 <= end) {
        std::array<std::uint64_t, 4> words;
        std::memcpy(words.data(), data + at, 32);
        if (words[0] | words[1] | words[2] | words[3])
            break;
        at += 32;
    }
    while (at + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        if (word) {
            int zeros = std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
            return at - from + static_cast<std::size_t>(zeros / 8);
        }
        at += 8;
    }
    while (at < end && data[at] == 0)
        ++at;
    return at - from;
}

// How many bytes at `a` and `b` are equal, at most `limit`.
std::size_t commonLength(const std::uint8_t *a, const std::uint8_t *b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (std::uint64_t diff = x ^ y) {
            int same = std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
            return n + static_cast<std::size_t>(same / 8);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

struct Match {
    std::size_t length = 0;
    std::size_t distance = 0;
};

} // namespace

bool isSparseBlock(std::span<const std::uint8_t> plain) {
    std::size_t words = plain.size() / 8;
    if (words == 0 || plain.size() > SparseDeflater::InputLimit)
        return false;
    // The zero words are counted a stretch at a time without a branch per
    // word (the compiler makes the counting loop wide); between stretches
    // the count is held against what is needed and what is left.
    constexpr std::size_t Stretch = 256;
    std::size_t needed = (3 * words + 3) / 4, zeroWords = 0;
    const std::uint8_t *data = plain.data();
    for (std::size_t from = 0; from < words; from += Stretch) {
        std::size_t to = std::min(words, from + Stretch);
        // Four counts, so that no count waits on the one before.
        std::array<std::size_t, 4> zeros{};
        std::size_t w = from;
        for (; w + 4 <= to; w += 4) {
            std::array<std::uint64_t, 4> words;
            std::memcpy(words.data(), data + 8 * w, 32);
            for (int k = 0; k < 4; ++k)
                zeros[k] += words[k] == 0;
        }
        for (; w < to; ++w) {
            std::uint64_t word;
            std::memcpy(&word, data + 8 * w, 8);
            zeros[0] += word == 0;
        }
        zeroWords += zeros[0] + zeros[1] + zeros[2] + zeros[3];
        if (zeroWords >= needed)
            return true;
        if (zeroWords + (words - to) < needed)
            return false;
    }
    return false;
}

struct SparseDeflater::Work {
    std::vector<Token> tokens;
    // Positions in the hash table and its chains are stamped: a block's
    // position p is held as base + p, and any entry below base is from an
    // earlier block and counts as empty. So a block clears nothing; the
    // table is cleared only when the stamps would run out.
    std::vector<std::uint32_t> head = std::vector<std::uint32_t>(std::size_t(1) << HashBits, 0);
    std::vector<std::uint32_t> previous = std::vector<std::uint32_t>(InputLimit);
    std::uint32_t base = 0;
    std::array<std::uint32_t, LitLenSymbols> litLenFreqs{};
    std::array<std::uint32_t, DistSymbols> distFreqs{};
    std::uint32_t adler = 1; // of the bytes up to adlerAt
    std::size_t adlerAt = 0;

    const std::uint8_t *in = nullptr;
    std::size_t size = 0;

    void nextBlock() {
        constexpr std::uint32_t Step = InputLimit;
        if (base > UINT32_MAX - 2 * Step) {
            std::fill(head.begin(), head.end(), 0u);
            base = 0;
        }
        base += Step;
    }
    static std::uint32_t hash(const std::uint8_t *p) {
        std::uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
        return (v * 2654435761u) >> (32 - HashBits);
    }
    void insert(std::size_t at) {
        if (at + MinMatch > size)
            return;
        std::uint32_t h = hash(in + at);
        previous[at] = head[h];
        head[h] = base + static_cast<std::uint32_t>(at);
    }
    Match find(std::size_t at) const {
        Match best;
        std::size_t limit = std::min(MaxMatch, size - at);
        if (limit < MinMatch)
            return best;
        const std::uint8_t *here = in + at;
        std::uint32_t stamp = head[hash(here)];
        for (int depth = ChainDepth; stamp >= base && depth > 0; --depth) {
            std::size_t candidate = stamp - base;
            std::size_t distance = at - candidate;
            if (distance > WindowSize)
                break;
            const std::uint8_t *there = in + candidate;
            if (there[best.length] == here[best.length] && there[0] == here[0] && there[1] == here[1]) {
                std::size_t length = commonLength(there, here, limit);
                if (length > best.length) {
                    best = {length, distance};
                    if (length >= NiceLength || length == limit)
                        break;
                }
            }
            stamp = previous[candidate];
        }
        if (best.length < MinMatch || (best.length == MinMatch && best.distance > FarForShort))
            best = {};
        return best;
    }
    void literal(std::uint8_t byte) {
        tokens.push_back({byte, 0});
        ++litLenFreqs[byte];
    }
    void match(std::size_t length, std::size_t distance) {
        tokens.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
        ++litLenFreqs[257 + lengthCode(length)];
        ++distFreqs[distanceCode(distance)];
    }
    // Zeros from `from` to `end` (the byte before `from` is a zero) as
    // distance-1 matches of up to 258 bytes, none shorter than 3.
    void zerosFromPrevious(std::size_t from, std::size_t end) {
        std::size_t left = end - from;
        while (left >= MinMatch) {
            std::size_t take = std::min(left, MaxMatch);
            if (left - take > 0 && left - take < MinMatch)
                take = left - MinMatch;
            match(take, 1);
            left -= take;
        }
        while (left--)
            literal(0);
    }
    // The Adler-32 sum is taken as the parse goes: the bytes before a long
    // zero run through libdeflate, the run itself at once (zeros leave the
    // first sum as it is and add it to the second once per byte).
    void sumUpTo(std::size_t at) {
        if (at > adlerAt)
            adler = libdeflate_adler32(adler, in + adlerAt, at - adlerAt);
        adlerAt = at;
    }
    void sumZeros(std::size_t from, std::size_t end) {
        sumUpTo(from);
        constexpr std::uint64_t Modulus = 65521;
        std::uint64_t first = adler & 0xFFFF, second = adler >> 16;
        second = (second + first * (end - from)) % Modulus;
        adler = static_cast<std::uint32_t>(second << 16 | first);
        adlerAt = end;
    }
    bool longRunAt(std::size_t at) const {
        return in[at] == 0 && zeroRun(in, at, std::min(LongRun, size - at)) >= LongRun;
    }
    void parse();
};

void SparseDeflater::Work::parse() {
    tokens.clear();
    litLenFreqs.fill(0);
    distFreqs.fill(0);
    nextBlock();
    adler = 1;
    adlerAt = 0;
    std::size_t at = 0;
    while (at < size) {
        if (in[at] == 0) {
            std::size_t run = zeroRun(in, at, size - at);
            if (run >= LongRun) {
                std::size_t from = at, end = at + run;
                if (at == 0 || in[at - 1] != 0) {
                    literal(0);
                    insert(at);
                    ++from;
                }
                zerosFromPrevious(from, end);
                sumZeros(at, end);
                // The run's last positions, so that later zeros followed
                // by other bytes can match there.
                insert(end - 2);
                insert(end - 1);
                at = end;
                continue;
            }
        }
        Match current = find(at);
        insert(at);
        while (current.length >= MinMatch && current.length < LazyLimit && at + 1 < size && !longRunAt(at + 1)) {
            Match next = find(at + 1);
            if (next.length <= current.length)
                break;
            literal(in[at]);
            ++at;
            insert(at);
            current = next;
        }
        if (current.length >= MinMatch) {
            match(current.length, current.distance);
            std::size_t end = at + current.length;
            if (current.length <= InsertLimit) {
                for (std::size_t p = at + 1; p < end; ++p)
                    insert(p);
            } else {
                insert(end - 2);
                insert(end - 1);
            }
            at = end;
        } else {
            literal(in[at]);
            ++at;
        }
    }
    ++litLenFreqs[EndOfBlock];
    sumUpTo(size);
}

namespace {

// The code lengths of a dynamic block's two codes, run-length coded with
// symbols 16 (repeat the last length 3-6 times), 17 (3-10 zeros) and 18
// (11-138 zeros).
struct CodeLengthRun {
    std::uint8_t symbol;
    std::uint8_t extra;
};

struct DynamicHeader {
    int litLenCount = 257; // HLIT + 257
    int distCount = 1;     // HDIST + 1
    int codeLengthCount = 4;
    std::array<CodeLengthRun, LitLenSymbols + DistSymbols> runs; // the first runCount
    int runCount = 0;
    std::array<std::uint8_t, CodeLengthSymbols> lengths{};
    std::array<std::uint16_t, CodeLengthSymbols> codes{};

    void make(const Code &code) {
        litLenCount = LitLenSymbols;
        while (litLenCount > 257 && code.litLenLengths[litLenCount - 1] == 0)
            --litLenCount;
        distCount = DistSymbols;
        while (distCount > 1 && code.distLengths[distCount - 1] == 0)
            --distCount;
        std::array<std::uint8_t, LitLenSymbols + DistSymbols> all{};
        std::copy_n(code.litLenLengths.begin(), litLenCount, all.begin());
        std::copy_n(code.distLengths.begin(), distCount, all.begin() + litLenCount);
        int total = litLenCount + distCount;

        runCount = 0;
        std::array<std::uint32_t, CodeLengthSymbols> freqs{};
        auto add = [&](int symbol, int extra) {
            runs[runCount++] = {static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(extra)};
            ++freqs[symbol];
        };
        for (int i = 0; i < total;) {
            int value = all[i], run = 1;
            while (i + run < total && all[i + run] == value)
                ++run;
            i += run;
            if (value == 0) {
                for (; run >= 11; run -= std::min(run, 138))
                    add(18, std::min(run, 138) - 11);
                if (run >= 3) {
                    add(17, run - 3);
                    run = 0;
                }
            } else {
                add(value, 0);
                --run;
                for (; run >= 3; run -= std::min(run, 6))
                    add(16, std::min(run, 6) - 3);
            }
            for (; run > 0; --run)
                add(value, 0);
        }
        buildCodeLengths(freqs, MaxCodeLengthBits, lengths);
        buildCodes(lengths, codes);
        codeLengthCount = CodeLengthSymbols;
        while (codeLengthCount > 4 && lengths[CodeLengthOrder[codeLengthCount - 1]] == 0)
            --codeLengthCount;
    }

    static int extraBits(int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

    std::size_t bits() const {
        std::size_t total = 5 + 5 + 4 + 3 * static_cast<std::size_t>(codeLengthCount);
        for (int i = 0; i < runCount; ++i)
            total += lengths[runs[i].symbol] + extraBits(runs[i].symbol);
        return total;
    }

    void write(BitWriter &out) const {
        out.put(static_cast<std::uint32_t>(litLenCount - 257), 5);
        out.put(static_cast<std::uint32_t>(distCount - 1), 5);
        out.put(static_cast<std::uint32_t>(codeLengthCount - 4), 4);
        for (int i = 0; i < codeLengthCount; ++i)
            out.put(lengths[CodeLengthOrder[i]], 3);
        for (int i = 0; i < runCount; ++i) {
            auto run = runs[i];
            int extra = extraBits(run.symbol);
            out.put(codes[run.symbol] | static_cast<std::uint32_t>(run.extra) << lengths[run.symbol],
                    lengths[run.symbol] + extra);
        }
    }
};

// Bits of the tokens and the end of block under `code`, from how often
// each symbol occurs (every symbol's extra bits are fixed by it).
std::size_t tokenBits(std::span<const std::uint32_t> litLenFreqs, std::span<const std::uint32_t> distFreqs,
                      const Code &code) {
    std::size_t total = 0;
    for (int s = 0; s < LitLenSymbols; ++s) {
        int extra = s > EndOfBlock ? LengthExtra[s - 257] : 0;
        total += static_cast<std::size_t>(litLenFreqs[s]) * (code.litLenLengths[s] + extra);
    }
    for (int d = 0; d < DistSymbols; ++d)
        total += static_cast<std::size_t>(distFreqs[d]) * (code.distLengths[d] + DistExtra[d]);
    return total;
}

void writeTokens(BitWriter &out, const std::vector<Token> &tokens, const Code &code) {
    for (auto token : tokens) {
        if (token.distance == 0) {
            out.put(code.litLenCodes[token.length], code.litLenLengths[token.length]);
            continue;
        }
        // The length's code and extra bits (at most 20), then the
        // distance's (at most 28).
        int lc = lengthCode(token.length), dc = distanceCode(token.distance);
        int lengthBits = code.litLenLengths[257 + lc];
        out.put(code.litLenCodes[257 + lc] | static_cast<std::uint32_t>(token.length - LengthBase[lc]) << lengthBits,
                lengthBits + LengthExtra[lc]);
        int distanceBits = code.distLengths[dc];
        out.put(code.distCodes[dc] | static_cast<std::uint32_t>(token.distance - DistBase[dc]) << distanceBits,
                distanceBits + DistExtra[dc]);
    }
    out.put(code.litLenCodes[EndOfBlock], code.litLenLengths[EndOfBlock]);
}

constexpr std::size_t StoredBlockLimit = 65535;
constexpr std::size_t ZlibOverhead = 2 + 4; // header and Adler-32

} // namespace

SparseDeflater::SparseDeflater() : work_(std::make_unique<Work>()) {}
SparseDeflater::~SparseDeflater() = default;

std::size_t SparseDeflater::compress(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) {
    if (plain.size() > InputLimit)
        return 0;
    if (plain.empty()) {
        // A fixed block holding only its end (10 bits), and the Adler-32 of nothing.
        constexpr std::array<std::uint8_t, 8> Empty{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
        if (out.size() < Empty.size())
            return 0;
        std::copy(Empty.begin(), Empty.end(), out.begin());
        return Empty.size();
    }
    Work &w = *work_;
    w.in = plain.data();
    w.size = plain.size();
    w.parse();

    Code dynamic;
    buildCodeLengths(w.litLenFreqs, MaxCodeBits, std::span(dynamic.litLenLengths).first(LitLenSymbols));
    buildCodeLengths(w.distFreqs, MaxCodeBits, dynamic.distLengths);
    dynamic.makeCodes();
    DynamicHeader header;
    header.make(dynamic);

    // Stream lengths of the three encodings (3 bits of block header each).
    std::size_t dynamicBytes =
        ZlibOverhead + (3 + header.bits() + tokenBits(w.litLenFreqs, w.distFreqs, dynamic) + 7) / 8;
    std::size_t fixedBytes = ZlibOverhead + (3 + tokenBits(w.litLenFreqs, w.distFreqs, fixedCode()) + 7) / 8;
    std::size_t storedBlocks = std::max<std::size_t>(1, (plain.size() + StoredBlockLimit - 1) / StoredBlockLimit);
    std::size_t storedBytes = ZlibOverhead + plain.size() + 5 * storedBlocks;
    std::size_t length = std::min({dynamicBytes, fixedBytes, storedBytes});
    if (length > out.size())
        return 0;

    BitWriter bits(out.first(length));
    bits.putByte(0x78); // deflate, 32 KiB window
    bits.putByte(0x9C); // the default level; no dictionary; check bits
    if (length == storedBytes) {
        std::size_t at = 0;
        for (std::size_t block = 0; block < storedBlocks; ++block) {
            std::size_t piece = std::min(StoredBlockLimit, plain.size() - at);
            bits.put(block + 1 == storedBlocks ? 1 : 0, 3); // final bit; type 00
            bits.alignToByte();
            bits.put(static_cast<std::uint32_t>(piece), 16);
            bits.put(static_cast<std::uint32_t>(~piece & 0xFFFF), 16);
            bits.putBytes(plain.data() + at, piece);
            at += piece;
        }
    } else if (length == dynamicBytes) {
        bits.put(1 | 2 << 1, 3); // final; type 10
        header.write(bits);
        writeTokens(bits, w.tokens, dynamic);
    } else {
        bits.put(1 | 1 << 1, 3); // final; type 01
        writeTokens(bits, w.tokens, fixedCode());
    }
    bits.alignToByte();
    for (int shift = 24; shift >= 0; shift -= 8)
        bits.putByte(static_cast<std::uint8_t>(w.adler >> shift)); // taken by the parse
    bits.finish();
    if (bits.overflowed() || bits.length() != length)
        return 0; // cannot happen: the lengths above are exact
    return length;
}

} // namespace qp::trf
