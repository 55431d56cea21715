// TXT data packed here and decoded by dnspython, and TXT data encoded by dnspython and unpacked
// here, for random pair sets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "zt_dnssd_txt.h"

namespace {

// The availability probe and the script run use the same absolute path, so both see the same
// interpreter and its installed modules.
const char kPython[] = "/usr/bin/python3";

// Each input line "D <hex>" (decode TXT rdata) or "E <hex>,<hex>,..." (encode those strings)
// gives one output line: the strings as hex separated by ',' ("-" for an empty string), or
// the rdata as hex. A failure prints "ERR <exception>".
const char kScript[] = R"PY(
import sys, dns.rdata, dns.rdataclass, dns.rdatatype
from dns.rdtypes.ANY.TXT import TXT
for line in open(sys.argv[1]):
    op, _, arg = line.strip().partition(" ")
    try:
        if op == "D":
            rd = dns.rdata.from_wire(dns.rdataclass.IN, dns.rdatatype.TXT, bytes.fromhex(arg), 0, len(arg) // 2)
            print(",".join(s.hex() or "-" for s in rd.strings))
        else:
            strings = [bytes.fromhex(h) for h in arg.split(",")] if arg else []
            print(TXT(dns.rdataclass.IN, dns.rdatatype.TXT, strings).to_wire().hex())
    except Exception as e:
        print("ERR", type(e).__name__)
)PY";

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Reading each byte as unsigned keeps b >> 4 within 0 to 15; a negative char would index
    // outside digits. The byte 0xAF becomes "af".
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The bytes of Python's lower-case hex; false for anything else, such as an "ERR ..." line.
bool unhex(const std::string &text, std::string &out)
{
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// Runs the script over the lines; one output line per input line, or empty on failure.
std::vector<std::string> run_python(const std::vector<std::string> &lines)
{
    char path[] = "/tmp/txt_dnspythonXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    // Only the unique file name is needed from mkstemp; the stream below opens the file again by
    // path.
    close(fd);
    {
        // The inner block closes the stream, which flushes the lines to disk before Python opens
        // the file.
        std::ofstream f(path);
        for (const auto &l : lines)
            f << l << '\n';
    }
    // The script sits between single quotes in the shell command, so it must not contain one
    // itself. Merging stderr puts a traceback into the output, where the size check of the calling
    // test can show its first line.
    const std::string cmd = std::string(kPython) + " -c '" + kScript + "' " + path + " 2>&1";
    std::vector<std::string> out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        std::string all;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            all.append(buf, n);
        pclose(p);
        std::istringstream in(all);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
    }
    unlink(path);
    return out;
}

// has_value separates "name" from "name=", which both have an empty value but pack to different
// strings.
struct Pair {
    std::string name;
    bool has_value;
    std::string value;
    std::string packed() const { return has_value ? name + "=" + value : name; }
};

// Names: printable, no '=', lower case (as init stores them). Values: any bytes, '=' and NUL
// included. Sizes reach the 255-byte limit of one string.
std::vector<Pair> random_pairs(std::mt19937 &rng)
{
    // The lower bound of 1 means an empty set is not generated.
    std::uniform_int_distribution<int> count(1, 12), name_char(0x20, 0x7e), byte(0, 255), pick(0, 9);
    std::vector<Pair> pairs(static_cast<size_t>(count(rng)));
    for (auto &p : pairs) {
        // About one name in ten is 246 to 255 characters long; the others have an odd length from
        // 1 to 19.
        const size_t name_len = pick(rng) == 0 ? 255 - static_cast<size_t>(pick(rng)) : 1 + pick(rng) * 2;
        while (p.name.size() < name_len) {
            const char c = static_cast<char>(std::tolower(name_char(rng)));
            if (c != '=')
                p.name += c;
        }
        // A name of 255 characters already fills the string, so it gets no value; this also keeps
        // room below from going under zero.
        p.has_value = pick(rng) != 0 && name_len < 255;
        if (!p.has_value)
            continue;
        // One byte goes to "=". With a name of 254 the room is 0, so the only possible value is
        // the empty one.
        const size_t room = 255 - name_len - 1;
        // About a fifth of the values first get the full room, which lands exactly on the limit;
        // the remainder by room + 1 keeps the others within it.
        size_t val_len = pick(rng) < 2 ? room : static_cast<size_t>(byte(rng)) % (room + 1);
        if (pick(rng) == 0)
            val_len = 0;
        for (size_t i = 0; i < val_len; ++i)
            p.value += static_cast<char>(byte(rng));
    }
    return pairs;
}

class TxtDnspython : public ::testing::Test {
protected:
    // A missing dnspython skips the tests on a developer's machine but fails them where CI is
    // "true", so the check cannot silently drop out there. Both macros return from SetUp, and the
    // test body does not run.
    void SetUp() override
    {
        const std::string cmd = std::string(kPython) + " -c 'import dns.rdata' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0)
            return;
        const std::string missing = "python3 with dnspython (package python3-dnspython) is not available";
        const char *ci = std::getenv("CI");
        if (ci && std::strcmp(ci, "true") == 0)
            FAIL() << missing;
        GTEST_SKIP() << missing;
    }
};

// Each set adds two input lines, so set s finds its decoded strings at out[2 * s] and its encoded
// data at out[2 * s + 1]. One Python process handles all 400 lines.
TEST_F(TxtDnspython, RandomPairSetsRoundTrip)
{
    // The generator has a fixed seed, so a failing set number can be traced on the next run.
    std::mt19937 rng(20261216);
    std::vector<std::vector<Pair>> sets;
    for (int i = 0; i < 200; ++i)
        sets.push_back(random_pairs(rng));

    // Our packing, decoded by dnspython; dnspython's encoding, unpacked here.
    std::vector<std::string> lines;
    for (const auto &set : sets) {
        std::vector<zt_dnssd_txt_nvpair_t> pairs(set.size());
        for (size_t i = 0; i < set.size(); ++i)
            ASSERT_EQ(zt_dnssd_txt_nvpair_init(&pairs[i], set[i].name.c_str(),
                                               set[i].has_value ? set[i].value.data() : nullptr,
                                               set[i].value.size()),
                      0)
                << set[i].name;
        // The buffer has exactly the computed size, so the next assertion also proves that packlen
        // and pack agree, with no spare byte to hide a difference.
        const size_t len = zt_dnssd_txt_nvpair_packlen(pairs.data(), static_cast<unsigned>(pairs.size()));
        std::string rdata(len, '\0');
        ASSERT_EQ(
            zt_dnssd_txt_nvpair_pack(pairs.data(), static_cast<unsigned>(pairs.size()), rdata.data(), len),
            static_cast<int>(len));
        lines.push_back("D " + hex(rdata));
        std::string strings;
        for (const auto &p : set) {
            if (!strings.empty())
                strings += ',';
            // Names are never empty, so each packed string yields some hex and the comma alone
            // separates the items.
            strings += hex(p.packed());
        }
        lines.push_back("E " + strings);
    }
    const auto out = run_python(lines);
    // A failed run gives fewer or more lines than expected; stopping here keeps the indexing below
    // in range.
    ASSERT_EQ(out.size(), lines.size()) << (out.empty() ? "" : out[0]);

    for (size_t s = 0; s < sets.size(); ++s) {
        const auto &set = sets[s];
        std::string expected;
        for (const auto &p : set)
            expected += hex(p.packed()) + ",";
        EXPECT_EQ(out[2 * s], expected + "-") << "set " << s; // our final zero byte is an empty string

        std::string wire;
        ASSERT_TRUE(unhex(out[2 * s + 1], wire)) << "set " << s << ": " << out[2 * s + 1];
        std::vector<zt_dnssd_txt_nvpair_t> pairs(set.size());
        // The array has room for exactly the expected pairs, so one string too many would give an
        // error instead of the count.
        ASSERT_EQ(
            zt_dnssd_txt_unpack(pairs.data(), static_cast<unsigned>(pairs.size()), wire.data(), wire.size()),
            static_cast<int>(set.size()))
            << "set " << s;
        // The same data is read a second time through the cursor, which must agree with the bulk
        // unpacking. It contains no empty string that would stop the cursor early.
        zt_dnssd_txt_nvpair_pack_t cur;
        zt_dnssd_txt_nvpair_unpack_init(&cur, wire.data(), wire.size());
        for (size_t i = 0; i < set.size(); ++i) {
            size_t vlen = 0;
            const void *v = zt_dnssd_txt_nvpair_value(&pairs[i], &vlen);
            EXPECT_EQ(pairs[i].name, set[i].name);
            // Checks that a bare name comes back with a null value, while "name=" comes back with
            // a non-null one of length 0.
            ASSERT_EQ(v != nullptr, set[i].has_value);
            if (v) {
                EXPECT_EQ(std::string(static_cast<const char *>(v), vlen), set[i].value);
            }
            zt_dnssd_txt_nvpair_t next;
            EXPECT_EQ(zt_dnssd_txt_nvpair_unpack_next(&cur, &next), static_cast<int>(set[i].packed().size()));
            EXPECT_EQ(zt_dnssd_txt_nvpair_len(&next), set[i].packed().size());
        }
    }
}

// The longest string both sides accept, and dnspython's refusal of our data cut short.
TEST_F(TxtDnspython, BoundaryStrings)
{
    zt_dnssd_txt_nvpair_t full;
    // "name" plus "=" plus 250 bytes is 4 + 1 + 250 = 255, the longest string one length byte can
    // describe.
    const std::string value(250, 'v');
    ASSERT_EQ(zt_dnssd_txt_nvpair_init(&full, "name", value.data(), value.size()), 0);
    std::string rdata(257, '\0');
    // 257 is one length byte, 255 bytes of content and the final zero byte, an exact fit for the
    // buffer.
    ASSERT_EQ(zt_dnssd_txt_nvpair_pack(&full, 1, rdata.data(), rdata.size()), 257);
    // The second line keeps 200 of the 257 bytes: its length byte still announces 255, but only
    // 199 follow.
    const auto out = run_python({"D " + hex(rdata), "D " + hex(rdata.substr(0, 200))});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], hex("name=" + value) + ",-");
    // rfind with position 0 can match only at the start, so this tests for the prefix "ERR"
    // without fixing the exception's name.
    EXPECT_EQ(out[1].rfind("ERR", 0), 0u) << out[1];
    // The unpacker here must refuse the same shortened data, not count the incomplete string.
    EXPECT_EQ(zt_dnssd_txt_count_pairs(rdata.data(), 200), ZT_DNSSD_TXT_BAD_DATA);
}

} // namespace
