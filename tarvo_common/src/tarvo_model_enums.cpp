// Texts of the shared model's small enumerations.
#include "tarvo_model_enums.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "tarvo_text.hpp"

extern "C" {

const char *tarvo_flow_class_to_string(tarvo_flow_class_t c)
{
    switch (c) {
    case TARVO_FLOW_CLASS__TARVO_IP:
        return "qt2";
    case TARVO_FLOW_CLASS__AES67_IP:
        return "rtp";
    case TARVO_FLOW_CLASS__TARVO_V3_IP:
        return "qt3";
    default:
        return "?";
    }
}

tarvo_flow_class_t tarvo_flow_class_from_string(const char *text)
{
    if (!text || strnlen(text, 2) < 2)
        return TARVO_FLOW_CLASS__UNDEF;
    const std::string_view s(text);
    using tarvo_text::iequals;
    // Two spellings are read for this class, but only "qt2" is written, so "qtp" comes back out as
    // "qt2".
    if (iequals(s, "qtp") || iequals(s, "qt2"))
        return TARVO_FLOW_CLASS__TARVO_IP;
    if (iequals(s, "qt3"))
        return TARVO_FLOW_CLASS__TARVO_V3_IP;
    if (iequals(s, "rtp"))
        return TARVO_FLOW_CLASS__AES67_IP;
    return TARVO_FLOW_CLASS__UNDEF;
}

const char *tarvo_client_state_to_string(tarvo_client_state_t s)
{
    static const char *const texts[] = {"NONE",      "DISCONNECTED",  "RESOLVING", "CONNECTING",
                                        "CONNECTED", "DISCONNECTING", "ERROR"};
    // The cast turns a negative value into a very large one, so the single bound below covers both
    // ends. The texts stand in enumeration order, 0 "NONE" to 6 "ERROR".
    const auto i = static_cast<unsigned>(s);
    return i < std::size(texts) ? texts[i] : "?";
}

const char *tarvo_routing_resource_type_to_string(tarvo_routing_resource_type_t t)
{
    switch (t) {
    case TARVO_ROUTING_RESOURCE_TYPE__CHANNEL:
        return "Channel";
    case TARVO_ROUTING_RESOURCE_TYPE__FLOW:
        return "Flow";
    default:
        return "???";
    }
}

} // extern "C"
