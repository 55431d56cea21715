/* Command-token dispatcher of the example utilities: a fixed table of tokens, each with a function
 * and a context; a token is dispatched with its argument text. */
#ifndef ZAPI_CMD_DISPATCHER_H
#define ZAPI_CMD_DISPATCHER_H

#include <stddef.h>

#include "kvo_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zapi_cmd_dispatch zapi_cmd_dispatch_t;
typedef struct zapi_dispatch_node zapi_dispatch_node_t;
typedef struct zapi_cmd_dispatch_info zapi_cmd_dispatch_info_t;

typedef kvo_error_t zapi_cmd_dispatch_fn(const zapi_cmd_dispatch_info_t *info);

struct zapi_dispatch_node {
    const char *token;
    zapi_cmd_dispatch_fn *fn;
    void *cmd_context;
};

struct zapi_cmd_dispatch_info {
    zapi_cmd_dispatch_t *dispatcher;
    const char *token;
    const char *arg_string;
    void *cmd_context;
};

/* NULL when out of memory. */
zapi_cmd_dispatch_t *zapi_cmd_dispatch_new(void);
void zapi_cmd_dispatch_delete(zapi_cmd_dispatch_t *dispatch);
/* Allocates the table once: KVO_ERR_ALREADY on a second call. */
kvo_error_t zapi_cmd_dispatch_set_max_entries(zapi_cmd_dispatch_t *dispatch, size_t max);
void zapi_cmd_dispatch__set_context(zapi_cmd_dispatch_t *dispatch, void *context);
/* The token is kept by pointer and must outlive the dispatcher. KVO_ERR_INVALIDPARAMETER for a
 * missing or empty token or a missing function, KVO_ERR_NOMEMORY when the table is full. */
kvo_error_t zapi_cmd_dispatch__add_command_token(zapi_cmd_dispatch_t *dispatch, const char *token,
                                                 zapi_cmd_dispatch_fn *fn, void *cmd_context);
size_t zapi_cmd_dispatch__num_commands(const zapi_cmd_dispatch_t *dispatch);
/* Calls the first entry whose token equals token exactly; its result, or KVO_ERR_NOTFOUND. */
kvo_error_t zapi_cmd_dispatch__dispatch_string(zapi_cmd_dispatch_t *dispatch, const char *token,
                                               const char *arg_string);
/* Calls every entry but "?" with the argument text "?". */
kvo_error_t zapi_cmd_dispatch__help(zapi_cmd_dispatch_t *dispatch);

const char *zapi_cmd_dispatch_info__command_token(const zapi_cmd_dispatch_info_t *info);
const char *zapi_cmd_dispatch_info__arg_string(const zapi_cmd_dispatch_info_t *info);
/* The dispatcher's context. */
void *zapi_cmd_dispatch_info__context(const zapi_cmd_dispatch_info_t *info);
void *zapi_cmd_dispatch_info__cmd_context(const zapi_cmd_dispatch_info_t *info);
zapi_cmd_dispatch_t *zapi_cmd_dispatch__get_dispatcher(const zapi_cmd_dispatch_info_t *info);

#ifdef __cplusplus
}
#endif

#endif
