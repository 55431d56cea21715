// Command-token dispatcher: a table of tokens allocated once, searched in insertion order.
#include "zapi_cmd_dispatcher.h"

#include <cstring>
#include <new>

// Maps command tokens to functions through one table that is allocated once and never grows. A
// dispatcher is created, given its table size, and filled; from then on a lookup walks the first n
// entries in insertion order and calls the match. The function receives an info record built on
// the stack, through which it reaches its token, argument text, own context and the context shared
// by the whole dispatcher. Tokens and contexts are stored as plain pointers and remain the
// caller's.
struct zapi_cmd_dispatch {
    zapi_dispatch_node_t *entries = nullptr;
    // Stays 0 until the table is allocated, so adding a token before that fails with
    // KVO_ERR_NOMEMORY.
    size_t max = 0;
    size_t n = 0;
    void *context = nullptr;
};

zapi_cmd_dispatch_t *zapi_cmd_dispatch_new(void)
{
    return new (std::nothrow) zapi_cmd_dispatch_t{};
}

// Frees the table and the dispatcher, but not the tokens or contexts the entries point to. NULL is
// accepted.
void zapi_cmd_dispatch_delete(zapi_cmd_dispatch_t *dispatch)
{
    if (dispatch != nullptr) {
        delete[] dispatch->entries;
        delete dispatch;
    }
}

kvo_error_t zapi_cmd_dispatch_set_max_entries(zapi_cmd_dispatch_t *dispatch, size_t max)
{
    if (dispatch == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (dispatch->entries != nullptr) {
        return KVO_ERR_ALREADY;
    }
    // A max of 0 still allocates one entry, so that entries becomes non-null and a second call is
    // refused; max itself stays 0 and no token fits. After a failed allocation entries is still
    // null, so the call can be repeated.
    dispatch->entries = new (std::nothrow) zapi_dispatch_node_t[max == 0 ? 1 : max]{};
    if (dispatch->entries == nullptr) {
        return KVO_ERR_NOMEMORY;
    }
    dispatch->max = max;
    return KVO_SUCCESS;
}

void zapi_cmd_dispatch__set_context(zapi_cmd_dispatch_t *dispatch, void *context)
{
    if (dispatch != nullptr) {
        dispatch->context = context;
    }
}

kvo_error_t zapi_cmd_dispatch__add_command_token(zapi_cmd_dispatch_t *dispatch, const char *token,
                                                 zapi_cmd_dispatch_fn *fn, void *cmd_context)
{
    if (dispatch == nullptr || token == nullptr || token[0] == '\0' || fn == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (dispatch->n >= dispatch->max) {
        return KVO_ERR_NOMEMORY;
    }
    // Duplicates are not looked for: a second entry with the same token is stored, but dispatching
    // reaches the first one, while help calls both.
    dispatch->entries[dispatch->n++] = {token, fn, cmd_context};
    return KVO_SUCCESS;
}

size_t zapi_cmd_dispatch__num_commands(const zapi_cmd_dispatch_t *dispatch)
{
    return dispatch != nullptr ? dispatch->n : 0;
}

kvo_error_t zapi_cmd_dispatch__dispatch_string(zapi_cmd_dispatch_t *dispatch, const char *token,
                                               const char *arg_string)
{
    if (dispatch == nullptr || token == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    for (size_t i = 0; i < dispatch->n; ++i) {
        const zapi_dispatch_node_t &e = dispatch->entries[i];
        if (std::strcmp(e.token, token) == 0) {
            // The record lives for the duration of the call, so a function must not keep the
            // pointer. arg_string is passed on unchecked and may be NULL.
            const zapi_cmd_dispatch_info_t info = {dispatch, e.token, arg_string, e.cmd_context};
            return e.fn(&info);
        }
    }
    return KVO_ERR_NOTFOUND;
}

kvo_error_t zapi_cmd_dispatch__help(zapi_cmd_dispatch_t *dispatch)
{
    if (dispatch == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    for (size_t i = 0; i < dispatch->n; ++i) {
        const zapi_dispatch_node_t &e = dispatch->entries[i];
        if (std::strcmp(e.token, "?") != 0) {
            // Each function has to recognise the argument "?" as a request for its help text; its
            // result is dropped so that one failure does not end the list.
            const zapi_cmd_dispatch_info_t info = {dispatch, e.token, "?", e.cmd_context};
            (void)e.fn(&info);
        }
    }
    return KVO_SUCCESS;
}

const char *zapi_cmd_dispatch_info__command_token(const zapi_cmd_dispatch_info_t *info)
{
    return info->token;
}

const char *zapi_cmd_dispatch_info__arg_string(const zapi_cmd_dispatch_info_t *info)
{
    return info->arg_string;
}

void *zapi_cmd_dispatch_info__context(const zapi_cmd_dispatch_info_t *info)
{
    return info->dispatcher->context;
}

void *zapi_cmd_dispatch_info__cmd_context(const zapi_cmd_dispatch_info_t *info)
{
    return info->cmd_context;
}

zapi_cmd_dispatch_t *zapi_cmd_dispatch__get_dispatcher(const zapi_cmd_dispatch_info_t *info)
{
    return info->dispatcher;
}
