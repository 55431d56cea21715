// Unit tests of the growable byte array.
#include "vector_char.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string content(const vector_char_t *v)
{
    return std::string(v->data_ != nullptr ? v->data_ : "", v->current_);
}

// An embedded vector, as the records that hold one use it.
struct Fixture : ::testing::Test {
    void SetUp() override { vector_char__init(&v); }
    void TearDown() override { vector_char__clear(&v); }
    bool put(const char *s)
    {
        return vector_char__insert_bulk(&v, SIZE_MAX, s, std::char_traits<char>::length(s));
    }
    vector_char_t v;
};

using VectorChar = Fixture;

TEST_F(VectorChar, InsertEraseAndAccess)
{
    EXPECT_TRUE(vector_char__is_empty(&v));
    EXPECT_EQ(v.data_, nullptr);
    EXPECT_TRUE(vector_char__insert_bulk(&v, 0, "hello", 5));
    EXPECT_EQ(vector_char__capacity(&v), 5u);
    EXPECT_EQ(vector_char__size(&v), 5u);
    EXPECT_TRUE(vector_char__insert(&v, 0, '>'));
    EXPECT_TRUE(vector_char__insert_bulk(&v, 3, "--", 2));
    EXPECT_TRUE(vector_char__insert(&v, 100, '!')); // beyond the size appends
    EXPECT_EQ(content(&v), ">he--llo!");
    vector_char__erase(&v, 0);
    vector_char__erase_bulk(&v, 2, 2);
    EXPECT_EQ(content(&v), "hello!");
    ASSERT_NE(vector_char__at(&v, 5), nullptr);
    EXPECT_EQ(*vector_char__at(&v, 5), '!');
    // Bounds are checked rather than left to the caller.
    EXPECT_EQ(vector_char__at(&v, 6), nullptr);
    vector_char__erase_bulk(&v, 4, 100);
    EXPECT_EQ(content(&v), "hell");
    vector_char__erase_bulk(&v, 10, 1);
    vector_char__erase(&v, 4);
    EXPECT_EQ(content(&v), "hell");
    // The operations are reachable through the vector's own table too.
    EXPECT_EQ(v.functions_->size(&v), 4u);
    EXPECT_TRUE(v.functions_->insert(&v, 4, 'o'));
    EXPECT_EQ(content(&v), "hello");
}

TEST_F(VectorChar, CapacityRules)
{
    EXPECT_TRUE(vector_char__reserve(&v, 10));
    EXPECT_EQ(vector_char__capacity(&v), 10u);
    EXPECT_TRUE(vector_char__reserve(&v, 4)); // never shrinks
    EXPECT_EQ(vector_char__capacity(&v), 10u);
    EXPECT_TRUE(put("abc"));
    EXPECT_TRUE(vector_char__shrink_to_fit(&v));
    EXPECT_EQ(vector_char__capacity(&v), 3u);
    EXPECT_TRUE(vector_char__resize(&v, 6));
    EXPECT_EQ(vector_char__capacity(&v), 6u);
    EXPECT_EQ(content(&v), std::string("abc\0\0\0", 6));
    EXPECT_TRUE(vector_char__resize(&v, 2));
    EXPECT_EQ(content(&v), "ab");
    EXPECT_EQ(vector_char__capacity(&v), 6u);
    vector_char__erase_bulk(&v, 0, 2);
    EXPECT_TRUE(vector_char__shrink_to_fit(&v));
    EXPECT_EQ(v.data_, nullptr);
    EXPECT_EQ(vector_char__capacity(&v), 0u);

    // Appends grow geometrically: far fewer reallocations than bytes.
    size_t changes = 0;
    size_t last = vector_char__capacity(&v);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(vector_char__insert(&v, SIZE_MAX, 'x'));
        if (vector_char__capacity(&v) != last) {
            ++changes;
            last = vector_char__capacity(&v);
        }
    }
    EXPECT_LT(changes, 20u);
    vector_char__clear(&v);
    EXPECT_EQ(vector_char__size(&v), 0u);
    EXPECT_EQ(vector_char__capacity(&v), 0u);
}

TEST_F(VectorChar, Assign)
{
    EXPECT_TRUE(vector_char__insert_bulk(&v, 0, "12345", 5));
    char *before = v.data_;
    EXPECT_TRUE(vector_char__assign(&v, "abcde", 5));
    EXPECT_EQ(v.data_, before); // same capacity: buffer kept
    EXPECT_EQ(content(&v), "abcde");
    EXPECT_TRUE(vector_char__assign(&v, "wxyz", 4));
    EXPECT_EQ(vector_char__capacity(&v), 4u);
    EXPECT_EQ(content(&v), "wxyz");
    EXPECT_TRUE(vector_char__assign(&v, nullptr, 0));
    EXPECT_TRUE(vector_char__is_empty(&v));
}

TEST_F(VectorChar, OwnDataAsSource)
{
    // Assigning a part of itself: the source must survive the buffer being replaced.
    ASSERT_TRUE(put("abcdefgh"));
    EXPECT_TRUE(vector_char__assign(&v, v.data_ + 2, 3));
    EXPECT_EQ(content(&v), "cde");
    ASSERT_TRUE(vector_char__shrink_to_fit(&v));
    EXPECT_TRUE(vector_char__assign(&v, v.data_, 3));
    EXPECT_EQ(content(&v), "cde");

    // Inserting a part of itself before, after and across the insertion point, with and
    // without a reallocation.
    struct Case {
        size_t src, len, pos;
        const char *expect;
    };
    const Case cases[] = {
        {0, 2, 4, "abcdabef"},
        {4, 2, 1, "aefbcdef"},
        {1, 4, 3, "abcbcdedef"},
        {0, 6, 6, "abcdefabcdef"},
    };
    for (bool roomy : {false, true}) {
        for (const Case &c : cases) {
            vector_char__clear(&v);
            ASSERT_TRUE(put("abcdef"));
            if (roomy) {
                ASSERT_TRUE(vector_char__reserve(&v, 64));
            } else {
                ASSERT_TRUE(vector_char__shrink_to_fit(&v));
            }
            EXPECT_TRUE(vector_char__insert_bulk(&v, c.pos, v.data_ + c.src, c.len));
            EXPECT_EQ(content(&v), c.expect) << c.src << "/" << c.len << "/" << c.pos << " roomy " << roomy;
        }
    }
    // A source running past the content is refused.
    EXPECT_FALSE(vector_char__insert_bulk(&v, 0, v.data_ + 4, v.current_));
}

TEST(VectorCharHeap, NewAndDelete)
{
    vector_char_t *v = nullptr;
    ASSERT_EQ(vector_char__new(&v), v);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->functions_->insert_bulk(v, 0, "data", 4));
    EXPECT_EQ(v->functions_->capacity(v), 4u);
    v->functions_->_delete(&v);
    EXPECT_EQ(v, nullptr);
    vector_char__delete(&v); // a NULL handle does nothing
    vector_char__delete(nullptr);
}

} // namespace
