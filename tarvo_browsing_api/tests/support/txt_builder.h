// Builds DNS-SD TXT rdata from "key=value" strings for tests.
#ifndef TXT_BUILDER_H
#define TXT_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> txt(const std::vector<std::string> &entries)
{
    std::vector<uint8_t> out;
    for (const std::string &e : entries) {
        out.push_back(static_cast<uint8_t>(e.size()));
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

#endif
