// tarvod's start-up in the lab's board node: the conf file (also one that cannot be written), the
// board's two services, the log configuration, an idle loop and a conmon server that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qelvo_tarvo_main.h"
#include "tarvod_lab.h"
#include "testlab/testlab.h"

namespace {

using tarvod_lab::read_file;

bool has_process(const std::string &name)
{
    return testlab::sh("pgrep -x " + name + " >/dev/null") == 0;
}

TEST(TarvodLab, ConfFileNamesEth1ThenEth0AndRestartsTheBoardServices)
{
    TESTLAB_RUN_IN_BOARD();
    ASSERT_EQ(testlab::sh(
                  "ip link set eth0 address 02:00:5e:10:00:0a && ip link set eth1 address 02:00:5e:10:00:1b"),
              0);
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    {
        std::ofstream old("/etc/conmon.conf");
        old << "interface eth9 ff.ff.ff.ff.ff.ff\nleft over from before\n";
    }
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(tarvod_lab::eventually([] { return has_process("mdnsd") && has_process("cmhostd"); }, 20000))
        << board.log();
    EXPECT_EQ(read_file("/etc/conmon.conf"),
              "interface eth1 02.00.5e.10.00.1b\ninterface eth0 02.00.5e.10.00.0a");
    EXPECT_TRUE(board.running()) << board.log();
}

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                out.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Fills the file system of dir until a write fails.
void fill(const std::string &dir)
{
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

// /etc as a small file system of the test's own mount namespace, empty.
bool fresh_etc()
{
    umount2("/etc", MNT_DETACH);
    return mount("tmpfs", "/etc", "tmpfs", 0, "size=64k,mode=0755") == 0;
}

bool etc_read_only()
{
    return mount("tmpfs", "/etc", "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k,mode=0755") == 0;
}

const char *const kOldConf = "interface eth1 01.02.03.04.05.06\ninterface eth0 01.02.03.04.05.07";

// The conf file is written whole or not at all, and a failed write is reported: /etc is a small
// file system of this test's own mount namespace.
TEST(TarvodLab, ConfFileThatCannotBeWrittenIsReportedAndTheOldOneStays)
{
    TESTLAB_RUN_IN_BOARD();
    const std::string conf = QELVO_TARVO_CONMON_CONF;
    const std::string old = kOldConf;

    // A device that takes no byte: writing in place opened it, lost every write and answered 0.
    ASSERT_TRUE(fresh_etc());
    ASSERT_TRUE(tarvod_lab::write_file(conf, old));
    ASSERT_EQ(mount("/dev/full", conf.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(qelvo_tarvo_create_conf(), -1);
    umount2(conf.c_str(), MNT_DETACH);
    EXPECT_EQ(read_file(conf), old);
    EXPECT_EQ(entries("/etc"), std::vector<std::string>{"conmon.conf"});

    // A FIFO without a reader takes nothing and is refused at once: the start goes on.
    ASSERT_TRUE(fresh_etc());
    ASSERT_EQ(mkfifo(conf.c_str(), 0644), 0);
    EXPECT_EQ(qelvo_tarvo_create_conf(), -1);
    struct stat fifo {};
    EXPECT_TRUE(lstat(conf.c_str(), &fifo) == 0 && S_ISFIFO(fifo.st_mode));
    EXPECT_EQ(entries("/etc"), std::vector<std::string>{"conmon.conf"});

    // A full file system: in place, the file was left empty and 0 answered.
    ASSERT_TRUE(fresh_etc());
    fill("/etc");
    EXPECT_EQ(qelvo_tarvo_create_conf(), -1);
    EXPECT_EQ(entries("/etc"), std::vector<std::string>{"filler"});

    // The same with an older file: it stays whole.
    ASSERT_TRUE(fresh_etc());
    ASSERT_TRUE(tarvod_lab::write_file(conf, old));
    fill("/etc");
    EXPECT_EQ(qelvo_tarvo_create_conf(), -1);
    EXPECT_EQ(read_file(conf), old);
    EXPECT_EQ(entries("/etc"), (std::vector<std::string>{"conmon.conf", "filler"}));

    // Room again: the older file is replaced, readable by all (as a file made in place was), and
    // nothing else is left.
    unlink("/etc/filler");
    EXPECT_EQ(qelvo_tarvo_create_conf(), 0);
    const std::string text = read_file(conf);
    EXPECT_EQ(text.rfind("interface eth1 ", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), 32u) << text;
    EXPECT_EQ(text.size(), 65u) << text;
    struct stat st {};
    ASSERT_EQ(stat(conf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries("/etc"), std::vector<std::string>{"conmon.conf"});
    umount2("/etc", MNT_DETACH);
}

// The new text: both lines, the interfaces' own addresses.
bool written(const std::string &path)
{
    const std::string text = read_file(path);
    return text.rfind("interface eth1 ", 0) == 0 && text.find("\ninterface eth0 ") == 32 &&
           text.size() == 65 && text != kOldConf;
}

bool is_link(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Where boards keep the conf file: the file the path names is written and links stay links; a
// file that cannot be replaced by a rename is written in place.
TEST(TarvodLab, ConfFileIsWrittenWhereThePathLeads)
{
    TESTLAB_RUN_IN_BOARD();
    const std::string conf = QELVO_TARVO_CONMON_CONF;
    char dir[] = "/tmp/board store.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string store = dir;
    const std::string stored = store + "/conmon.conf";

    // A read-only /etc whose conf file links into writable storage: the stored file is replaced,
    // with its mode and owner, and the link stays.
    ASSERT_TRUE(fresh_etc());
    ASSERT_TRUE(tarvod_lab::write_file(stored, kOldConf));
    ASSERT_EQ(chmod(stored.c_str(), 0640), 0);
    ASSERT_EQ(chown(stored.c_str(), 1234, 1234), 0);
    ASSERT_EQ(symlink(stored.c_str(), conf.c_str()), 0);
    ASSERT_TRUE(etc_read_only());
    EXPECT_EQ(qelvo_tarvo_create_conf(), 0);
    EXPECT_TRUE(written(stored)) << read_file(stored);
    EXPECT_TRUE(is_link(conf));
    struct stat st {};
    ASSERT_EQ(stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(entries(store), std::vector<std::string>{"conmon.conf"});

    // A writable /etc whose conf file is a chain of relative links through a directory with a
    // blank in its name, the last one naming no file yet: the file is made where they lead.
    ASSERT_TRUE(fresh_etc());
    ASSERT_EQ(mkdir("/etc/board dir", 0755), 0);
    ASSERT_EQ(symlink("board dir/next", conf.c_str()), 0);
    ASSERT_EQ(symlink("../board dir/conmon.conf", "/etc/board dir/next"), 0);
    EXPECT_EQ(qelvo_tarvo_create_conf(), 0);
    EXPECT_TRUE(written("/etc/board dir/conmon.conf")) << read_file("/etc/board dir/conmon.conf");
    EXPECT_TRUE(is_link(conf));
    EXPECT_TRUE(is_link("/etc/board dir/next"));
    ASSERT_EQ(stat("/etc/board dir/conmon.conf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries("/etc"), (std::vector<std::string>{"board dir", "conmon.conf"}));
    EXPECT_EQ(entries("/etc/board dir"), (std::vector<std::string>{"conmon.conf", "next"}));

    // A file bound over the path, in a writable /etc (no rename over a mount point) and in a
    // read-only one (no new file beside it): written in place.
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only /etc" : "writable /etc");
        ASSERT_TRUE(fresh_etc());
        ASSERT_TRUE(tarvod_lab::write_file(stored, std::string(kOldConf) + "\nand a longer tail"));
        ASSERT_TRUE(tarvod_lab::write_file(conf, "under the mount"));
        ASSERT_EQ(mount(stored.c_str(), conf.c_str(), nullptr, MS_BIND, nullptr), 0);
        if (read_only) {
            ASSERT_TRUE(etc_read_only());
        }
        EXPECT_EQ(qelvo_tarvo_create_conf(), 0);
        EXPECT_EQ(umount2(conf.c_str(), MNT_DETACH), 0);
        EXPECT_TRUE(written(stored)) << read_file(stored);
        EXPECT_EQ(read_file(conf), "under the mount");
        EXPECT_EQ(entries("/etc"), std::vector<std::string>{"conmon.conf"});
        EXPECT_EQ(entries(store), std::vector<std::string>{"conmon.conf"});
    }

    // A link loop names no file: nothing is written.
    ASSERT_TRUE(fresh_etc());
    ASSERT_EQ(symlink("conmon.conf", conf.c_str()), 0);
    EXPECT_EQ(qelvo_tarvo_create_conf(), -1);
    EXPECT_EQ(entries("/etc"), std::vector<std::string>{"conmon.conf"});

    umount2("/etc", MNT_DETACH);
    unlink(stored.c_str());
    rmdir(store.c_str());
}

// A chain of links in /etc: conmon.conf, then l1 ... to "file"; links in all.
void link_chain(int links)
{
    std::string from = QELVO_TARVO_CONMON_CONF;
    for (int i = 1; i < links; ++i) {
        const std::string to = "l" + std::to_string(i);
        ASSERT_EQ(symlink(to.c_str(), from.c_str()), 0);
        from = "/etc/" + to;
    }
    ASSERT_EQ(symlink("file", from.c_str()), 0);
}

bool read_flag(const char *path)
{
    return read_file(path).rfind('1', 0) == 0;
}

// The call as an unprivileged user, in a child so that the test keeps its root; its answer.
int create_conf_as(uid_t uid)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
        _exit(!dropped ? 99 : qelvo_tarvo_create_conf() == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return 98;
    }
    return WEXITSTATUS(status) == 1 ? -1 : WEXITSTATUS(status);
}

// The links are the kernel's to follow, with its limits and protections, and a file the caller
// may not write is refused: the answer of the open the path is given to.
TEST(TarvodLab, ConfFileIsOpenedAsTheKernelWalksThePath)
{
    const testlab::TempDir store_dir; // removed in the test process, also after a failed step
    TESTLAB_RUN_IN_BOARD();
    ASSERT_FALSE(store_dir.path().empty());
    const std::string &store = store_dir.path();
    const std::string conf = QELVO_TARVO_CONMON_CONF;

    // Forty links are followed; the file they lead to is replaced and every link stays.
    ASSERT_TRUE(fresh_etc());
    ASSERT_TRUE(tarvod_lab::write_file("/etc/file", kOldConf));
    link_chain(40);
    EXPECT_EQ(qelvo_tarvo_create_conf(), 0);
    EXPECT_TRUE(written("/etc/file")) << read_file("/etc/file");
    EXPECT_TRUE(is_link(conf) && is_link("/etc/l39"));
    EXPECT_EQ(entries("/etc").size(), 41u);

    // One more is refused, and nothing is written.
    ASSERT_TRUE(fresh_etc());
    ASSERT_TRUE(tarvod_lab::write_file("/etc/file", kOldConf));
    link_chain(41);
    EXPECT_EQ(qelvo_tarvo_create_conf(), -1);
    EXPECT_EQ(read_file("/etc/file"), kOldConf);
    EXPECT_EQ(entries("/etc").size(), 42u);

    // A file the caller may not write, in a directory it may: left whole, its owner and mode kept.
    ASSERT_TRUE(fresh_etc());
    ASSERT_TRUE(tarvod_lab::write_file(conf, kOldConf));
    ASSERT_EQ(chmod(conf.c_str(), 0644), 0);
    ASSERT_EQ(chmod("/etc", 0777), 0);
    EXPECT_EQ(create_conf_as(1234), -1);
    EXPECT_EQ(read_file(conf), kOldConf);
    struct stat st {};
    ASSERT_EQ(stat(conf.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries("/etc"), std::vector<std::string>{"conmon.conf"});
    // Given the file, the same user writes it (and cannot give it away).
    ASSERT_EQ(chown(conf.c_str(), 1234, 1234), 0);
    EXPECT_EQ(create_conf_as(1234), 0);
    EXPECT_TRUE(written(conf)) << read_file(conf);
    ASSERT_EQ(stat(conf.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(entries("/etc"), std::vector<std::string>{"conmon.conf"});

    // A link the kernel will not follow is not followed: storage mounted "nosymfollow" holding a
    // link to another file. Reading the link and going on by hand would replace that file.
    ASSERT_TRUE(fresh_etc());
    ASSERT_TRUE(tarvod_lab::write_file("/etc/victim", kOldConf));
    ASSERT_EQ(mount("tmpfs", store.c_str(), "tmpfs", MS_NOSYMFOLLOW, "size=64k,mode=0755"), 0);
    ASSERT_EQ(symlink("/etc/victim", (store + "/conmon.conf").c_str()), 0);
    ASSERT_EQ(symlink((store + "/conmon.conf").c_str(), conf.c_str()), 0);
    EXPECT_EQ(qelvo_tarvo_create_conf(), -1);
    EXPECT_EQ(read_file("/etc/victim"), kOldConf);
    EXPECT_EQ(entries("/etc"), (std::vector<std::string>{"conmon.conf", "victim"}));
    EXPECT_EQ(entries(store), std::vector<std::string>{"conmon.conf"});
    EXPECT_EQ(umount2(store.c_str(), MNT_DETACH), 0);

    // Where the host protects links in shared directories (a setting this test leaves as it is):
    // a link another user planted in a sticky, world-writable directory is refused to root.
    if (read_flag("/proc/sys/fs/protected_symlinks")) {
        ASSERT_EQ(mount("tmpfs", store.c_str(), "tmpfs", 0, "size=64k,mode=1777"), 0);
        const std::string planted = store + "/conmon.conf";
        ASSERT_EQ(symlink("/etc/victim", planted.c_str()), 0);
        ASSERT_EQ(lchown(planted.c_str(), 1234, 1234), 0);
        ASSERT_TRUE(fresh_etc());
        ASSERT_TRUE(tarvod_lab::write_file("/etc/victim", kOldConf));
        ASSERT_EQ(symlink(planted.c_str(), conf.c_str()), 0);
        EXPECT_EQ(qelvo_tarvo_create_conf(), -1);
        EXPECT_EQ(read_file("/etc/victim"), kOldConf);
        EXPECT_EQ(umount2(store.c_str(), MNT_DETACH), 0);
    }
    umount2("/etc", MNT_DETACH);
}

TEST(TarvodLab, ConfFileWithoutTheLinksHasZeroAddresses)
{
    TESTLAB_RUN_IN_BOARD();
    ASSERT_EQ(testlab::sh("ip link del eth0 && ip link del eth1"), 0);
    tarvod_lab::Board board;
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(tarvod_lab::eventually([] { return has_process("cmhostd"); }, 20000)) << board.log();
    EXPECT_EQ(read_file("/etc/conmon.conf"),
              "interface eth1 00.00.00.00.00.00\ninterface eth0 00.00.00.00.00.00");
    EXPECT_TRUE(board.running()) << board.log();
}

TEST(TarvodLab, MissingOrBrokenLogConfigurationEndsWithOneLineAndAFailure)
{
    TESTLAB_RUN_IN_BOARD();
    struct Case {
        const char *what;
        tarvod_lab::BoardOptions options;
    };
    tarvod_lab::BoardOptions missing;
    missing.properties = false;
    tarvod_lab::BoardOptions broken;
    broken.properties_text =
        "log4cpp.rootCategory=INFO, a\nlog4cpp.appender.a=org.apache.log4cpp.NoSuchAppender\n";
    for (const Case &c : {Case{"missing", missing}, Case{"broken", broken}}) {
        tarvod_lab::Board board(c.options);
        ASSERT_TRUE(board.ok()) << c.what;
        ASSERT_TRUE(board.start()) << c.what;
        const int status = board.wait_exit(20000);
        EXPECT_GT(status, 0) << c.what;
        EXPECT_LT(status, 128) << c.what << ": ended by a signal";
        const std::string log = board.log();
        EXPECT_NE(log.find("tarvo.properties"), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(log.find('\n'), log.size() - 1) << c.what << ": " << log;
    }
}

// What the daemon's threads did over a stretch: how often they woke (voluntary context switches:
// a thread that waits and is woken) and were preempted (involuntary ones), and in how many of the
// samples taken meanwhile each thread was running or runnable. A loop that sleeps too briefly shows
// in the wake-ups; one that never sleeps is runnable in nearly every sample, on a busy machine
// included. CPU seconds would show both too, but a loaded machine inflates them.
struct Activity {
    long long wakeups = 0;
    long long preemptions = 0;
    int samples = 0;
    int most_runnable = 0; // samples in which the busiest thread was runnable
};

std::vector<std::string> tasks_of(pid_t pid)
{
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') {
                out.push_back(dir + "/" + e->d_name);
            }
        }
        closedir(d);
    }
    return out;
}

// The switches of every thread now alive.
void add_switches(pid_t pid, int sign, Activity &a)
{
    for (const std::string &task : tasks_of(pid)) {
        std::istringstream in(read_file(task + "/status"));
        std::string key;
        long long value = 0;
        while (in >> key) {
            if (key == "voluntary_ctxt_switches:" && in >> value) {
                a.wakeups += sign * value;
            } else if (key == "nonvoluntary_ctxt_switches:" && in >> value) {
                a.preemptions += sign * value;
            }
        }
    }
}

Activity activity_over(pid_t pid, std::chrono::milliseconds stretch)
{
    Activity a;
    add_switches(pid, -1, a);
    std::map<std::string, int> runnable;
    const auto until = std::chrono::steady_clock::now() + stretch;
    while (std::chrono::steady_clock::now() < until) {
        for (const std::string &task : tasks_of(pid)) {
            // The state is the first field after the parenthesised command name.
            const std::string stat = read_file(task + "/stat");
            const size_t paren = stat.rfind(')');
            if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'R') {
                a.most_runnable = std::max(a.most_runnable, ++runnable[task]);
            }
        }
        ++a.samples;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    add_switches(pid, 1, a);
    return a;
}

TEST(TarvodLab, IdlesWithoutAConmonServerAndOutlivesItsLoss)
{
    TESTLAB_RUN_IN_BOARD();
    tarvod_lab::BoardOptions options;
    options.conmon_up = false;
    tarvod_lab::Board board(options);
    ASSERT_TRUE(board.ok());
    ASSERT_TRUE(board.start());
    ASSERT_TRUE(tarvod_lab::eventually([] { return has_process("mdnsd"); }, 20000)) << board.log();
    // Let start-up settle, then watch a quiet stretch of 10 s. The status poller looks every 10 ms
    // (1,000 wake-ups); the command server's waits, the conmon reconnects and the runtime's
    // time-outs add a few dozen.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Activity a = activity_over(board.pid(), std::chrono::seconds(10));
    ASSERT_TRUE(board.running()) << board.log();
    EXPECT_LT(a.wakeups + a.preemptions, 3000)
        << "wake-ups " << a.wakeups << ", preemptions " << a.preemptions;
    EXPECT_LT(a.most_runnable, a.samples / 2)
        << "a thread runnable in " << a.most_runnable << " of " << a.samples << " samples";

    ASSERT_TRUE(board.conmon_start());
    board.conmon_kill();
    ASSERT_TRUE(board.conmon_start());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(board.running()) << board.log();
}

} // namespace
