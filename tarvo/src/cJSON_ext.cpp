// The daemon's additions to cJSON: fixed-field string arrays, file helpers and typed member reads.
#include "cJSON_ext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kFixedField = 32;

// Looks a member up and accepts a null object or name. The result may be nullptr, which the
// cJSON_Is... tests answer with false, so callers need no null check before a type test.
const cJSON *member(const cJSON *object, const char *name)
{
    return object != nullptr && name != nullptr ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}

// A JSON number as an integer without the undefined float-to-integer conversion: NaN is 0 and
// values beyond int64 saturate; narrower outputs then take the low bits.
int64_t whole(double v)
{
    // NaN is the one value that differs from itself. It has to be caught first: it fails both
    // comparisons below and would reach the cast.
    if (!(v == v)) {
        return 0;
    }
    // As a double this literal rounds up to 2^63, one more than INT64_MAX, so >= also stops 2^63
    // itself, which the cast could not represent.
    if (v >= 9223372036854775807.0) {
        return INT64_MAX;
    }
    if (v <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(v);
}

// Fractions are cut and the result is narrowed to T: 2.9 gives 2, 300 read into a uint8_t gives 44
// (300 - 256), and -1 read into a uint16_t gives 65535. None of these counts as a failure.
template <typename T>
int get_number(const cJSON *object, const char *name, T *out)
{
    const cJSON *m = member(object, name);
    if (out == nullptr) {
        return 0;
    }
    if (!cJSON_IsNumber(m)) {
        *out = 0;
        return 0;
    }
    *out = static_cast<T>(whole(m->valuedouble));
    return 1;
}

template <typename T>
int get_array(const cJSON *object, const char *name, T *out, int count)
{
    if (out == nullptr || count <= 0) {
        return 0;
    }
    // Clearing before the lookup means a missing member leaves zeros, and an array shorter than
    // count leaves a zero tail while still returning 1.
    std::memset(out, 0, sizeof(T) * static_cast<size_t>(count));
    const cJSON *m = member(object, name);
    if (!cJSON_IsArray(m)) {
        return 0;
    }
    int i = 0;
    for (const cJSON *e = m->child; e != nullptr && i < count; e = e->next, ++i) {
        // Elements already copied stay: [1, 2, "x", 4] with count 4 leaves 1, 2, 0, 0 and returns
        // 0. Elements past count are never looked at, so a wrong type there does no harm.
        if (!cJSON_IsNumber(e)) {
            return 0;
        }
        out[i] = static_cast<T>(whole(e->valuedouble));
    }
    return 1;
}

} // namespace

cJSON *cJSON_CreateFixedStringArray(const char *texts, int count)
{
    cJSON *array = cJSON_CreateArray();
    if (array == nullptr || texts == nullptr) {
        return array;
    }
    for (int i = 0; i < count; ++i) {
        const char *field = texts + kFixedField * static_cast<size_t>(i);
        // The bound of 31 keeps an unterminated field from running into the next one, and the
        // temporary std::string supplies the NUL that cJSON_CreateString needs.
        cJSON *s = cJSON_CreateString(std::string(field, strnlen(field, kFixedField - 1)).c_str());
        if (s == nullptr) {
            // Deleting the array also frees the strings added so far, so the caller gets either
            // the full list or nothing.
            cJSON_Delete(array);
            return nullptr;
        }
        cJSON_AddItemToArray(array, s);
    }
    return array;
}

cJSON *cJSON_ParseFile(const char *path)
{
    FILE *f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        std::printf("file %s not exits\n", path != nullptr ? path : "");
        return nullptr;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(f);
    if (text.empty()) {
        std::printf("file len error");
        return nullptr;
    }
    // The caller owns the tree and releases it with cJSON_Delete. Passing c_str() means that a NUL
    // byte inside the file ends the text to parse.
    return cJSON_Parse(text.c_str());
}

int cJSON_PrintToFile(const cJSON *item, const char *path, int formatted)
{
    if (item == nullptr || path == nullptr) {
        return 1;
    }
    char *text = formatted != 0 ? cJSON_Print(item) : cJSON_PrintUnformatted(item);
    if (text == nullptr) {
        return 1;
    }
    // Opening with "wb" empties an existing file. The text is printed before this point, so
    // running out of memory while printing leaves the old file as it was.
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::printf("open file error");
        cJSON_free(text);
        return 2;
    }
    const size_t len = std::strlen(text);
    const bool ok = std::fwrite(text, 1, len, f) == len;
    cJSON_free(text);
    // fclose stands on the left of && so that it runs even after a short write. Its result counts
    // too, since buffered bytes may reach the disk only at the close.
    return std::fclose(f) == 0 && ok ? 0 : 2;
}

int cJSON_GetBoolVal(const cJSON *object, const char *name, int *out)
{
    const cJSON *m = member(object, name);
    if (out == nullptr) {
        return 0;
    }
    if (!cJSON_IsBool(m)) {
        *out = 0;
        return 0;
    }
    *out = cJSON_IsTrue(m) ? 1 : 0;
    return 1;
}

int cJSON_GetByteVal(const cJSON *object, const char *name, uint8_t *out)
{
    return get_number(object, name, out);
}

int cJSON_GetWordVal(const cJSON *object, const char *name, uint16_t *out)
{
    return get_number(object, name, out);
}

int cJSON_GetUintVal(const cJSON *object, const char *name, uint32_t *out)
{
    return get_number(object, name, out);
}

int cJSON_GetIntVal(const cJSON *object, const char *name, int32_t *out)
{
    return get_number(object, name, out);
}

// Reads through a 32-bit local, so 4294967297 (2^32 + 1) comes out as 1. A null out still gets the
// found result, unlike in the other number readers.
int cJSON_GetU64Val(const cJSON *object, const char *name, uint64_t *out)
{
    uint32_t low = 0;
    const int found = get_number(object, name, &low);
    if (out != nullptr) {
        *out = low;
    }
    return found;
}

int cJSON_GetString(const cJSON *object, const char *name, char *out, size_t size)
{
    const cJSON *m = member(object, name);
    if (out == nullptr || size == 0) {
        return 0;
    }
    if (!cJSON_IsString(m) || m->valuestring == nullptr) {
        out[0] = '\0';
        return 0;
    }
    // A longer text is cut without being reported: with size 8, "abcdefghij" becomes "abcdefg" and
    // the result is still 1.
    std::snprintf(out, size, "%s", m->valuestring);
    return 1;
}

int cJSON_GetByteArray(const cJSON *object, const char *name, uint8_t *out, int count)
{
    return get_array(object, name, out, count);
}

int cJSON_GetIntArray(const cJSON *object, const char *name, int32_t *out, int count)
{
    return get_array(object, name, out, count);
}

int cJSON_GetUintArray(const cJSON *object, const char *name, uint32_t *out, int count)
{
    return get_array(object, name, out, count);
}

cJSON *cJSON_CreateByteArray(const uint8_t *bytes, int count)
{
    cJSON *array = cJSON_CreateArray();
    for (int i = 0; array != nullptr && bytes != nullptr && i < count; ++i) {
        cJSON *n = cJSON_CreateNumber(bytes[i]);
        if (n == nullptr) {
            cJSON_Delete(array);
            return nullptr;
        }
        cJSON_AddItemToArray(array, n);
    }
    return array;
}

cJSON *cJSON_DetachItemFromArrayByObject(cJSON *array, cJSON *item)
{
    if (array == nullptr || item == nullptr) {
        return nullptr;
    }
    // The search proves that item is a child of this array before the detach rewrites the sibling
    // links. Afterwards the caller owns the item and has to delete it or add it elsewhere.
    for (cJSON *c = array->child; c != nullptr; c = c->next) {
        if (c == item) {
            return cJSON_DetachItemViaPointer(array, item);
        }
    }
    return nullptr;
}

int cJSON_SetString(cJSON *item, const char *text)
{
    // A reference item does not own its valuestring, so freeing it below would pull the text from
    // under its real owner.
    if (!cJSON_IsString(item) || text == nullptr || (item->type & cJSON_IsReference) != 0) {
        return 0;
    }
    // cJSON_malloc matches the allocator cJSON_Delete later frees with. The copy is made before
    // the old value is freed, so a failed allocation changes nothing and text may even point into
    // the old value.
    char *copy = static_cast<char *>(cJSON_malloc(std::strlen(text) + 1));
    if (copy == nullptr) {
        return 0;
    }
    std::strcpy(copy, text);
    cJSON_free(item->valuestring);
    item->valuestring = copy;
    return 1;
}

int cJSON_AppendString(cJSON *item, const char *text)
{
    if (!cJSON_IsString(item) || text == nullptr || item->valuestring == nullptr) {
        return 0;
    }
    std::string joined = std::string(item->valuestring) + text;
    return cJSON_SetString(item, joined.c_str());
}
