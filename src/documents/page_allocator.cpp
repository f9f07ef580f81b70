/*
 * Takes zeroed, private pages straight from the kernel and gives them back, turning mmap's
 * MAP_FAILED into a null pointer.
 */
#include "documents/page_allocator.hpp"

#include <sys/mman.h>

namespace brevano::documents {

void* map_pages(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void unmap_pages(void* block, std::size_t bytes) {
  ::munmap(block, bytes);
}

}  // namespace brevano::documents
