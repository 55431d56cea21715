/* The reply buffer of one connection of the command server. Internal to the command layer; its
 * unit tests reach it here. */
#ifndef QELVO_TARVO_SERVER_REPLY_H
#define QELVO_TARVO_SERVER_REPLY_H

#include <cstddef>

namespace qelvo_server {

/* A reply of up to kSmallReply characters lives in the object, on the connection thread's stack. A
 * larger capacity (the listing's) is a mapping the connection keeps: the system provides its pages
 * as they are first written, and they stay for the next listing instead of being mapped, faulted
 * in and zeroed again for each. So that a connection holds about what its listings need, after
 * each the pages beyond twice the larger of its last two (and beyond kPagesKept) go back: an
 * unusually large listing costs its memory only until the next. The connection releases it all
 * once it has been idle a while. Used by its connection thread only. */
class ReplyBuffer {
public:
    static constexpr size_t kSmallReply = 16 * 1024;
    static constexpr size_t kPagesKept = 64 * 1024;

    ReplyBuffer();
    ~ReplyBuffer();
    ReplyBuffer(const ReplyBuffer &) = delete;
    ReplyBuffer &operator=(const ReplyBuffer &) = delete;

    /* An empty text in a buffer for a reply of capacity characters; in the small one when the
     * mapping cannot be made. */
    void prepare(size_t capacity);
    char *data() { return large_ ? big_ : small_; }
    /* Characters it takes, without the NUL. */
    size_t capacity() const { return (large_ ? big_size_ : sizeof small_) - 1; }
    /* The reply of n characters in it has been sent. */
    void sent(size_t n);
    /* Unmaps the large buffer. */
    void release();

    /* The mapping (NULL when none) and its size, for tests. */
    const char *mapping() const { return big_; }
    size_t mapping_size() const { return big_size_; }

private:
    char small_[kSmallReply];
    char *big_ = nullptr;
    size_t big_size_ = 0;
    bool large_ = false;
    size_t last_large_ = 0;
};

} // namespace qelvo_server

#endif
