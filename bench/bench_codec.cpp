// Decoding and encoding a FunctionList of 100,000 functions of about 1 KB each; prints MB/s.
#include <benchmark/benchmark.h>

#include "bench/function_list_gen.h"
#include "support/json_codec.h"

namespace {

constexpr size_t kFunctions = 100000;

const std::string& ListText() {
  static const std::string text = vantrell::bench::MakeFunctionListJson(kFunctions);
  return text;
}

void BM_DecodeFunctionList(benchmark::State& state) {
  const std::string& text = ListText();
  for (auto _ : state) {
    auto list = vantrell::support::DecodeJson<vantrell::v1::FunctionList>(text);
    if (!list || list->Items->size() != kFunctions) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["bytes_per_function"] = static_cast<double>(text.size()) / kFunctions;
}
BENCHMARK(BM_DecodeFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeFunctionList(benchmark::State& state) {
  const auto list = vantrell::bench::MakeFunctionList(kFunctions);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vantrell::support::EncodeJson(list);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EncodeFunctionList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
