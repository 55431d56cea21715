// Process-wide and local environments.
#include "kvo_env.h"

#include "kvo_platform_info.h"
#include "kvo_sockaddr.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The shared environment; refcount 0 means it is not set up. Global setup calls hand out its
// address, and the last kvo_env_release resets it.
kvo_env_t g_env{};
// Cleared by kvo_env_suppress_global_env and not set again here; from then on the global setup
// calls return KVO_ERR_POLICY.
bool g_allowed = true;

bool owns(const kvo_env_t *env, uint32_t flag)
{
    return (env->flags & flag) != 0;
}

// Deletes the loop and log the environment owns (loop first: its deferred callbacks may log).
void drop_owned(kvo_env_t *env)
{
    if (owns(env, KVO_ENV_FLAG_LOCAL_EVENTS) && env->events)
        kvo_event_loop_delete(env->events);
    if (owns(env, KVO_ENV_FLAG_LOCAL_LOG))
        kvo_log_delete(env->log);
    // Objects without their ownership flag are borrowed, so they are merely forgotten. Clearing
    // pointers and flags together keeps a flag from claiming a deleted object.
    env->events = nullptr;
    env->log = nullptr;
    env->flags &= ~(KVO_ENV_FLAG_LOCAL_EVENTS | KVO_ENV_FLAG_LOCAL_LOG);
}

kvo_error_t global_first_ref(bool with_loop)
{
    kvo_error_t err = kvo_platform_startup();
    if (err != KVO_SUCCESS)
        return err;
    g_env = kvo_env_t{};
    g_env.log = kvo_log_new();
    if (!g_env.log)
        return KVO_ERR_NOMEMORY;
    g_env.flags = KVO_ENV_FLAG_LOCAL_LOG;
    if (with_loop) {
        err = kvo_event_loop_new(&g_env.events);
        if (err != KVO_SUCCESS) {
            kvo_log_delete(g_env.log);
            // Drops the deleted log's pointer and flag; refcount stays 0, so the next setup call
            // starts from the beginning.
            g_env = kvo_env_t{};
            return err;
        }
        g_env.flags |= KVO_ENV_FLAG_LOCAL_EVENTS;
    }
    return KVO_SUCCESS;
}

kvo_error_t global_setup(kvo_env_t **env, bool with_loop)
{
    if (!g_allowed)
        return KVO_ERR_POLICY;
    if (!env)
        return KVO_ERR_INVALIDPARAMETER;
    // with_loop counts for the first reference only: kvo_env_setup_all after kvo_env_setup raises
    // refcount to 2 and returns the same environment without creating a loop.
    if (g_env.refcount == 0) {
        kvo_error_t err = global_first_ref(with_loop);
        if (err != KVO_SUCCESS)
            return err;
    }
    ++g_env.refcount;
    *env = &g_env;
    return KVO_SUCCESS;
}

// The zeroed memory leaves log, loop and context null until the caller fills them.
// KVO_ENV_FLAG_LOCAL_ENV marks heap memory, which is how kvo_env_delete and kvo_env_release tell
// it from g_env.
kvo_env_t *local_alloc(uint32_t flags)
{
    auto *env = static_cast<kvo_env_t *>(std::calloc(1, sizeof(kvo_env_t)));
    if (!env)
        return nullptr;
    env->refcount = 1;
    env->flags = KVO_ENV_FLAG_LOCAL_ENV | flags;
    return env;
}

void local_free(kvo_env_t *env)
{
    drop_owned(env);
    std::free(env);
}

// A log or loop passed in is borrowed and gets no ownership flag; a null one is created here and
// flagged, so that drop_owned deletes it later. With want_log false the log stays null, whatever
// was passed.
kvo_error_t local_setup(kvo_env_t **env, kvo_log_t *log, bool want_log, kvo_event_loop_t *events)
{
    if (!env)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_env_t *e = local_alloc(0);
    if (!e)
        return KVO_ERR_NOMEMORY;
    if (want_log) {
        e->log = log;
        if (!e->log) {
            e->log = kvo_log_new();
            if (!e->log) {
                local_free(e);
                return KVO_ERR_NOMEMORY;
            }
            e->flags |= KVO_ENV_FLAG_LOCAL_LOG;
        }
    }
    e->events = events;
    if (!e->events) {
        kvo_error_t err = kvo_event_loop_new(&e->events);
        if (err != KVO_SUCCESS) {
            // The loop's ownership flag is not set yet, so local_free skips the loop but still
            // deletes a log created above. The caller's *env is untouched on failure.
            e->events = nullptr;
            local_free(e);
            return err;
        }
        e->flags |= KVO_ENV_FLAG_LOCAL_EVENTS;
    }
    *env = e;
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

kvo_error_t kvo_env_setup_zapi(kvo_env_t **env)
{
    return global_setup(env, false);
}
kvo_error_t kvo_env_setup(kvo_env_t **env)
{
    return global_setup(env, false);
}
kvo_error_t kvo_env_setup_all(kvo_env_t **env)
{
    return global_setup(env, true);
}

kvo_error_t kvo_env_setup_internal(kvo_env_t **env, kvo_log_t *log, kvo_event_loop_t *events)
{
    if (!g_allowed)
        return KVO_ERR_POLICY;
    // Unlike global_setup, this call never joins an existing environment, because its log and loop
    // could not replace those already in use.
    if (g_env.refcount > 0)
        return KVO_ERR_INVALIDSTATE;
    kvo_error_t err = kvo_platform_startup();
    if (err != KVO_SUCCESS)
        return err;
    g_env = kvo_env_t{};
    g_env.log = log;
    if (!g_env.log) {
        g_env.log = kvo_log_new();
        if (!g_env.log)
            return KVO_ERR_NOMEMORY;
        g_env.flags = KVO_ENV_FLAG_LOCAL_LOG;
    }
    // Borrowed: without KVO_ENV_FLAG_LOCAL_EVENTS the final release leaves this loop to its owner.
    g_env.events = events;
    g_env.refcount = 1;
    // env is optional here, since kvo_env_get also returns the environment.
    if (env)
        *env = &g_env;
    return KVO_SUCCESS;
}

kvo_error_t kvo_env_suppress_global_env(void)
{
    // Suppression works only while nobody holds the global environment, so pointers already handed
    // out stay usable.
    if (g_env.refcount > 0)
        return KVO_ERR_ALREADY;
    g_allowed = false;
    return KVO_SUCCESS;
}

kvo_env_t *kvo_env_get(void)
{
    return g_allowed && g_env.refcount > 0 ? &g_env : nullptr;
}

kvo_error_t kvo_env_new(uint32_t flags, kvo_env_t **env)
{
    if (!env)
        return KVO_ERR_INVALIDPARAMETER;
    // The extra flag makes kvo_env_release refuse this environment; kvo_env_delete is the call
    // that frees it.
    kvo_env_t *e = local_alloc(KVO_ENV_FLAG_DELETE_ONLY);
    if (!e)
        return KVO_ERR_NOMEMORY;
    if (flags & KVO_ENV_ADOPT_LOG) {
        e->log = kvo_log_new();
        if (!e->log) {
            local_free(e);
            return KVO_ERR_NOMEMORY;
        }
        e->flags |= KVO_ENV_FLAG_LOCAL_LOG;
    }
    if (flags & KVO_ENV_ADOPT_EVENTS) {
        if (kvo_event_loop_new(&e->events) != KVO_SUCCESS) {
            e->events = nullptr;
            local_free(e);
            return KVO_ERR_NOMEMORY;
        }
        e->flags |= KVO_ENV_FLAG_LOCAL_EVENTS;
    }
    *env = e;
    return KVO_SUCCESS;
}

kvo_error_t kvo_env_setup_local(kvo_env_t **env, kvo_log_t *log, kvo_event_loop_t *events)
{
    return local_setup(env, log, true, events);
}

kvo_error_t kvo_env_setup_local_no_log(kvo_env_t **env, kvo_event_loop_t *events)
{
    return local_setup(env, nullptr, false, events);
}

void kvo_env_delete(kvo_env_t *env)
{
    if (!env || !owns(env, KVO_ENV_FLAG_LOCAL_ENV))
        return;
    local_free(env);
}

void kvo_env_release(kvo_env_t *env)
{
    if (!env)
        return;
    // Must come before the KVO_ENV_FLAG_LOCAL_ENV test: environments from kvo_env_new carry both
    // flags and would otherwise be freed there.
    if (owns(env, KVO_ENV_FLAG_DELETE_ONLY)) {
        std::fputs("Error: This env cannot be cleaned up using kvo_env_release!\n", stderr);
        return;
    }
    if (owns(env, KVO_ENV_FLAG_LOCAL_ENV)) {
        // The context goes first, while the environment's log and loop still exist for its release
        // function to use.
        if (env->__context_release_fn && env->__context)
            env->__context_release_fn(env->__context);
        env->__context = nullptr;
        env->__context_release_fn = nullptr;
        local_free(env);
        return;
    }
    // A surplus release of the global environment ends here instead of wrapping the unsigned count
    // or tearing down twice.
    if (env != &g_env || g_env.refcount == 0)
        return;
    if (--g_env.refcount > 0)
        return;
    // The loop and log go before the platform shutdown, in the reverse order of their setup.
    drop_owned(&g_env);
    g_env = kvo_env_t{};
    kvo_platform_shutdown();
}

kvo_error_t kvo_env_set_log(kvo_env_t *env, kvo_log_t *log)
{
    if (!g_allowed)
        return KVO_ERR_POLICY;
    if (!env || !log)
        return KVO_ERR_INVALIDPARAMETER;
    if (env->log == log) {
        env->flags &= ~KVO_ENV_FLAG_LOCAL_LOG; // the caller takes it over; never delete it under them
        return KVO_SUCCESS;
    }
    // Only an owned log is deleted on replacement. The new one is borrowed, so it must outlive its
    // use by this environment.
    if (owns(env, KVO_ENV_FLAG_LOCAL_LOG)) {
        kvo_log_delete(env->log);
        env->flags &= ~KVO_ENV_FLAG_LOCAL_LOG;
    }
    env->log = log;
    return KVO_SUCCESS;
}

void kvo_env_set_context(kvo_env_t *env, void *context, kvo_env_context_release_fn *release_fn)
{
    if (!env)
        return;
    // A context set earlier is overwritten without being released, so its owner has to dispose of
    // it first.
    env->__context = context;
    env->__context_release_fn = release_fn;
}

void *kvo_env_get_context(const kvo_env_t *env)
{
    return env ? env->__context : nullptr;
}

void kvo_env_set_hostname(const char *) {}

kvo_error_t kvo_env_get_hostname(char *buf, size_t len)
{
    if (!buf || len == 0)
        return KVO_ERR_INVALIDPARAMETER;
    return kvo_inet_get_host_name(buf, len);
}

} // extern "C"
