// Id ranges of requests checked against a count before the answer applies them.
#include "zr_private.h"

bool zr_check_zrcp_range(uint16_t *start, uint16_t *end, uint16_t max)
{
    if (*start == 0) {
        if (*end < 1 || *end > max)
            return false;
        *start = *end;
        return true;
    }
    if (*end >= 1 && *end <= max)
        return *end >= *start;
    *end = max;
    return *start <= max;
}
