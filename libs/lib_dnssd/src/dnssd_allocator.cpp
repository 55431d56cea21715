// Zero-filled blocks for Avahi's DNS-SD compatibility library. A new reference there gets only
// the reply callback of its own kind set; when the daemon goes, the library calls the first
// callback slot that is not null, so a resolve or query reference would jump through whatever
// the block held before. With zeroed blocks every reference hears the loss through its own
// callback, as an error its owner already handles.
#include <dlfcn.h>

#include <cstdlib>

#include "dnssd_internal.h"

// The allocator hook is Avahi's own; a build against another DNS-SD library has no such header
// and needs none.
#if __has_include(<avahi-common/malloc.h>)
#include <avahi-common/malloc.h>
#define DNSSD_AVAHI_ALLOCATOR 1
#endif

namespace {

#ifdef DNSSD_AVAHI_ALLOCATOR

void *zeroed_malloc(size_t size)
{
    return std::calloc(1, size);
}

void *zeroed_calloc(size_t n, size_t size)
{
    return std::calloc(n, size);
}

// Avahi needs one. Its own default is the C library's, so nothing of it counts on a grown part
// being zero, and the old length that zeroing it would need is unknown here.
void *plain_realloc(void *p, size_t size)
{
    return std::realloc(p, size);
}

void plain_free(void *p)
{
    std::free(p);
}

// Avahi keeps the pointer for the rest of the process. Every hook is the C library's, so a block
// allocated before the switch is freed correctly after it.
const AvahiAllocator kZeroFilling = {zeroed_malloc, plain_free, plain_realloc, zeroed_calloc};

bool install()
{
    // Looked up, not linked: with another DNS-SD library the symbol is absent and nothing changes.
    using set_allocator_fn = void (*)(const AvahiAllocator *);
    auto *set = reinterpret_cast<set_allocator_fn>(dlsym(RTLD_DEFAULT, "avahi_set_allocator"));
    if (!set)
        return false;
    set(&kZeroFilling);
    return true;
}

#endif

} // namespace

void zt_dnssd__zero_fill_library_blocks()
{
#ifdef DNSSD_AVAHI_ALLOCATOR
    // Once, whichever thread asks first.
    static const bool installed = install();
    (void)installed;
#endif
}
