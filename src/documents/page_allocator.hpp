// An allocator for the few large buffers of a logo's making (its decoded
// samples, the encodings tried for it): every block is pages mapped for it
// alone and unmapped when it is freed. The C allocator keeps a freed block
// of that size in the arena of the thread that freed it (glibc gives the
// top of a thread's arena back only beyond a threshold that grows with the
// blocks it has seen, and malloc_trim leaves those tops alone), so every
// worker thread that once decoded a large logo would keep some 12 MB.
//
// Blocks are whole pages: meant for buffers of megabytes. Stateless; safe
// on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace brevano::documents {

// `bytes` (rounded up to whole pages) of fresh zeroed pages, or null when
// the system has none to give.
void* map_pages(std::size_t bytes);
void unmap_pages(void* block, std::size_t bytes);

template <class T>
struct PageAllocator {
  using value_type = T;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    void* block = map_pages(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept { unmap_pages(block, n * sizeof(T)); }

  friend bool operator==(const PageAllocator&, const PageAllocator&) { return true; }
};

using PageBytes = std::vector<std::uint8_t, PageAllocator<std::uint8_t>>;

}  // namespace brevano::documents
