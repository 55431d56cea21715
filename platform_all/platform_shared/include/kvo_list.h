/* Intrusive doubly linked list. A record embeds a kvo_list_node_t whose data points back at it;
 * a node is in at most one list at a time. A zeroed list is empty and valid. */
#ifndef KVO_LIST_H
#define KVO_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_list kvo_list_t;
typedef struct kvo_list_node kvo_list_node_t;

struct kvo_list_node {
    void *data;       /* the record that embeds this node */
    kvo_list_t *list; /* the list the node is in, NULL when in none */
    kvo_list_node_t *next;
    kvo_list_node_t *prev;
};

struct kvo_list {
    uint32_t count;
    kvo_list_node_t *head;
    kvo_list_node_t *tail;
};

typedef enum kvo_list_validate {
    KVO_LIST_VALIDATE_OK = 0,
    KVO_LIST_VALIDATE_NULL = 1,
    KVO_LIST_VALIDATE_HEAD_TAIL = 2,
    KVO_LIST_VALIDATE_NO_LIST = 3,
    KVO_LIST_VALIDATE_WRONG_LIST = 4,
    KVO_LIST_VALIDATE_BAD_HEAD = 5,
    KVO_LIST_VALIDATE_BAD_TAIL = 6,
    KVO_LIST_VALIDATE_PREV_NEXT = 7,
    KVO_LIST_VALIDATE_NEXT_PREV = 8,
    KVO_LIST_VALIDATE_BAD_COUNT = 9
} kvo_list_validate_t;

/* Unlinks the node; a node in no list is left as it is. Returns the node. */
kvo_list_node_t *kvo_list_remove(kvo_list_node_t *node);

/* Each insertion first removes the node from the list it is in. */
void kvo_list_insert_head(kvo_list_t *list, kvo_list_node_t *node);
void kvo_list_insert_tail(kvo_list_t *list, kvo_list_node_t *node);
/* Into the list of before / after, which must be in a list. */
void kvo_list_insert_before(kvo_list_node_t *before, kvo_list_node_t *node);
void kvo_list_insert_after(kvo_list_node_t *after, kvo_list_node_t *node);

kvo_list_validate_t kvo_list_node_validate(const kvo_list_node_t *node);
/* Validates every node from the head; the failing node (or NULL) is stored through node when
 * node is not NULL. */
kvo_list_validate_t kvo_list_validate(const kvo_list_t *list, const kvo_list_node_t **node);

#ifdef __cplusplus
}
#endif

#endif
