/* The command handlers' argument reader and the checks of the numbers and slot lists they pass on.
 * Internal to the command layer. */
#ifndef QELVO_TARVO_API_ARGS_H
#define QELVO_TARVO_API_ARGS_H

#include <cstddef>

namespace qelvo_api {

/* Reads a command line the way a scanf format of "%*s" skips, "%Ns" words and a final " %N[^!]"
 * does: arguments are separated by blanks; a word longer than its buffer is cut and its remaining
 * characters start the next argument; the rest argument runs up to "!" (blanks included, at least
 * one character). After the first missing argument nothing more is read, so the remaining buffers
 * stay empty. Buffers are zeroed by the caller. */
class ArgReader {
public:
    explicit ArgReader(const char *line) : p_(line) {}

    /* Drops n words. */
    ArgReader &skip(int words);

    template <size_t N>
    ArgReader &word(char (&out)[N])
    {
        return word(out, N - 1);
    }
    template <size_t N>
    ArgReader &rest(char (&out)[N])
    {
        return rest(out, N - 1);
    }

    ArgReader &word(char *out, size_t width) { return take(out, width, false); }
    ArgReader &rest(char *out, size_t width) { return take(out, width, true); }

    /* Arguments read (skipped words not counted). */
    int count() const { return count_; }

private:
    void skip_blanks();
    ArgReader &take(char *out, size_t width, bool to_bang);

    const char *p_;
    bool stopped_ = false;
    int count_ = 0;
};

/* atoi's reading (leading blanks, a sign, decimal digits, anything after ignored, no digits 0),
 * saturated to the int range instead of overflowing. */
int to_int(const char *text);

/* A channel, slot or flow number from a command: 1 to 65535 (counts and ids are 16-bit), or 0 as
 * well where the command gives 0 a meaning. Whether it lies within the device's count is the
 * operation's check. */
bool number_ok(int n, bool zero_allowed);

/* Slot lists are parsed by the operations into tables of 64 entries; these refuse, before anything
 * is sent, a list with more entries, a negative or oversized number, or a tx channel name longer
 * than the tables' 63 characters.
 *   tx flow:   "c:c:c", c a tx channel number, 0 an empty slot
 *   unicast:   "r@name:r@name", pieces without "@" ignored
 *   multicast: "r:r@name;r@name", slots without "@" ignored, at most 64 numbers per slot */
bool txflow_slots_ok(const char *slots);
bool unicast_slots_ok(const char *slots);
bool multicast_slots_ok(const char *slots);

} // namespace qelvo_api

#endif
