/* The command handlers' argument reader and the strict conversions of the numbers, addresses, MAC
 * texts and slot lists they pass on. Internal to the command layer.
 *
 * An argument is taken only when it is wholly what its field expects: a text within its width,
 * a whole decimal (digits after an optional sign) within the type the operation takes it as, a
 * dotted quad that parses whole. Anything else fails the command before an operation is called,
 * so that a typo is never sent as another request. What a number means (a mode, a channel of the
 * device) is the operation's to judge. */
#ifndef QELVO_TARVO_API_ARGS_H
#define QELVO_TARVO_API_ARGS_H

#include <cstddef>
#include <cstdint>

namespace qelvo_api {

/* Reads a command line's arguments in order after the command words: each argument but the last
 * is a run of non-blank characters; the last (rest) runs up to "!" and may hold blanks, trailing
 * ones included as far as its buffer reaches (blanks beyond are dropped). An argument longer than
 * its buffer, or one that is missing, makes the reader fail; after that nothing more is read.
 * Buffers are zeroed by the caller. */
class ArgReader {
public:
    explicit ArgReader(const char *line) : p_(line) {}

    /* Drops n words. */
    ArgReader &skip(int words);

    template <size_t N>
    ArgReader &word(char (&out)[N])
    {
        return take(out, N - 1, false);
    }
    template <size_t N>
    ArgReader &rest(char (&out)[N])
    {
        return take(out, N - 1, true);
    }

    /* True while every argument asked for was present and fitted its buffer. */
    bool ok() const { return ok_; }

private:
    void skip_blanks();
    ArgReader &take(char *out, size_t width, bool to_bang);

    const char *p_;
    bool ok_ = true;
};

/* The range of a number field: the type the operation takes the number as. */
struct Range {
    int64_t min;
    int64_t max;
};

/* An int: channel numbers (the operations check them against the device's channels), mute,
 * enable, lock, loopback, AES67 on/off, preferred, reboot and clear-config modes (the operations
 * read any non-zero value as on). */
constexpr Range kInt{INT32_MIN, INT32_MAX};
/* An int the operation sends as an unsigned field (the sample rate). */
constexpr Range kNonNegativeInt{0, INT32_MAX};
/* A 16-bit field: flow ids, frames per packet, encodings, network indexes. */
constexpr Range kUnsigned16{0, 0xFFFF};
/* A 32-bit unsigned field: latencies and delays in microseconds, file lengths. */
constexpr Range kUnsigned32{0, 0xFFFFFFFF};
/* A signed 16-bit field (a reference level in dBu). */
constexpr Range kSigned16{-0x8000, 0x7FFF};
/* A byte: the AES67 prefix, the second byte of the multicast address; a larger number would be
 * sent as another address. */
constexpr Range kByte{0, 0xFF};

/* text as a whole decimal within range ("+1" is 1, "-0" is 0), stored in out (a type the range
 * fits); false otherwise, out unchanged. Blanks after the number (a rest argument's, before "!")
 * end it. */
bool number(const char *text, Range range, int64_t &out);
template <typename T>
bool number(const char *text, Range range, T &out)
{
    int64_t value = 0;
    if (!number(text, range, value)) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

/* text as a whole dotted quad, in host order. */
bool address(const char *text, uint32_t &out);
/* A gateway or DNS server: "0" is none (0), anything else a whole dotted quad. */
bool optional_address(const char *text, uint32_t &out);
/* text as a MAC address text (twelve hexadecimal digits). */
bool mac_text(const char *text);

/* Slot lists, parsed by the operations into tables of 64 entries; these refuse, before anything is
 * sent, a list with an entry that is not a channel number (digits only, an int), more entries than
 * the tables hold, or a tx channel name longer than the tables' 63 characters. A number beyond the
 * device's channels is the operation's to skip.
 *   tx flow:   "c:c:c", c a tx channel number, 0 an empty slot
 *   unicast:   "r@name:r@name", pieces without "@" ignored
 *   multicast: "r:r@name;r@name", slots without "@" ignored, at most 64 numbers per slot
 * A tx flow's list holds numbers only, so blanks before "!" end it: txflow_slots_ok drops them in
 * place. The other two end in a tx channel name, which keeps them. */
bool txflow_slots_ok(char *slots);
bool unicast_slots_ok(const char *slots);
bool multicast_slots_ok(const char *slots);

} // namespace qelvo_api

#endif
