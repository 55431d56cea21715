// The daemon's malloc settings: its threads share two arenas, and freed heap memory goes back to
// the system at most once an interval.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qelvo_tarvo_error.h"
#include "qelvo_tarvo_main.h"

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_GLIBC_MALLOC() GTEST_SKIP() << "the address sanitizer brings an allocator of its own"
#else
#define SKIP_WITHOUT_GLIBC_MALLOC() (void)0
#endif

namespace {

// The arenas malloc reports.
int arenas()
{
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    if (f == nullptr) {
        return -1;
    }
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char *p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; p++) {
        n++;
    }
    std::free(text);
    return n;
}

long rss_anon_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            break;
        }
    }
    return value;
}

TEST(DaemonMemory, ThreadsAllocatingAtOnceShareTwoArenas)
{
    SKIP_WITHOUT_GLIBC_MALLOC();
    qelvo_tarvo_memory_init();
    const int before = arenas();
    ASSERT_GT(before, 0);
    // Eight threads each holding a block while the others allocate would get an arena each.
    constexpr int kThreads = 8;
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&holding] {
            void *block = std::malloc(1000);
            holding++;
            while (holding.load() < kThreads) {
                std::this_thread::yield();
            }
            std::free(block);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_LE(arenas(), std::max(before, 2));
}

TEST(DaemonMemory, FreedHeapMemoryGoesBackAtMostOnceAnInterval)
{
    SKIP_WITHOUT_GLIBC_MALLOC();
    qelvo_tarvo_memory_init();
    const int64_t t = qelvo_get_time_ms();
    // A burst of small blocks, freed but the last one, which keeps the heap's top in place: the
    // free space below it stays resident until it is trimmed.
    constexpr size_t kBlocks = 8192;
    constexpr size_t kSize = 2048;
    std::vector<char *> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; i++) {
        blocks.push_back(static_cast<char *>(std::malloc(kSize)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, kSize);
    }
    char *top = blocks.back();
    blocks.pop_back();
    for (char *b : blocks) {
        std::free(b);
    }
    const long held = rss_anon_kib();
    ASSERT_GT(held, 0);

    EXPECT_FALSE(qelvo_tarvo_memory_release(t + 1000)) << "not yet an interval since the start";
    EXPECT_GT(rss_anon_kib(), held - 1024);
    EXPECT_TRUE(qelvo_tarvo_memory_release(t + QELVO_TARVO_TRIM_INTERVAL_MS));
    EXPECT_LT(rss_anon_kib(), held - 8 * 1024);
    EXPECT_FALSE(qelvo_tarvo_memory_release(t + QELVO_TARVO_TRIM_INTERVAL_MS + 1000));
    std::free(top);
}

} // namespace
