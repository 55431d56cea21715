// Routing model under failing allocations: every allocation point fails cleanly.
#include "zrm_device.h"
#include "zrm_rx.h"

#include <cstdlib>

#include <gtest/gtest.h>

// Allocations of the statically linked library code reach these wrappers; the n-th one after
// arming fails.
namespace {
long countdown = -1;
long allocations = 0;

bool fail_now()
{
    ++allocations;
    if (countdown < 0)
        return false;
    return countdown-- == 0;
}
} // namespace

extern "C" void *__real_calloc(size_t n, size_t size);
extern "C" void *__real_malloc(size_t size);

extern "C" void *__wrap_calloc(size_t n, size_t size)
{
    return fail_now() ? nullptr : __real_calloc(n, size);
}
extern "C" void *__wrap_malloc(size_t size)
{
    return fail_now() ? nullptr : __real_malloc(size);
}

namespace {

kvo_error_t build(zrm_device_t **out)
{
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    zrm_settings_t audio{};
    audio.num_interfaces = 2;
    audio.tx = {4, 8, 2, 4, 2};
    audio.rx = {4, 4, 2, 3};
    zrm_settings_t video = audio;
    video.num_interfaces = 1;
    zrm_device_t *d = nullptr;
    kvo_error_t err = zrm_device_new(&sizes, &d);
    if (err)
        return err;
    err = zrm_device__add_limits_for_media(d, TARVO_MEDIA__AUDIO, &audio);
    if (!err)
        err = zrm_device__add_limits_for_media(d, TARVO_MEDIA__VIDEO, &video);
    if (!err)
        err = zrm_device__add_limit_for_display_groups(d, 4);
    if (!err)
        err = zrm_device__limits_done(d);
    if (!err)
        err = zrm_rxchannels_allocate_format_lists_for_media(d->rx, TARVO_MEDIA__AUDIO, 3);
    *out = d;
    return err;
}

TEST(ZrmAllocationFailure, EveryAllocationPointFailsCleanly)
{
    int failures = 0;
    for (long k = 0;; ++k) {
        countdown = k;
        zrm_device_t *d = nullptr;
        kvo_error_t err = build(&d);
        bool injected = countdown < 0;
        countdown = -1;
        // Whatever was built is released; LeakSanitizer reports anything left behind.
        zrm_device_delete(d);
        if (!injected) {
            EXPECT_EQ(err, KVO_SUCCESS);
            break;
        }
        EXPECT_EQ(err, KVO_ERR_NOMEMORY) << "allocation " << k;
        ++failures;
        ASSERT_LT(k, 1000);
    }
    EXPECT_GT(failures, 10);

    for (long k = 0;; ++k) {
        countdown = k;
        zrm_rxflow_memory_t *m = zrm_rxflow_memory_new(4, 2, 16);
        bool injected = countdown < 0;
        countdown = -1;
        if (!injected) {
            ASSERT_NE(m, nullptr);
            zrm_rxflow_memory_delete(m);
            break;
        }
        EXPECT_EQ(m, nullptr);
    }
}

// Limits beyond the per-device ceiling are refused before a single allocation: the device names
// them, and a refused peer must not make the process take the memory even for a moment.
TEST(ZrmAllocationFailure, LimitsBeyondTheCeilingAllocateNothing)
{
    zrm_struct_sizes_t sizes;
    zrm_struct_sizes_init_defaults(&sizes);
    zrm_device_t *d = nullptr;
    ASSERT_EQ(zrm_device_new(&sizes, &d), KVO_SUCCESS);
    zrm_settings_t absurd{};
    absurd.num_interfaces = 2;
    absurd.tx = {64, 64, 65535, 65535, 2};
    absurd.rx = {65535, 64, 65535, 0};
    allocations = 0;
    EXPECT_EQ(zrm_device__add_limits_for_media(d, TARVO_MEDIA__AUDIO, &absurd), KVO_ERR_NOBUFS);
    EXPECT_EQ(allocations, 0);
    zrm_device_delete(d);
}

} // namespace
