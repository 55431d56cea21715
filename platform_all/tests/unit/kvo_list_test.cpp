// Intrusive list: insertion, removal and the validation codes.

#include "kvo_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises an intrusive list, in which the link node sits inside the element and its data pointer
// leads back to the owner. One test follows insertions, moves and removals by reading the values
// from the head onwards; the other damages a list in one place at a time, checks the code reported
// and repairs it before the next step.
struct Item {
    explicit Item(int v) : value(v) { node.data = this; }
    int value;
    kvo_list_node_t node{};
};

// Only head and next are followed, so wrong prev or tail pointers do not show here.
std::vector<int> values(const kvo_list_t &l)
{
    std::vector<int> out;
    for (kvo_list_node_t *n = l.head; n; n = n->next) {
        out.push_back(static_cast<Item *>(n->data)->value);
    }
    return out;
}

TEST(KvoList, InsertAndRemove)
{
    kvo_list_t l{};
    Item a(1), b(2), c(3), d(4);
    // The list grows as 2, then 1 2, then 1 2 4, then 1 2 3 4.
    kvo_list_insert_tail(&l, &b.node);
    kvo_list_insert_head(&l, &a.node);
    kvo_list_insert_after(&b.node, &d.node); // after the tail = tail insertion
    kvo_list_insert_before(&d.node, &c.node);
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(l.count, 4u);
    EXPECT_EQ(kvo_list_validate(&l, nullptr), KVO_LIST_VALIDATE_OK);

    // Inserting a node moves it: it is never in two places.
    kvo_list_insert_head(&l, &d.node);
    EXPECT_EQ(values(l), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(l.count, 4u);

    EXPECT_EQ(kvo_list_remove(&a.node), &a.node);
    EXPECT_EQ(a.node.list, nullptr);
    EXPECT_EQ(kvo_list_remove(&a.node), &a.node); // in no list: untouched
    EXPECT_EQ(values(l), (std::vector<int>{4, 2, 3}));
    // The removals take the head, then the tail, then the only node left.
    kvo_list_remove(&d.node);
    kvo_list_remove(&c.node);
    kvo_list_remove(&b.node);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.tail, nullptr);

    // Inserting into a second list takes the node out of the first, whose count drops to 0.
    kvo_list_t other{};
    kvo_list_insert_tail(&l, &a.node);
    kvo_list_insert_tail(&other, &a.node);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(other.count, 1u);
}

TEST(KvoList, Validation)
{
    const kvo_list_node_t *bad = nullptr;
    EXPECT_EQ(kvo_list_validate(nullptr, &bad), KVO_LIST_VALIDATE_NULL);

    // The count is not compared when head and tail are both null.
    kvo_list_t empty_with_count{3, nullptr, nullptr};
    EXPECT_EQ(kvo_list_validate(&empty_with_count, &bad), KVO_LIST_VALIDATE_OK);

    Item a(1), b(2), c(3);
    kvo_list_t head_only{1, &a.node, nullptr};
    EXPECT_EQ(kvo_list_validate(&head_only, &bad), KVO_LIST_VALIDATE_HEAD_TAIL);

    kvo_list_t l{};
    kvo_list_insert_tail(&l, &a.node);
    kvo_list_insert_tail(&l, &b.node);
    kvo_list_insert_tail(&l, &c.node);

    l.count = 2;
    EXPECT_EQ(kvo_list_validate(&l, &bad), KVO_LIST_VALIDATE_BAD_COUNT);
    l.count = 3;

    // The node reported is a, whose next does not point back to it, not b, which holds the wrong
    // pointer.
    b.node.prev = &c.node;
    EXPECT_EQ(kvo_list_validate(&l, &bad), KVO_LIST_VALIDATE_NEXT_PREV);
    EXPECT_EQ(bad, &a.node);
    b.node.prev = &a.node;

    kvo_list_t other{};
    b.node.list = &other;
    EXPECT_EQ(kvo_list_validate(&l, &bad), KVO_LIST_VALIDATE_WRONG_LIST);
    EXPECT_EQ(bad, &b.node);
    b.node.list = &l;

    EXPECT_EQ(kvo_list_node_validate(nullptr), KVO_LIST_VALIDATE_NULL);
    Item loose(9);
    EXPECT_EQ(kvo_list_node_validate(&loose.node), KVO_LIST_VALIDATE_NO_LIST);
    // b is now the tail but still has a next node.
    l.tail = &b.node;
    EXPECT_EQ(kvo_list_node_validate(&b.node), KVO_LIST_VALIDATE_BAD_TAIL);
    l.tail = &c.node;
    // Both nodes break the head rule: a has no predecessor yet is not the head, and b is the head
    // yet has one.
    l.head = &b.node;
    EXPECT_EQ(kvo_list_node_validate(&a.node), KVO_LIST_VALIDATE_BAD_HEAD);
    EXPECT_EQ(kvo_list_node_validate(&b.node), KVO_LIST_VALIDATE_BAD_HEAD);
    l.head = &a.node;
    EXPECT_EQ(kvo_list_validate(&l, &bad), KVO_LIST_VALIDATE_OK);
    // bad still pointed to b, so success must reset it.
    EXPECT_EQ(bad, nullptr);

    // A cycle cannot make validation run forever.
    c.node.next = &a.node;
    EXPECT_NE(kvo_list_validate(&l, &bad), KVO_LIST_VALIDATE_OK);
    c.node.next = nullptr;
}

} // namespace
