#include "util/free_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace util {
namespace {

// This process's anonymous resident memory, in KiB; -1 when unknown.
int64_t RssAnonKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atoll(line.c_str() + 8);
  }
  return -1;
}

void* volatile escaped;  // keeps the compiler from dropping a block it sees unread

// A block of `bytes` with every page touched, so that it is resident.
char* Touched(size_t bytes) {
  char* p = static_cast<char*>(std::malloc(bytes));
  std::memset(p, 1, bytes);
  escaped = p;
  return p;
}

// A burst in miniature: a block of several MiB freed (an answer), then a
// thread that frees 25 MiB of blocks below the mmap threshold, all in its
// own arena. Once ReturnFreeMemory has run, none of it stays resident.
TEST(FreeMemory, WhatAnotherThreadFreedGoesBack) {
  SetUpAllocator();
  std::free(Touched(16 << 20));
  const int64_t before = RssAnonKb();
  ASSERT_GT(before, 0);
  std::thread([] {
    std::vector<char*> blocks;
    for (int i = 0; i < 256; ++i) blocks.push_back(Touched(100 << 10));
    for (char* b : blocks) std::free(b);
  }).join();
  ReturnFreeMemory();
  EXPECT_LT(RssAnonKb() - before, 4 << 10) << "KiB still resident of the 25 MiB the thread freed";
}

}  // namespace
}  // namespace util
