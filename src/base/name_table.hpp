// A set of names that keeps its own copies: their bytes one after the other in blocks that never
// move, found through one open-addressed table. Adding a name costs no allocation of its own and
// a question costs no copy of the name, where a set of strings allocates a node and often the
// string for every name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class NameTable {
  public:
    bool contains(std::string_view name) const {
        return !slots_.empty() && slots_[slot_of(name, hash_of(name))].data != nullptr;
    }
    // True when the name was not there before.
    bool insert(std::string_view name);
    // True when the name was there.
    bool erase(std::string_view name);
    // Drops every name `drop` (which throws nothing) is true of.
    template <class Drop>
    void erase_if(Drop drop) {
        std::vector<Slot> slots = std::exchange(slots_, {});
        for (Slot& slot : slots) {
            if (slot.data != nullptr && drop(std::string_view(slot.data, slot.size))) slot = {};
        }
        rebuild(slots.size(), slots);
    }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

  private:
    struct Slot {
        const char* data = nullptr;  // none: the slot is free
        std::uint32_t size = 0;
        std::uint32_t hash = 0;  // the low bits of the name's hash: its place in a table of up
                                 // to 2^32 slots
    };
    static std::size_t hash_of(std::string_view name) {
        return std::hash<std::string_view>{}(name);
    }
    // The slot that holds `name`, or the free slot where it would go.
    std::size_t slot_of(std::string_view name, std::size_t hash) const;
    // `name`'s bytes kept in the blocks.
    const char* keep(std::string_view name);
    // The table made `capacity` slots large, holding the used ones of `slots`.
    void rebuild(std::size_t capacity, const std::vector<Slot>& slots);

    std::vector<Slot> slots_;  // a power of two long, at most half of them used
    std::size_t count_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // where the last block's unused bytes begin
    std::size_t left_ = 0;  // and how many there are
};

}  // namespace base
