// tarvod's command port as its fuzz targets replay it: a client's bytes arrive in pieces, are
// split into commands exactly as the server splits them and cleaned, and each command runs through
// the dispatcher into a reply sized for it, which must be one JSON object with its "ack" within
// that size and of valid UTF-8. A closing command ends the bytes, as it ends a connection.
#ifndef FUZZ_SUPPORT_COMMAND_PORT_H
#define FUZZ_SUPPORT_COMMAND_PORT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cjson/cJSON.h>

#include "qelvo_tarvo_api.h"

namespace fuzz_support {

inline bool valid_utf8(const unsigned char *s, size_t n)
{
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = c < 0x80                   ? 1
                     : (c >= 0xC2 && c <= 0xDF) ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 0;
        if (len == 0 || i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF.
        const unsigned char c1 = len > 1 ? s[i + 1] : 0x80;
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
            return false;
        i += len;
    }
    return true;
}

inline void check_command_reply(const char *reply, int capacity)
{
    const size_t n = std::strlen(reply);
    const bool fits = n > 0 && n <= static_cast<size_t>(capacity) &&
                      valid_utf8(reinterpret_cast<const unsigned char *>(reply), n);
    cJSON *root = fits ? cJSON_Parse(reply) : nullptr;
    if (root == nullptr || !cJSON_IsObject(root) || cJSON_GetObjectItemCaseSensitive(root, "ack") == nullptr)
        std::abort();
    cJSON_Delete(root);
}

// Runs the commands of size bytes that arrive piece bytes at a time.
inline void run_command_port(const uint8_t *data, size_t size, size_t piece)
{
    static std::vector<char> reply(QELVO_TARVO_REPLY_CAPACITY + 1);
    static tcpserver_reader_t reader;
    tcpserver_reader_init(&reader, -1);
    char line[QELVO_TARVO_CMD_MAX + 1];
    for (size_t at = 0; at < size;) {
        size_t n = size - at < piece ? size - at : piece;
        const size_t room = sizeof reader.data - static_cast<size_t>(reader.len);
        n = n < room ? n : room;
        std::memcpy(reader.data + reader.len, data + at, n);
        reader.len += static_cast<int>(n);
        at += n;
        int length;
        while ((length = tcpserver_reader_take(&reader, line)) > 0) {
            length = cmd_analyze(line, length);
            if (cmd_closes(line, length))
                return;
            const int capacity = Main_FUNC_TcpserverReplySize(line);
            reply[0] = '\0';
            if (Main_FUNC_TcpserverProc(-1, line, reply.data(), capacity) != 0)
                std::abort();
            check_command_reply(reply.data(), capacity);
        }
    }
}

} // namespace fuzz_support

#endif
