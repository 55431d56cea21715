/* Id sets, id range and id/value lists, the boolean body and ROUTING_READY_STATUS. */
#include "conmon_morvessa_routing.h"

#include <cstring>

#include "conmon_morvessa_body.h"

namespace cb = conmon::body;

// Encodes and decodes several id-based bodies plus two small status readers. An id set is a bitmap
// with its byte count at 8 and its bytes at 10, optionally followed by an aligned extension that
// points to a table of media records; without the extension the bitmap stands for one audio set.
// The range list uses the same two positions but little-endian fields, while the id/value list
// keeps big-endian entries from byte 12. The add functions rely on the count already in the body,
// so a list must start from a zeroed count, and the two lists merge new ids into their last entry
// where they can.
static_assert(sizeof(conmon_morvessa_id_set_msg_t) == CONMON_MESSAGE_MAX_BODY_SIZE);
static_assert(sizeof(conmon_morvessa_id_set_msg_ext1_t) == 8);
static_assert(sizeof(conmon_morvessa_id_set_media_record_t) == 14);

namespace {

// Position of the 16-bit count, shared by the id set, the range list and the id/value list.
constexpr size_t kCount = 8;
// First byte of the bitmap, and also of the first pair in the range list.
constexpr size_t kSet = 10;
constexpr size_t kRecord = sizeof(conmon_morvessa_id_set_media_record_t);
// Media type of the plain bitmap; the readers report it when a message has no media records.
constexpr uint16_t kAudio = 3;

uint16_t count_of(const conmon_message_body_t *b)
{
    return cb::be16(b, kCount);
}

/* Grows the set to `bytes` set bytes; the new ones are zero. */
void grow(conmon_message_body_t *m, size_t bytes)
{
    // The set never shrinks here. Callers check bytes against the maximum first, and old contents
    // below the current count are kept.
    size_t count = count_of(m);
    if (count > CONMON_MORVESSA_ID_SET_MAX_BYTES) {
        count = CONMON_MORVESSA_ID_SET_MAX_BYTES;
    }
    if (bytes > count) {
        // The init call resets just the count, so bytes beyond it may be left over and have to be
        // cleared before ids are merged into them.
        std::memset(m->data + kSet + count, 0, bytes - count);
        kvo_store_be16(m->data + kCount, static_cast<uint16_t>(bytes));
    }
}

// Rounds the end of the set, 10 + count, up to a multiple of 4. A count of 2 gives 12 and a count
// of 3 gives 16.
size_t ext_at(size_t count)
{
    return (count + 13) & ~static_cast<size_t>(3);
}

/* offset_allocate that also zeroes the alignment gap and the part, so no stale byte goes out. */
kvo_error_t reserve(conmon_message_body_t *m, conmon_message_size_info_t *size, uint16_t align, size_t n,
                    conmon_msg_offset_t *off, uint8_t **p)
{
    // The old end is kept because the allocation may skip bytes for alignment, and the clearing
    // has to cover those too.
    size_t before = size->curr;
    void *data = nullptr;
    kvo_error_t e = offset_allocate(m, size, align, n, off, &data);
    if (e != KVO_SUCCESS) {
        return e;
    }
    if (before < size->curr) {
        std::memset(m->data + before, 0, size->curr - before);
    }
    *p = static_cast<uint8_t *>(data);
    return KVO_SUCCESS;
}

// Finds the first nonzero byte, so leading zeros need not be sent. False means the item holds no
// id at all, including a null or empty array.
bool first_set(const conmon_morvessa_id_set_init_v2_t &item, size_t *first)
{
    if (item.elems == nullptr) {
        return false;
    }
    for (size_t i = 0; i < item.elem_count; i++) {
        if (item.elems[i] != 0) {
            *first = i;
            return true;
        }
    }
    return false;
}

// Tests from the first nonzero byte to the end. A full run can be sent as a flag without its
// bytes.
bool all_set(const conmon_morvessa_id_set_init_v2_t &item, size_t first)
{
    for (size_t i = first; i < item.elem_count; i++) {
        if (item.elems[i] != ID_SET_ALL_SET) {
            return false;
        }
    }
    return true;
}

// Reads through a byte pointer, so the field needs no alignment and is converted from big-endian.
uint16_t rec16(const conmon_morvessa_id_set_media_record_t *r, size_t field)
{
    return kvo_load_be16(reinterpret_cast<const uint8_t *>(r) + field);
}

/* Range list fields are little-endian, written byte by byte. */
uint16_t le16(const uint8_t *p)
{
    // The low byte comes first: bytes 02 01 read as 0x0102.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// An id/value entry is 8 bytes: 16-bit first id, 16-bit last id and a 32-bit value, all
// big-endian.
constexpr size_t kValues = 12;
constexpr size_t kEntry = 8;

// A maximum of 0 is taken as no limit given, which leaves the body capacity; a larger maximum is
// capped to it.
size_t room(const conmon_message_size_info_t *size)
{
    return size->max != 0 && size->max < cb::kSize ? size->max : cb::kSize;
}

} // namespace

extern "C" {

// Resets the count alone. The bitmap bytes are cleared later by grow, as far as they come into
// use.
void conmon_morvessa_id_set_msg_init(conmon_message_body_t *m)
{
    if (m != nullptr) {
        kvo_store_be16(m->data + kCount, 0);
    }
}

// Counts the bitmap but not a media extension behind it; for messages built by init_v2 the size
// info holds the full length.
size_t conmon_morvessa_id_set_msg_size(const conmon_message_body_t *m)
{
    return m != nullptr ? kSet + count_of(m) : 0;
}

// Id 0 means no id and is accepted without effect. A null body skips that shortcut so that the
// range function reports the error.
kvo_error_t conmon_morvessa_id_set_msg_add_id(conmon_message_body_t *m, conmon_morvessa_id_t ident)
{
    if (m != nullptr && ident == 0) {
        return KVO_SUCCESS;
    }
    return conmon_morvessa_id_set_msg_add(m, 0, ident);
}

// Sets the bits from..to, both included, and keeps those already set. A from of 0 stands for the
// single id to. The arguments are checked before the body is touched, so a rejected call changes
// nothing.
kvo_error_t conmon_morvessa_id_set_msg_add(conmon_message_body_t *m, conmon_morvessa_id_t from,
                                           conmon_morvessa_id_t to)
{
    if (m == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (from == 0) {
        from = to;
    }
    if (to == 0 || to < from) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (to > CONMON_MORVESSA_ID_SET_MAX_ID) {
        return KVO_ERR_NOMEMORY;
    }
    // Ids start at 1, so id 8 still fits in the first byte and id 9 needs a second: (9 + 7) / 8 =
    // 2.
    grow(m, (to + 7u) / 8u);
    uint8_t *set = m->data + kSet;
    for (uint32_t id = from; id <= to;) {
        uint32_t bit = (id - 1) & ID_SET_OFFSET_MASK;
        // Whole bytes are filled at once when the range covers them. For 3..20, ids 3 to 8 are set
        // singly, 9 to 16 as one byte, and 17 to 20 singly because 17 + 7 is past the end.
        if (bit == 0 && id + 7 <= to) {
            set[(id - 1) / ID_SET_TO_INDEX] = ID_SET_ALL_SET;
            id += 8;
            continue;
        }
        set[(id - 1) / ID_SET_TO_INDEX] |= static_cast<uint8_t>(1u << bit);
        id++;
    }
    return KVO_SUCCESS;
}

// Overwrites the start of the bitmap from 32-bit words. Bytes behind the given words keep their
// value, and a length of 0 changes nothing.
kvo_error_t conmon_morvessa_id_set_msg_set_from_uint32(conmon_message_body_t *m, const uint32_t *data,
                                                       size_t len)
{
    if (m == nullptr || (data == nullptr && len != 0)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (len == 0) {
        return KVO_SUCCESS;
    }
    if (len > CONMON_MORVESSA_ID_SET_MAX_BYTES / 4) {
        return KVO_ERR_NOMEMORY;
    }
    grow(m, 4 * len);
    uint8_t *set = m->data + kSet;
    for (size_t w = 0; w < len; w++) {
        for (size_t k = 0; k < 4; k++) {
            // The low byte of a word goes first on hosts of either byte order, so bit 0 of word 0
            // is id 1. The word 0x00000101 becomes 01 01 00 00, which is ids 1 and 9.
            set[4 * w + k] = static_cast<uint8_t>(data[w] >> (8 * k));
        }
    }
    return KVO_SUCCESS;
}

uint16_t conmon_morvessa_id_set_num_elements(const conmon_message_body_t *body)
{
    return count_of(body);
}

// An index past the set reads as 0, meaning none of those ids is present.
conmon_morvessa_id_set_elem_t conmon_morvessa_id_set_element_at_index(const conmon_message_body_t *body,
                                                                      uint16_t index)
{
    return index < count_of(body) ? cb::u8(body, kSet + index) : 0;
}

// Prepares a reader for the media records. KVO_ERR_DONE means a valid message without media
// records; the reader is already filled in then and stands for the plain audio set.
kvo_error_t conmon_morvessa_id_set__get_media_only(const conmon_message_body_t *body, size_t len,
                                                   conmon_morvessa_id_set_media_read_t *media_read)
{
    if (body == nullptr || media_read == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (len > cb::kSize) {
        len = cb::kSize;
    }
    size_t count = count_of(body);
    // The received length has to cover the whole bitmap that the count promises.
    if (len < kSet || len < kSet + count) {
        return KVO_ERR_INVALIDDATA;
    }
    *media_read = {body, len, nullptr, nullptr};
    size_t m = ext_at(count);
    // Too few bytes for more than the first word, or a zero word, means no extension. With a count
    // of 3 the extension is at 16, so a length up to 20 ends here.
    if (m + 4 >= len || cb::be32(body, m) == 0) {
        return KVO_ERR_DONE;
    }
    // Once the first word is nonzero the full 8 bytes must be present; in the example, a length of
    // 21 to 23 is invalid.
    if (m + sizeof(conmon_morvessa_id_set_msg_ext1_t) > len) {
        return KVO_ERR_INVALIDDATA;
    }
    if ((cb::be32(body, m) & CONMON_MORVESSA_ID_SET_MSG_EXT1__FIELD_FLAG_MEDIA_RECORDS) == 0) {
        return KVO_ERR_DONE;
    }
    auto *ext = reinterpret_cast<const conmon_morvessa_id_set_msg_ext1_t *>(body->data + m);
    const void *table = nullptr;
    // Each table entry is a 2-byte offset. The whole table is checked against the length here, so
    // media_record_at can index it after comparing with the count.
    kvo_error_t e =
        offset_to_pointer(body, len, ext->media_records, 2u * kvo_load_be16(ext->num_media_records), &table,
                          CONMON_OFFSET_ALIGN_BYTE);
    // Both pointers are set together; if the table is bad they stay null.
    if (e == KVO_SUCCESS) {
        media_read->media = ext;
        media_read->records = static_cast<const conmon_msg_offset_t *>(table);
    }
    return e;
}

// For callers that treat a plain set like any other: a message without media records is reported
// as success, and the record functions then present it as one audio record.
kvo_error_t conmon_morvessa_id_set__get_media(const conmon_message_body_t *body, size_t len,
                                              conmon_morvessa_id_set_media_read_t *media_read)
{
    kvo_error_t e = conmon_morvessa_id_set__get_media_only(body, len, media_read);
    if (e == KVO_ERR_DONE) {
        return KVO_SUCCESS;
    }
    return e;
}

uint16_t conmon_morvessa_id_set__num_media_records(const conmon_morvessa_id_set_media_read_t *media_read)
{
    if (media_read == nullptr) {
        return 0;
    }
    // Without an extension the bitmap itself counts as one record.
    return media_read->media != nullptr ? kvo_load_be16(media_read->media->num_media_records) : 1;
}

// Resolves one table entry to its record and bytes. Use the output just after success: on an error
// the record stays null, and a null record reads as audio in the getters.
kvo_error_t conmon_morvessa_id_set__media_record_at(const conmon_morvessa_id_set_media_read_t *media_read,
                                                    uint16_t index,
                                                    conmon_morvessa_id_set_media_record_read_t *record_read)
{
    if (media_read == nullptr || record_read == nullptr || media_read->kvo_msg == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    *record_read = {media_read, nullptr, nullptr};
    // For a plain set index 0 succeeds with a null record, which the getters answer from the
    // bitmap of the parent.
    if (media_read->media == nullptr || media_read->records == nullptr) {
        return index == 0 ? KVO_SUCCESS : KVO_ERR_INVALIDPARAMETER;
    }
    if (index >= kvo_load_be16(media_read->media->num_media_records)) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    conmon_msg_offset_t entry = media_read->records[index];
    // An empty table slot is reported apart from a malformed one.
    if (kvo_load_be16(entry.be) == 0) {
        return KVO_ERR_NODATA;
    }
    const void *rec = nullptr;
    kvo_error_t e =
        offset_to_pointer(media_read->kvo_msg, media_read->len, entry, kRecord, &rec, CONMON_OFFSET_ALIGN_16);
    if (e != KVO_SUCCESS) {
        return e;
    }
    auto *r = static_cast<const conmon_morvessa_id_set_media_record_t *>(rec);
    // A record may be longer than the 14 bytes known here, but not shorter.
    if (r->rlen < kRecord) {
        return KVO_ERR_INVALIDDATA;
    }
    // A zero offset means no bytes were sent, as init_v2 does for a fully set record. The pointer
    // then stays null, so callers must test it before reading.
    if (kvo_load_be16(r->bytes.be) != 0) {
        const void *bytes = nullptr;
        // Byte alignment is enough, since an audio record points into the bitmap and may start at
        // an odd offset such as 11.
        e = offset_to_pointer(media_read->kvo_msg, media_read->len, r->bytes,
                              rec16(r, offsetof(conmon_morvessa_id_set_media_record_t, num_bytes)), &bytes,
                              CONMON_OFFSET_ALIGN_BYTE);
        if (e != KVO_SUCCESS) {
            return e;
        }
        record_read->bytes = static_cast<const uint8_t *>(bytes);
    }
    record_read->record = r;
    return KVO_SUCCESS;
}

uint16_t conmon_morvessa_id_set_media_record__media_type_no_validation(
    const conmon_morvessa_id_set_media_record_read_t *record_read)
{
    if (record_read == nullptr) {
        return 0;
    }
    return record_read->record != nullptr
               ? rec16(record_read->record, offsetof(conmon_morvessa_id_set_media_record_t, media_type))
               : kAudio;
}

// Types outside 3 to 5 are turned into 0; the variant without validation passes them through.
uint16_t
conmon_morvessa_id_set_media_record__media_type(const conmon_morvessa_id_set_media_record_read_t *record_read)
{
    uint16_t t = conmon_morvessa_id_set_media_record__media_type_no_validation(record_read);
    return t >= 3 && t <= 5 ? t : 0;
}

// Gives the length of the set in bytes, counting the leading zero bytes that were not sent:
// first_byte 4 and num_bytes 6 make 10. The sum is 32-bit because two 16-bit values can exceed
// 65535.
uint32_t conmon_morvessa_id_set_media_record__num_elements(
    const conmon_morvessa_id_set_media_record_read_t *record_read)
{
    if (record_read == nullptr || record_read->parent == nullptr) {
        return 0;
    }
    const conmon_morvessa_id_set_media_record_t *r = record_read->record;
    if (r == nullptr) {
        return count_of(record_read->parent->kvo_msg);
    }
    return static_cast<uint32_t>(rec16(r, offsetof(conmon_morvessa_id_set_media_record_t, first_byte))) +
           rec16(r, offsetof(conmon_morvessa_id_set_media_record_t, num_bytes));
}

// Builds a set with one record per item that has an id set; items without one are dropped, and at
// least one must remain. The first such audio item becomes the plain bitmap and the others follow
// as separate parts. An error after the checks can leave the body partly written, so it should
// then not be sent.
kvo_error_t conmon_morvessa_id_set_msg__init_v2(conmon_message_body_t *m, conmon_message_size_info_t *size,
                                                uint16_t media_count,
                                                const conmon_morvessa_id_set_init_v2_t *media_items)
{
    constexpr size_t kMaxItems = 5;
    if (m == nullptr || size == nullptr || media_items == nullptr || media_count < 1 ||
        media_count > kMaxItems) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // Results of the first pass, indexed like media_items. The number of kept items has to be
    // known before the table is reserved.
    size_t first[kMaxItems] = {};
    bool counted[kMaxItems] = {};
    size_t n = 0;
    const conmon_morvessa_id_set_init_v2_t *audio = nullptr;
    size_t audio_k = 0;
    for (size_t k = 0; k < media_count; k++) {
        counted[k] = first_set(media_items[k], &first[k]);
        if (!counted[k]) {
            continue;
        }
        n++;
        // One audio item can use the bitmap; a further one gets its own bytes like the other
        // types.
        if (audio == nullptr && media_items[k].media_type == kAudio) {
            audio = &media_items[k];
            audio_k = k;
        }
    }
    if (n == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t ext = 0;
    if (audio != nullptr) {
        if (audio->elem_count > CONMON_MORVESSA_ID_SET_MAX_BYTES) {
            return KVO_ERR_NOMEMORY;
        }
        // Storing audio at the plain position lets a reader that ignores the extension still find
        // it.
        kvo_store_be16(m->data + kCount, audio->elem_count);
        std::memcpy(m->data + kSet, audio->elems, audio->elem_count);
        ext = ext_at(audio->elem_count);
        // Clears the up to three bytes between the bitmap and the aligned extension.
        std::memset(m->data + kSet + audio->elem_count, 0, ext - kSet - audio->elem_count);
    } else {
        // Without audio the bitmap has to be empty already, so the caller needs the init call
        // first; ids left in it would be read as audio.
        if (count_of(m) != 0) {
            return KVO_ERR_INVALIDSTATE;
        }
        ext = 12;
        std::memset(m->data + kSet, 0, ext - kSet);
    }
    // Later parts are allocated behind the extension. With 4 audio bytes it starts at 16 and the
    // allocations begin from 24.
    init_message_size_info(size, ext + sizeof(conmon_morvessa_id_set_msg_ext1_t));
    if (size->curr > room(size)) {
        return KVO_ERR_NOMEMORY;
    }
    uint8_t *e = m->data + ext;
    kvo_store_be16(e, 0);
    // Makes the first word of the extension nonzero and sets the bit that get_media_only looks
    // for.
    kvo_store_be16(e + 2, CONMON_MORVESSA_ID_SET_MSG_EXT1__FIELD_FLAG_MEDIA_RECORDS);
    kvo_store_be16(e + offsetof(conmon_morvessa_id_set_msg_ext1_t, num_media_records),
                   static_cast<uint16_t>(n));
    conmon_msg_offset_t table_off{};
    uint8_t *table = nullptr;
    // The table is reserved before the records, with one slot per kept item and not per item
    // passed in.
    kvo_error_t err = reserve(m, size, CONMON_OFFSET_ALIGN_32, 2 * n, &table_off, &table);
    if (err != KVO_SUCCESS) {
        return err;
    }
    std::memcpy(e + offsetof(conmon_morvessa_id_set_msg_ext1_t, media_records), table_off.be, 2);
    size_t slot = 0;
    for (size_t k = 0; k < media_count; k++) {
        if (!counted[k]) {
            continue;
        }
        const conmon_morvessa_id_set_init_v2_t &item = media_items[k];
        conmon_msg_offset_t rec_off{};
        uint8_t *rec = nullptr;
        err = reserve(m, size, CONMON_OFFSET_ALIGN_32, kRecord, &rec_off, &rec);
        if (err != KVO_SUCCESS) {
            return err;
        }
        // The slot counter moves just for kept items, so dropped ones leave no gap in the table.
        std::memcpy(table + 2 * slot++, rec_off.be, 2);
        uint16_t flags = 0;
        uint16_t bytes_at = 0;
        // The audio bytes are already in the bitmap, so the record points there. If the first
        // nonzero byte is number 1, the offset is 10 + 1 = 11.
        if (audio != nullptr && k == audio_k) {
            bytes_at = static_cast<uint16_t>(kSet + first[k]);
        } else if (all_set(item, first[k])) {
            flags = CONMON_MORVESSA_ID_SET_MSG_MEDIA_RECORD__ALL_SET;
        } else {
            conmon_msg_offset_t bytes_off{};
            uint8_t *bytes = nullptr;
            // Just the bytes from the first nonzero one on are stored; first_byte tells the reader
            // how many were left out.
            err = reserve(m, size, CONMON_OFFSET_ALIGN_32, item.elem_count - first[k], &bytes_off, &bytes);
            if (err != KVO_SUCCESS) {
                return err;
            }
            std::memcpy(bytes, item.elems + first[k], item.elem_count - first[k]);
            bytes_at = kvo_load_be16(bytes_off.be);
        }
        // The record states its own length, which the reader checks against its minimum.
        rec[0] = kRecord;
        rec[1] = 0;
        kvo_store_be16(rec + offsetof(conmon_morvessa_id_set_media_record_t, flags), flags);
        kvo_store_be16(rec + offsetof(conmon_morvessa_id_set_media_record_t, valid_flags), 1);
        kvo_store_be16(rec + offsetof(conmon_morvessa_id_set_media_record_t, media_type), item.media_type);
        kvo_store_be16(rec + offsetof(conmon_morvessa_id_set_media_record_t, first_byte),
                       static_cast<uint16_t>(first[k]));
        kvo_store_be16(rec + offsetof(conmon_morvessa_id_set_media_record_t, num_bytes),
                       static_cast<uint16_t>(item.elem_count - first[k]));
        // Stays 0 for a fully set record, where the flag replaces the bytes.
        kvo_store_be16(rec + offsetof(conmon_morvessa_id_set_media_record_t, bytes), bytes_at);
    }
    return KVO_SUCCESS;
}

// Appends a range or extends the last one. A pair of zeros is ignored, and a zero from stands for
// the single id to. The count must have been zeroed before the first call.
kvo_error_t conmon_morvessa_id_range_add(conmon_message_body_t *r, uint16_t max_ranges,
                                         conmon_morvessa_id_t from, conmon_morvessa_id_t to)
{
    if (r == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    if (from == 0 && to == 0) {
        return KVO_SUCCESS;
    }
    if (to == 0 || to < from) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    // A single id is stored as {0, id}, so both ways of passing one give the same entry.
    if (from == to) {
        from = 0;
    }
    if (max_ranges > CONMON_MORVESSA_ID_RANGE_MAX) {
        max_ranges = CONMON_MORVESSA_ID_RANGE_MAX;
    }
    uint8_t *list = r->data + kSet;
    uint16_t n = le16(r->data + kCount);
    // A count above the maximum cannot come from this function, so the list is refused before its
    // last entry is located.
    if (n > CONMON_MORVESSA_ID_RANGE_MAX) {
        return KVO_ERR_INVALIDSTATE;
    }
    if (n != 0) {
        uint8_t *last = list + 4 * (n - 1);
        uint16_t last_to = le16(last + 2);
        uint16_t start = from != 0 ? from : to;
        // Only an exact continuation of the last range is merged: after id 5, adding 6..8 turns
        // {0, 5} into {5, 8}. The sum is computed as int, so 65535 + 1 does not wrap to 0.
        if (last_to != 0 && start == last_to + 1) {
            /* A single id {0, n} becomes the range n..to, keeping n. */
            if (le16(last) == 0) {
                put_le16(last, last_to);
            }
            put_le16(last + 2, to);
            return KVO_SUCCESS;
        }
    }
    // Checked after the merge, so a full list can still extend its last range.
    if (n >= max_ranges) {
        return KVO_ERR_NOTFOUND;
    }
    put_le16(list + 4 * n, from);
    put_le16(list + 4 * n + 2, to);
    put_le16(r->data + kCount, static_cast<uint16_t>(n + 1));
    return KVO_SUCCESS;
}

uint16_t conmon_morvessa_id_range_num_ranges(const conmon_message_body_t *r)
{
    return r != nullptr ? le16(r->data + kCount) : 0;
}

// Each range takes 4 bytes, so three give 10 + 12 = 22. A null body or a count above the maximum
// gives 0.
size_t conmon_morvessa_id_range_msg_size(const conmon_message_body_t *r)
{
    uint16_t n = conmon_morvessa_id_range_num_ranges(r);
    return r != nullptr && n <= CONMON_MORVESSA_ID_RANGE_MAX ? kSet + 4u * n : 0;
}

void conmon_morvessa_id_value32_msg_init(conmon_message_body_t *m, conmon_message_size_info_t *size)
{
    if (m == nullptr || size == nullptr) {
        return;
    }
    /* An empty list still sends one entry's room: zeroed, never stale. */
    std::memset(m->data + kCount, 0, kValues + kEntry - kCount);
    // The tracked end is 12, where the first entry will go, although the message size of an empty
    // list is 20.
    init_message_size_info(size, kValues);
}

// Appends one entry without trying to merge. The room is checked before the ids, so a full list
// reports KVO_ERR_NOMEMORY even for an invalid range.
kvo_error_t conmon_morvessa_id_value32_msg_add_entry(conmon_message_body_t *m,
                                                     conmon_message_size_info_t *size,
                                                     conmon_morvessa_id_t from, conmon_morvessa_id_t to,
                                                     uint32_t value)
{
    if (m == nullptr || size == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t count = count_of(m);
    // The position follows from the count, not from the tracked end; with two entries the next one
    // goes to 12 + 16 = 28.
    size_t at = kValues + kEntry * count;
    if (size->curr + kEntry > room(size) || at + kEntry > room(size)) {
        return KVO_ERR_NOMEMORY;
    }
    if (to == 0 || to < from) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    uint8_t *e = m->data + at;
    // A single id is stored with both ends equal, unlike in the range list, where the first field
    // is 0.
    kvo_store_be16(e, from != 0 ? from : to);
    kvo_store_be16(e + 2, to);
    kvo_store_be32(e + 4, value);
    kvo_store_be16(m->data + kCount, static_cast<uint16_t>(count + 1));
    // Brings the tracked end in line with the count, whatever it was before.
    size->curr = at + kEntry;
    return KVO_SUCCESS;
}

// Joins the range to the last entry when the value is equal and the ids overlap or touch;
// otherwise it appends. Earlier entries are not searched, so the order of calls decides how
// compact the list gets.
kvo_error_t conmon_morvessa_id_value32_msg_add(conmon_message_body_t *m, conmon_message_size_info_t *size,
                                               conmon_morvessa_id_t from, conmon_morvessa_id_t to,
                                               uint32_t value)
{
    if (m == nullptr || size == nullptr || to == 0) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t count = count_of(m);
    // The last entry is read only if the count fits the body; a larger count falls through to the
    // append, which reports no memory.
    if (count != 0 && kValues + kEntry * count <= cb::kSize) {
        uint8_t *last = m->data + kValues + kEntry * (count - 1);
        if (kvo_load_be32(last + 4) == value) {
            if (to < from) {
                return KVO_ERR_INVALIDPARAMETER;
            }
            uint32_t f = from != 0 ? from : to;
            uint32_t lf = kvo_load_be16(last), lt = kvo_load_be16(last + 2);
            // Adding 8..10 to a last entry 10..12 passes, as 8 <= 13 and 11 >= 10, and yields
            // 8..12. The sums are 32-bit so that id 65535 plus 1 does not wrap.
            if (f <= lt + 1 && static_cast<uint32_t>(to) + 1 >= lf) {
                kvo_store_be16(last, static_cast<uint16_t>(f < lf ? f : lf));
                kvo_store_be16(last + 2, static_cast<uint16_t>(to > lt ? to : lt));
                return KVO_SUCCESS;
            }
        }
    }
    return conmon_morvessa_id_value32_msg_add_entry(m, size, from, to, value);
}

// Cheaper form for ids added in rising order: it extends the last entry just when ident directly
// follows it and the value is equal. A repeated id therefore makes a new entry, where the general
// add would absorb it.
kvo_error_t conmon_morvessa_id_value32_msg_add_next(conmon_message_body_t *m,
                                                    conmon_message_size_info_t *size,
                                                    conmon_morvessa_id_t ident, uint32_t value)
{
    if (m == nullptr || size == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    size_t count = count_of(m);
    // Id 0 skips the merge and is left for the append to reject.
    if (count != 0 && ident != 0 && kValues + kEntry * count <= cb::kSize) {
        uint8_t *last = m->data + kValues + kEntry * (count - 1);
        if (kvo_load_be32(last + 4) == value && kvo_load_be16(last + 2) == ident - 1) {
            kvo_store_be16(last + 2, ident);
            return KVO_SUCCESS;
        }
    }
    return conmon_morvessa_id_value32_msg_add_entry(m, size, ident, ident, value);
}

size_t conmon_morvessa_id_value32_msg_size(const conmon_message_body_t *m)
{
    if (m == nullptr) {
        return 0;
    }
    size_t count = count_of(m);
    // An empty list is sent with room for one entry, 20 bytes, which the init call has zeroed.
    return count == 0 ? kValues + kEntry : kValues + kEntry * count;
}

uint16_t conmon_morvessa_id_value32_num_elements(const conmon_message_body_t *body)
{
    return count_of(body);
}

// Copies one entry out in host byte order. An index past the count, or an entry not inside the
// body, is reported as not found and leaves the output untouched.
kvo_error_t conmon_morvessa_id_value32_element_at_index(const conmon_message_body_t *body, uint16_t index,
                                                        conmon_morvessa_id_value32_t *value)
{
    if (body == nullptr || value == nullptr) {
        return KVO_ERR_INVALIDPARAMETER;
    }
    const uint8_t *e = cb::part(body, kValues + kEntry * static_cast<size_t>(index), kEntry);
    if (index >= count_of(body) || e == nullptr) {
        return KVO_ERR_NOTFOUND;
    }
    value->_from = kvo_load_be16(e);
    value->_to = kvo_load_be16(e + 2);
    value->value = kvo_load_be32(e + 4);
    return KVO_SUCCESS;
}

// Any nonzero byte counts as true.
kvo_bool_t conmon_morvessa_bool_msg_get_value(const conmon_message_body_t *body)
{
    return cb::u8(body, 8) != 0;
}

kvo_bool_t conmon_morvessa_routing_ready_status_is_ready(const conmon_message_body_t *body)
{
    return cb::u8(body, 8) != 0;
}

// Bodies with a version under 0x0609 give 0, so a zero count does not prove that there are no
// channels.
uint16_t conmon_morvessa_routing_ready_status_num_txchannels(const conmon_message_body_t *body)
{
    return cb::version(body) >= 0x0609 ? cb::be16(body, 12) : 0;
}

uint16_t conmon_morvessa_routing_ready_status_num_rxchannels(const conmon_message_body_t *body)
{
    return cb::version(body) >= 0x0609 ? cb::be16(body, 14) : 0;
}

// Uses the byte right after the ready flag, and reads it only from version 0x0714 on.
uint8_t conmon_morvessa_routing_ready_status_link(const conmon_message_body_t *body)
{
    return cb::version(body) >= 0x0714 ? cb::u8(body, 9) : 0;
}

} // extern "C"
