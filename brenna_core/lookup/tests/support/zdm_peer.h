// The domain manager's side of lookups for tests: a domain source that captures what the
// instance sends, readers of the captured register and deregister requests, and builders of the
// manager's update requests and register responses fed back through the instance.
#pragma once

#include "zapi.h"
#include "zapi_domain_source.h"
#include "zdp_domain.h"
#include "zdp_domain_lookup.h"

#include <cstring>
#include <vector>

namespace zdm_peer {

struct Source {
    zapi_core_domain_info_t current{};
    zapi_core_zdm_connection_state_t state = ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<kvo_error_t> send_results; // consumed one per send; success when empty

    Source()
    {
        std::memset(current.uuid.data, 0xff, sizeof current.uuid.data);
        current.access_policy = 0xffffffffu;
        current.domain_policy = 5;
    }

    zapi_domain_source_t source()
    {
        zapi_domain_source_t s{};
        s.context = this;
        s.get_current_domain = [](void *c) { return static_cast<Source *>(c)->current; };
        s.get_zdm_connection_state = [](void *c) { return static_cast<Source *>(c)->state; };
        s.send_packet = [](void *c, const void *p, size_t len) {
            auto *self = static_cast<Source *>(c);
            if (!self->send_results.empty()) {
                const kvo_error_t e = self->send_results.front();
                self->send_results.erase(self->send_results.begin());
                if (e != KVO_SUCCESS)
                    return e;
            }
            const auto *b = static_cast<const uint8_t *>(p);
            self->sent.emplace_back(b, b + len);
            return kvo_error_t(KVO_SUCCESS);
        };
        return s;
    }
};

// One captured packet read back: direction, routing, and its first message.
struct Sent {
    std::vector<uint8_t> bytes;
    zdp_packet_read_info_t packet{};
    zdp_domain_packet_read_routing_headers_t r{};
    zdp_message_read_info_t msg{};
    bool ok = false;

    explicit Sent(const std::vector<uint8_t> &b) : bytes(b) { parse(); }
    // The views point into bytes: a copy reads its own bytes again.
    Sent(const Sent &o) : bytes(o.bytes) { parse(); }
    Sent &operator=(const Sent &o)
    {
        bytes = o.bytes;
        parse();
        return *this;
    }

    void parse()
    {
        ok = zdp_packet_init_read_first_message(&packet, &msg, bytes.data(), bytes.size()) == KVO_SUCCESS &&
             zdp_domain_packet_read_routing_headers(&packet, &r) == KVO_SUCCESS;
    }
    uint16_t request_id() const { return zdp_packet_read_response_request_id(&msg); }
    zdp_status_t status() const { return zdp_packet_read_response_status(&msg); }
};

// Builds one packet from the manager to a component, or a response to a captured request.
struct Packet {
    alignas(4) uint8_t buf[1500] = {};
    zdp_packet_write_info_t w{};
    zdp_message_write_info_t m{};

    // A request from the manager to `component`.
    kvo_error_t request_to(uint16_t component, zdp_opcode_t opcode, uint16_t request_id)
    {
        kvo_error_t e = zdp_domain_packet_header_init(&w, buf, sizeof buf, 0);
        const zdp_domain_routing_address_t to{7, component, 0};
        const zdp_domain_routing_address_t from{ZDP_DOMAIN_ROUTING_ADDR__ZDM, 1, 0};
        if (e == KVO_SUCCESS)
            e = zdp_packet_write_add_destination_with_source(&w, &to, &from);
        if (e == KVO_SUCCESS)
            e = zdp_packet_allocate_request_head(&w, &m, opcode, request_id);
        return e;
    }

    // The manager's answer to a captured request.
    kvo_error_t response_to(const Sent &req, zdp_status_t status)
    {
        kvo_error_t e = zdp_domain_packet_header_init_response(&w, buf, sizeof buf, 0, &req.r.exts);
        if (e != KVO_SUCCESS)
            return e;
        buf[8 + 2 + 3] = 7; // the manager stamps the route on the way back
        return zdp_packet_allocate_response(&w, &m, req.msg.opcode, req.request_id(), status, 0);
    }

    kvo_error_t feed(zapi_t *zapi)
    {
        return zapi_process_inbound_packet(zapi, reinterpret_cast<const uint32_t *>(buf),
                                           w.curr_length_bytes);
    }
};

} // namespace zdm_peer
