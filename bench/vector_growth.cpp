// Growing a byte vector one byte at a time up to 1 MB. The cost per byte must stay flat (linear
// total, BigO reads O(N)); std::vector<char> runs the same work as the reference.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "vector_char.h"

namespace {

void BM_VectorCharAppendByte(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        vector_char_t v;
        vector_char__init(&v);
        for (size_t i = 0; i < n; ++i) {
            if (!vector_char__insert(&v, vector_char__size(&v), static_cast<char>(i))) {
                state.SkipWithError("out of memory");
                break;
            }
        }
        benchmark::DoNotOptimize(v.data_);
        vector_char__clear(&v);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_StdVectorPushBack(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<char> v;
        for (size_t i = 0; i < n; ++i) {
            v.push_back(static_cast<char>(i));
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_VectorCharAppendByte)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();
BENCHMARK(BM_StdVectorPushBack)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

} // namespace

BENCHMARK_MAIN();
