// The intrusive doubly linked list.
#include "kvo_list.h"

#include <cstddef>

extern "C" {

// Links and unlinks nodes that carry their own prev, next and list pointers, so nothing is
// allocated and the caller keeps ownership of every node. A node's list pointer is the mark of
// membership: unlinking clears it, and the insert functions unlink first, which makes them work as
// moves within a list or between lists. The head, tail and count in the list are updated with each
// change, and the validate functions check that these and the links agree.
kvo_list_node_t *kvo_list_remove(kvo_list_node_t *node)
{
    if (!node || !node->list) {
        return node;
    }
    kvo_list_t *list = node->list;
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    list->count--;
    node->list = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
    return node;
}

void kvo_list_insert_head(kvo_list_t *list, kvo_list_node_t *node)
{
    if (!list || !node) {
        return;
    }
    // Detaching first also takes the node off the old list's count, so moving a node within one
    // list leaves count unchanged.
    kvo_list_remove(node);
    node->list = list;
    node->prev = nullptr;
    node->next = list->head;
    if (list->head) {
        list->head->prev = node;
    } else {
        list->tail = node;
    }
    list->head = node;
    list->count++;
}

void kvo_list_insert_tail(kvo_list_t *list, kvo_list_node_t *node)
{
    if (!list || !node) {
        return;
    }
    kvo_list_remove(node);
    node->list = list;
    node->next = nullptr;
    node->prev = list->tail;
    if (list->tail) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    list->count++;
}

void kvo_list_insert_before(kvo_list_node_t *before, kvo_list_node_t *node)
{
    // before == node must be refused: removing the node would clear the very list pointer read
    // next.
    if (!before || !node || !before->list || before == node) {
        return;
    }
    // Remove before looking at before->prev, since node may be that neighbour. With A, B and a
    // call to put A before B, the removal leaves B as head and the insert goes through
    // kvo_list_insert_head.
    kvo_list_remove(node);
    kvo_list_t *list = before->list;
    if (!before->prev) {
        kvo_list_insert_head(list, node);
        // The head insert has already raised count.
        return;
    }
    node->list = list;
    node->prev = before->prev;
    node->next = before;
    before->prev->next = node;
    before->prev = node;
    list->count++;
}

void kvo_list_insert_after(kvo_list_node_t *after, kvo_list_node_t *node)
{
    if (!after || !node || !after->list || after == node) {
        return;
    }
    kvo_list_remove(node);
    kvo_list_t *list = after->list;
    // Tested after the removal, as node may have been the one following after.
    if (!after->next) {
        kvo_list_insert_tail(list, node);
        return;
    }
    node->list = list;
    node->next = after->next;
    node->prev = after;
    after->next->prev = node;
    after->next = node;
    list->count++;
}

kvo_list_validate_t kvo_list_node_validate(const kvo_list_node_t *node)
{
    if (!node) {
        return KVO_LIST_VALIDATE_NULL;
    }
    const kvo_list_t *list = node->list;
    if (!list) {
        return KVO_LIST_VALIDATE_NO_LIST;
    }
    // A missing prev is legal only for the head, and a node with a prev must not be the head; the
    // tail is checked likewise below.
    if (node->prev) {
        if (node->prev->list != list) {
            return KVO_LIST_VALIDATE_WRONG_LIST;
        }
        if (node->prev->next != node) {
            return KVO_LIST_VALIDATE_PREV_NEXT;
        }
        if (list->head == node) {
            return KVO_LIST_VALIDATE_BAD_HEAD;
        }
    } else if (list->head != node) {
        return KVO_LIST_VALIDATE_BAD_HEAD;
    }
    if (node->next) {
        if (node->next->prev != node) {
            return KVO_LIST_VALIDATE_NEXT_PREV;
        }
        if (list->tail == node) {
            return KVO_LIST_VALIDATE_BAD_TAIL;
        }
    } else if (list->tail != node) {
        return KVO_LIST_VALIDATE_BAD_TAIL;
    }
    return KVO_LIST_VALIDATE_OK;
}

kvo_list_validate_t kvo_list_validate(const kvo_list_t *list, const kvo_list_node_t **node)
{
    // Stays null for faults that belong to no single node, such as a head without a tail or a
    // wrong count.
    if (node) {
        *node = nullptr;
    }
    if (!list) {
        return KVO_LIST_VALIDATE_NULL;
    }
    if ((list->head == nullptr) != (list->tail == nullptr)) {
        return KVO_LIST_VALIDATE_HEAD_TAIL;
    }
    if (!list->head) {
        return KVO_LIST_VALIDATE_OK;
    }
    uint32_t walked = 0;
    for (const kvo_list_node_t *n = list->head; n; n = n->next) {
        // A node in another list (or a cycle) is caught here before the walk can run away.
        kvo_list_validate_t v = n->list == list ? kvo_list_node_validate(n) : KVO_LIST_VALIDATE_WRONG_LIST;
        if (v != KVO_LIST_VALIDATE_OK) {
            if (node) {
                *node = n;
            }
            return v;
        }
        // Stop as soon as the walk passes count: with count 2 and three linked nodes, walked
        // reaches 3 and the result is BAD_COUNT.
        if (++walked > list->count) {
            break;
        }
    }
    return walked == list->count ? KVO_LIST_VALIDATE_OK : KVO_LIST_VALIDATE_BAD_COUNT;
}
}
