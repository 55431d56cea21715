/* Test helpers of the command layer: running a line through the dispatcher, reading the "ack" of
 * a reply, and a TCP client of the command server that splits its replies (which carry no
 * terminator) at the end of each top-level JSON object. */
#ifndef TARVO_TESTS_API_CLIENT_H
#define TARVO_TESTS_API_CLIENT_H

#include <string>

namespace api_test {

/* The dispatcher's reply to line, with the reply capacity the server would give it. */
std::string dispatch(const std::string &line);

/* "cmd" and "status" of a reply's "ack"; empty when the reply is not a JSON object with one. */
struct Ack {
    std::string cmd;
    std::string status;
};
Ack ack_of(const std::string &reply);

/* True when text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF). */
bool is_utf8(const std::string &text);

/* The bytes of a file. */
std::string read_file(const std::string &path);

class Client {
public:
    /* Connected to 127.0.0.1:port, or fd() < 0; a receive_buffer above 0 is set (SO_RCVBUF) before
     * connecting, so that a client that does not read holds little of what is sent to it. */
    explicit Client(int port, int receive_buffer = 0);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    int fd() const { return fd_; }
    bool send(const std::string &bytes);
    /* The next reply, or empty when none completes within timeout_ms or the server closed. */
    std::string reply(int timeout_ms = 10000);
    /* True when the server closes the connection within timeout_ms without sending anything. */
    bool closed_silently(int timeout_ms = 10000);
    void close();

private:
    int fd_ = -1;
    std::string pending_;
};

} // namespace api_test

#endif
