// Runs python3 programs with dnspython, the independent decoder the DNS writer is checked against.
#include "dnspython.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace dnstest {
namespace {

// Lets the C++ tests use dnspython through a child process. dnspython_decode turns the packet into
// hex, and run passes that to the embedded script on the command line and collects what it prints.
// Decoding errors and process failures both come back as text starting with ERR, so a test sees
// them as a mismatch in its comparison.
const char kPython[] = "/usr/bin/python3";

// The script is passed to the shell in single quotes, so it must not contain one itself. A message
// that fails to decode prints ERR and exits with 0, which keeps it apart from a crash of the
// script.
const char kDecode[] = R"PY(
import sys, dns.message, dns.rdataclass, dns.rdatatype
wire = bytes.fromhex(sys.argv[1])
try:
    m = dns.message.from_wire(wire)
except Exception as e:
    print("ERR", type(e).__name__)
    sys.exit(0)
print("H", m.id, m.flags, len(m.question), len(m.answer), len(m.authority), len(m.additional))
for q in m.question:
    print("QD", q.name.to_text(), dns.rdataclass.to_text(q.rdclass), dns.rdatatype.to_text(q.rdtype))
for tag, sec in (("AN", m.answer), ("NS", m.authority), ("AR", m.additional)):
    for rrset in sec:
        for rd in rrset:
            print(tag, rrset.name.to_text(), rrset.ttl, dns.rdataclass.to_text(rrset.rdclass),
                  dns.rdatatype.to_text(rrset.rdtype), rd.to_text())
)PY";

std::string run(const std::string &arg)
{
    // Error output is merged in, so a Python traceback ends up in the returned text.
    std::string cmd = std::string(kPython) + " -c '" + kDecode + "' " + arg + " 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f)
        return "ERR popen";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // pclose waits for the child and gives its exit status, so it comes after the output has been
    // read to its end.
    const int status = pclose(f);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "ERR exit " + out;
    return out;
}

} // namespace

std::string dnspython_missing()
{
    const std::string cmd = std::string(kPython) + " -c 'import dns.message' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    if (status != 0)
        return "python3 with dnspython (package python3-dnspython) is not available";
    return {};
}

std::string dnspython_decode(const std::vector<unsigned char> &packet)
{
    static const char hex[] = "0123456789abcdef";
    std::string h;
    for (unsigned char b : packet) {
        h += hex[b >> 4];
        h += hex[b & 15];
    }
    // An empty packet is passed as a quoted empty argument; without it sys.argv[1] would not
    // exist.
    return run(h.empty() ? "''" : h);
}

} // namespace dnstest
