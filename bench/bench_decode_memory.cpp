// What decoding a FunctionList of 100,000 functions (bench/function_list_gen.h) asks of the heap:
// allocations and bytes per function, counted by a replaced operator new, and the time to decode
// the list and to free it again (best and median of the runs), which a library user pays both.
// Usage: bench_decode_memory [RUNS]   (7 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench/function_list_gen.h"
#include "support/json/decode.h"

namespace {

size_t g_allocations = 0;
size_t g_bytes = 0;

}  // namespace

// Out of line, so that GCC does not see a free() of what operator new returned at the call sites.
[[gnu::noinline]] void* operator new(size_t n) {
  ++g_allocations;
  g_bytes += n;
  if (void* p = std::malloc(n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  constexpr size_t kFunctions = 100000;
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
  const std::string text = vantrell::bench::MakeFunctionListJson(kFunctions);
  std::vector<double> decode_ms, free_ms;
  size_t allocations = 0, bytes = 0;
  for (int r = 0; r < runs; ++r) {
    const size_t a0 = g_allocations, b0 = g_bytes;
    const auto t0 = Clock::now();
    auto list = vantrell::support::DecodeJson<vantrell::v1::FunctionList>(text);
    const auto t1 = Clock::now();
    allocations = g_allocations - a0;
    bytes = g_bytes - b0;
    if (!list || !list->Items || list->Items->size() != kFunctions) {
      std::fprintf(stderr, "decode failed\n");
      return 1;
    }
    {
      auto dead = std::move(list);
    }
    const auto t2 = Clock::now();
    decode_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    free_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::sort(decode_ms.begin(), decode_ms.end());
  std::sort(free_ms.begin(), free_ms.end());
  std::printf("FunctionList of %zu functions, %.1f MB of JSON, %d runs\n", kFunctions, text.size() / 1e6, runs);
  std::printf("  per function: %.2f allocations, %.0f bytes (sizeof(Function) %zu)\n",
              static_cast<double>(allocations) / kFunctions, static_cast<double>(bytes) / kFunctions,
              sizeof(vantrell::v1::Function));
  std::printf("  decode: best %.1f ms, median %.1f ms\n", decode_ms.front(), decode_ms[decode_ms.size() / 2]);
  std::printf("  free:   best %.1f ms, median %.1f ms\n", free_ms.front(), free_ms[free_ms.size() / 2]);
  return 0;
}
