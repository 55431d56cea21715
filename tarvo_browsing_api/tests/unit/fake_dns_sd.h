// A fake DNS-SD client library for the ad-hoc browser's unit tests: the browse, resolve, TXT
// query, connection and reconfirm calls over socket pairs, with replies injected by the test. Linked
// into the unit test program, its definitions take the place of the system library's.
#ifndef FAKE_DNS_SD_H
#define FAKE_DNS_SD_H

#include <dns_sd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct Settings {
    DNSServiceErrorType create_connection = kDNSServiceErr_Unsupported; // like Avahi's
    DNSServiceErrorType browse = kDNSServiceErr_NoError;
    DNSServiceErrorType reconfirm = kDNSServiceErr_NoError;
    std::string failing_resolve; // an instance whose resolve call fails
};

struct Resolve {
    DNSServiceRef ref;
    std::string name, regtype;
    uint32_t intf;
    bool shared;
};

struct Query {
    DNSServiceRef ref;
    std::string fullname;
    uint16_t rrtype;
    uint32_t intf;
};

struct Reconfirm {
    uint32_t intf;
    std::string fullname;
    uint16_t rrtype;
    std::vector<uint8_t> rdata;
};

void reset(const Settings &s = Settings{});
Settings &settings();
int live_refs();
int process_calls();
const std::vector<Reconfirm> &reconfirms();

// The live browse of a service type ("_davoruzi-zrc._udp."), or nullptr.
DNSServiceRef browse_of(const std::string &regtype);
std::vector<Resolve> resolves();
std::vector<Query> queries();
// Queues a record of a query (TXT strings as given), added or removed.
void record(DNSServiceRef query, const std::vector<std::string> &txt, bool add);
// Queues a browse reply (add or remove) on the browse of regtype.
void advert(const std::string &regtype, const std::string &name, uint32_t intf, bool add);
// Queues a resolve answer.
void answer(DNSServiceRef resolve, const std::string &host, uint16_t port,
            const std::vector<std::string> &txt, uint32_t intf);
// While held, resolve calls wait inside the library (only for calls off the test's thread).
void hold_resolves(bool hold);
// The daemon goes: every live reference fails its next processing with an error reply.
void daemon_lost();

} // namespace fake

#endif
