// Descriptor sets exchanged with an application's select.
#include "tarvo_sockets.h"

#include <cstdio>

namespace {

// Turns an application's descriptor sets into a list of numbers or a short text. Both exported
// functions test each descriptor from 0 up to limit_of, so results are in ascending order. The
// list takes the set chosen by type, and an unknown type gives length 0; the text shows the read
// set only.
const fd_set *set_of(const tarvo_sockets_t *sockets, int type)
{
    switch (type) {
    case TARVO_SOCKETS_TYPE_READ:
        return &sockets->read_fds;
    case TARVO_SOCKETS_TYPE_WRITE:
        return &sockets->write_fds;
    case TARVO_SOCKETS_TYPE_ERROR:
        return &sockets->except_fds;
    default:
        return nullptr;
    }
}

// n comes from callers' code: never look past what an fd_set holds.
int limit_of(const tarvo_sockets_t *sockets)
{
    return sockets->n < FD_SETSIZE ? sockets->n : FD_SETSIZE;
}

} // namespace

extern "C" {

void tarvo_sockets_list_sockets(const tarvo_sockets_t *sockets, int type, unsigned int *len, int *arr)
{
    if (!len)
        return;
    const fd_set *set = sockets ? set_of(sockets, type) : nullptr;
    if (!set) {
        *len = 0;
        return;
    }
    // A null arr makes this a pure count, whatever *len held.
    const unsigned int capacity = arr ? *len : 0;
    unsigned int count = 0;
    for (int fd = 0; fd < limit_of(sockets); ++fd) {
        if (!FD_ISSET(fd, set))
            continue;
        if (count < capacity)
            arr[count] = fd;
        // Counting goes on when arr is full: with room for 2 and descriptors 3, 5 and 9, arr gets
        // 3 and 5 and *len becomes 3.
        ++count;
    }
    *len = count;
}

char *tarvo_sockets_to_string(const tarvo_sockets_t *sockets, char *buf, size_t len)
{
    if (!buf || len == 0)
        return buf;
    size_t used = 0;
    auto put = [&](const char *fmt, unsigned v) {
        if (used >= len)
            return;
        // snprintf returns the length it wanted, so used may pass len after a cut; the test above
        // then stops further writes.
        const int n = std::snprintf(buf + used, len - used, fmt, v);
        if (n > 0)
            used += static_cast<size_t>(n);
    };
    put("[", 0);
    if (sockets)
        for (int fd = 0; fd < limit_of(sockets); ++fd)
            if (FD_ISSET(fd, &sockets->read_fds))
                put(" %u", static_cast<unsigned>(fd));
    put("]", 0);
    return buf;
}

} // extern "C"
