// Growing a byte vector one byte at a time, 1 KB to 1 MB, rows of the same size in turn:
//   VectorChar: vector_char__init, then vector_char__insert at the end per byte (the one-byte
//               append and the size are inline; growth doubles through realloc), then clear.
//   StdVector:  std::vector<char>::push_back per byte (growth doubles through new, copy, delete).
// The cost per byte must stay flat for ours (linear total). Up to 16 KB the two differ by the
// per-append call: out of line, it cost ours about 4x std::vector; inline, about 1.5x. At
// 1 MB realloc can move the pages instead of copying them, where std::vector copies each time.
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

int main(int argc, char **argv)
{
    for (long n = 1 << 10; n <= 1 << 20; n *= 4) {
        benchmark::RegisterBenchmark("Vector/VectorChar", BM_VectorCharAppendByte)->Arg(n);
        benchmark::RegisterBenchmark("Vector/StdVector", BM_StdVectorPushBack)->Arg(n);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
