// A fake DNS-SD client library for unit tests: the published dns_sd calls the libraries make
// (connection, browse, resolve, record query, reconfirm), over socket pairs, with replies queued by
// the test and every reference counted. Linked into a test program as objects, its definitions
// take the place of the system library's. A shared connection's sub-references read from its
// socket and are disposed of with it, as the real library does. Safe to call from several threads
// (some libraries open references on worker threads); callbacks run without its lock.
#ifndef FAKE_DNS_SD_H
#define FAKE_DNS_SD_H

#include <dns_sd.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" DNSServiceErrorType DNSServiceGetProperty(const char *property, void *result, uint32_t *size);

namespace fake {

struct Settings {
    bool has_version = true; // DNSServiceGetProperty answers (standalone part only)
    uint32_t daemon_version = 1610100;
    DNSServiceErrorType create_connection = kDNSServiceErr_NoError;
    DNSServiceErrorType browse = kDNSServiceErr_NoError;
    DNSServiceErrorType resolve = kDNSServiceErr_NoError;
    DNSServiceErrorType query = kDNSServiceErr_NoError; // result of DNSServiceQueryRecord
    DNSServiceErrorType reconfirm = kDNSServiceErr_NoError;
    bool refuse_query_flags = false; // like Avahi's: any flag but the shared one is refused
    std::string failing_resolve;     // an instance whose resolve call fails
};

struct Counts {
    int create_connection = 0;
    int query = 0;
    int resolve = 0; // resolves made
    int reconfirm = 0;
    int process_calls = 0;
    int deallocated = 0;  // references given back (once each)
    int double_frees = 0; // a reference given back twice, or after its connection disposed of it
};

enum class Kind {
    connection,
    browse,
    resolve,
    query
};

// A reference as the library made it.
struct Ref {
    DNSServiceRef ref = nullptr;
    Kind kind = Kind::query;
    std::string name; // the instance of a resolve, the full name of a query
    std::string regtype;
    uint32_t intf = 0;
    DNSServiceFlags flags = 0;
    uint16_t rrtype = 0, rrclass = 0;
    bool shared = false; // a sub-reference of a shared connection
    bool live = false;
};

struct Reconfirm {
    uint32_t intf;
    std::string fullname;
    uint16_t rrtype;
    std::vector<uint8_t> rdata;
};

// Clears every reference, count and record and applies the settings.
void reset(const Settings &s = Settings{});
// Changed between calls of the code under test, from the test's thread.
Settings &settings();
Counts counts();

// Every record query made, in order, live or not.
std::vector<Ref> queries();
// Live resolves.
std::vector<Ref> resolves();
// Live resolves and record queries, oldest first.
std::vector<Ref> ops();
// The last live query of this name and type, or nullptr.
DNSServiceRef find(const std::string &name, uint16_t rrtype);
// The live browse of a service type ("_davoruzi-zrc._udp."), or nullptr.
DNSServiceRef browse_of(const std::string &regtype);
// Live references (connections, browses, resolves, queries).
int live_refs();
std::vector<Reconfirm> reconfirms();

// Replies are delivered by DNSServiceProcessResult of the reference that owns the socket (the
// reference itself or its shared connection), one per call; the socket reads ready meanwhile.
void reply(DNSServiceRef query, DNSServiceFlags flags, uint32_t intf, const void *rdata, uint16_t rdlen,
           DNSServiceErrorType err = kDNSServiceErr_NoError);
void reply(DNSServiceRef query, DNSServiceFlags flags, uint32_t intf, const std::vector<uint8_t> &rdata,
           DNSServiceErrorType err = kDNSServiceErr_NoError);
// A TXT record of a query (entries as "key=value" or "key"), added or removed, on the query's
// interface.
void record(DNSServiceRef query, const std::vector<std::string> &txt, bool add);
// A browse reply (add or remove) on the browse of regtype.
void advert(const std::string &regtype, const std::string &name, uint32_t intf, bool add);
// A resolve answer.
void answer(DNSServiceRef resolve, const std::string &host, uint16_t port,
            const std::vector<std::string> &txt, uint32_t intf,
            DNSServiceErrorType err = kDNSServiceErr_NoError);
// The next DNSServiceProcessResult on this reference (one that owns a socket) fails.
void fail_next(DNSServiceRef ref, DNSServiceErrorType err);
// While held, resolve calls wait inside the library (only for calls off the test's thread).
void hold_resolves(bool hold);
// The daemon goes: every live browse, resolve and query fails its next processing with an error.
void daemon_lost();

// TXT record bytes of the entries.
std::vector<unsigned char> txt_bytes(const std::vector<std::string> &txt);

} // namespace fake

#endif
