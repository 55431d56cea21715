// Process-wide and local environments.
#include "kvo_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Checks who owns the log and the event loop of an environment, and when they are freed. One group
// of tests works on the shared environment, which set-up calls hand out by reference, so each test
// releases what it took and the next starts from none. The other group makes local environments,
// which differ in whether release or delete ends them. Logs are written to after a release or a
// swap, so that a sanitizer build notices one freed too early.
TEST(EnvGlobal, ReferencesKeepTheLogUntilTheLastRelease)
{
    kvo_env_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_zapi(&a));
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_zapi(&b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, kvo_env_get());
    // Remembered so that the check after the first release can tell a kept log from a recreated
    // one.
    kvo_log_t *log = a->log;
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(nullptr, a->events); // this set-up makes no loop
    // While the shared environment exists, neither a set-up with a caller's own log nor
    // suppression is accepted.
    EXPECT_EQ(KVO_ERR_INVALIDSTATE, kvo_env_setup_internal(nullptr, nullptr, nullptr));
    EXPECT_EQ(KVO_ERR_ALREADY, kvo_env_suppress_global_env());

    // Two set-ups took two references: this drops the first, and only the second release makes the
    // getter return null.
    kvo_env_release(a);
    EXPECT_EQ(b, kvo_env_get());
    EXPECT_EQ(log, b->log);
    kvo_log_set_name(b->log, "still alive"); // ASan would see a freed log here
    kvo_env_release(b);
    EXPECT_EQ(nullptr, kvo_env_get());
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_env_setup_zapi(nullptr));
}

TEST(EnvGlobal, SetupAllOwnsALoopAndSetupInternalTakesTheCallers)
{
    kvo_env_t *env = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_all(&env));
    EXPECT_NE(nullptr, env->events);
    EXPECT_NE(nullptr, env->log);
    kvo_env_release(env);

    kvo_log_t *mine = kvo_log_new();
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_internal(&env, mine, nullptr));
    EXPECT_EQ(mine, env->log);
    kvo_env_release(env);
    kvo_log_delete(mine); // never owned by the environment
}

// Suppression cannot be undone within a process, so it is tried in the child that EXPECT_EXIT
// starts, and the other tests keep a usable environment.
TEST(EnvGlobal, SuppressedForGood)
{
    if (std::getenv("TARVO_EMULATED"))
        GTEST_SKIP() << "death tests do not run under qemu-user";
    EXPECT_EXIT(
        {
            bool ok = kvo_env_suppress_global_env() == KVO_SUCCESS;
            kvo_env_t *env = nullptr;
            ok = ok && kvo_env_setup_zapi(&env) == KVO_ERR_POLICY && env == nullptr;
            ok = ok && kvo_env_setup_all(&env) == KVO_ERR_POLICY;
            ok = ok && kvo_env_get() == nullptr;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

namespace {
// A sum of weights, not a count of calls: 5 shows one call with the right pointer, 10 would show
// two.
int g_released = 0;
void release_context(void *ctx)
{
    g_released += *static_cast<int *>(ctx);
}
} // namespace

TEST(EnvLocal, DeleteOnlyEnvironmentRefusesRelease)
{
    kvo_env_t *env = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_new(KVO_ENV_ADOPT_ALL, &env));
    // Compared for equality, not masked, so a flag too many fails as well.
    EXPECT_EQ(KVO_ENV_FLAG_LOCAL_ENV | KVO_ENV_FLAG_DELETE_ONLY | KVO_ENV_FLAG_LOCAL_LOG |
                  KVO_ENV_FLAG_LOCAL_EVENTS,
              env->flags);
    EXPECT_EQ(1u, env->refcount);
    testing::internal::CaptureStderr();
    kvo_env_release(env);
    EXPECT_EQ("Error: This env cannot be cleaned up using kvo_env_release!\n",
              testing::internal::GetCapturedStderr());
    EXPECT_NE(nullptr, env->log); // intact
    kvo_log_set_name(env->log, "x");
    kvo_env_delete(env);

    // Without adopt flags the environment gets neither log nor loop.
    ASSERT_EQ(KVO_SUCCESS, kvo_env_new(0, &env));
    EXPECT_EQ(nullptr, env->log);
    EXPECT_EQ(nullptr, env->events);
    kvo_env_delete(env);
}

TEST(EnvLocal, ReleaseCallsContextReleaseAndDeleteDoesNot)
{
    int weight = 5;
    kvo_env_t *env = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, nullptr));
    EXPECT_NE(nullptr, env->log);
    EXPECT_NE(nullptr, env->events);
    kvo_env_set_context(env, &weight, release_context);
    EXPECT_EQ(&weight, kvo_env_get_context(env));
    g_released = 0;
    kvo_env_release(env);
    EXPECT_EQ(5, g_released);

    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local_no_log(&env, nullptr));
    EXPECT_EQ(nullptr, env->log);
    kvo_env_set_context(env, &weight, release_context);
    kvo_env_delete(env);
    // Not reset since the release above, so an unchanged 5 proves that delete left the context
    // alone.
    EXPECT_EQ(5, g_released);
}

TEST(EnvLocal, SetLogReplacesAnOwnedLog)
{
    kvo_env_t *env = nullptr;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, nullptr));
    kvo_log_t *mine = kvo_log_new();
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_env_set_log(env, nullptr));
    ASSERT_EQ(KVO_SUCCESS, kvo_env_set_log(env, mine)); // the own log is deleted (ASan checks)
    EXPECT_EQ(mine, env->log);
    // With this flag clear the release leaves the log to the caller, who must delete it.
    EXPECT_EQ(0u, env->flags & KVO_ENV_FLAG_LOCAL_LOG);
    kvo_env_release(env);
    kvo_log_set_name(mine, "still mine");
    kvo_log_delete(mine);

    // Handing an environment its own log back must not free it under it.
    ASSERT_EQ(KVO_SUCCESS, kvo_env_setup_local(&env, nullptr, nullptr));
    kvo_log_t *own = env->log;
    ASSERT_EQ(KVO_SUCCESS, kvo_env_set_log(env, own));
    kvo_log_set_name(env->log, "alive");
    kvo_env_release(env);
    // Setting the log gave up the environment's ownership even though the pointer is the same, so
    // the caller now has to delete it.
    kvo_log_delete(own);
}

TEST(EnvLocal, Hostname)
{
    char buf[256];
    // Each refused call has just one bad argument: first the buffer, then the length.
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_env_get_hostname(nullptr, 4));
    EXPECT_EQ(KVO_ERR_INVALIDPARAMETER, kvo_env_get_hostname(buf, 0));
    EXPECT_EQ(KVO_SUCCESS, kvo_env_get_hostname(buf, sizeof buf));
    EXPECT_GT(std::strlen(buf), 0u);
}
