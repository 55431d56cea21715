// The domain manager's session messages and the login replies, as the domain handler and the
// login client read them: JSON messages and binary domain-list pages handed to a handler in each
// session state that takes them, and HTTPS reply bodies with their status to the reply readers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zapi.h"
#include "../brenna_core/auth/src/zapi_auth_replies.h"
#include "../zapi_core/src/tarvo_domain_handler_session.h"

namespace {

tarvo_domain_handler_t *handler()
{
    static tarvo_domain_handler_t *h = [] {
        zapi_t *z = nullptr;
        if (zapi_new(&z) != KVO_SUCCESS)
            std::abort();
        kvo_log_set_all_thresholds(zapi_get_env(z)->log, KVO_LOGLEVEL_NONE);
        return zapi_get_domain_handler(z);
    }();
    return h;
}

void replies(uint8_t mode, std::string_view body)
{
    using namespace zapi_auth_replies;
    static const long codes[] = {200, 201, 204, 301, 400, 401, 403, 404, 500, 0};
    const long code = codes[(mode >> 2) % (sizeof codes / sizeof codes[0])];
    Session session;
    EndpointsKind kind{};
    switch (mode & 3) {
    case 0:
        select_api_version(nullptr, "fuzz", body, (mode & 0x80) != 0);
        break;
    case 1:
    case 2:
        parse_login_reply(nullptr, "fuzz", static_cast<uint16_t>(mode & 3), code, body, session);
        break;
    default:
        parse_endpoints_reply(nullptr, "fuzz", code, body, session, kind);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const char *payload = reinterpret_cast<const char *>(data + 1);
    const uint32_t len = static_cast<uint32_t>(size - 1);
    if (mode & 0x40) {
        replies(mode, std::string_view(payload, len));
        return 0;
    }
    using namespace zdh_detail;
    tarvo_domain_handler_t *h = handler();
    static const zdh_state_internal_t states[] = {ZDH_STATE_INTERNAL_CONNECTED, ZDH_STATE_INTERNAL_TOKEN_SENT,
                                                  ZDH_STATE_INTERNAL_AWAIT_DOMAIN_LIST,
                                                  ZDH_STATE_INTERNAL_TOKEN_ACCEPTED};
    to_internal_state(h, states[(mode >> 1) % 4]);
    // A binary page is read as a device-protocol packet of 32-bit words, as the client hands it.
    alignas(4) static char copy[1 << 16];
    const uint32_t n = len < sizeof copy ? len : static_cast<uint32_t>(sizeof copy);
    std::memcpy(copy, payload, n);
    if (mode & 1)
        process_binary_domain_list(h, copy, n);
    else
        process_json_message(h, copy, n);
    to_internal_state(h, ZDH_STATE_INTERNAL_DISCONNECTED);
    h->changes = {h, 0, KVO_SUCCESS};
    return 0;
}
