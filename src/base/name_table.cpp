/*
 * Keeps distinct names in a linearly probed table whose slots hold a pointer to the name's bytes,
 * its length and the low 32 bits of its hash. insert grows the table, then probes, then copies the
 * bytes into the block arena through keep. erase closes the gap by shifting later names back
 * instead of leaving a marker, so every lookup can stop at the first free slot.
 */
#include "base/name_table.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace base {

namespace {

// Names up to this size share blocks; a longer one gets a block of exactly its own size.
constexpr std::size_t block_size = 16 * 1024;

}  // namespace

std::size_t NameTable::slot_of(std::string_view name, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const auto short_hash = static_cast<std::uint32_t>(hash);
    // The probe always ends, because at most half the slots are used and a free one lies ahead.
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
        const Slot& slot = slots_[index];
        if (slot.data == nullptr) return index;
        // The stored hash is compared first, so most unequal names are turned away without
        // comparing bytes.
        if (slot.hash == short_hash && std::string_view(slot.data, slot.size) == name) {
            return index;
        }
    }
}

const char* NameTable::keep(std::string_view name) {
    // The empty name points at a literal: its non-null pointer marks the slot used without taking
    // block space.
    if (name.empty()) return "";
    if (name.size() > left_) {
        // A name longer than a block gets one of its own; the rest of the last block stays in use.
        const std::size_t size = std::max(block_size, name.size());
        blocks_.push_back(std::make_unique<char[]>(size));
        // The oversized block never becomes the current one, so free_ and left_ still point into
        // the previous block.
        if (size > block_size) {
            return static_cast<const char*>(std::memcpy(blocks_.back().get(), name.data(), size));
        }
        // Whatever was left of the old block is abandoned here.
        free_ = blocks_.back().get();
        left_ = size;
    }
    char* kept = free_;
    std::memcpy(kept, name.data(), name.size());
    free_ += name.size();
    left_ -= name.size();
    return kept;
}

void NameTable::rebuild(std::size_t capacity, const std::vector<Slot>& slots) {
    // Capacity must be a power of two for the mask. No names are compared, since the copied slots
    // already hold distinct names.
    slots_.assign(capacity, Slot{});
    count_ = 0;
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : slots) {
        if (slot.data == nullptr) continue;
        std::size_t index = slot.hash & mask;
        while (slots_[index].data != nullptr) index = (index + 1) & mask;
        slots_[index] = slot;
        ++count_;
    }
}

bool NameTable::insert(std::string_view name) {
    if (name.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("name too long");
    // Grows before the lookup, so a duplicate may also trigger it. With 16 slots the 9th name (9*2
    // > 16) doubles the table to 32.
    if ((count_ + 1) * 2 > slots_.size()) {
        // Stops at 2^32 slots, the most the stored 32-bit hash can place.
        if (slots_.size() * 2 > (std::size_t{1} << 32)) throw std::length_error("too many names");
        const std::size_t capacity = slots_.empty() ? 16 : slots_.size() * 2;
        rebuild(capacity, std::exchange(slots_, {}));
    }
    const std::size_t hash = hash_of(name);
    Slot& slot = slots_[slot_of(name, hash)];
    if (slot.data != nullptr) return false;
    slot =
        Slot{keep(name), static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(hash)};
    ++count_;
    return true;
}

bool NameTable::erase(std::string_view name) {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slot_of(name, hash_of(name));
    if (slots_[hole].data == nullptr) return false;
    // Each name after the hole, up to a free slot, moves into it when its own place lies at or
    // before the hole (counted around the table): so every name stays reachable from its place.
    for (std::size_t index = (hole + 1) & mask; slots_[index].data != nullptr;
         index = (index + 1) & mask) {
        const Slot& slot = slots_[index];
        const std::size_t home = slot.hash & mask;
        // These are cyclic distances back from `index`. With mask 15, hole 3 and index 5, a name
        // at home 2 moves (3 >= 2) and one at home 4 stays (1 < 2).
        if (((index - home) & mask) >= ((index - hole) & mask)) {
            slots_[hole] = slot;
            hole = index;
        }
    }
    // The last vacated slot becomes free; the erased name's bytes stay in the blocks.
    slots_[hole] = Slot{};
    --count_;
    return true;
}

}  // namespace base
