// TXT rdata built from strings, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace txttest {

// Each string with its length byte; no final zero byte.
inline std::vector<uint8_t> txt(const std::vector<std::string> &strings)
{
    std::vector<uint8_t> out;
    for (const auto &s : strings) {
        out.push_back(static_cast<uint8_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

} // namespace txttest
