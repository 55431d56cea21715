// A fake DNS-SD client library for tests: the published dns_sd calls the wrapper uses, over
// socket pairs, with replies injected by the test and every deallocation counted. A shared
// connection disposes of its sub-references when it is deallocated, as the real one does.
#ifndef FAKE_DNS_SD_H
#define FAKE_DNS_SD_H

#include <dns_sd.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" DNSServiceErrorType DNSServiceGetProperty(const char *property, void *result, uint32_t *size);

namespace fake {

struct Settings {
    bool has_version = true; // DNSServiceGetProperty answers
    uint32_t daemon_version = 1610100;
    DNSServiceErrorType create_connection = kDNSServiceErr_NoError;
    DNSServiceErrorType query = kDNSServiceErr_NoError; // result of DNSServiceQueryRecord
    DNSServiceErrorType reconfirm = kDNSServiceErr_NoError;
    bool refuse_query_flags = false; // like Avahi's: any flag but the shared one is refused
};

struct Counts {
    int create_connection = 0;
    int query = 0;
    int reconfirm = 0;
    int deallocated = 0;  // references given back (once each)
    int double_frees = 0; // a reference given back twice, or after its parent disposed of it
};

// Clears every reference and count and applies the settings.
void reset(const Settings &s = Settings{});
Settings &settings();
const Counts &counts();

// The record queries made, in order (sub-references included).
struct Query {
    DNSServiceRef ref;
    std::string name;
    uint16_t rrtype;
    DNSServiceFlags flags;
    bool shared; // a sub-reference of a shared connection
    bool live;
};
std::vector<Query> queries();
// The last live query of this name and type, or nullptr.
DNSServiceRef find(const std::string &name, uint16_t rrtype);
// Live references (connections, queries, sub-references).
int live_refs();

// Queues a reply for a query; it is delivered by DNSServiceProcessResult of the query's own
// reference, or of its shared connection, one reply per call (its socket reads ready meanwhile).
void reply(DNSServiceRef query, DNSServiceFlags flags, uint32_t intf, const void *rdata, uint16_t rdlen,
           DNSServiceErrorType err = kDNSServiceErr_NoError);
// The next DNSServiceProcessResult on this reference (a connection or a plain query) fails.
void fail_next(DNSServiceRef ref, DNSServiceErrorType err);

} // namespace fake

#endif
