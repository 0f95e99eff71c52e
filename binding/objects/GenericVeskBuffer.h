#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

namespace vesk::krel {

// An owning byte buffer handed to JavaScript as an external ArrayBuffer of
// size() bytes, without a copy. Always held by a std::shared_ptr; it may be
// filled on another thread before JavaScript first sees it.
template <typename T>
class GenericVeskBuffer {
  static_assert(sizeof(T) == 1, "JavaScript sees the elements as bytes");

 public:
  // count zero-filled elements.
  explicit GenericVeskBuffer(size_t count)
      : data_(std::make_unique<T[]>(count)), capacity_(count), size_(count) {}
  // count elements left unset, for a producer that writes them all, or resizes to what it
  // wrote, before anyone reads them.
  struct ForOverwrite {};
  GenericVeskBuffer(size_t count, ForOverwrite)
      : data_(std::make_unique_for_overwrite<T[]>(count)), capacity_(count), size_(count) {}
  GenericVeskBuffer(const GenericVeskBuffer&) = delete;
  GenericVeskBuffer& operator=(const GenericVeskBuffer&) = delete;

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }

  // Within the capacity only the size changes; beyond it a new zero-filled
  // array takes the elements in use.
  void resize(size_t count) {
    if (capacity_ < count) {
      auto grown = std::make_unique<T[]>(count);
      std::copy_n(data_.get(), size_, grown.get());
      data_ = std::move(grown);
      capacity_ = count;
    }
    size_ = count;
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t capacity_;
  size_t size_;
};

}  // namespace vesk::krel
