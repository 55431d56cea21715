// Texts of the media status vocabulary, both ways.
#include "tarvo_media_status.h"

#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "tarvo_text.hpp"

namespace {

// Translates the numeric codes of the media status vocabularies to fixed texts, and some of them
// back. Every table but flow_data_texts is a list of value and text pairs: text_of searches one by
// number, value_of by text, and each returns the fallback its caller passed when no row matches.
// Most exported functions only pair a table with a fallback, while the receive status pair adds
// rules of its own. The tables are constant and the returned texts are string literals, so callers
// must neither free nor change them.
struct entry {
    unsigned value;
    const char *text;
};

// The search goes by value and not by position, so a table may have gaps and its rows may stand in
// any order; of two rows with one value the first would win. For 514 in model_extstatus_texts it
// passes five rows and returns "CONNECTION_BAD".
const char *text_of(std::span<const entry> table, unsigned value, const char *other)
{
    for (const auto &e : table)
        if (e.value == value)
            return e.text;
    return other;
}

// Texts of fewer than 2 characters never match.
unsigned value_of(std::span<const entry> table, const char *text, unsigned other)
{
    // strnlen reads at most two bytes, enough to sort out an empty text and the one-character "?"
    // that several writers return for an unlisted number. Such texts get the fallback without a
    // search.
    if (!text || strnlen(text, 2) < 2)
        return other;
    // Case is ignored for ASCII letters but the lengths must agree: "hdcp" gives 1 from
    // encryption_texts, while "HDCP" followed by a blank matches no row.
    for (const auto &e : table)
        if (tarvo_text::iequals(text, e.text))
            return e.value;
    return other;
}

const entry encryption_texts[] = {{0, "NONE"}, {1, "HDCP"}, {2, "AES_CTR256"}};

// These shorter spellings are only written. The reader for external states searches
// model_extstatus_texts, so "DISCON" is not read back as 513.
const entry extstatus_texts[] = {
    {0, "NONE"},
    {1, "READY"},
    {256, "UNKNOWN"},
    {512, "NOT_READY"},
    {513, "DISCON"},
    {514, "CONN_BAD"},
    {515, "CONN_UNSUPPORTED"},
    {516, "INVALID_CONF"},
    {528, "NO_SIGNAL"},
    {529, "INVALID_SIGNAL"},
    {544, "HDCP_IN_PROGRESS"},
    {545, "HDCP_FAIL"},
    {546, "HDCP_INCOMPATIBLE_HDCP"},
};

// Used in both directions, so a changed spelling alters what is accepted as well as what is
// written. 513 is written as "NOT_CONNECTED", and "not_connected" is read as 513.
const entry model_extstatus_texts[] = {
    {0, "NONE"},
    {1, "READY"},
    {256, "UNKNOWN"},
    {512, "NOT_READY"},
    {513, "NOT_CONNECTED"},
    {514, "CONNECTION_BAD"},
    {515, "CONNECTION_UNSUPPORTED"},
    {516, "INVALID_CONFIGURATION"},
    {517, "SYSTEM_FAILURE"},
    {528, "NO_SIGNAL"},
    {529, "INVALID_SIGNAL"},
    {544, "HDCP_NEGOTIATION_IN_PROGRESS"},
    {545, "HDCP_NEGOTIATION_FAILURE"},
    {546, "HDCP_INCOMPATIBLE_HDCP"},
};

// Descriptions for display, with no reader. A new external status needs its row here and in both
// name tables, because the three are searched independently.
const entry extstatus_descs[] = {
    {0, "Unsupported external status"},
    {1, "Ready"},
    {256, "Status unknown"},
    {512, "Not ready"},
    {513, "Not connected"},
    {514, "Connection bad"},
    {515, "Connection unsupported"},
    {516, "Invalid configuration"},
    {517, "System failure"},
    {528, "Missing signal"},
    {529, "Invalid signal"},
    {544, "HDCP negotiation in progress"},
    {545, "HDCP negotiation failure"},
    {546, "Incompatible HDCP signal"},
};

// Also searched by text in tarvo_media_processing_status_from_string, so the spellings must stay
// distinct even when case is ignored.
const entry processing_texts[] = {
    {0, "NONE"},
    {1, "OK"},
    {2, "UNKNOWN"},
    {3, "INACTIVE"},
    {16, "ERROR_UNKNOWN"},
    {17, "DEVICE_FAIL"},
    {18, "DEVICE_INIT_FAIL"},
    {19, "HDCP_NEGOTIATION_FAILURE"},
    {32, "CODEC_BAD"},
    {33, "CODEC_MISMATCH"},
    {34, "CODEC_PROFILE_MISMATCH"},
    {35, "CODEC_FAIL"},
    {48, "FORMAT_BAD"},
    {49, "FORMAT_MISMATCH"},
    {64, "DATA_FAIL"},
    {65, "DATA_INVALID"},
    {66, "SYNC_FAIL"},
    {67, "BUFFER_OVERFLOW"},
};

const entry processing_descs[] = {
    {0, "No processing status"},
    {1, "Successfully being processed"},
    {2, "Status unknown"},
    {16, "Unknown error"},
    {17, "Fail to read device processing status"},
    {18, "Fail to initialise device"},
    {32, "Bad codec information"},
    {33, "Codec mismatch"},
    {34, "Codec profile mismatch"},
    {35, "Codec fail"},
    {48, "Bad media format"},
    {49, "Format mismatch"},
    {64, "Failure to handle data"},
    {65, "Invalid data"},
    {66, "Codec failed to sync"},
    {67, "Buffer overflow"},
};

// Indexed by the status itself, from 0 "none" to 7 "invalid_data". The order therefore has to
// follow the enumeration: a text inserted in the middle would shift the meaning of those after it.
const char *const flow_data_texts[] = {"none",
                                       "active",
                                       "encrypt_pending",
                                       "skey_id_mismatch",
                                       "flow_id_mismatch",
                                       "sentinel_check_fail",
                                       "encrypt_subsystem_err",
                                       "invalid_data"};

const entry negotiation_texts[] = {
    {0, "NONE"},
    {60, "RESOLVING_SOURCE"},
    {61, "AWAITING_RESPONSE"},
    {100, "NEGOTIATING"},
    {101, "ACQUIRING_PORT"},
    {200, "NEGOTIATED"},
    {300, "NEGOTIATION_ERROR"},
    {301, "NO_TX"},
    {302, "RESOURCE_UNAVILABLE"},
    {303, "TX_RESPONE_INVALID"},
    {304, "NO_TX_FLOW"},
    {305, "VERSION_MISMATCH"},
    {306, "INVALID_TOKEN"},
    {321, "UNAUTHENTICATED"},
    {322, "STACK_ERROR"},
    {323, "STACK_RESOURCE_ERROR"},
};

// Names of the receive-status codes; 112 is written as HDCP_NEGOTIATION_FAILED but read as
// HDCP_NEGOTIATION_ERROR.
const entry rxstatus_names[] = {
    {0, "NONE"},
    {1, "UNRESOLVED"},
    {2, "RESOLVED"},
    {3, "RESOLVE_FAIL"},
    {4, "SUBSCRIBE_SELF"},
    {5, "RESOLVED_NONE"},
    {7, "IDLE"},
    {8, "IN_PROGRESS"},
    {9, "DYNAMIC"},
    {10, "STATIC"},
    {14, "MANUAL"},
    {15, "NO_CONNECTION"},
    {16, "CHANNEL_FORMAT"},
    {17, "BUNDLE_FORMAT"},
    {18, "NO_RX"},
    {19, "RX_FAIL"},
    {20, "NO_TX"},
    {21, "TX_FAIL"},
    {22, "QOS_FAIL_RX"},
    {23, "QOS_FAIL_TX"},
    {24, "TX_REJECTED_ADDR"},
    {25, "INVALID_MSG"},
    {26, "CHANNEL_LATENCY"},
    {27, "CLOCK_DOMAIN"},
    {28, "UNSUPPORTED"},
    {29, "RX_LINK_DOWN"},
    {30, "TX_LINK_DOWN"},
    {31, "DYNAMIC_PROTOCOL"},
    {32, "INVALID_CHANNEL"},
    {33, "TX_SCHEDULER_FAILURE"},
    {34, "SUBSCRIBE_SELF_POLICY"},
    {35, "TX_NOT_READY"},
    {36, "RX_NOT_READY"},
    {37, "TX_FANOUT_LIMIT_REACHED"},
    {38, "TX_CHANNEL_ENCRYPTED"},
    {39, "TX_RESPONSE_UNEXPECTED"},
    {64, "TEMPLATE_MISMATCH_DEVICE"},
    {65, "TEMPLATE_MISMATCH_FORMAT"},
    {66, "TEMPLATE_MISSING_CHANNEL"},
    {67, "TEMPLATE_MISMATCH_CONFIG"},
    {68, "TEMPLATE_FULL"},
    {69, "RX_UNSUPPORTED_SUB_MODE"},
    {70, "TX_UNSUPPORTED_SUB_MODE"},
    {96, "TX_ACCESS_CONTROL_DENIED"},
    {97, "TX_ACCESS_CONTROL_PENDING"},
    {112, "HDCP_NEGOTIATION_ERROR"},
    {113, "RX_ENCRYPTION_UNSUPPORTED"},
    {114, "RX_TRANSPORT_UNSUPPORTED"},
    {255, "SYSTEM_FAIL"},
};

} // namespace

extern "C" {

const char *tarvo_encryption_scheme_to_string(tarvo_encryption_scheme_t e)
{
    return text_of(encryption_texts, static_cast<unsigned>(e), "?");
}

tarvo_encryption_scheme_t tarvo_encryption_scheme_from_string(const char *text)
{
    // A null, too short or unlisted text gives TARVO_ENCRYPTION__NONE and no error, so the result
    // alone does not show that the text was bad.
    return static_cast<tarvo_encryption_scheme_t>(value_of(encryption_texts, text, TARVO_ENCRYPTION__NONE));
}

const char *tarvo_extstatus_to_string(tarvo_extstatus_t s)
{
    return text_of(extstatus_texts, s, "?");
}
const char *tarvo_model_extstatus_to_string(tarvo_extstatus_t s)
{
    return text_of(model_extstatus_texts, s, "?");
}

tarvo_extstatus_t tarvo_model_extstatus_from_string(const char *text)
{
    // The fallback is TARVO_EXTSTATUS__UNKNOWN, so text that cannot be read is never taken for a
    // ready or failed state.
    return static_cast<tarvo_extstatus_t>(value_of(model_extstatus_texts, text, TARVO_EXTSTATUS__UNKNOWN));
}

const char *tarvo_extstatus_to_desc(tarvo_extstatus_t s)
{
    // 0 has a row of its own, "Unsupported external status"; the fallback is worded differently so
    // that an unlisted number can be told from it.
    return text_of(extstatus_descs, s, "Unidentified external status");
}

const char *tarvo_media_processing_status_to_string(tarvo_media_processing_status_t s)
{
    return text_of(processing_texts, s, "?");
}

tarvo_media_processing_status_t tarvo_media_processing_status_from_string(const char *text)
{
    return static_cast<tarvo_media_processing_status_t>(
        value_of(processing_texts, text, TARVO_MEDIA_PROCESS_STATUS__UNKNOWN));
}

const char *tarvo_media_processing_status_to_desc(tarvo_media_processing_status_t s)
{
    return text_of(processing_descs, s, "Unidentified processing status");
}

const char *tarvo_flow_data_status_to_string(tarvo_flow_data_status_t s)
{
    return s < std::size(flow_data_texts) ? flow_data_texts[s] : "???";
}

const char *tarvo_negotiation_status_to_string(tarvo_hdcp_nego_status_t s)
{
    // No row of this table reads "UNKNOWN", so that result means the number is not listed.
    return text_of(negotiation_texts, s, "UNKNOWN");
}

const char *tarvo_rxstatus_to_string(tarvo_rxstatus_t status)
{
    // Has to come before the search, which would find the row for this code and return the
    // spelling meant for reading.
    if (status == TARVO_RXSTATUS_HDCP_NEGOTIATION_ERROR)
        return "HDCP_NEGOTIATION_FAILED";
    return text_of(rxstatus_names, status, "?");
}

kvo_error_t tarvo_rxstatus_from_string(const char *text, tarvo_rxstatus_t *status)
{
    // Unlike the other readers here, this one returns an error instead of a fallback value, and
    // *status is written only on a match. After a failure the caller still has its old value.
    if (!text || !status)
        return KVO_ERR_INVALIDPARAMETER;
    for (const auto &e : rxstatus_names) {
        if (tarvo_text::iequals(text, e.text)) {
            *status = static_cast<tarvo_rxstatus_t>(e.value);
            return KVO_SUCCESS;
        }
    }
    // An empty text also ends here, since no row has an empty name.
    return KVO_ERR_INVALIDDATA;
}

} // extern "C"
