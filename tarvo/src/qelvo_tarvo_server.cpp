// The port-6888 command server: the accept thread, one thread per connection (at most 64 at once),
// the reading and cleaning of "!"-terminated command lines, and the reply to each.
//
// No connection holds its slot against others for ever: when all are taken, the one idle longest
// (nothing to run, for a second at least) gives way to a new client; a reply that cannot be sent
// within a bound, or whose send fails, ends its connection with the commands still buffered.
//
// Threads: the accept thread owns the listening socket; each connection thread owns its socket,
// its reader and its reply buffer. The server is transport only: the registered command callback
// (the dispatcher) takes the network lock for what needs the library, and reading and writing
// happen outside it. g_MutexSlots
// guards the connection table; the accept thread shuts down a connection's socket (to make it give
// way) only while the table holds it under that lock, and the connection thread takes it out of the
// table before closing it.
#include "qelvo_tarvo_api.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log4cpp_wrap.h"
#include "qelvo_tarvo_server_reply.h"

using qelvo_server::ReplyBuffer;

int g_port;
pthread_t g_TcpserverId;
volatile int g_running;
volatile int g_connect_running;
PTR_FUNC_TcpserverProc g_TcpserverProc;

namespace {

constexpr int kBacklog = 128;
constexpr int kWaitMs = 1000;
// Handlers run on these stacks; the largest user is a slot-list table of the operations (tens of
// KiB), and the default 8 MiB would reserve half a GiB of a 32-bit address space for 64 threads.
constexpr size_t kConnectionStack = 512 * 1024;
// How long a connection that runs no command keeps its listing's reply buffer.
constexpr auto kReplyKeptWhileIdle = std::chrono::seconds(30);

// A reply is sent whole within this time or its connection ends: a client that does not read holds
// its thread and slot no longer than that. Loopback delivers a listing in milliseconds.
constexpr auto kReplySendBound = std::chrono::seconds(5);
// A connection gives way only once it has been idle this long: a client that has just connected,
// or just read its reply, gets the time to send its next command.
constexpr auto kIdleBeforeGivingWay = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

PTR_FUNC_TcpserverReplySize g_TcpserverReplySize;

// One served connection.
struct Connection {
    bool taken;                   // the slot belongs to a connection thread
    int fd;                       // its socket; -1 once the thread is closing it
    bool busy;                    // a command is under way or complete among the bytes received
    bool giving_way;              // chosen to make room: ends before running another command
    Clock::time_point idle_since; // when it last became idle; the earliest is idle longest
};

// Guarded by g_MutexSlots; slot_free() is signalled when a slot frees or a connection turns idle.
pthread_mutex_t g_MutexSlots = PTHREAD_MUTEX_INITIALIZER;
Connection g_Connections[QELVO_TARVO_MAX_CONNECTIONS];
int g_Served; // taken slots

bool running()
{
    return __atomic_load_n(&g_running, __ATOMIC_ACQUIRE) != 0;
}

bool connect_running()
{
    return __atomic_load_n(&g_connect_running, __ATOMIC_ACQUIRE) != 0;
}

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Connection *connection_of(int fd)
{
    for (Connection &c : g_Connections) {
        if (c.taken && c.fd == fd) {
            return &c;
        }
    }
    return nullptr;
}

// The open connection idle longest, or none when every one has a command under way.
Connection *idle_longest()
{
    Connection *found = nullptr;
    for (Connection &c : g_Connections) {
        if (c.taken && c.fd >= 0 && !c.busy && (found == nullptr || c.idle_since < found->idle_since)) {
            found = &c;
        }
    }
    return found;
}

bool someone_giving_way()
{
    for (const Connection &c : g_Connections) {
        if (c.taken && c.giving_way) {
            return true;
        }
    }
    return false;
}

// Waits on the monotonic clock, which the board's setting of the time of day does not move.
pthread_cond_t *slot_free()
{
    static pthread_cond_t cond;
    static const bool ready = [] {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
        return true;
    }();
    (void)ready;
    return &cond;
}

// Waits on slot_free() (g_MutexSlots held) for at most wait.
void wait_for_change(Clock::duration wait)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ns / 1000000000);
    until.tv_nsec += static_cast<long>(ns % 1000000000);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(slot_free(), &g_MutexSlots, &until);
}

// Waits (in steps of at most a second, so that a stop is seen) until a slot is free; while all are
// taken, the connection idle longest is made to give way once it has been idle long enough, one at
// a time. False when the server stops first. Only the accept thread takes slots, so a slot seen
// free here is still free after accept.
bool make_room()
{
    pthread_mutex_lock(&g_MutexSlots);
    while (g_Served >= QELVO_TARVO_MAX_CONNECTIONS && running()) {
        Clock::duration wait = std::chrono::seconds(1);
        Connection *idle = someone_giving_way() ? nullptr : idle_longest();
        if (idle != nullptr) {
            const Clock::duration left = idle->idle_since + kIdleBeforeGivingWay - Clock::now();
            if (left <= Clock::duration::zero()) {
                idle->giving_way = true;
                // Wakes its thread from its wait for the next command; the thread closes the socket.
                shutdown(idle->fd, SHUT_RDWR);
                std::printf("%s: sock %d idle longest, gives way to a new client\n", "Tcpserver", idle->fd);
                QELVO_LOG(LOG4CPP_PRIO_INFO, "%s: sock %d idle longest, gives way to a new client\n",
                          "Tcpserver", idle->fd);
            } else {
                wait = std::min(wait, left);
            }
        }
        wait_for_change(wait);
    }
    const bool ok = g_Served < QELVO_TARVO_MAX_CONNECTIONS;
    pthread_mutex_unlock(&g_MutexSlots);
    return ok;
}

void take_slot(int fd)
{
    pthread_mutex_lock(&g_MutexSlots);
    for (Connection &c : g_Connections) {
        if (!c.taken) {
            // Busy until its thread finds nothing to read: a command sent with the handshake is
            // as good as under way.
            c = Connection{true, fd, true, false, Clock::time_point()};
            ++g_Served;
            break;
        }
    }
    pthread_mutex_unlock(&g_MutexSlots);
}

// The connection's socket leaves the table before it is closed, so that no shutdown reaches a
// descriptor number the process has given to something else since.
void leave_table(int fd)
{
    pthread_mutex_lock(&g_MutexSlots);
    if (Connection *c = connection_of(fd)) {
        c->fd = -1;
    }
    pthread_mutex_unlock(&g_MutexSlots);
}

void release_slot(Connection *slot)
{
    pthread_mutex_lock(&g_MutexSlots);
    if (slot != nullptr) {
        *slot = Connection{};
        --g_Served;
    }
    pthread_cond_broadcast(slot_free());
    pthread_mutex_unlock(&g_MutexSlots);
}

// A command begins on the connection: false when it was chosen to give way meanwhile.
bool begin_command(int fd)
{
    pthread_mutex_lock(&g_MutexSlots);
    Connection *c = connection_of(fd);
    const bool go_on = c == nullptr || !c->giving_way;
    if (c != nullptr && go_on) {
        c->busy = true;
    }
    pthread_mutex_unlock(&g_MutexSlots);
    return go_on;
}

// The connection waits for a command: idle from now, unless it already was (bytes of a command
// still incomplete do not make it younger).
void turn_idle(int fd)
{
    pthread_mutex_lock(&g_MutexSlots);
    Connection *c = connection_of(fd);
    if (c != nullptr && c->busy) {
        c->busy = false;
        c->idle_since = Clock::now();
        // A new client may be waiting for a connection to turn idle.
        pthread_cond_broadcast(slot_free());
    }
    pthread_mutex_unlock(&g_MutexSlots);
}

// Errors of accept that concern one client or a passing shortage; the others end the server.
bool accept_error_passes(int e)
{
    switch (e) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

bool accept_error_is_shortage(int e)
{
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

int open_listener()
{
    // Non-blocking, so that an accept after a client gave up its handshake does not wait.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(g_port));
    inet_pton(AF_INET, QELVO_TARVO_LISTEN_ADDRESS, &addr.sin_addr);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        perror("bind");
        close(fd);
        return -1;
    }
    (void)listen(fd, kBacklog);
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len) == 0) {
        g_port = ntohs(addr.sin_port);
    }
    return fd;
}

bool start_connection(int fd)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kConnectionStack);
    pthread_t thread;
    const int ret = pthread_create(&thread, &attr, task_process_pthread,
                                   reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    pthread_attr_destroy(&attr);
    std::printf("%s: create task_process_pthread ret %d\n", "Tcpserver", ret);
    if (ret != 0) {
        std::printf("%s: Create task_process_pthread err %s!\n", "Tcpserver", strerror(ret));
    }
    return ret == 0;
}

void *Tcpserver(void *)
{
    const int listen_fd = open_listener();
    if (listen_fd < 0) {
        return nullptr;
    }
    __atomic_store_n(&g_connect_running, 1, __ATOMIC_RELEASE);
    for (;;) {
        if (!running()) {
            __atomic_store_n(&g_connect_running, 0, __ATOMIC_RELEASE);
            sleep_ms(1200);
            close(listen_fd);
            std::printf("exit server_sockfd(%d)\n", listen_fd);
            return nullptr;
        }
        struct pollfd p = {listen_fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0) {
            continue;
        }
        // A client beyond the limit stays in the listen queue until a slot is free.
        if (!make_room()) {
            continue;
        }
        struct sockaddr_in peer = {};
        socklen_t len = sizeof peer;
        const int fd = accept4(listen_fd, reinterpret_cast<struct sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            if (!accept_error_passes(e)) {
                perror("accept");
                return nullptr;
            }
            if (accept_error_is_shortage(e)) {
                perror("accept");
                sleep_ms(100);
            }
            continue;
        }
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::printf("%s: accept client %s sock %d\n", "Tcpserver", text, fd);
        QELVO_LOG(LOG4CPP_PRIO_INFO, "%s: accept client %s sock %d\n", "Tcpserver", text, fd);
        take_slot(fd);
        if (!start_connection(fd)) {
            // Without a thread the client cannot be served; the server itself goes on.
            pthread_mutex_lock(&g_MutexSlots);
            Connection *slot = connection_of(fd);
            pthread_mutex_unlock(&g_MutexSlots);
            leave_table(fd);
            close(fd);
            release_slot(slot);
            sleep_ms(kWaitMs);
        }
    }
}

// Sends the whole text within kReplySendBound: false when the client has gone (EPIPE, ECONNRESET)
// or does not take it in time.
bool send_reply(int fd, const char *text, size_t n)
{
    const Clock::time_point until = Clock::now() + kReplySendBound;
    while (n > 0) {
        const ssize_t w = send(fd, text, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            text += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            std::printf("%s: tcp 6888 socket %d reply not sent: %s\n", __func__, fd, strerror(errno));
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            std::printf("%s: tcp 6888 socket %d reply not taken in time\n", __func__, fd);
            return false;
        }
        struct pollfd p = {fd, POLLOUT, 0};
        (void)poll(&p, 1, static_cast<int>(left));
    }
    return true;
}

} // namespace

namespace qelvo_server {

ReplyBuffer::ReplyBuffer()
{
    small_[0] = '\0';
}

ReplyBuffer::~ReplyBuffer()
{
    release();
}

void ReplyBuffer::prepare(size_t capacity)
{
    large_ = capacity + 1 > sizeof small_;
    if (large_ && capacity + 1 > big_size_) {
        release();
        void *p = mmap(nullptr, capacity + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            big_ = static_cast<char *>(p);
            big_size_ = capacity + 1;
        }
        large_ = big_ != nullptr;
    }
    data()[0] = '\0';
}

void ReplyBuffer::sent(size_t n)
{
    if (!large_) {
        return;
    }
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t wanted = 2 * std::max(n, last_large_) + 1;
    const size_t keep = std::max((wanted + page - 1) / page * page, kPagesKept);
    last_large_ = n;
    if (keep < big_size_) {
        (void)madvise(big_ + keep, big_size_ - keep, MADV_DONTNEED);
    }
}

void ReplyBuffer::release()
{
    if (big_ != nullptr) {
        munmap(big_, big_size_);
    }
    big_ = nullptr;
    big_size_ = 0;
    large_ = false;
    last_large_ = 0;
}

} // namespace qelvo_server

int Tcpserver_init(void)
{
    g_port = 0;
    g_TcpserverId = pthread_t();
    g_running = 0;
    g_connect_running = 0;
    g_TcpserverProc = nullptr;
    return 0;
}

int Tcpserver_deInit(void)
{
    return 0;
}

int Tcpserver_registerCallback(PTR_FUNC_TcpserverProc proc)
{
    g_TcpserverProc = proc;
    return 0;
}

int Tcpserver_registerReplySize(PTR_FUNC_TcpserverReplySize proc)
{
    g_TcpserverReplySize = proc;
    return 0;
}

int Tcpserver_start(int port)
{
    if (running()) {
        return 0;
    }
    g_port = port;
    __atomic_store_n(&g_running, 1, __ATOMIC_RELEASE);
    const int ret = pthread_create(&g_TcpserverId, nullptr, Tcpserver, nullptr);
    std::printf("%s: create Tcpserver_pthread ret %d\n", __func__, ret);
    if (ret != 0) {
        std::printf("%s Create Tcpserver_pthread err %s!\n", __func__, strerror(ret));
        __atomic_store_n(&g_running, 0, __ATOMIC_RELEASE);
        return -1;
    }
    return 0;
}

int Tcpserver_stop(void)
{
    if (running()) {
        __atomic_store_n(&g_running, 0, __ATOMIC_RELEASE);
        pthread_cond_broadcast(slot_free());
        pthread_join(g_TcpserverId, nullptr);
        g_TcpserverId = pthread_t();
    }
    return 0;
}

int Tcpserver_served(void)
{
    pthread_mutex_lock(&g_MutexSlots);
    const int n = g_Served;
    pthread_mutex_unlock(&g_MutexSlots);
    return n;
}

void tcpserver_reader_init(tcpserver_reader_t *reader, int fd)
{
    reader->fd = fd;
    reader->len = 0;
}

namespace {

// Length of the command at the start of the buffered bytes, 0 while none is complete.
int command_length(const tcpserver_reader_t *reader)
{
    const int window = reader->len < QELVO_TARVO_CMD_MAX ? reader->len : QELVO_TARVO_CMD_MAX;
    const void *bang = std::memchr(reader->data, '!', static_cast<size_t>(window));
    if (bang != nullptr) {
        return static_cast<int>(static_cast<const char *>(bang) - reader->data) + 1;
    }
    return reader->len >= QELVO_TARVO_CMD_MAX ? QELVO_TARVO_CMD_MAX : 0;
}

} // namespace

int tcpserver_reader_take(tcpserver_reader_t *reader, char *buffer)
{
    const int n = command_length(reader);
    if (n == 0) {
        return 0;
    }
    std::memcpy(buffer, reader->data, static_cast<size_t>(n));
    buffer[n] = '\0';
    reader->len -= n;
    std::memmove(reader->data, reader->data + n, static_cast<size_t>(reader->len));
    return n;
}

int read_cmdline(tcpserver_reader_t *reader, char *buffer)
{
    // Bytes are taken in bulk but handed out one command at a time, exactly as a read of one byte
    // at a time up to "!" or 2,047 bytes would split them.
    for (;;) {
        const int n = tcpserver_reader_take(reader, buffer);
        if (n > 0) {
            return n;
        }
        // No complete command means fewer than QELVO_TARVO_CMD_MAX bytes are buffered: room is left.
        const ssize_t r =
            recv(reader->fd, reader->data + reader->len, sizeof reader->data - reader->len, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        if (r <= 0) {
            return -1;
        }
        reader->len += static_cast<int>(r);
    }
}

int cmd_analyze(char *line, int length)
{
    int skip = 0;
    while (skip < length && line[skip] == ' ') {
        ++skip;
    }
    int out = 0;
    for (int i = skip; i < length; ++i) {
        if (line[i] != '\r' && line[i] != '\n') {
            line[out++] = line[i];
        }
    }
    line[out] = '\0';
    return out;
}

int cmd_closes(const char *line, int length)
{
    static const unsigned char kTelnetInterrupt[5] = {0xFF, 0xF4, 0xFF, 0xFD, 0x06};
    if (length >= 5 && std::memcmp(line, kTelnetInterrupt, sizeof kTelnetInterrupt) == 0) {
        return 1;
    }
    return std::strstr(line, "exit") != nullptr;
}

namespace {

int run_command(int fd, char *line, ReplyBuffer &reply)
{
    int capacity = g_TcpserverReplySize != nullptr ? g_TcpserverReplySize(line) : QELVO_TARVO_REPLY_CAPACITY;
    if (capacity < 0 || capacity > QELVO_TARVO_REPLY_CAPACITY) {
        capacity = QELVO_TARVO_REPLY_CAPACITY;
    }
    reply.prepare(static_cast<size_t>(capacity));
    const int ret = g_TcpserverProc != nullptr
                        ? g_TcpserverProc(fd, line, reply.data(), static_cast<int>(reply.capacity()))
                        : -1;
    if (ret == 0) {
        const size_t n = std::strlen(reply.data());
        if (!send_reply(fd, reply.data(), n)) {
            return -1;
        }
        reply.sent(n);
    }
    return 0;
}

} // namespace

int cmd_process(int fd, char *line, int)
{
    ReplyBuffer reply;
    return run_command(fd, line, reply);
}

int task_process(int fd)
{
    tcpserver_reader_t reader;
    tcpserver_reader_init(&reader, fd);
    ReplyBuffer reply;
    Clock::time_point last_command = Clock::now();
    char line[QELVO_TARVO_CMD_MAX + 1];
    while (connect_running()) {
        const int n = read_cmdline(&reader, line);
        if (n < 0) {
            std::printf("%s: tcp 6888 socket %d disconnect\n", __func__, fd);
            QELVO_LOG(LOG4CPP_PRIO_INFO, "%s: tcp 6888 socket %d disconnect\n", __func__, fd);
            break;
        }
        if (n == 0) {
            // Nothing complete to run: the connection is idle until a command is.
            turn_idle(fd);
            if (Clock::now() - last_command >= kReplyKeptWhileIdle) {
                reply.release();
            }
            struct pollfd p = {fd, POLLIN, 0};
            (void)poll(&p, 1, kWaitMs);
            continue;
        }
        const int length = cmd_analyze(line, n);
        // A reply that did not reach the client ends the connection: the commands still buffered
        // would be run for nobody.
        if (cmd_closes(line, length) || !begin_command(fd) || run_command(fd, line, reply) != 0) {
            break;
        }
        last_command = Clock::now();
    }
    std::printf("%s sockfd %d close\n", __func__, fd);
    QELVO_LOG(LOG4CPP_PRIO_INFO, "%s sockfd %d close\n", __func__, fd);
    leave_table(fd);
    close(fd);
    return 0;
}

void *task_process_pthread(void *arg)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    pthread_mutex_lock(&g_MutexSlots);
    Connection *slot = connection_of(fd);
    pthread_mutex_unlock(&g_MutexSlots);
    task_process(fd);
    release_slot(slot);
    return nullptr;
}
