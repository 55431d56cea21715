// The first values of a routing tx flow, read in one order with one failure text each.
#include "zapi_utils_txflow.h"

#include <cstdio>

namespace {

using Out = zapi_utils_txflow_t;

// One row of the read table. The readers are lambdas without captures, so they convert to plain
// function pointers and the table can be constexpr. A value made of two fields, such as the format
// with its rate and encoding, still takes one row.
struct Step {
    zapi_utils_txflow_value_t value;
    const char *text; // printed with the routing library's message when the value cannot be read
    kvo_error_t (*read)(const zr_txflow_t *flow, Out *out);
};

// Row order is read order, and it decides which value is reported when several would fail. Each
// text is used as a printf format with one argument, so a new row needs exactly one %s.
constexpr Step kSteps[] = {
    {ZAPI_UTILS_TXFLOW_ID, "Error getting flow id: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_get_id(f, &o->id); }},
    {ZAPI_UTILS_TXFLOW_NAME, "Error getting flow name: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_get_name(f, &o->name); }},
    {ZAPI_UTILS_TXFLOW_MEDIA_TYPE, "Error getting flow media type: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_get_media_type(f, &o->media_type); }},
    {ZAPI_UTILS_TXFLOW_MANUAL, "Error getting flow 'manual' flag: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_is_manual(f, &o->manual); }},
    {ZAPI_UTILS_TXFLOW_FORMAT, "Error getting flow format: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_get_format(f, &o->rate, &o->encoding); }},
    {ZAPI_UTILS_TXFLOW_LATENCY, "Error getting flow latency: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_get_latency_us(f, &o->latency_us); }},
    {ZAPI_UTILS_TXFLOW_FPP, "Error getting flow fpp: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_get_fpp(f, &o->fpp); }},
    {ZAPI_UTILS_TXFLOW_NUM_SLOTS, "Error getting flow slot count: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_num_slots(f, &o->num_slots); }},
    {ZAPI_UTILS_TXFLOW_NUM_INTERFACES, "Error getting flow interface count: %s\n",
     [](const zr_txflow_t *f, Out *o) { return zr_txflow_num_interfaces(f, &o->num_interfaces); }},
};

} // namespace

// Returns the value whose read failed, or ZAPI_UTILS_TXFLOW_ALL_READ. Because out is reset first
// and reading stops at the first failure, a failure at the format leaves id, name, media type and
// manual flag filled and latency, fpp and both counts in their reset state.
zapi_utils_txflow_value_t zapi_utils_read_txflow(const zr_txflow_t *flow, zapi_utils_txflow_t *out)
{
    *out = zapi_utils_txflow_t{};
    for (const Step &step : kSteps) {
        const kvo_error_t rc = step.read(flow, out);
        if (rc != KVO_SUCCESS) {
            kvo_errbuf_t errbuf;
            std::printf(step.text, zr_error_message(rc, errbuf));
            return step.value;
        }
    }
    return ZAPI_UTILS_TXFLOW_ALL_READ;
}
