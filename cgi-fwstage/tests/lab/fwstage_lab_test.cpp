// fwstage behind a real lighttpd (mod_cgi on 127.0.0.1), uploads sent by curl, and the
// update-program stand-in reading the FIFO. Each test runs in a private mount namespace with its
// own tmpfs on /tmp, so the staging paths of the machine are never touched; the program and the
// stand-in's script are copied into that tmpfs first, so a build tree or checkout under /tmp is no
// longer needed once it hides it.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <random>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Paths built from this lie in the tmpfs that SetUp mounts over /tmp, so they can be used only
// once that mount is in place, and their files go away with it.
const std::string kLab = "/tmp/lab";
const std::string kSeravin = kLab + "/bin/seravin_sim.py";

// A missing or unreadable file gives an empty string and no error. SetUp turns that into a failure
// for the two programs it copies, while a test that expects no notice at all compares the result
// with "".
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A firmware image: payload followed by the 32-byte version trailer.
std::string firmware(size_t payload, const std::string &version)
{
    // The generator is seeded with the payload size, so equal sizes give equal bytes. Tests use
    // this to rebuild an expected image later, and choose different sizes, such as 40 and 50, when
    // two files must be told apart.
    std::string data(payload, '\0');
    std::mt19937 rng(static_cast<unsigned>(payload));
    for (auto &c : data)
        c = static_cast<char>(rng());
    std::string trailer = version;
    // Pads a short version with zero bytes and cuts a long one: "1.2.3-r4" gets 24 zero bytes. A
    // version of exactly 32 characters has no zero byte behind it, which the reader in fwstage has
    // to cope with.
    trailer.resize(32, '\0');
    return data + trailer;
}

// Children die with the test process, so a crashed or killed test leaves no daemon behind.
pid_t spawn(const std::vector<std::string> &args, const std::string &out, const std::string &err)
{
    // The pointers lead into the strings of args, which outlive the exec call in the child, so
    // nothing is copied.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork, so the child can tell whether its parent is still the one that
    // started it.
    pid_t parent = getpid();
    pid_t pid = fork();
    // Returns for the parent and also for a failed fork, where pid is -1. Callers therefore test
    // the sign before they wait or kill.
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died between fork and
    // prctl, the child has already been given a new parent, no signal would come, and the child
    // must leave by itself.
    if (getppid() != parent)
        _exit(127);
    int in = open("/dev/null", O_RDONLY);
    // Output is truncated for each run, so a status code or reply read afterwards belongs to this
    // run. Errors are appended below instead, which keeps the messages of earlier attempts for the
    // failure text.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || o < 0 || e < 0)
        _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers the child
    // inherited from the test process, which would otherwise run or be written twice. wait_status
    // then reports 127.
    _exit(127);
}

int wait_status(pid_t pid)
{
    // A signal that interrupts waitpid starts the wait again. The result is the exit code, or -1
    // for a child ended by a signal, so comparing with 0 catches both kinds of failure.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string> &args)
{
    pid_t pid = spawn(args, kLab + "/run.out", kLab + "/run.err");
    return pid < 0 ? -1 : wait_status(pid);
}

// Polls every 20 ms and tests once more after the deadline, so a condition that came true during
// the last sleep still counts. The condition can run many times: one with side effects, such as
// draining a FIFO, has to collect its results across calls.
bool wait_until(const std::function<bool()> &cond, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back; -1
// means that failed. The port is released before lighttpd binds it, so another process can take it
// in between, which is why SetUp makes several attempts.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A completed connect shows that a server is listening on the port. The connection is closed again
// without a request, so fwstage does not run for it.
bool accepts(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

struct Reply {
    int http = 0;
    std::string body;
};

// One part of a hand-built multipart body.
struct Part {
    // Header lines joined by CRLF, without the final line end: multipart() adds that and the blank
    // line before the body.
    std::string headers;
    std::string body;
};

// With boundary XB and one part the result is "--XB", the headers, a blank line, the body and
// "--XB--", separated by CRLF. The CRLF before a delimiter belongs to the delimiter, not to the
// body, so binary data arrives with its trailer still in the last 32 bytes.
std::string multipart(const std::string &boundary, const std::vector<Part> &parts)
{
    std::string out;
    for (const auto &p : parts)
        out += "--" + boundary + "\r\n" + p.headers + "\r\n\r\n" + p.body + "\r\n";
    return out + "--" + boundary + "--\r\n";
}

// The name goes between the quotes as it stands, so tabs and control bytes are sent raw, which
// curl's own encoder may rewrite. A double quote in the name would end the filename parameter
// early.
Part file_part(const std::string &fileName, const std::string &data)
{
    return {"Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
                "\"\r\nContent-Type: application/octet-stream",
            data};
}

class FwstageLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Under CI a missing privilege is a failure and not a skip, so a runner without root
        // cannot report success with the whole lab untested.
        bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
        std::string why;
        if (geteuid() != 0)
            why = "needs root for a private mount namespace with its own /tmp";
        else if (unshare(CLONE_NEWNS) != 0)
            why = std::string("unshare(CLONE_NEWNS) failed: ") + strerror(errno);
        if (!why.empty()) {
            if (ci)
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        // A new mount namespace starts with copies of the mounts, which may still be shared with
        // the original ones. Without making them private first, the tmpfs below could propagate
        // back and cover the machine's own /tmp.
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        // Read before the tmpfs hides them: the build tree or checkout may itself live under /tmp.
        const std::string fwstage = read_file(FWSTAGE_PROGRAM), seravin = read_file(SERAVIN_SIM);
        ASSERT_FALSE(fwstage.empty()) << FWSTAGE_PROGRAM;
        ASSERT_FALSE(seravin.empty()) << SERAVIN_SIM;
        // The mode is the usual one of /tmp. The size has to hold several copies of the largest
        // image at once: its source file, the form's temporary file, the pack and the joined file.
        ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=512m"), 0)
            << strerror(errno);
        // Set only after the mount succeeded. TearDown also runs after a skip or a failed
        // assertion in SetUp, and must not detach a /tmp that this test did not mount.
        mounted_ = true;
        fs::create_directories(kLab + "/www");
        fs::create_directories(kLab + "/upload");
        fs::create_directories(kLab + "/bin");
        install_program(fwstage, kLab + "/www/fwstage");
        install_program(seravin, kSeravin);
        // Each attempt picks a new port and leaves lighttpd_ at -1 when it fails, so the loop ends
        // at the first server that answers.
        for (int attempt = 0; attempt < 5 && lighttpd_ < 0; ++attempt)
            start_lighttpd();
        ASSERT_GT(lighttpd_, 0) << read_file(kLab + "/lighttpd.err") << read_file(kLab + "/error.log");
    }

    void TearDown() override
    {
        for (pid_t pid : {seravin_, lighttpd_}) {
            // The test matters: the fields start at -1, and kill(-1, ...) run as root would signal
            // nearly every process on the machine.
            if (pid > 0) {
                kill(pid, SIGTERM);
                // Reaps the child, so that no zombie is left in a test process that goes on to run
                // further tests.
                wait_status(pid);
            }
        }
        // A lazy unmount: it succeeds even when some process still has a file open there, and the
        // tmpfs is freed once the last user is gone.
        if (mounted_)
            umount2("/tmp", MNT_DETACH);
    }

    // The stream creates a file without execute permission, and the server has to run fwstage as a
    // program, so the mode is set afterwards.
    static void install_program(const std::string &image, const std::string &path)
    {
        write_file(path, image);
        fs::permissions(path, fs::perms(0755));
    }

    // Makes one attempt and sets lighttpd_ only when the server accepts connections, so a
    // non-negative value means it is ready for requests.
    void start_lighttpd()
    {
        port_ = free_port();
        std::ofstream conf(kLab + "/lighttpd.conf");
        // The request limit is given in kilobytes: 65536 is 64 MiB, well above the 24 MiB of the
        // largest image a test uploads.
        conf << "server.modules = (\"mod_cgi\")\n"
             << "server.document-root = \"" << kLab << "/www\"\n"
             << "server.bind = \"127.0.0.1\"\n"
             << "server.port = " << port_ << "\n"
             << "server.errorlog = \"" << kLab << "/error.log\"\n"
             << "server.upload-dirs = (\"" << kLab << "/upload\")\n"
             << "server.max-request-size = 65536\n"
             // The body reaches fwstage while it arrives, as on the board, so requests overlap.
             << "server.stream-request-body = 2\n"
             << "cgi.assign = ( \"/fwstage\" => \"\" )\n";
        // Closing flushes the text to disk. The stream would otherwise stay open until the end of
        // the function, and the server could read an incomplete configuration.
        conf.close();
        // -D keeps the server in the foreground, so the pid returned here is the server itself and
        // can be signalled and reaped later.
        pid_t pid = spawn({"lighttpd", "-D", "-f", kLab + "/lighttpd.conf"}, kLab + "/lighttpd.out",
                          kLab + "/lighttpd.err");
        if (pid < 0)
            return;
        if (wait_until([&] { return accepts(port_); }, 5000)) {
            lighttpd_ = pid;
            return;
        }
        // Stops a server that did not answer in time before the next attempt rewrites the
        // configuration. If it has already exited, the signal does nothing and the wait collects
        // it.
        kill(pid, SIGTERM);
        wait_status(pid);
    }

    void start_seravin(bool finish = true)
    {
        std::vector<std::string> cmd = {"/usr/bin/python3", kSeravin,  "--log",
                                        kLab + "/notices",  "--ready", kLab + "/seravin.ready"};
        if (!finish)
            cmd.push_back("--no-finish");
        seravin_ = spawn(cmd, kLab + "/seravin.out", kLab + "/seravin.err");
        ASSERT_GT(seravin_, 0);
        ASSERT_TRUE(wait_until([] { return fs::exists(kLab + "/seravin.ready"); }, 5000));
    }

    std::string url(const std::string &query) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/fwstage" + (query.empty() ? "" : "?" + query);
    }

    Reply curl(std::vector<std::string> args, const std::string &query)
    {
        std::string out = kLab + "/reply", code = kLab + "/code";
        // The body goes to one file and the status code to standard output, which spawn redirects
        // to another. HTTP errors do not make curl fail, so a 500 can be checked like any other
        // reply. The limit of 120 seconds lies above the 30 and 50 seconds fwstage may wait for
        // the finish marker.
        std::vector<std::string> cmd = {"curl", "-sS", "--max-time", "120", "-o", out, "-w", "%{http_code}"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.push_back(url(query));
        pid_t pid = spawn(cmd, code, kLab + "/curl.err");
        EXPECT_GT(pid, 0);
        EXPECT_EQ(wait_status(pid), 0) << read_file(kLab + "/curl.err");
        return {std::atoi(read_file(code).c_str()), read_file(out)};
    }

    // Starts one pack upload in the background; its reply goes to tag + ".reply".
    pid_t upload_async(const std::string &tag, const std::string &fileName, int current, int total,
                       const std::vector<std::string> &extra = {})
    {
        // The caller writes the tag's .src file first and later waits for the returned pid; the
        // reply is complete only after that. No status code is requested, so tests using this
        // check the body.
        std::vector<std::string> cmd = {"curl", "-sS", "--max-time",
                                        "120",  "-o",  kLab + "/" + tag + ".reply"};
        cmd.insert(cmd.end(), extra.begin(), extra.end());
        cmd.push_back("-F");
        cmd.push_back("file=@" + kLab + "/" + tag + ".src;filename=\"" + fileName + "\"");
        cmd.push_back(url("current=" + std::to_string(current) + "&total=" + std::to_string(total)));
        return spawn(cmd, kLab + "/" + tag + ".code", kLab + "/" + tag + ".err");
    }

    // One pack through curl's own multipart encoder.
    Reply upload(const std::string &fileName, const std::string &data, int current, int total)
    {
        // This file stays behind after the call, and one test sends it again through curl()
        // directly.
        std::string src = kLab + "/pack.src";
        write_file(src, data);
        // The quotes around the name let curl keep blanks at its end and a semicolon inside it,
        // which would otherwise end the option.
        return curl({"-F", "file=@" + src + ";filename=\"" + fileName + "\""},
                    "current=" + std::to_string(current) + "&total=" + std::to_string(total));
    }

    // Uploads data in packs of about equal size; returns every reply.
    std::vector<Reply> upload_in_packs(const std::string &fileName, const std::string &data, int packs)
    {
        std::vector<Reply> replies;
        size_t step = data.size() / static_cast<size_t>(packs);
        for (int i = 1; i <= packs; ++i) {
            size_t from = step * static_cast<size_t>(i - 1);
            // The last pack also takes the remainder of the division. An image of 1500032 bytes in
            // three packs has a step of 500010, so the packs hold 500010, 500010 and 500012 bytes
            // and the trailer is not lost.
            size_t len = i == packs ? data.size() - from : step;
            replies.push_back(upload(fileName, data.substr(from, len), i, packs));
        }
        return replies;
    }

    // A hand-built body sent as it stands.
    Reply post_raw(const std::string &contentType, const std::string &body, const std::string &query)
    {
        std::string src = kLab + "/body.src";
        write_file(src, body);
        // --data-binary sends the file unchanged, whereas curl's plain data option strips line
        // ends, which would destroy the multipart framing.
        return curl({"-H", "Content-Type: " + contentType, "--data-binary", "@" + src}, query);
    }

    // A gzip tar archive of the given files (name, content).
    std::string tar_gz(const std::vector<std::pair<std::string, std::string>> &files)
    {
        std::string dir = kLab + "/pkg";
        // Removes what an earlier call packed. Because of -C and the bare names, the archive holds
        // its files at the top level, without a directory of their own.
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> cmd = {"tar", "-czf", kLab + "/pkg.tar.gz", "-C", dir};
        for (const auto &[name, data] : files) {
            write_file(dir + "/" + name, data);
            cmd.push_back(name);
        }
        EXPECT_EQ(run(cmd), 0);
        return read_file(kLab + "/pkg.tar.gz");
    }

    std::string notices()
    {
        wait_until([] { return fs::exists(kLab + "/notices") && fs::file_size(kLab + "/notices") > 0; },
                   2000);
        return read_file(kLab + "/notices");
    }

    std::vector<std::string> listing(const std::string &dir)
    {
        // Directory order is unspecified, so the names are sorted to compare with a fixed list.
        // Names starting with a dot are included, which lets the tests notice a leftover join
        // file. A missing directory throws and fails the test.
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    int port_ = -1;
    pid_t lighttpd_ = -1;
    pid_t seravin_ = -1;
    bool mounted_ = false;
};

using Names = std::vector<std::string>;

TEST_F(FwstageLab, EncoderFirmwareInThreePacksIsJoinedClassifiedAndNotified)
{
    start_seravin();
    // With this marker present, a version lacking the suffix is cut at its first "-" and extended:
    // "1.2.3-r4" becomes "1.2.3" and then "1.2.3-WQ7719".
    write_file("/tmp/.WQ7719", "");
    std::string image = firmware(1500000, "1.2.3-r4");
    auto replies = upload_in_packs("fw_encoder.bin", image, 3);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].body, R"({"reslut":true,"info":"upload file pack 1 ok"})");
    EXPECT_EQ(replies[1].body, R"({"reslut":true,"info":"upload file pack 2 ok"})");
    EXPECT_EQ(replies[2].body, R"({"reslut":true,"encoder":["1.2.3-WQ7719"],"decoder":[]})");
    EXPECT_EQ(replies[2].http, 200);
    EXPECT_EQ(listing("/tmp/fw9416"), Names{"ENC-1.2.3-WQ7719.bin"});
    // Compared inside EXPECT_TRUE so that a mismatch does not print 1.5 MB of binary data.
    EXPECT_TRUE(read_file("/tmp/fw9416/ENC-1.2.3-WQ7719.bin") == image);
    // The joined file starts as a private temporary file; the join sets this mode and the renames
    // keep it.
    EXPECT_EQ(fs::status("/tmp/fw9416/ENC-1.2.3-WQ7719.bin").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(listing("/tmp/tmpfile").empty());
    // The notice carries the name as uploaded, although the file has already been renamed by the
    // time it is sent.
    EXPECT_EQ(notices(), "cfg:fwupload:fw_encoder.bin\n");
}

TEST_F(FwstageLab, SinglePackBinUploads)
{
    start_seravin();
    // Each case is pack 1 of 1, which empties the staging area first, so the listing shows this
    // case alone. "short" has 5 bytes, too few for a trailer, and is invalid; plain.bin has a
    // trailer but no word for encoder or decoder in its name, so it succeeds with empty lists.
    // Refused files keep their uploaded name because the join comes before the checks.
    struct Case {
        std::string name;
        std::string data;
        std::string reply;
        Names staged;
    } cases[] = {
        // ".bin" is tested before ".tar.gz": no unpacking, no waiting.
        {"decoder_fw.bin.tar.gz",
         firmware(100, "7.8"),
         R"({"reslut":true,"encoder":[],"decoder":["7.8"]})",
         {"DEC-7.8.bin"}},
        {"tiny_encoder.bin", "short", R"({"reslut":false,"info":"firmware invalid"})", {"tiny_encoder.bin"}},
        {"plain.bin", firmware(10, "9.9"), R"({"reslut":true,"encoder":[],"decoder":[]})", {"plain.bin"}},
        // A trailer of zero bytes is an empty version, not an unreadable one.
        {"blank_encoder.bin",
         firmware(10, ""),
         R"({"reslut":true,"encoder":[""],"decoder":[]})",
         {"ENC-.bin"}},
        // Trailing blanks are dropped from the stored name; inner blanks stay.
        {"my transmitter.bin  ",
         firmware(10, "2.0"),
         R"({"reslut":true,"encoder":["2.0"],"decoder":[]})",
         {"ENC-2.0.bin"}},
        {"notes.txt", "text", R"({"reslut":false,"info":"firmware invalid"})", {"notes.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = upload(c.name, c.data, 1, 1);
        EXPECT_EQ(r.body, c.reply);
        EXPECT_EQ(listing("/tmp/fw9416"), c.staged);
    }
}

TEST_F(FwstageLab, PackageAndArchiveAreUnpackedByTheUpdateProgram)
{
    start_seravin();
    // The "RV" in the package name selects the branch that scans the staging directory itself, so
    // these files are expected to be unpacked right beside the package.
    std::string package = tar_gz({{"RV_app.img", "update program image"},
                                  {"encoder_main.bin", firmware(64, "2.0.1")},
                                  {"decoder_main.bin", firmware(64, "3.1")}});
    Reply rv = upload("RV_pkg_1.0.tar.gz", package, 1, 1);
    EXPECT_EQ(rv.body, R"({"reslut":true,"encoder":["2.0.1"],"decoder":["3.1"]})");
    // The package is deleted once the marker appears, and RV_app.img is moved to RV.bin. The
    // marker is a regular file too, but its name has no ".bin", so the scan leaves it alone.
    EXPECT_EQ(listing("/tmp/fw9416"), (Names{"DEC-3.1.bin", "ENC-2.0.1.bin", "RV.bin", "finish"}));
    EXPECT_EQ(read_file("/tmp/fw9416/RV.bin"), "update program image");

    std::string archive = tar_gz({{"enc_transmitter.bin", firmware(64, "4.5.6")}, {"readme", "x"}});
    // Pack 1 also removes the finish marker of the package before. If it stayed, the wait for this
    // archive would end at once, before anything was unpacked.
    auto replies = upload_in_packs("fwset.tar.gz", archive, 2);
    EXPECT_EQ(replies[1].body, R"({"reslut":true,"encoder":["4.5.6"],"decoder":[]})");
    // An archive without "RV" is kept, and it is scanned in a directory named after it: the
    // firmware moves up into the staging area while readme stays below.
    EXPECT_EQ(listing("/tmp/fw9416"), (Names{"ENC-4.5.6.bin", "finish", "fwset", "fwset.tar.gz"}));
    EXPECT_EQ(listing("/tmp/fw9416/fwset"), Names{"readme"});
    EXPECT_EQ(notices(), "cfg:fwupload:RV_pkg_1.0.tar.gz\ncfg:fwupload:fwset.tar.gz\n");
}

// The versions a reply lists under "encoder" or "decoder" (plain versions without quotes).
Names listed(const std::string &reply, const std::string &key)
{
    Names out;
    size_t at = reply.find("\"" + key + "\":[");
    // A list that is absent gives a name no test expects, so it cannot be mistaken for an empty
    // list.
    if (at == std::string::npos)
        return Names{"<no " + key + " list>"};
    // The 4 counts the two quotes, the colon and the bracket around the key, so from is the first
    // character after "[".
    size_t from = at + key.size() + 4, to = reply.find(']', from);
    // An empty list ends the loop at once: the next quote found, if any, lies beyond the closing
    // bracket. This works for plain versions only, since an escaped quote or a "]" inside one
    // would be taken as an end.
    for (size_t q = reply.find('"', from); q < to; q = reply.find('"', q + 1)) {
        size_t close = reply.find('"', q + 1);
        out.push_back(reply.substr(q + 1, close - q - 1));
        q = close;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The versions of the firmware files staged under the given prefix ("ENC-" or "DEC-").
Names staged(const Names &files, const std::string &prefix)
{
    // The 4 is the length of ".bin": "ENC-2.0.bin" has 11 characters, less 4 and 4 leaves "2.0".
    // The size test keeps the subtraction from wrapping around for shorter names.
    Names out;
    for (const auto &f : files)
        if (f.rfind(prefix, 0) == 0 && f.size() >= prefix.size() + 4)
            out.push_back(f.substr(prefix.size(), f.size() - prefix.size() - 4));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(FwstageLab, MarkerSuffixAndFullVersionList)
{
    start_seravin();
    write_file("/tmp/.WQ7719", "");
    // Versions of 32 characters become 39 with the suffix; a list entry then takes 42 of the
    // list's 127 characters, so only three encoders fit: the fourth is neither listed nor staged.
    std::vector<std::pair<std::string, std::string>> files;
    Names versions;
    for (char c : {'a', 'b', 'c', 'd'}) {
        // One letter, 27 digits and "-r99" make 32 characters, a trailer without a zero byte.
        // Cutting at the "-" leaves 28, the suffix makes 35, and two quotes and a comma make an
        // entry of 38. Three entries take 114 of the 127 characters; a fourth would need 152.
        std::string v = std::string(1, c) + std::string(27, '1') + "-r99";
        files.emplace_back(std::string("encoder_") + c + ".bin", firmware(16, v));
        versions.push_back(v.substr(0, 28) + "-WQ7719");
    }
    files.emplace_back("decoder_x.bin", firmware(16, "3.0-WQ7719")); // already suffixed: kept
    // This version has no "-", so the whole of it is kept and the suffix is added: "4-WQ7719".
    files.emplace_back("receiver_y.bin", firmware(16, "4"));
    std::string archive = tar_gz(files);
    Reply r = upload("set.tar.gz", archive, 1, 1);
    ASSERT_EQ(r.http, 200);
    Names fw = listing("/tmp/fw9416");
    // Which three encoders fit depends on the order in which the directory is read, so the reply
    // is compared with what was staged and not with fixed names.
    EXPECT_EQ(listed(r.body, "encoder"), staged(fw, "ENC-")) << r.body;
    EXPECT_EQ(listed(r.body, "encoder").size(), 3u) << r.body;
    EXPECT_EQ(listed(r.body, "decoder"), (Names{"3.0-WQ7719", "4-WQ7719"})) << r.body;
    EXPECT_EQ(staged(fw, "DEC-"), (Names{"3.0-WQ7719", "4-WQ7719"}));
    // The one left out stays where it was unpacked.
    Names left = listing("/tmp/fw9416/set");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("encoder_", 0), 0u) << left[0];
}

// Two files of one version in one package: the first keeps the name, the second stays where
// it was unpacked, and the version is listed once.
TEST_F(FwstageLab, OneVersionTwiceInAPackageLosesNeitherFile)
{
    start_seravin();
    // Different payload sizes give different contents, so the test can tell which of the two files
    // took the name.
    const std::string a = firmware(40, "2.0"), b = firmware(50, "2.0");
    std::string archive = tar_gz({{"encoder_a.bin", a},
                                  {"transmitter_b.bin", b},
                                  {"decoder_c.bin", firmware(30, "3.0")},
                                  {"RV_one", "first tool"},
                                  {"RV_two", "second tool"}});
    Reply r = upload("dup.tar.gz", archive, 1, 1);
    EXPECT_EQ(r.body, R"({"reslut":true,"encoder":["2.0"],"decoder":["3.0"]})");
    EXPECT_EQ(staged(listing("/tmp/fw9416"), "ENC-"), Names{"2.0"});
    std::string kept = read_file("/tmp/fw9416/ENC-2.0.bin");
    EXPECT_TRUE(kept == a || kept == b);
    std::string rv = read_file("/tmp/fw9416/RV.bin");
    EXPECT_TRUE(rv == "first tool" || rv == "second tool") << rv;
    // Directory order decides which file of each pair wins. The test accepts either and derives
    // from these two flags what the losers must be.
    const bool firstFw = kept == a, firstRv = rv == "first tool";
    // Exactly the two losers remain. The RV name comes first because upper-case letters sort
    // before lower-case ones.
    EXPECT_EQ(listing("/tmp/fw9416/dup"),
              (Names{firstRv ? "RV_two" : "RV_one", firstFw ? "transmitter_b.bin" : "encoder_a.bin"}));
    EXPECT_TRUE(read_file(firstFw ? "/tmp/fw9416/dup/transmitter_b.bin" : "/tmp/fw9416/dup/encoder_a.bin") ==
                (firstFw ? b : a));
    EXPECT_EQ(read_file(firstRv ? "/tmp/fw9416/dup/RV_two" : "/tmp/fw9416/dup/RV_one"),
              firstRv ? "second tool" : "first tool");
}

TEST_F(FwstageLab, PackageNeverUnpackedEndsInUnzipTimeout)
{
    start_seravin(false);
    std::string package = tar_gz({{"RV_app.img", "image"}});
    Reply r = upload("RV_pkg.tar.gz", package, 1, 1);
    // This test takes about 30 seconds, the limit for packages. The package would be deleted only
    // after the marker was seen, so it is still there.
    EXPECT_EQ(r.body, R"({"reslut":false,"info":"unzip timeout"})");
    // The package stays where it was for the next attempt; nothing was classified.
    EXPECT_EQ(listing("/tmp/fw9416"), (Names{"RV_app.img", "RV_pkg.tar.gz"}));
}

// A notice that never reached the update program is a failed upload, in every branch, and the
// reply stays one JSON object.
TEST_F(FwstageLab, FailedHandOverIsReportedAsAFailure)
{
    const std::string fifo = "/tmp/web2ser";
    const std::string openFail = R"({"reslut":false,"info":"error: open fifo fail"})";
    // No reader at all: the FIFO is made but cannot be opened for writing.
    EXPECT_EQ(upload("fw_decoder.bin", firmware(100, "5.0"), 1, 1).body, openFail);
    // A ".bin" is classified before the notice is sent, so its new name is already in place when
    // the hand-over fails.
    EXPECT_EQ(listing("/tmp/fw9416"), Names{"DEC-5.0.bin"}); // classified files stay
    // Packages and archives send the notice before they wait, so a failed one is answered at once,
    // without the 30 or 50 seconds.
    EXPECT_EQ(upload("RV_pkg.tar.gz", tar_gz({{"RV_app.img", "image"}}), 1, 1).body, openFail);
    EXPECT_EQ(upload("set.tar.gz", tar_gz({{"encoder.bin", firmware(10, "1.0")}}), 1, 1).body, openFail);

    // Something other than a FIFO in its place: the notice would land in a file nobody reads.
    fs::remove(fifo);
    write_file(fifo, "");
    EXPECT_EQ(upload("fw_decoder.bin", firmware(100, "5.0"), 1, 1).body,
              R"({"reslut":false,"info":"error: make fifo fail"})");
    EXPECT_EQ(read_file(fifo), "");

    // A reader that has stopped reading: the FIFO is full and the notice does not fit.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // Opening for both directions gives the FIFO a reader without blocking on a partner.
    // O_NONBLOCK makes the loops below end when the FIFO is full, where a blocking write would
    // hang the test.
    int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string fill(4096, 'x');
    while (write(fd, fill.data(), fill.size()) > 0) {
    }
    // A write of 4096 bytes to a FIFO is all or nothing on Linux, so the first loop can stop with
    // some room left. Single bytes fill that rest, or the short notice might still fit.
    while (write(fd, "x", 1) > 0) {
    }
    EXPECT_EQ(upload("fw_decoder.bin", firmware(100, "5.0"), 1, 1).body,
              R"({"reslut":false,"info":"error: write fifo fail"})");
    close(fd);
}

TEST_F(FwstageLab, FailedJoinLeavesNoFirmwareAndLosesNoPack)
{
    start_seravin();
    std::string image = firmware(3000, "6.1");
    std::string p1 = image.substr(0, 1000), p2 = image.substr(1000, 1000), p3 = image.substr(2000);
    EXPECT_EQ(upload("fw_receiver.bin", p1, 1, 3).body, R"({"reslut":true,"info":"upload file pack 1 ok"})");
    // Pack 3 of 3 starts the join although pack 2 has not been sent. The join stops at the missing
    // pack, removes its temporary file and leaves the stored packs alone.
    EXPECT_EQ(upload("fw_receiver.bin", p3, 3, 3).body,
              R"({"reslut":false,"info":"failed to open the pack file"})");
    EXPECT_TRUE(listing("/tmp/fw9416").empty());
    EXPECT_EQ(listing("/tmp/tmpfile"), (Names{"pack_1", "pack_3"}));
    // The missing pack arrives and the last one is sent again.
    EXPECT_EQ(upload("fw_receiver.bin", p2, 2, 3).body, R"({"reslut":true,"info":"upload file pack 2 ok"})");
    // Sending the last pack again is what starts the join anew; pack 2 arriving late does not do
    // so by itself.
    EXPECT_EQ(upload("fw_receiver.bin", p3, 3, 3).body, R"({"reslut":true,"encoder":[],"decoder":["6.1"]})");
    EXPECT_TRUE(read_file("/tmp/fw9416/DEC-6.1.bin") == image);
}

TEST_F(FwstageLab, HostileUploadsGetClearErrorsAndStayInTheStagingArea)
{
    start_seravin();
    // Files of /tmp itself that an escaping name would have scanned, renamed and deleted.
    write_file("/tmp/x_encoder.bin", firmware(10, "6.6"));
    write_file("/tmp/RV_tool", "tool");
    const std::string illegal = R"({"reslut":false,"info":"file name illegal"})";
    const std::string invalid = R"({"reslut":false,"info":"firmware invalid"})";
    // In "...tar.gz" the extension starts at position 2, so the unpack directory would be "..",
    // the one above the staging area; ".tar.gz" leaves an empty stem, the staging area itself. The
    // version with a path has an acceptable file name and is refused only after the join, during
    // classification.
    struct Case {
        std::string what;
        std::string fileName;
        std::string data;
        std::string query;
        std::string reply;
    } viaCurl[] = {
        {"parent path", "../x.bin", firmware(10, "1.0"), "current=1&total=1", illegal},
        {"newline (curl sends it as %0A)", "a\nb_encoder.bin", firmware(10, "1.0"), "current=1&total=1",
         illegal},
        {"300 characters", std::string(296, 'n') + ".bin", firmware(10, "1.0"), "current=1&total=1",
         R"({"reslut":false,"info":"file name length higher than 256bytes"})"},
        {"version with a path", "fw_encoder.bin", firmware(10, "../../etc/x"), "current=1&total=1", invalid},
        // Names whose derived paths would leave the staging area.
        {"archive named only by dots", "...tar.gz", "archive", "current=1&total=1", illegal},
        {"archive with an empty stem", ".tar.gz", "archive", "current=1&total=1", illegal},
        {"the directory above", "..", "x", "current=1&total=1", illegal},
    };
    for (const auto &c : viaCurl) {
        SCOPED_TRACE(c.what);
        std::string src = kLab + "/pack.src";
        write_file(src, c.data);
        Reply r = curl({"-F", "file=@" + src + ";filename=\"" + c.fileName + "\""}, c.query);
        // The handler's own refusals are ordinary replies with status 200; the failure shows in
        // the body alone.
        EXPECT_EQ(r.http, 200);
        EXPECT_EQ(r.body, c.reply);
    }

    const std::string b = "fwstageBoundary";
    // The cut body is sent whole as far as HTTP is concerned, with a matching length; what it
    // lacks is the closing boundary. That case and the overlong boundary are expected to end with
    // a 500 and no JSON at all.
    struct RawCase {
        std::string what;
        std::string contentType;
        std::string body;
        int http;
        std::string reply;
    } raw[] = {
        {"no file field", "multipart/form-data; boundary=" + b,
         multipart(b, {{"Content-Disposition: form-data; name=\"other\"", "v"}}), 200,
         R"({"reslut":false,"info":"no file was uploaded"})"},
        {"100-character boundary", "multipart/form-data; boundary=" + std::string(100, 'B'),
         multipart(std::string(100, 'B'), {file_part("fw.bin", "x")}), 500, ""},
        {"empty file", "multipart/form-data; boundary=" + b, multipart(b, {file_part("fw_encoder.bin", "")}),
         200, R"({"reslut":false,"info":"the uploaded file is empty"})"},
        {"body cut inside a part", "multipart/form-data; boundary=" + b,
         "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.bin\"\r\n\r\npartial",
         500, ""},
    };
    for (const auto &c : raw) {
        SCOPED_TRACE(c.what);
        Reply r = post_raw(c.contentType, c.body, "current=1&total=1");
        EXPECT_EQ(r.http, c.http);
        EXPECT_EQ(r.body, c.reply);
    }

    // Only the lab's files, the staging area, the FIFO and temporary form files are under /tmp.
    for (const auto &e : fs::recursive_directory_iterator("/tmp")) {
        std::string p = e.path().string();
        bool allowed = p.rfind(kLab, 0) == 0 || p.rfind("/tmp/fw9416", 0) == 0 ||
                       p.rfind("/tmp/tmpfile", 0) == 0 || p == "/tmp/web2ser" || p == "/tmp/x_encoder.bin" ||
                       p == "/tmp/RV_tool";
        EXPECT_TRUE(allowed) << p; // no request leaves its temporary form file behind
    }
    // The same size and version produce the same bytes again, so the expected content need not
    // have been kept.
    EXPECT_TRUE(read_file("/tmp/x_encoder.bin") == firmware(10, "6.6"));
    EXPECT_EQ(read_file("/tmp/RV_tool"), "tool");
    // The last refused version left its joined file unrenamed (each pack 1 clears the area).
    EXPECT_EQ(listing("/tmp/fw9416"), Names{"fw_encoder.bin"});
    // Where "../x.bin" would have ended up when appended to the staging directory.
    EXPECT_FALSE(fs::exists("/tmp/x.bin"));
    EXPECT_FALSE(fs::exists("/etc/x.bin"));
    // Each case is refused before its notice would be sent. The log is read directly, because
    // notices() would wait two seconds for content that is not expected.
    EXPECT_EQ(read_file(kLab + "/notices"), "");
}

// Pack numbers the join would never take are refused, and the upload still completes.
TEST_F(FwstageLab, PackNumbersOutsideTheJoinAreRefused)
{
    start_seravin();
    const std::string invalid = R"({"reslut":false,"info":"firmware invalid"})";
    const std::string a = firmware(1000, "1.0"), b = firmware(1000, "3.3");
    EXPECT_EQ(upload("fw_decoder.bin", a, 1, 2).body, R"({"reslut":true,"info":"upload file pack 1 ok"})");
    // Stored as pack 0 or -1 and answered "ok", they would be left out of the join.
    EXPECT_EQ(upload("fw_decoder.bin", b, 0, 2).body, invalid);
    // A refused number is answered before the old packs are wiped or the new one stored, so pack 1
    // survives all of these attempts.
    EXPECT_EQ(upload("fw_decoder.bin", b, -1, 2).body, invalid);
    // Pack 2 of 1 would join pack 1 alone and report it a success.
    EXPECT_EQ(upload("fw_decoder.bin", b, 2, 1).body, invalid);
    // Sends the file left by the previous upload, this time without a total.
    EXPECT_EQ(curl({"-F", "file=@" + kLab + "/pack.src;filename=fw_decoder.bin"}, "current=1").body, invalid);
    EXPECT_EQ(listing("/tmp/tmpfile"), Names{"pack_1"});
    EXPECT_TRUE(listing("/tmp/fw9416").empty());
    // The join is a followed by b, so the last 32 bytes are the trailer of b and the version is
    // 3.3; the "1.0" of a now lies in the middle of the payload.
    EXPECT_EQ(upload("fw_decoder.bin", b, 2, 2).body, R"({"reslut":true,"encoder":[],"decoder":["3.3"]})");
    EXPECT_TRUE(read_file("/tmp/fw9416/DEC-3.3.bin") == a + b);
}

// A leading dash, control bytes and quotes break nothing: the notice carries the name byte for
// byte up to its zero byte, and the reply escapes the name and the version.
TEST_F(FwstageLab, NamesAndVersionsWithAnyBytesReachTheNoticeAndTheReplyIntact)
{
    const std::string fifo = "/tmp/web2ser";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // The test is the reader here. Holding both ends open keeps the FIFO usable between requests,
    // and a read from it when empty returns an error at once, which ends the drain loop.
    int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto drain = [fd] {
        std::string got;
        char buf[512];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    };
    const std::string b = "fwstageBoundary", type = "multipart/form-data; boundary=" + b;
    const std::string name = "-x\x01\tb_encoder.bin";
    // The body is built by hand so that the control bytes of the name go out exactly as written.
    // The version holds quotes and a backslash: the file name below has them raw, the reply has
    // them escaped.
    Reply r =
        post_raw(type, multipart(b, {file_part(name, firmware(10, "1.0 \"b\"\\"))}), "current=1&total=1");
    EXPECT_EQ(r.body, R"({"reslut":true,"encoder":["1.0 \"b\"\\"],"decoder":[]})");
    EXPECT_EQ(listing("/tmp/fw9416"), Names{"ENC-1.0 \"b\"\\.bin"});
    // The zero byte is added as a string of length one, since a plain literal would end before it.
    EXPECT_EQ(drain(), "cfg:fwupload:" + name + std::string(1, '\0'));

    // An archive whose directory never appears: the reply names it, escaped.
    write_file(kLab + "/arc.body", multipart(b, {file_part("a\tb.tar.gz", "archive")}));
    // Runs in the background because the handler now waits for the finish marker, which this test
    // has to write itself.
    pid_t pid =
        spawn({"curl", "-sS", "--max-time", "120", "-o", kLab + "/arc.reply", "-H", "Content-Type: " + type,
               "--data-binary", "@" + kLab + "/arc.body", url("current=1&total=1")},
              kLab + "/arc.code", kLab + "/arc.err");
    ASSERT_GT(pid, 0);
    std::string notice;
    // Each drain removes the bytes from the FIFO, so they are gathered in notice across the polls.
    EXPECT_TRUE(wait_until([&] { return !(notice += drain()).empty(); }, 10000));
    EXPECT_EQ(notice, std::string("cfg:fwupload:a\tb.tar.gz") + '\0');
    // The marker may be written only after the notice has been seen. Written earlier, it could be
    // removed by the wipe that pack 1 performs.
    write_file("/tmp/fw9416/finish", "");
    EXPECT_EQ(wait_status(pid), 0) << read_file(kLab + "/arc.err");
    EXPECT_EQ(read_file(kLab + "/arc.reply"),
              R"({"reslut":false,"info":"access directory '/tmp/fw9416/a\u0009b' failed"})");
    close(fd);
}

TEST_F(FwstageLab, BoundaryParameterFormsOfRfc2046)
{
    start_seravin();
    const std::string ok = R"({"reslut":true,"encoder":[],"decoder":["8.1"]})";
    // All three forms reuse one version. That works because each request is a pack 1 and clears
    // the staging area; otherwise DEC-8.1.bin would be taken and the version left out of the
    // second reply.
    for (const std::string type :
         {"multipart/form-data; boundary=XB; charset=utf-8", "multipart/form-data; boundary=\"XB\"",
          "multipart/form-data; charset=utf-8; boundary=\"XB\"; x=y"}) {
        SCOPED_TRACE(type);
        Reply r = post_raw(type, multipart("XB", {file_part("fw_decoder.bin", firmware(20, "8.1"))}),
                           "current=1&total=1");
        EXPECT_EQ(r.http, 200);
        EXPECT_EQ(r.body, ok);
    }
}

TEST_F(FwstageLab, EmptyPackIsRefusedAndTheStagedPacksAreKept)
{
    start_seravin();
    std::string image = firmware(2000, "3.3");
    EXPECT_EQ(upload("fw_decoder.bin", image.substr(0, 1000), 1, 2).body,
              R"({"reslut":true,"info":"upload file pack 1 ok"})");
    // The size is checked before the pack is moved, so an empty pack neither replaces a stored one
    // nor starts the join.
    EXPECT_EQ(upload("fw_decoder.bin", "", 2, 2).body,
              R"({"reslut":false,"info":"the uploaded file is empty"})");
    EXPECT_EQ(listing("/tmp/tmpfile"), Names{"pack_1"});
    EXPECT_TRUE(listing("/tmp/fw9416").empty());
    // A good pack 1 that arrives empty does not wipe the upload in progress either.
    EXPECT_EQ(upload("fw_decoder.bin", "", 1, 2).body,
              R"({"reslut":false,"info":"the uploaded file is empty"})");
    // Succeeds only because pack 1 is still stored: the empty pack 1 was refused before the wipe.
    EXPECT_EQ(upload("fw_decoder.bin", image.substr(1000), 2, 2).body,
              R"({"reslut":true,"encoder":[],"decoder":["3.3"]})");
    EXPECT_TRUE(read_file("/tmp/fw9416/DEC-3.3.bin") == image);
}

TEST_F(FwstageLab, StagingWipeRemovesDotNamesWithoutFollowingLinks)
{
    start_seravin();
    EXPECT_EQ(upload(".hidden.bin", firmware(10, "1.0"), 1, 1).body,
              R"({"reslut":true,"encoder":[],"decoder":[]})");
    EXPECT_EQ(listing("/tmp/fw9416"), Names{".hidden.bin"});
    fs::create_directories("/tmp/keep");
    write_file("/tmp/keep/file", "kept");
    // A link to a directory outside the staging area. The wipe has to remove the link itself and
    // leave the file behind it, which the last check confirms.
    fs::create_directory_symlink("/tmp/keep", "/tmp/fw9416/.link");
    fs::create_directories("/tmp/tmpfile/.dir");
    write_file("/tmp/tmpfile/.dir/.x", "x");
    write_file("/tmp/tmpfile/.pack", "x");
    // Pack 1 of 2 triggers the wipe without a join, so whatever is left in the staging area
    // afterwards is something the wipe missed.
    EXPECT_EQ(upload("fw.bin", "pack", 1, 2).body, R"({"reslut":true,"info":"upload file pack 1 ok"})");
    EXPECT_TRUE(listing("/tmp/fw9416").empty());
    EXPECT_EQ(listing("/tmp/tmpfile"), Names{"pack_1"});
    EXPECT_EQ(read_file("/tmp/keep/file"), "kept");
}

TEST_F(FwstageLab, RequestsLeaveTheTemporaryFilesOfOtherRequestsAlone)
{
    // Another request's file: locked while it is written. A dead request's: unlocked and old.
    const std::string live = "/tmp/cgicfwLIVE01", dead = "/tmp/cgicfwDEAD01", young = "/tmp/cgicfwYOUNG1";
    // O_CLOEXEC keeps the curl child from inheriting the descriptor. The lock belongs to the open
    // file, so a copy in another process would share it.
    int fd = open(live.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    write_file(dead, "left over");
    write_file(young, "just created");
    timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dead.c_str(), old, 0), 0);
    // The locked file is made just as old as the dead one, so the lock alone tells them apart. The
    // young file is the opposite case: unlocked, but too recent to be removed.
    utimensat(AT_FDCWD, live.c_str(), old, 0);
    Reply r = curl({}, "");
    EXPECT_EQ(r.http, 200);
    EXPECT_EQ(r.body, R"({"reslut":false,"info":"no file was uploaded"})");
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_FALSE(fs::exists(dead));
    close(fd);
}

TEST_F(FwstageLab, BareRequestDuringALargeUploadLeavesItIntact)
{
    start_seravin();
    // 24 MiB at 8 MiB per second keeps the upload running for about three seconds, long enough for
    // other requests to fall inside it.
    std::string image = firmware(24 << 20, "9.0.1");
    write_file(kLab + "/big.src", image);
    pid_t big = upload_async("big", "fw_encoder.bin", 1, 1, {"--limit-rate", "8M"});
    ASSERT_GT(big, 0);
    // Once its temporary file is being written, other requests come and go.
    bool writing = wait_until(
        [] {
            for (const auto &e : fs::directory_iterator("/tmp"))
                if (e.path().filename().string().rfind("cgicfw", 0) == 0 && e.is_regular_file() &&
                    e.file_size() > 0)
                    return true;
            return false;
        },
        20000);
    // Not a fatal assertion, so the test still goes on to wait for the background curl.
    EXPECT_TRUE(writing);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(curl({}, "").http, 200);
    EXPECT_EQ(wait_status(big), 0) << read_file(kLab + "/big.err");
    EXPECT_EQ(read_file(kLab + "/big.reply"), R"({"reslut":true,"encoder":["9.0.1"],"decoder":[]})");
    // The trailer alone would give the right reply even if the middle were damaged, so the whole
    // image is compared.
    EXPECT_TRUE(read_file("/tmp/fw9416/ENC-9.0.1.bin") == image);
}

TEST_F(FwstageLab, TwentyConcurrentUploadsOfOnePackAllSucceed)
{
    constexpr int kClients = 20;
    std::vector<pid_t> pids;
    for (int i = 0; i < kClients; ++i) {
        std::string tag = "c";
        tag += std::to_string(i);
        // Equal sizes and versions make all twenty files identical, so it does not matter whose
        // pack is stored last.
        write_file(kLab + "/" + tag + ".src", firmware(1 << 20, "1.0"));
        // As pack 1 of 2, each request wipes both directories and stores its pack without joining.
        // The wipes and moves of the twenty requests can therefore overlap, and none of them may
        // fail because of another.
        pids.push_back(upload_async(tag, "fw.bin", 1, 2));
    }
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(pids[static_cast<size_t>(i)], 0);
        EXPECT_EQ(wait_status(pids[static_cast<size_t>(i)]), 0);
        EXPECT_EQ(read_file(kLab + "/c" + std::to_string(i) + ".reply"),
                  R"({"reslut":true,"info":"upload file pack 1 ok"})");
    }
    // All requests store to the same name, so one pack remains however they interleave.
    EXPECT_EQ(listing("/tmp/tmpfile"), Names{"pack_1"});
    for (const auto &e : fs::directory_iterator("/tmp"))
        EXPECT_NE(e.path().filename().string().rfind("cgicfw", 0), 0u) << e.path();
}

} // namespace
