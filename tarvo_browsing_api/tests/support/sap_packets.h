// SAP packets and SDP texts of AES67 sessions for tests, built byte by byte as RFC 2974 lays them out.
#ifndef SAP_PACKETS_H
#define SAP_PACKETS_H

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

inline std::string aes67_sdp(uint64_t session, uint64_t version, const std::string &origin = "192.168.1.20",
                             const std::string &name = "Stage Box 1")
{
    return "v=0\r\no=- " + std::to_string(session) + " " + std::to_string(version) + " IN IP4 " + origin +
           "\r\ns=" + name +
           "\r\nc=IN IP4 239.69.1.20/32\r\nt=0 0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/8\r\n"
           "a=ptime:1\r\na=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:0\r\na=mediaclk:direct=0\r\n";
}

// hash is written as its two bytes in order (high byte first).
inline std::vector<uint8_t> sap_packet(uint16_t hash, const std::string &payload, bool deletion = false,
                                       bool payload_type = true, uint8_t auth_words = 0)
{
    std::vector<uint8_t> p = {static_cast<uint8_t>(0x20 | (deletion ? 0x04 : 0)),
                              auth_words,
                              static_cast<uint8_t>(hash >> 8),
                              static_cast<uint8_t>(hash),
                              192,
                              168,
                              1,
                              20};
    const char type[] = "application/sdp";
    p.reserve(p.size() + 4u * auth_words + sizeof type + payload.size());
    p.resize(p.size() + 4u * auth_words, 0xAA);
    if (payload_type)
        std::copy(type, type + sizeof type, std::back_inserter(p)); // with its NUL
    std::copy(payload.begin(), payload.end(), std::back_inserter(p));
    return p;
}

#endif
