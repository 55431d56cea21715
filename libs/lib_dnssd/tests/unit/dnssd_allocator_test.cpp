// Avahi's DNS-SD library gets zero-filled blocks in a program that uses the wrapper, even where
// the heap hands back a block that held other data.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dnssd.h"

TEST(DnssdAllocator, AvahisBlocksComeZeroFilled)
{
    // A handle in plain mode asks nothing of the daemon.
    zt_dnssd_t *h = nullptr;
    ASSERT_EQ(ZT_DNSSD_SUCCESS, zt_dnssd_new_with_size(nullptr, &h, 0, 0));
    zt_dnssd_release(h);

    using malloc_fn = void *(*)(size_t);
    using free_fn = void (*)(void *);
    auto *avahi_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_DEFAULT, "avahi_malloc"));
    auto *avahi_free = reinterpret_cast<free_fn>(dlsym(RTLD_DEFAULT, "avahi_free"));
    if (!avahi_malloc || !avahi_free)
        GTEST_SKIP() << "the DNS-SD library here is not Avahi's";
    for (size_t size : {size_t{24}, size_t{200}, size_t{1000}}) {
        for (int i = 0; i < 20; ++i) {
            // A block of the size just freed is what the heap hands out next.
            void *dirty = std::malloc(size);
            ASSERT_NE(nullptr, dirty);
            std::memset(dirty, 0xA5, size);
            std::free(dirty);
            auto *p = static_cast<unsigned char *>(avahi_malloc(size));
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(static_cast<long>(size), std::count(p, p + size, 0)) << size << " bytes, round " << i;
            avahi_free(p);
        }
    }
}
