// The Tarvo device simulator as a child process of a test: start, control socket, log.
#include "tarvo_device_sim.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <jansson.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tarvo_device_sim_paths.h"

namespace tarvo_sim {
namespace {

// Runs a Python device simulator as a child process and drives it with one-line JSON commands over
// a UNIX stream socket. start() makes a private directory for the description, control socket and
// log, launches the child, waits for the stdout line that reports ready, takes the device list
// from that line and then connects. The later queries, patches and faults build a command text and
// go through command(), which keeps count of replies still owed. stop() undoes this: quit, child,
// socket, directory. Parsed JSON is owned by a Json pointer, and values looked up inside it are
// borrowed from that root.
struct JsonDeleter {
    void operator()(json_t *j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonDeleter>;

// Null for malformed text and also for a bare scalar, since flags of 0 accept an array or object
// at the top level. The parser's message in err is dropped.
Json parse(const std::string &text)
{
    json_error_t err;
    return Json(json_loadb(text.data(), text.size(), 0, &err));
}

// A missing key, a null object or a value of another type gives "", because the jansson getters
// accept those and return null. The result is a copy, so it may outlive the JSON tree.
std::string str(json_t *obj, const char *key)
{
    const char *s = json_string_value(json_object_get(obj, key));
    return s ? s : "";
}

// -1 stands for a missing key or a value that is not a JSON integer, so a real -1 cannot be told
// apart from an absent one.
int integer(json_t *obj, const char *key)
{
    json_t *v = json_object_get(obj, key);
    return json_is_integer(v) ? static_cast<int>(json_integer_value(v)) : -1;
}

// Takes two digits per byte: "280d" gives 0x28, 0x0d. A last digit without a partner is ignored,
// so "abc" gives just 0xab.
std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string make_temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tarvo-devsim-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        return "";
    }
    return buf.data();
}

} // namespace

const char *default_script()
{
    return TARVO_DEVICE_SIM_SCRIPT;
}

std::string json_quote(std::string_view text)
{
    // The length is passed because a string_view need not end in NUL. For text that is not valid
    // UTF-8 jansson returns null here, the dump is null too, and the result falls back to an empty
    // JSON string.
    Json s(json_stringn(text.data(), text.size()));
    char *dumped = json_dumps(s.get(), JSON_ENCODE_ANY);
    std::string out = dumped ? dumped : "\"\"";
    std::free(dumped);
    return out;
}

// Each failing return destroys sim, and its destructor runs stop(), so a half-made start still
// takes its child, socket and directory down again.
std::unique_ptr<DeviceSim> DeviceSim::start(const std::string &description_json, std::string *error,
                                            const Options &options)
{
    auto fail = [error](const std::string &why) {
        if (error) {
            *error = why;
        }
        return nullptr;
    };
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<DeviceSim> sim(new DeviceSim());
    sim->dir_ = make_temp_dir();
    if (sim->dir_.empty()) {
        return fail("cannot make a temporary directory");
    }
    std::string desc_path = sim->dir_ + "/description.json";
    {
        // The enclosing block closes the file, and so flushes it, before the child is started and
        // reads it.
        std::ofstream f(desc_path);
        f << description_json;
        if (!f) {
            return fail("cannot write " + desc_path);
        }
    }
    sim->control_path_ = sim->dir_ + "/control.sock";
    // The wrapper comes first, so args[0] is its program when one is given and the interpreter
    // otherwise. -B keeps Python from writing bytecode files next to the script.
    std::vector<std::string> args = options.wrapper;
    args.push_back(options.python);
    args.push_back("-B");
    args.push_back(options.script.empty() ? TARVO_DEVICE_SIM_SCRIPT : options.script);
    args.insert(args.end(), {"--description", desc_path, "--control", sim->control_path_, "--log",
                             sim->dir_ + "/log.jsonl"});
    if (!options.avahi_dir.empty()) {
        args.insert(args.end(), {"--avahi-dir", options.avahi_dir});
    }

    test_support::ChildProcess::Options launch;
    launch.search_path = true; // the wrapper or the interpreter may be a bare name
    if (!sim->child_.start(args, launch)) {
        return fail("cannot start " + args[0]);
    }

    std::string line;
    // One deadline covers the whole wait: each read gets just the time that is left, so a child
    // that keeps printing other lines cannot stretch it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.ready_timeout_ms);
    bool ready = false;
    Json j;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || !sim->child_.read_line(line, static_cast<int>(left.count()))) {
            break;
        }
        j = parse(line);
        // Lines that are not JSON or lack a true "ready" are passed over. On success j keeps the
        // ready line, from which the device list is read below.
        if (j && json_is_true(json_object_get(j.get(), "ready"))) {
            ready = true;
            break;
        }
    }
    sim->child_.close_stdout();
    if (!ready) {
        return fail("the simulator did not report ready (last line: " + line + ")");
    }
    size_t i;
    json_t *d;
    // d is borrowed from j, so j has to live through the loop. Without a "devices" array the loop
    // runs zero times and the list stays empty.
    json_array_foreach(json_object_get(j.get(), "devices"), i, d)
    {
        SimDevice dev;
        dev.name = str(d, "name");
        dev.addr = str(d, "addr");
        // An absent port reads as -1 and is stored as 0, the value SimDevice uses for no UDP
        // socket.
        dev.port = static_cast<uint16_t>(integer(d, "port") < 0 ? 0 : integer(d, "port"));
        dev.unix_path = str(d, "unix");
        sim->devices_.push_back(dev);
    }
    if (!sim->connect_control()) {
        return fail("cannot connect to the control socket " + sim->control_path_);
    }
    return sim;
}

DeviceSim::~DeviceSim()
{
    stop();
}

// control_ and dir_ are reset once released, so the destructor's call after an explicit stop()
// neither closes nor removes them a second time.
void DeviceSim::stop()
{
    if (child_.running()) {
        if (control_ >= 0) {
            // The reply is not looked at; the call waits for it up to the default timeout before
            // the child is given time to exit.
            command("{\"cmd\":\"quit\"}");
        }
        child_.wait_exit(2000);
        child_.stop(0);
    }
    if (control_ >= 0) {
        close(control_);
        control_ = -1;
    }
    // The directory goes last because it holds the control socket and the log of the running
    // child. The error_code overload reports failure without throwing, which matters as the
    // destructor comes through here.
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

bool DeviceSim::connect_control()
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path needs room for its NUL: with the 108 bytes of Linux, 107 characters fit and 108 are
    // refused.
    if (control_path_.size() >= sizeof sa.sun_path) {
        return false;
    }
    std::memcpy(sa.sun_path, control_path_.c_str(), control_path_.size() + 1);
    // Up to 100 tries, 20 ms apart, give the child about two seconds to accept. Each try uses a
    // new socket, and the failed one is closed.
    for (int i = 0; i < 100; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
            control_ = fd;
            return true;
        }
        close(fd);
        sleep_ms(20);
    }
    return false;
}

std::string DeviceSim::command(const std::string &json, int timeout_ms)
{
    if (control_ < 0) {
        return "";
    }
    std::string msg = json + "\n";
    size_t sent = 0;
    while (sent < msg.size()) {
        // send may take part of the text, so the loop goes on from the offset reached.
        // MSG_NOSIGNAL turns a vanished simulator into an error return where SIGPIPE would end the
        // test process.
        ssize_t n = send(control_, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return "";
        }
        sent += static_cast<size_t>(n);
    }
    // Counted once the whole command is out. The count and control_buffered_ outlive the call, so
    // a reply that misses its timeout is still owed when the next command reads.
    owed_replies_++;
    std::string line;
    return test_support::read_reply(control_, control_buffered_, owed_replies_, line, timeout_ms) ? line : "";
}

// False for the empty text of a timed-out command, for malformed JSON and for an "ok" that is not
// literally true.
bool DeviceSim::ok(const std::string &reply)
{
    Json j = parse(reply);
    return j && json_is_true(json_object_get(j.get(), "ok"));
}

// The pointer leads into devices_, which is filled in start() and not changed afterwards, so it is
// valid as long as this object.
const SimDevice *DeviceSim::device(std::string_view name) const
{
    for (auto &d : devices_) {
        if (d.name == name) {
            return &d;
        }
    }
    return nullptr;
}

// The device name is quoted here, but the patch is spliced in as it stands: it must be valid JSON
// without a newline, since a newline ends the command.
bool DeviceSim::patch(std::string_view device, const std::string &merge_patch_json)
{
    return ok(command("{\"cmd\":\"patch\",\"device\":" + json_quote(device) + ",\"set\":" + merge_patch_json +
                      "}"));
}

// match_json and action_json are spliced in unquoted too, under the same condition as in patch().
bool DeviceSim::fault(std::string_view device, const std::string &match_json, const std::string &action_json,
                      int count)
{
    return ok(command("{\"cmd\":\"fault\",\"device\":" + json_quote(device) + ",\"match\":" + match_json +
                      ",\"action\":" + action_json + ",\"count\":" + std::to_string(count) + "}"));
}

bool DeviceSim::clear_faults(std::string_view device)
{
    return ok(command("{\"cmd\":\"clear_faults\",\"device\":" + json_quote(device) + "}"));
}

bool DeviceSim::remove_unix(std::string_view device)
{
    return ok(command("{\"cmd\":\"remove_unix\",\"device\":" + json_quote(device) + "}"));
}

std::string DeviceSim::state(std::string_view device)
{
    return command("{\"cmd\":\"state\",\"device\":" + json_quote(device) + "}");
}

// No answer in time gives an empty vector, the same as a log without records from that position
// on.
std::vector<LogRecord> DeviceSim::log(uint64_t since)
{
    return parse_log(command("{\"cmd\":\"log\",\"since\":" + std::to_string(since) + "}"));
}

std::vector<LogRecord> DeviceSim::parse_log(const std::string &reply)
{
    std::vector<LogRecord> out;
    Json j = parse(reply);
    if (!j) {
        return out;
    }
    size_t i;
    json_t *r;
    json_array_foreach(json_object_get(j.get(), "records"), i, r)
    {
        LogRecord rec;
        rec.n = static_cast<uint64_t>(integer(r, "n"));
        rec.time = json_number_value(json_object_get(r, "t"));
        rec.dev = str(r, "dev");
        rec.dir = str(r, "dir");
        rec.event = str(r, "event");
        rec.peer = str(r, "peer");
        rec.reason = str(r, "reason");
        rec.vers = integer(r, "vers");
        rec.seq = integer(r, "seq");
        rec.opcode = integer(r, "op");
        rec.status = integer(r, "status");
        rec.bytes = from_hex(str(r, "hex"));
        // JSON_COMPACT puts no space after colons, so a search in LogRecord::json must look for
        // text such as "rx_chan":16. The reply of state() is passed on in the simulator's own
        // spacing.
        char *dumped = json_dumps(r, JSON_COMPACT);
        rec.json = dumped ? dumped : "";
        std::free(dumped);
        out.push_back(std::move(rec));
    }
    return out;
}

void DeviceSim::sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace tarvo_sim
