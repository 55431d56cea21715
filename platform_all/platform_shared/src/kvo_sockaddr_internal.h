// Module-private helpers shared by the socket-address and socket code.
#ifndef KVO_SOCKADDR_INTERNAL_H
#define KVO_SOCKADDR_INTERNAL_H

#include <string_view>

// Unique local paths are reserved by an empty placeholder file. The paths this process made are
// remembered so that binding may replace exactly those files and never someone else's.
void kvo_sockaddr__placeholder_add(std::string_view path);
// True (and forgotten) when path is a placeholder this process made.
bool kvo_sockaddr__placeholder_take(std::string_view path);

#endif
