// The interfaces a record or an address was seen on: a bit for each interface that has one of its
// own (local-only and 1 to 30), the others (0 and 31 and above) kept exactly in a sorted array,
// so that removing one of them never drops another that shares their bit.
#ifndef DNSSD_IFSET_H
#define DNSSD_IFSET_H

#include <stdint.h>

#include "zt_dnssd_rdata.h"

struct dnssd_ifset {
    zt_ifmap_t map; // zt_ifindex_to_ifmask of every member
    uint32_t n_extra;
    uint32_t *extra; // members without a bit of their own, ascending
};

// *added tells whether it was new; false when memory ran out.
bool dnssd_ifset_add(dnssd_ifset *s, uint32_t intf, bool *added);
// Whether it was a member.
bool dnssd_ifset_remove(dnssd_ifset *s, uint32_t intf);
bool dnssd_ifset_has(const dnssd_ifset *s, uint32_t intf);
unsigned dnssd_ifset_count(const dnssd_ifset *s);
// The i-th member in ascending index order (the local-only index last); false when none.
bool dnssd_ifset_nth(const dnssd_ifset *s, unsigned i, uint32_t *intf);
void dnssd_ifset_clear(dnssd_ifset *s);

#endif
