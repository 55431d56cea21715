// SDP texts and SAP packets for the tests.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sdp_reader.h"

namespace saptest {

inline std::string sdp(std::initializer_list<std::string> lines, const std::string &eol = "\r\n")
{
    std::string out;
    for (const auto &l : lines)
        out += l + eol;
    return out;
}

// Parses a copy of text.
inline kvo_error_t read(const std::string &text, tarvo_sdp_descriptor_t &d)
{
    std::vector<char> copy(text.begin(), text.end());
    return sdp_descriptor_read(&d, copy.data(), copy.size());
}

inline uint32_t ip(const char *text)
{
    return inet_addr(text);
}

// A SAP packet: flags, L words of authentication data, hash bytes, source, optional payload
// type, payload.
inline std::vector<uint8_t> sap_packet(uint8_t flags, uint8_t auth_words, uint8_t hash0, uint8_t hash1,
                                       const char *source, bool payload_type, const std::string &payload)
{
    std::vector<uint8_t> p = {flags, auth_words, hash0, hash1};
    const uint32_t src = inet_addr(source);
    const auto *s = reinterpret_cast<const uint8_t *>(&src);
    p.insert(p.end(), s, s + 4);
    for (unsigned i = 0; i < 4u * auth_words; ++i)
        p.push_back(static_cast<uint8_t>(0xA0 + i));
    if (payload_type) {
        const char type[] = "application/sdp";
        p.insert(p.end(), type, type + sizeof type); // with its NUL
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

} // namespace saptest
