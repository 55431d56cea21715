// A fake DNS-SD client library for the routing client's unit tests: resolves and record queries
// over socket pairs, with answers queued by the test. Linked into the unit test program, its
// definitions take the place of the system library's.
#pragma once

#include <dns_sd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_sd {

struct Settings {
    DNSServiceErrorType resolve = kDNSServiceErr_NoError; // result of DNSServiceResolve
    DNSServiceErrorType query = kDNSServiceErr_NoError;   // result of DNSServiceQueryRecord
    bool refuse_query_flags = false;                      // like Avahi's: any flag is refused
};

struct Op {
    bool query = false;
    std::string name, regtype;
    uint32_t intf = 0;
    DNSServiceFlags flags = 0;
    uint16_t rrtype = 0, rrclass = 0;
    DNSServiceRef ref = nullptr;
};

void reset(const Settings &s = Settings{});
// Live operations, oldest first.
std::vector<Op> ops();

// Queues a resolve answer (TXT entries as "key=value" or "key").
void resolve_answer(DNSServiceRef resolve, uint32_t intf, const std::string &host, uint16_t port,
                    const std::vector<std::string> &txt, DNSServiceErrorType err = kDNSServiceErr_NoError);
// Queues an address answer.
void query_answer(DNSServiceRef query, uint32_t intf, const std::vector<uint8_t> &rdata,
                  DNSServiceErrorType err = kDNSServiceErr_NoError);
// TXT record bytes of the entries.
std::vector<unsigned char> txt_bytes(const std::vector<std::string> &txt);

} // namespace fake_sd
