// tarvod's command port as a client's bytes reach it: split into commands, cleaned, dispatched to
// the handlers over a fake operation layer. Every reply must be one valid JSON object of valid
// UTF-8 within the capacity it was given. The first byte sets the size of the pieces the bytes
// arrive in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cjson/cJSON.h>

#include "fake_ops.h"
#include "qelvo_tarvo_api.h"

namespace {

bool setup()
{
    // The dispatcher echoes every command on standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    fake_ops::set_recording(false);
    tarvo_dev_t *dev = fake_ops::add_device("dev", "001dc1aabbcc");
    std::snprintf(dev->stIntfStatus.stNet[1].azMAC, sizeof dev->stIntfStatus.stNet[1].azMAC, "001dc1aabbcd");
    fake_ops::add_session("dev");
    return true;
}

bool valid_utf8(const unsigned char *s, size_t n)
{
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = c < 0x80                   ? 1
                     : (c >= 0xC2 && c <= 0xDF) ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 0;
        if (len == 0 || i + len > n) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        const unsigned char c1 = len > 1 ? s[i + 1] : 0x80;
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F)) {
            return false;
        }
        i += len;
    }
    return true;
}

void check_reply(const char *reply, int capacity)
{
    const size_t n = std::strlen(reply);
    if (n == 0 || n > static_cast<size_t>(capacity) ||
        !valid_utf8(reinterpret_cast<const unsigned char *>(reply), n)) {
        std::abort();
    }
    cJSON *root = cJSON_Parse(reply);
    if (root == nullptr || !cJSON_IsObject(root) ||
        cJSON_GetObjectItemCaseSensitive(root, "ack") == nullptr) {
        std::abort();
    }
    cJSON_Delete(root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = setup();
    static std::vector<char> reply(QELVO_TARVO_REPLY_CAPACITY + 1);
    (void)ready;
    if (size == 0) {
        return 0;
    }
    const size_t piece = data[0] % 64 + 1;
    ++data;
    --size;

    static tcpserver_reader_t reader;
    tcpserver_reader_init(&reader, -1);
    char line[QELVO_TARVO_CMD_MAX + 1];
    size_t at = 0;
    while (at < size) {
        size_t n = size - at < piece ? size - at : piece;
        const size_t room = sizeof reader.data - static_cast<size_t>(reader.len);
        n = n < room ? n : room;
        std::memcpy(reader.data + reader.len, data + at, n);
        reader.len += static_cast<int>(n);
        at += n;
        int length;
        while ((length = tcpserver_reader_take(&reader, line)) > 0) {
            length = cmd_analyze(line, length);
            if (cmd_closes(line, length)) {
                return 0;
            }
            const int capacity = Main_FUNC_TcpserverReplySize(line);
            reply[0] = '\0';
            if (Main_FUNC_TcpserverProc(-1, line, reply.data(), capacity) != 0) {
                std::abort();
            }
            check_reply(reply.data(), capacity);
        }
    }
    return 0;
}
