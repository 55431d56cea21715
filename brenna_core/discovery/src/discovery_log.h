// Messages of the discovery objects go to the environment's log.
#pragma once

#include "kvo_env.h"
#include "kvo_log.h"

template <typename... Args>
void discovery_log(kvo_env_t *env, kvo_loglevel_t level, const char *format, Args... args)
{
    if (env && env->log)
        kvo_log(env->log, level, format, args...);
}
