// SPDX-License-Identifier: GPL-2.0-or-later
// A transfer of many blocks allocates no memory: this test binary counts
// every allocation, and compressing and expanding blocks must add none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "compress/block.h"
#include "compress/datagen.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Not inlined, so that the compiler does not pair a free() with a new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(CompressMemory, ManyBlocksAllocateNothing) {
  const std::vector<uint8_t> corpus = datagen_mixed(480 * 300, 17);
  std::vector<uint8_t> packet(XCBUFSIZE);
  long grew = 0;
  int failures = 0;
  for (size_t off = 0; off + 480 <= corpus.size(); off += 480) {
    const long before = allocations.load();
    std::memcpy(xcinbuf, corpus.data() + off, 480);
    doencode(480);
    const uint32_t value = origsize;
    const uint32_t len = compsize;
    std::memcpy(packet.data(), xcoutbuf, len);
    std::memcpy(xcinbuf, packet.data(), len);
    failures += dodecode(static_cast<int>(value), static_cast<int>(len));
    failures += std::memcmp(cbuffer, corpus.data() + off, 480) != 0;
    grew += allocations.load() - before;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(grew, 0) << "allocations while compressing and expanding blocks";
  // The counter does count: a vector allocates.
  const long before = allocations.load();
  std::vector<int> probe(10);
  EXPECT_GT(allocations.load(), before);
}

}  // namespace
