// Compiled by the cross build's compiler-notes check: the vector of an 8-byte-aligned record makes
// the ARM compiler note that argument passing changed in GCC 7.1 (unoptimised, as the Debug build
// compiles) unless the toolchain silences it.
#include <cstdint>
#include <vector>

struct Entry {
    uint64_t due;
    void *item;
};

std::vector<Entry> grow(std::vector<Entry> entries)
{
    entries.push_back(Entry{1, nullptr});
    entries.insert(entries.begin(), Entry{0, nullptr});
    return entries;
}
