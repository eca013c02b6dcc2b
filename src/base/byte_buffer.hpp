// A growable run of bytes held in memory from `malloc`, for a very large text that is built once
// and then consumed from its end: `release_after` hands the consumed end back to the allocator
// (`realloc` shrinks a large block in place), where a std::string keeps its whole capacity until
// it is gone, so a copy of the text made piece by piece never holds two whole texts at once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace base {

class ByteBuffer {
  public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~ByteBuffer() { std::free(data_); }

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_, size_}; }

    // Room for at least `capacity` bytes without another allocation.
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        void* grown = std::realloc(data_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
    }

    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        make_room(bytes.size());
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }

    void push_back(char byte) {
        make_room(1);
        data_[size_++] = byte;
    }

    // Keeps the first `size` bytes (at most the current size); the capacity stays.
    void truncate(std::size_t size) {
        if (size < size_) size_ = size;
    }

    // Keeps the first `size` bytes and gives the memory beyond them back.
    void release_after(std::size_t size) {
        truncate(size);
        if (size_ == 0) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
            return;
        }
        if (void* shrunk = std::realloc(data_, size_)) {
            data_ = static_cast<char*>(shrunk);
            capacity_ = size_;
        }
    }

  private:
    void make_room(std::size_t more) {
        if (capacity_ - size_ >= more) return;
        std::size_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
        while (capacity - size_ < more) capacity *= 2;
        reserve(capacity);
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace base
