// Test helpers of the command layer.
#include "api_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>

#include "json_end.h"
#include "qelvo_tarvo_api.h"

namespace api_test {

// Gives command tests two routes to a reply: dispatch runs a line in-process on writable buffers,
// while Client exchanges bytes with a server over loopback TCP. Client::reply collects received
// bytes in pending_ and cuts one JSON object off the front per call, so the start of a following
// reply waits there for the next call. ack_of then picks command and status out of a reply from
// either route.
std::string dispatch(const std::string &line)
{
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    const int capacity = Main_FUNC_TcpserverReplySize(buf.data());
    // One zeroed byte beyond the capacity keeps the reply terminated even when the procedure fills
    // all of it.
    std::vector<char> reply(static_cast<size_t>(capacity) + 1, '\0');
    Main_FUNC_TcpserverProc(0, buf.data(), reply.data(), capacity);
    return reply.data();
}

Ack ack_of(const std::string &reply)
{
    Ack out;
    cJSON *root = cJSON_Parse(reply.c_str());
    // cJSON lookups return null for a null object and cJSON_IsString rejects null, so text that
    // does not parse or lacks "ack" falls through to empty fields.
    const cJSON *ack = cJSON_GetObjectItemCaseSensitive(root, "ack");
    const cJSON *cmd = cJSON_GetObjectItemCaseSensitive(ack, "cmd");
    const cJSON *status = cJSON_GetObjectItemCaseSensitive(ack, "status");
    if (cJSON_IsString(cmd) && cJSON_IsString(status)) {
        out.cmd = cmd->valuestring;
        out.status = status->valuestring;
    }
    cJSON_Delete(root);
    return out;
}

bool is_utf8(const std::string &text)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        const size_t len = c < 0x80                 ? 1
                           : c >= 0xC2 && c <= 0xDF ? 2
                           : c >= 0xE0 && c <= 0xEF ? 3
                           : c >= 0xF0 && c <= 0xF4 ? 4
                                                    : 0;
        if (len == 0 || i + len > text.size()) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                return false;
            }
        }
        const unsigned char c1 = len > 1 ? byte(i + 1) : 0x80;
        // The second byte rules out what the lead byte alone cannot: ED A0 80 would be the
        // surrogate U+D800, and its A0 exceeds 9F, so it is refused.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Client::Client(int port, int receive_buffer)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && receive_buffer > 0) {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Client::~Client()
{
    close();
}

void Client::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool Client::send(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process; a short send resumes at done.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Client::reply(int timeout_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (const size_t n = tarvod_test::json_end(pending_)) {
            std::string out = pending_.substr(0, n);
            pending_.erase(0, n);
            return out;
        }
        // Recomputed from the fixed deadline, so a reply arriving in pieces cannot stretch the
        // timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        struct pollfd p = {fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            return "";
        }
        char buf[65536];
        const ssize_t r = recv(fd_, buf, sizeof buf, 0);
        if (r <= 0) {
            return "";
        }
        pending_.append(buf, static_cast<size_t>(r));
    }
}

bool Client::closed_silently(int timeout_ms)
{
    struct pollfd p = {fd_, POLLIN, 0};
    if (!pending_.empty() || poll(&p, 1, timeout_ms) <= 0) {
        return false;
    }
    char c;
    // Only an orderly close makes recv return 0; a received byte or a reset gives false.
    return recv(fd_, &c, 1, 0) == 0;
}

} // namespace api_test
