// Comparing a prepared item with a stored one.
#include "connectors/trf/interrupted_item.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "connectors/trf/item_reader.h"

namespace qp::trf {

namespace {

// Compares a stored item with a prepared one, or just checks that it reads whole. visitStoredItem
// drives either visitor in file order; ItemComparison narrows same_ at each piece, and once false
// it stays false. partStart picks the prepared part and resets offset_, partData checks each piece
// at that offset and moves it on, and partEnd probes for leftover source bytes. The verdict holds
// only together with the visit's outcome, since a visit that breaks off early leaves same_ as it
// stood.
class ItemComparison : public StoredItemVisitor {
public:
    explicit ItemComparison(const PreparedItem &item) : item_(item) {}

    void fields(const ItemFields &stored) override {
        same_ = same_ && item_.plainA.size() == BlockAPlainSize &&
                std::memcmp(&stored, item_.plainA.data(), BlockAPlainSize) == 0;
    }
    void exceptionsAndRecipients(std::span<const std::uint8_t> plain) override {
        // Block B compared whole covers each exception and recipient, so breakout and recipient
        // keep their empty defaults.
        same_ = same_ && std::equal(plain.begin(), plain.end(), item_.plainB.begin(), item_.plainB.end());
    }
    Result<bool> partStart(int index, const PartHeader &, std::string_view nameText) override {
        // A stored part beyond the prepared ones gets null, which turns same_ false before part_
        // is dereferenced.
        part_ = index >= 0 && static_cast<std::size_t>(index) < item_.parts.size() ? &item_.parts[index] : nullptr;
        offset_ = 0;
        same_ = same_ && part_ && part_->nameText == nameText;
        return same_;
    }
    bool partData(std::span<const std::uint8_t> plain) override {
        same_ = same_ && part_ && sourceMatches(plain);
        offset_ += plain.size();
        return same_;
    }
    Status partEnd(int) override {
        // The source holds nothing past what was stored.
        std::uint8_t extra = 0;
        same_ = same_ && part_ && readSource(offset_, std::span<std::uint8_t>(&extra, 1)) == 0;
        return Status::success();
    }
    bool same() const { return same_; }

private:
    long readSource(std::uint64_t at, std::span<std::uint8_t> out) const {
        if (part_->fromMemory || !part_->file.isOpen()) {
            const std::string &data = part_->memoryData;
            // Keeps the subtraction below from wrapping. With 10 bytes held, a read of 5 at 8
            // gives 2, and one at 10 gives 0.
            if (at >= data.size())
                return 0;
            const std::size_t n = std::min<std::size_t>(out.size(), data.size() - at);
            std::memcpy(out.data(), data.data() + at, n);
            return static_cast<long>(n);
        }
        return part_->file.readAt(at, out);
    }
    bool sourceMatches(std::span<const std::uint8_t> plain) {
        buffer_.resize(plain.size());
        const long got = readSource(offset_, buffer_);
        // The count is tested first, so a short read is a difference.
        return got == static_cast<long>(plain.size()) && std::equal(plain.begin(), plain.end(), buffer_.begin());
    }

    const PreparedItem &item_;
    const PartPlan *part_ = nullptr;
    std::uint64_t offset_ = 0;
    std::vector<std::uint8_t> buffer_;
    bool same_ = true;
};

// Reads an item through, its parts' data stepped over.
class ItemCheck : public StoredItemVisitor {
public:
    void fields(const ItemFields &) override {}
    Result<bool> partStart(int, const PartHeader &, std::string_view) override { return false; }
    bool partData(std::span<const std::uint8_t>) override { return false; }
    Status partEnd(int) override { return Status::success(); }
};

} // namespace

bool storedItemReads(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset) {
    ItemCheck check;
    const ItemVisit visit = visitStoredItem(state, file, offset, check);
    return visit.link.read && !visit.tooManyParts;
}

bool storedItemEquals(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                      const PreparedItem &item) {
    ItemComparison comparison(item);
    const ItemVisit visit = visitStoredItem(state, file, offset, comparison);
    // Catches a stored item with fewer parts: with 2 stored and 3 prepared, both partStart calls
    // can match and only this count differs.
    return visit.link.read && !visit.tooManyParts && comparison.same() &&
           static_cast<std::size_t>(visit.storedPartCount) == item.parts.size();
}

} // namespace qp::trf
