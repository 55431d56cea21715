// Media types and formats: audio, video and ancillary formats and format lists.
#include "tarvo_media.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "kvo_string_convert.h"
#include "tarvo_text.hpp"

using namespace tarvo_text;

static_assert(sizeof(tarvo_video_format_t) == 16, "video formats are carried as 16 bytes");
static_assert(sizeof(tarvo_ancillary_format_t) == 4);

namespace {

// Indexed by the media type value, so the order must match the enum. Parsing walks the same table.
const char *const media_type_names[TARVO_MEDIA_TYPE_COUNT] = {"undef", "all",   "generic",
                                                              "audio", "video", "ancillary"};
const char *const media_type_abbrevs[TARVO_MEDIA_TYPE_COUNT] = {"-", "*", "?", "au", "vi", "an"};

// One row per spelling, so a subtype can have several rows.
struct subtype_name {
    uint32_t subtype;
    const char *name;
};

// In the order names are tried when parsing; the first name of a subtype is its long text.
const subtype_name subtype_names[] = {
    {TARVO_VIDEO_SUBTYPE__JPEG2000, "JPEG2000"},   {TARVO_VIDEO_SUBTYPE__JPEG2000, "J2K"},
    {TARVO_VIDEO_SUBTYPE__H264, "H.264/AVC"},      {TARVO_VIDEO_SUBTYPE__H264, "H264"},
    {TARVO_VIDEO_SUBTYPE__RIVERMARK, "Rivermark"}, {TARVO_VIDEO_SUBTYPE__VERIDAN, "Veridan"},
    {TARVO_VIDEO_SUBTYPE__ASTEL_AV_A, "AV-A"},     {TARVO_VIDEO_SUBTYPE__H265, "H.265/HEVC"},
    {TARVO_VIDEO_SUBTYPE__H265, "H265"},           {TARVO_VIDEO_SUBTYPE__HTJ2K, "HTJ2K"},
};

// Indexed by the class value. Entry 0 is only for output; parsing starts behind it.
const char *const ancillary_class_names[] = {"?", "USB-HID", "Infrared", "Serial"};

// The entries live in the same allocation, right behind the header.
constexpr size_t entries_offset = (sizeof(tarvo_media_format_list_t) + alignof(tarvo_media_format_t) - 1) /
                                  alignof(tarvo_media_format_t) * alignof(tarvo_media_format_t);

// Header and entries share one zeroed block, so a single free releases both. The entries start at
// the header size rounded up to their alignment: a header of 20 bytes with alignment 8 would put
// them at 27 / 8 * 8 = 24.
tarvo_media_format_list_t *new_list(uint16_t max)
{
    void *mem = std::calloc(1, entries_offset + sizeof(tarvo_media_format_t) * max);
    if (!mem)
        return nullptr;
    auto *list = static_cast<tarvo_media_format_list_t *>(mem);
    list->max = max;
    // This first reference belongs to the caller.
    list->refcount = 1;
    // Cloning and freeing test this mark to tell allocated lists from a caller's own.
    list->mem.dynamic = 1;
    list->mem.owns_buffer = 1;
    // Points into the list's own block, so a byte copy of the header would still refer to the
    // entries of the original.
    list->formats = reinterpret_cast<tarvo_media_format_t *>(static_cast<char *>(mem) + entries_offset);
    return list;
}

// The entries that may be read: n limited to max, or 0 when there is no array. Searching, cloning
// and indexing go through this instead of trusting n.
uint16_t used_entries(const tarvo_media_format_list_t *list)
{
    return list->formats ? std::min(list->n, list->max) : 0;
}

} // namespace

extern "C" {

// The cast turns a negative value into a large one, so a single comparison catches both ends. Out
// of range gives null, which callers must handle before printing.
const char *tarvo_media_type_to_string(tarvo_media_type_t m)
{
    const auto i = static_cast<unsigned>(m);
    return i < TARVO_MEDIA_TYPE_COUNT ? media_type_names[i] : nullptr;
}

const char *tarvo_media_type_to_abbrev(tarvo_media_type_t m)
{
    const auto i = static_cast<unsigned>(m);
    return i < TARVO_MEDIA_TYPE_COUNT ? media_type_abbrevs[i] : nullptr;
}

// Accepts any beginning of a name from two characters up, so "au" and "audio" both give audio. One
// letter is refused because "a" would fit all, audio and ancillary.
tarvo_media_type_t tarvo_media_type_from_string(const char *text)
{
    if (!text || strnlen(text, 2) < 2)
        return TARVO_MEDIA__UNDEF;
    const std::string_view s(text);
    for (unsigned i = 0; i < TARVO_MEDIA_TYPE_COUNT; ++i)
        if (istarts_with(media_type_names[i], s))
            return static_cast<tarvo_media_type_t>(i);
    return TARVO_MEDIA__UNDEF;
}

// Undefined, all and generic do not name one concrete kind of media, so they give false.
kvo_bool_t tarvo_media_type_is_distinct(tarvo_media_type_t m)
{
    return m == TARVO_MEDIA__AUDIO || m == TARVO_MEDIA__VIDEO || m == TARVO_MEDIA__ANCIL;
}

// Zeroing clears the subtype, which is the field the validity test looks at.
void tarvo_video_format_init_invalid(tarvo_video_format_t *f)
{
    std::memset(f, 0, sizeof *f);
}
kvo_bool_t tarvo_video_format_is_valid(const tarvo_video_format_t *f)
{
    return f->format.codec.subtype != 0;
}
void tarvo_video_format_copy(tarvo_video_format_t *dst, const tarvo_video_format_t *src)
{
    // memmove keeps this correct when both pointers are the same or overlap.
    std::memmove(dst, src, sizeof *dst);
}
uint32_t tarvo_video_format__subtype(const tarvo_video_format_t *f)
{
    return f->format.codec.subtype;
}
tarvo_video_codec_id_t tarvo_video_format__codec_id(const tarvo_video_format_t *f)
{
    return f->format.codec.codec_id;
}

// Exact match of subtype and codec id, with no wildcard, unlike the compatibility test. A null on
// either side is unequal, even to another null.
kvo_bool_t tarvo_video_format_equals(const tarvo_video_format_t *a, const tarvo_video_format_t *b)
{
    if (!a || !b)
        return false;
    return a == b || (a->format.codec.subtype == b->format.codec.subtype &&
                      a->format.codec.codec_id == b->format.codec.codec_id);
}

// A codec id of 0 on either side matches any id of the same subtype. The relation does not chain:
// 3 fits 0 and 0 fits 5, but 3 does not fit 5.
kvo_bool_t tarvo_video_format__codec_compatible(const tarvo_video_format_t *a, const tarvo_video_format_t *b)
{
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    const auto &ca = a->format.codec, &cb = b->format.codec;
    return ca.subtype == cb.subtype && (ca.codec_id == cb.codec_id || ca.codec_id == 0 || cb.codec_id == 0);
}

// The first row of a subtype wins, so H264 yields "H.264/AVC". An unknown subtype gives null,
// which makes the format text fall back to numbers.
const char *tarvo_video_subtype_to_string(uint32_t s)
{
    if (s == TARVO_VIDEO_SUBTYPE__UNDEF)
        return "?";
    for (const auto &n : subtype_names)
        if (n.subtype == s)
            return n.name;
    return nullptr;
}

// Each short name is also a row of the name table, so the parser can read it back. The undefined
// subtype gives null here, not "?".
const char *tarvo_video_subtype_to_short_string(uint32_t s)
{
    switch (s) {
    case TARVO_VIDEO_SUBTYPE__JPEG2000:
        return "J2K";
    case TARVO_VIDEO_SUBTYPE__H264:
        return "H264";
    case TARVO_VIDEO_SUBTYPE__RIVERMARK:
        return "Rivermark";
    case TARVO_VIDEO_SUBTYPE__VERIDAN:
        return "Veridan";
    case TARVO_VIDEO_SUBTYPE__ASTEL_AV_A:
        return "AV-A";
    case TARVO_VIDEO_SUBTYPE__H265:
        return "H265";
    case TARVO_VIDEO_SUBTYPE__HTJ2K:
        return "HTJ2K";
    default:
        return nullptr;
    }
}

// Returns the full length without the terminator, as snprintf does, so a result of len or more
// means the text was cut. JPEG2000 with codec id 3 gives "JPEG2000:3" and 10. A null str with len
// 0 only measures.
int tarvo_video_format_to_string(const tarvo_video_format_t *f, char *str, size_t len)
{
    if (!f || (!str && len > 0))
        return 0;
    const char *name = tarvo_video_subtype_to_string(f->format.codec.subtype);
    const int n =
        name ? std::snprintf(str, len, "%s:%u", name, static_cast<unsigned>(f->format.codec.codec_id))
             : std::snprintf(str, len, "%u:%u", static_cast<unsigned>(f->format.codec.subtype),
                             static_cast<unsigned>(f->format.codec.codec_id));
    return n < 0 ? 0 : n;
}

// Reads a name at the start of the text, behind any blanks, and leaves the rest to the caller:
// "J2K:3" gives JPEG2000 with next at ":3". A null text returns without touching next.
uint32_t tarvo_video_subtype_parse_from_string(const char *text, const char **next)
{
    if (!text)
        return TARVO_VIDEO_SUBTYPE__UNDEF;
    const std::string_view s(skip_space(text));
    for (const auto &n : subtype_names) {
        const std::string_view name(n.name);
        if (!istarts_with(s, name))
            continue;
        // A name has to end at a word boundary. "H2645" starts with "H264" but goes on with a
        // digit, so it is refused instead of being read as H264.
        if (s.size() > name.size() && is_alnum(s[name.size()]))
            break;
        if (next)
            *next = s.data() + name.size();
        return n.subtype;
    }
    // On failure next goes back to the very start, before any skipped blanks, so the caller can
    // try another reading of the same text.
    if (next)
        *next = text;
    return TARVO_VIDEO_SUBTYPE__UNDEF;
}

const char *tarvo_ancillary_flow_class_to_string(tarvo_ancillary_flow_class_t c)
{
    return c < std::size(ancillary_class_names) ? ancillary_class_names[c] : nullptr;
}

// Needs the whole name, where media types accept a beginning. Null and unknown text both give the
// undefined class.
tarvo_ancillary_flow_class_t tarvo_ancillary_flow_class_from_string(const char *text)
{
    if (!text)
        return TARVO_ANCILLARY_FLOW_CLASS__UNDEF;
    for (uint16_t c = 1; c < std::size(ancillary_class_names); ++c)
        if (iequals(text, ancillary_class_names[c]))
            return c;
    return TARVO_ANCILLARY_FLOW_CLASS__UNDEF;
}

kvo_bool_t tarvo_ancillary_format_equals(const tarvo_ancillary_format_t *a, const tarvo_ancillary_format_t *b)
{
    if (!a || !b)
        return false;
    return a == b || a->type == b->type;
}

void tarvo_ancillary_format_copy(tarvo_ancillary_format_t *dst, const tarvo_ancillary_format_t *src)
{
    dst->type = src->type;
}
kvo_bool_t tarvo_ancillary_format_is_valid(const tarvo_ancillary_format_t *f)
{
    return f->type != 0;
}
void tarvo_ancillary_format_init_invalid(tarvo_ancillary_format_t *f)
{
    f->type = 0;
}

// Written in hexadecimal without a prefix, so type 26 becomes "1a". The return value follows the
// same length rule as the video text.
int tarvo_ancillary_format_to_string(const tarvo_ancillary_format_t *f, char *str, size_t len)
{
    if (!f || (!str && len > 0))
        return 0;
    const int n = std::snprintf(str, len, "%x", static_cast<unsigned>(f->type));
    return n < 0 ? 0 : n;
}

kvo_error_t tarvo_ancillary_format_from_string_prefix(const char *text, tarvo_ancillary_format_t *f,
                                                      const char **next)
{
    if (!text || !f)
        return KVO_ERR_INVALIDPARAMETER;
    // Parsed into a local first, so a failed conversion leaves the caller's format unchanged.
    uint32_t type = 0;
    const kvo_error_t rc = kvo_strto_uint32_with_range(text, &type, next, 0, UINT32_MAX, 0);
    if (rc == KVO_SUCCESS)
        f->type = type;
    return rc;
}

tarvo_media_type_t tarvo_media_format_type(const tarvo_media_format_t *f)
{
    return f->head.media_type;
}

// Gives the single audio format only when the entry is tagged as audio and not as a set. The
// result points into f, so it must not outlive it.
const tarvo_format_t *tarvo_audio_format_from_media_format(const tarvo_media_format_t *f)
{
    return f && f->head.media_type == TARVO_MEDIA__AUDIO && !f->head.is_set ? &f->formats.audio : nullptr;
}

// Counterpart for audio sets. For an audio entry exactly one of the two accessors returns a
// pointer.
const tarvo_formats_t *tarvo_audio_formats_from_media_format(const tarvo_media_format_t *f)
{
    return f && f->head.media_type == TARVO_MEDIA__AUDIO && f->head.is_set ? &f->formats.audio_set : nullptr;
}

const tarvo_video_format_t *tarvo_video_format_from_media_format(const tarvo_media_format_t *f)
{
    return f && f->head.media_type == TARVO_MEDIA__VIDEO ? &f->formats.video : nullptr;
}

const tarvo_ancillary_format_t *tarvo_ancillary_format_from_media_format(const tarvo_media_format_t *f)
{
    return f && f->head.media_type == TARVO_MEDIA__ANCIL ? &f->formats.ancil : nullptr;
}

// Compares only the tags, not the formats themselves. is_set is reduced to zero or non-zero on
// both sides, so different non-zero values still agree.
kvo_bool_t tarvo_media_format_compatible(const tarvo_media_format_t *a, const tarvo_media_format_t *b)
{
    return a && b && a->head.media_type == b->head.media_type &&
           (a->head.is_set != 0) == (b->head.is_set != 0);
}

kvo_bool_t tarvo_media_format_equals(const tarvo_media_format_t *a, const tarvo_media_format_t *b)
{
    // Also rules out null and differing tags, so the switch can look at the tag of a alone.
    if (!tarvo_media_format_compatible(a, b))
        return false;
    switch (a->head.media_type) {
    case TARVO_MEDIA__VIDEO:
        return tarvo_video_format_equals(&a->formats.video, &b->formats.video);
    case TARVO_MEDIA__ANCIL:
        return tarvo_ancillary_format_equals(&a->formats.ancil, &b->formats.ancil);
    case TARVO_MEDIA__AUDIO:
        if (a->head.is_set)
            return tarvo_formats_equals(&a->formats.audio_set, &b->formats.audio_set);
        return a->formats.audio.samplerate == b->formats.audio.samplerate &&
               a->formats.audio.encoding == b->formats.audio.encoding;
    // The undefined, all and generic types carry nothing to compare, so such an entry is unequal
    // even to itself.
    default:
        return false;
    }
}

// Uses the compatibility rule, not equality: an entry with codec id 0 accepts any codec id of its
// subtype.
kvo_bool_t tarvo_video_format_in_media_format_list(const tarvo_video_format_t *f,
                                                   const tarvo_media_format_list_t *list)
{
    if (!f || !list)
        return false;
    const uint16_t n = used_entries(list);
    for (uint16_t i = 0; i < n; ++i) {
        // Only video entries hold a video format; others would be read as garbage.
        const tarvo_video_format_t *v = tarvo_video_format_from_media_format(&list->formats[i]);
        if (v && tarvo_video_format__codec_compatible(v, f))
            return true;
    }
    return false;
}

// Null means either a max of 0 or no memory. Otherwise the caller owns one reference and gives it
// back with the free function.
tarvo_media_format_list_t *tarvo_media_format_list__alloc(uint16_t max)
{
    return max == 0 ? nullptr : new_list(max);
}

// May return the same list with one more reference, so changes made through one holder are then
// seen by the others. Each non-null result needs its own call to free.
tarvo_media_format_list_t *tarvo_media_format_list__clone(tarvo_media_format_list_t *list)
{
    if (!list)
        return nullptr;
    // At UINT16_MAX another increment would wrap the count to 0 and the list would look unowned,
    // so a full count leads to a copy.
    if (list->refcount != 0 && list->mem.dynamic && list->refcount < UINT16_MAX) {
        ++list->refcount;
        return list;
    }
    // A caller's own list (or one whose count is exhausted) is copied.
    tarvo_media_format_list_t *copy = new_list(std::max<uint16_t>(list->max, 1));
    if (!copy)
        return nullptr;
    copy->n = used_entries(list);
    // With nothing to copy the source array may be null, so memcpy is skipped.
    if (copy->n > 0)
        std::memcpy(copy->formats, list->formats, sizeof(tarvo_media_format_t) * copy->n);
    return copy;
}

void tarvo_media_format_list__free(tarvo_media_format_list_t *list)
{
    // Lists not made by the allocator are never freed, whatever their count says.
    if (!list || list->refcount == 0 || !list->mem.dynamic)
        return;
    // Only the last holder releases the block, and the entries go with it. A holder must not use
    // the list after its own call.
    if (--list->refcount == 0)
        std::free(list);
}

uint16_t tarvo_media_format_list__length(const tarvo_media_format_list_t *list)
{
    return list->n;
}
uint16_t tarvo_media_format_list__max_length(const tarvo_media_format_list_t *list)
{
    return list->max;
}

// Null past the last usable entry, so a loop can run until it gets null. The pointer allows
// writing into the list and is valid only while the list is.
tarvo_media_format_t *tarvo_media_format_list__at_index(const tarvo_media_format_list_t *list, uint16_t i)
{
    return list && i < used_entries(list) ? &list->formats[i] : nullptr;
}

} // extern "C"
