// Accessors of the parsed form: strings, numbers, choices and uploaded files.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cgi_internal.hpp"

namespace {

// Copies src into result[max], cut to max - 1 characters; true when cut.
bool copy_cut(std::string_view src, char *result, int32_t max)
{
    // Nothing can be stored, not even a terminator, so result stays untouched and only a non-empty
    // source counts as cut.
    if (max <= 0)
        return !src.empty();
    // With max 4 the room is 3: "abc" fits, while "abcd" is stored as "abc" and reported as cut.
    size_t room = static_cast<size_t>(max) - 1;
    size_t n = src.size() < room ? src.size() : room;
    if (n)
        std::memcpy(result, src.data(), n);
    result[n] = '\0';
    return n < src.size();
}

void clear_result(char *result, int32_t max)
{
    if (max > 0)
        result[0] = '\0';
}

// Line ends (runs of CR and LF) become max(CR count, LF count) newlines, or nothing.
std::string normalize_newlines(const char *value, bool keep)
{
    std::string out;
    for (const char *p = value; *p;) {
        if (*p != '\r' && *p != '\n') {
            out.push_back(*p++);
            continue;
        }
        // CR LF CR LF counts 2 and 2 and gives two newlines, as do two bare LFs with 0 and 2.
        // Taking the larger count keeps a CR LF pair from becoming two.
        size_t cr = 0, lf = 0;
        for (; *p == '\r' || *p == '\n'; ++p)
            (*p == '\r' ? cr : lf)++;
        if (keep)
            out.append(cr > lf ? cr : lf, '\n');
    }
    return out;
}

cgiFormResultType form_string(const char *name, char *result, int32_t max, bool keepNewlines)
{
    cgiFormEntry *e = cgiFormEntryFindFirst(name);
    if (!e) {
        clear_result(result, max);
        return cgiFormNotFound;
    }
    try {
        // Line ends are reduced before the cut, so max applies to the final text. A value made
        // only of line ends counts as empty when they are dropped.
        std::string v = normalize_newlines(e->value, keepNewlines);
        if (copy_cut(v, result, max))
            return cgiFormTruncated;
        return v.empty() ? cgiFormEmpty : cgiFormSuccess;
    } catch (const std::bad_alloc &) {
        clear_result(result, max);
        return cgiFormMemory;
    }
}

// A NULL-terminated array of copies; null when memory runs out.
char **make_array(const std::vector<const char *> &items)
{
    // One slot more than needed, all zeroed: it ends the array and marks where cgiStringArrayFree
    // stops after a failed strdup.
    auto **array = static_cast<char **>(std::calloc(items.size() + 1, sizeof(char *)));
    if (!array)
        return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        array[i] = strdup(items[i]);
        if (!array[i]) {
            cgiStringArrayFree(array);
            return nullptr;
        }
    }
    return array;
}

cgiFormResultType select_multiple(const char *name, const char **choices, int32_t total, int32_t *result,
                                  int32_t *invalid)
{
    // Cleared first, so the flags are valid even when no entry is found.
    for (int32_t i = 0; i < total; ++i)
        result[i] = 0;
    int32_t bad = 0;
    bool hit = false;
    // The search position is shared, so nothing in this loop may start another search.
    for (cgiFormEntry *e = cgiFormEntryFindFirst(name); e; e = cgiFormEntryFindNext()) {
        bool matched = false;
        for (int32_t i = 0; i < total; ++i) {
            // The loop runs on after a match, so a choice listed twice is flagged in both places.
            if (std::strcmp(choices[i], e->value) == 0) {
                result[i] = 1;
                matched = hit = true;
            }
        }
        // With choices a, b, c and submitted values b and x, result becomes 0, 1, 0, bad is 1 and
        // the call succeeds.
        if (!matched)
            ++bad;
    }
    if (invalid)
        *invalid = bad;
    // cgiFormNotFound also covers entries that were sent but matched no choice; the invalid count
    // tells the two cases apart.
    return hit ? cgiFormSuccess : cgiFormNotFound;
}

// Shared by the integer and double accessors. The default is stored first, so it remains in result
// on every path that does not reach the conversion.
template <typename T, typename Convert>
cgiFormResultType form_number(const char *name, T *result, T defaultV, bool allowDot, Convert convert)
{
    *result = defaultV;
    cgiFormEntry *e = cgiFormEntryFindFirst(name);
    if (!e)
        return cgiFormNotFound;
    if (e->value[0] == '\0')
        return cgiFormEmpty;
    const char *p = cgiFirstNonspaceChar(e->value);
    // Only the first character is tested; the conversion then stops where the number ends. "12abc"
    // passes and gives 12, "abc" is a bad type, and ".5" is accepted only for doubles.
    bool ok = (*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || (allowDot && *p == '.');
    if (!ok)
        return cgiFormBadType;
    *result = convert(p);
    return cgiFormSuccess;
}

template <typename T>
cgiFormResultType constrain(cgiFormResultType r, T *result, T min, T max)
{
    // A default is passed on as given, even when it lies outside min and max; only converted
    // values are limited. With bounds 1 and 10, a submitted 42 becomes 10 and is reported as
    // constrained.
    if (r != cgiFormSuccess)
        return r;
    if (*result < min) {
        *result = min;
        return cgiFormConstrained;
    }
    if (*result > max) {
        *result = max;
        return cgiFormConstrained;
    }
    return r;
}

} // namespace

extern "C" cgiFormResultType cgiFormString(const char *name, char *result, int32_t max)
{
    return form_string(name, result, max, true);
}

extern "C" cgiFormResultType cgiFormStringNoNewlines(const char *name, char *result, int32_t max)
{
    return form_string(name, result, max, false);
}

// Measures the raw value plus its terminator. Reducing line ends never lengthens the text, so a
// buffer of this size is enough for cgiFormString. A missing entry needs 1 byte, for the empty
// string.
extern "C" cgiFormResultType cgiFormStringSpaceNeeded(const char *name, int32_t *length)
{
    cgiFormEntry *e = cgiFormEntryFindFirst(name);
    if (!e) {
        *length = 1;
        return cgiFormNotFound;
    }
    *length = static_cast<int32_t>(std::strlen(e->value) + 1);
    return cgiFormSuccess;
}

extern "C" cgiFormResultType cgiFormStringMultiple(const char *name, char ***strings)
{
    *strings = nullptr;
    try {
        std::vector<const char *> values;
        for (cgiFormEntry *e = cgiFormEntryFindFirst(name); e; e = cgiFormEntryFindNext())
            values.push_back(e->value);
        *strings = make_array(values);
        if (!*strings)
            return cgiFormMemory;
        // When nothing is found the caller still gets an array, holding just the terminator, and
        // has to free it. Only a lack of memory leaves the pointer null.
        return values.empty() ? cgiFormNotFound : cgiFormSuccess;
    } catch (const std::bad_alloc &) {
        return cgiFormMemory;
    }
}

extern "C" void cgiStringArrayFree(char **strings)
{
    if (!strings)
        return;
    // Relies on the null slot at the end, so it fits only arrays built in that form, with strings
    // from malloc.
    for (char **p = strings; *p; ++p)
        std::free(*p);
    std::free(strings);
}

extern "C" cgiFormResultType cgiFormInteger(const char *name, int32_t *result, int32_t defaultV)
{
    return form_number(name, result, defaultV, false, [](const char *p) { return fwstage::parse_int(p); });
}

extern "C" cgiFormResultType cgiFormIntegerBounded(const char *name, int32_t *result, int32_t min,
                                                   int32_t max, int32_t defaultV)
{
    return constrain(cgiFormInteger(name, result, defaultV), result, min, max);
}

extern "C" cgiFormResultType cgiFormDouble(const char *name, double *result, double defaultV)
{
    return form_number(name, result, defaultV, true, [](const char *p) { return std::strtod(p, nullptr); });
}

extern "C" cgiFormResultType cgiFormDoubleBounded(const char *name, double *result, double min, double max,
                                                  double defaultV)
{
    return constrain(cgiFormDouble(name, result, defaultV), result, min, max);
}

extern "C" cgiFormResultType cgiFormSelectSingle(const char *name, const char **choices, int32_t choicesTotal,
                                                 int32_t *result, int32_t defaultV)
{
    *result = defaultV;
    cgiFormEntry *e = cgiFormEntryFindFirst(name);
    if (!e)
        return cgiFormNotFound;
    for (int32_t i = 0; i < choicesTotal; ++i) {
        if (std::strcmp(choices[i], e->value) == 0) {
            *result = i;
            return cgiFormSuccess;
        }
    }
    // The entry exists but its value is not on offer; result still holds the default.
    return cgiFormNoSuchChoice;
}

extern "C" cgiFormResultType cgiFormRadio(const char *name, const char **choices, int32_t choicesTotal,
                                          int32_t *result, int32_t defaultV)
{
    return cgiFormSelectSingle(name, choices, choicesTotal, result, defaultV);
}

extern "C" cgiFormResultType cgiFormSelectMultiple(const char *name, const char **choices,
                                                   int32_t choicesTotal, int32_t *result, int32_t *invalid)
{
    return select_multiple(name, choices, choicesTotal, result, invalid);
}

extern "C" cgiFormResultType cgiFormCheckboxMultiple(const char *name, const char **choices,
                                                     int32_t choicesTotal, int32_t *result, int32_t *invalid)
{
    return select_multiple(name, choices, choicesTotal, result, invalid);
}

extern "C" cgiFormResultType cgiFormCheckboxSingle(const char *name)
{
    // Browsers send a checkbox only when it is ticked, so its presence is the answer and the value
    // is not looked at.
    return cgiFormEntryFindFirst(name) ? cgiFormSuccess : cgiFormNotFound;
}

extern "C" cgiFormResultType cgiFormFileName(const char *name, char *result, int32_t space)
{
    cgiFormEntry *e = cgiFormEntryFindFirst(name);
    if (!e) {
        clear_result(result, space);
        return cgiFormNotFound;
    }
    // Copied before the check for an empty name, so result holds an empty string when
    // cgiFormNoFileName is returned.
    bool cut = copy_cut(e->fileName, result, space);
    if (e->fileName[0] == '\0')
        return cgiFormNoFileName;
    return cut ? cgiFormTruncated : cgiFormSuccess;
}

extern "C" cgiFormResultType cgiFormFileContentType(const char *name, char *result, int32_t max)
{
    cgiFormEntry *e = cgiFormEntryFindFirst(name);
    if (!e) {
        clear_result(result, max);
        return cgiFormNotFound;
    }
    bool cut = copy_cut(e->contentType, result, max);
    if (e->contentType[0] == '\0')
        return cgiFormNoContentType;
    return cut ? cgiFormTruncated : cgiFormSuccess;
}

extern "C" cgiFormResultType cgiFormFileSize(const char *name, int32_t *size)
{
    cgiFormEntry *e = cgiFormEntryFindFirst(name);
    if (!e) {
        if (size)
            *size = 0;
        return cgiFormNotFound;
    }
    // Only file parts have a temporary file, so an empty name means an ordinary field, whatever
    // its length.
    if (e->tfileName[0] == '\0') {
        if (size)
            *size = 0;
        return cgiFormNotAFile;
    }
    // For a file part valueLength counts the bytes of the uploaded body, as its value text is
    // empty.
    if (size)
        *size = e->valueLength;
    return cgiFormSuccess;
}

extern "C" cgiFormResultType cgiFormFileOpen(const char *name, cgiFilePtr *file)
{
    *file = nullptr;
    cgiFormEntry *e = cgiFormEntryFindFirst(name);
    if (!e)
        return cgiFormNotFound;
    if (e->tfileName[0] == '\0')
        return cgiFormNotAFile;
    // Every open has its own handle and read position. The caller owns it and gives it back with
    // cgiFormFileClose.
    auto *f = static_cast<cgiFile *>(std::malloc(sizeof(cgiFile)));
    if (!f)
        return cgiFormMemory;
    f->in = std::fopen(e->tfileName, "rb");
    if (!f->in) {
        std::free(f);
        return cgiFormIO;
    }
    *file = f;
    return cgiFormSuccess;
}

extern "C" cgiFormResultType cgiFormFileRead(cgiFilePtr file, char *buffer, int32_t bufferSize, int32_t *got)
{
    *got = 0;
    if (!file)
        return cgiFormOpenFailed;
    if (bufferSize <= 0)
        return cgiFormSuccess;
    size_t n = std::fread(buffer, 1, static_cast<size_t>(bufferSize), file->in);
    *got = static_cast<int32_t>(n);
    // A short read still succeeds, and the end is reported only by a call that gets nothing. A
    // 100-byte file read with a 64-byte buffer gives 64, then 36, then cgiFormEOF with 0.
    if (n == 0)
        return std::ferror(file->in) ? cgiFormIO : cgiFormEOF;
    return cgiFormSuccess;
}

extern "C" cgiFormResultType cgiFormFileClose(cgiFilePtr file)
{
    if (!file)
        return cgiFormOpenFailed;
    // The stream is closed first because its pointer is kept in the block freed next.
    std::fclose(file->in);
    std::free(file);
    return cgiFormSuccess;
}

extern "C" cgiFormResultType cgiFormEntries(char ***strings)
{
    *strings = nullptr;
    try {
        std::vector<const char *> names;
        // Holds views of the names inside the entries, so the list must not change while it is in
        // use. Names a, b, a are listed as a, b, in order of first appearance.
        std::unordered_set<std::string_view> seen;
        for (cgiFormEntry *e = cgiFormEntryFirst; e; e = e->next)
            if (seen.insert(e->attr).second)
                names.push_back(e->attr);
        *strings = make_array(names);
        // A form without entries succeeds with an empty array, unlike cgiFormStringMultiple, which
        // reports cgiFormNotFound.
        return *strings ? cgiFormSuccess : cgiFormMemory;
    } catch (const std::bad_alloc &) {
        return cgiFormMemory;
    }
}
