// Hand-built DNS messages for the parser tests, including malformed ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dnstest {

// Builds a DNS message byte by byte in b, with numbers in big-endian order. Each writer appends
// and returns the object, so calls chain in wire order: header, name, type and class. Counts and
// lengths are written as given and not checked against the data, which is how malformed messages
// are made.
struct Wire {
    std::vector<uint8_t> b;

    Wire &u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Wire &u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
    Wire &u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
    Wire &header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar)
    {
        return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // Labels of a dotted name (no end byte); "" writes nothing.
    Wire &labels(const std::string &dotted)
    {
        // "a.bc" becomes 1, a, 2, b, c. A trailing dot adds nothing, while an empty label inside
        // the name writes a zero byte.
        size_t p = 0;
        while (p < dotted.size()) {
            size_t dot = dotted.find('.', p);
            if (dot == std::string::npos)
                dot = dotted.size();
            u8(static_cast<uint8_t>(dot - p));
            b.insert(b.end(), dotted.begin() + static_cast<long>(p), dotted.begin() + static_cast<long>(dot));
            p = dot + 1;
        }
        return *this;
    }
    Wire &name(const std::string &dotted) { return labels(dotted).u8(0); }
    // The top two bits mark a compression pointer, so offset 12 gives C0 0C; offsets must stay
    // below 0x4000.
    Wire &ptr(uint16_t off) { return u16(static_cast<uint16_t>(0xC000 | off)); }
    Wire &bytes(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Wire &rr(uint16_t type, uint16_t cls, uint32_t ttl, uint16_t rdlen)
    {
        return u16(type).u16(cls).u32(ttl).u16(rdlen);
    }
    size_t size() const { return b.size(); }
};

} // namespace dnstest
