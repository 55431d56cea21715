// Reads one device-protocol message on its own and every heap item its fields could reach.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvo_byteorder.h"
#include "zdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> buf(size + 1);
    uint8_t *p = buf.data() + 1;
    if (size)
        memcpy(p, data, size);
    zdp_message_read_info_t m;
    if (zdp_message_init_read(&m, p, size) != KVO_SUCCESS)
        return 0;
    // Treat every payload word as an offset of each kind of item.
    for (uint32_t i = 0; m.payload && i + 2 <= m.payload_length_bytes && i < 64; i += 2) {
        const uint16_t off = kvo_load_be16(m.payload + i);
        zdp_heap_resolve_sized(&m, off, 8);
        if (const char *s = zdp_heap_read_string(&m, off))
            (void)strlen(s);
        zdp_heap_read_info_t heap;
        if (zdp_read_heap_array(&m, &heap, off, 3, 4) == KVO_SUCCESS) {
            for (uint16_t k = 0; k < 4; ++k)
                if (const uint8_t *e = zdp_read_heap_element_at_index(&heap, k))
                    (void)e[3];
        }
        if (zdp_array_init_read(&m, &heap, off) == KVO_SUCCESS) {
            for (uint16_t k = 0; k < heap.num_elements && k < 64; ++k) {
                zdp_offset_array_read_element_self_sized(&heap, k, 2);
                if (const uint8_t *e = zdp_offset_array_read_element_fixed_size(&heap, k, 6))
                    (void)e[5];
            }
        }
    }
    return 0;
}
