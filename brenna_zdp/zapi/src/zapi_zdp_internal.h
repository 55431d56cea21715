// The endpoint classes behind zapi_zdp_component_t and the demultiplexer's state.
#ifndef ZAPI_ZDP_INTERNAL_H
#define ZAPI_ZDP_INTERNAL_H

#include "zapi_zdp_demux.h"

struct zapi_zdp_component {
    zapi_zdp_component() = default;
    zapi_zdp_component(const zapi_zdp_component &) = delete;
    zapi_zdp_component &operator=(const zapi_zdp_component &) = delete;
    virtual ~zapi_zdp_component() = default;

    virtual kvo_error_t set_on_recv_msg(zapi_zdp_component__on_recv_msg_fn *fn, void *context) = 0;
    virtual kvo_error_t set_on_event(zapi_zdp_component__on_event_fn *fn, void *context) = 0;
    virtual kvo_error_t send_packet(zdp_packet_write_info_t *packet) = 0;
    virtual kvo_error_t init_packet_to_zdm(zdp_packet_write_info_t *packet) = 0;
    virtual kvo_error_t init_packet_to_address(zdp_packet_write_info_t *packet,
                                               zdp_domain_routing_address_t address) = 0;
    virtual kvo_error_t init_packet_response(zdp_packet_write_info_t *packet,
                                             const zdp_domain_routing_extensions_t *src) = 0;
};

class zapi_zdp_component_common : public zapi_zdp_component {
public:
    kvo_error_t set_on_recv_msg(zapi_zdp_component__on_recv_msg_fn *fn, void *context) override;
    kvo_error_t set_on_event(zapi_zdp_component__on_event_fn *fn, void *context) override;
    kvo_error_t init_packet_to_zdm(zdp_packet_write_info_t *packet) override;

    // Splits the packet into its messages and calls the receive callback once per message.
    virtual kvo_error_t on_inbound_packet(const zdp_packet_read_info_t *packet,
                                          const zdp_domain_routing_extensions_t *r);

    // Deletes the endpoint, or, while its receive callback runs, once the packet is done.
    void release();

protected:
    struct {
        struct {
            zapi_zdp_component__on_recv_msg_fn *fn = nullptr;
            void *context = nullptr;
        } on_recv_msg;
        struct {
            zapi_zdp_component__on_event_fn *fn = nullptr;
            void *context = nullptr;
        } on_event;
    } cb;

private:
    unsigned delivering_ = 0;
    bool release_pending_ = false;
};

class zapi_zdp_demux_component final : public zapi_zdp_component_common {
public:
    zapi_zdp_demux_component(zapi_zdp_demux_t *demux, zapi_component_id_t id)
        : demux_(demux), component_id_(id)
    {
    }
    ~zapi_zdp_demux_component() override;

    kvo_error_t send_packet(zdp_packet_write_info_t *packet) override;
    kvo_error_t init_packet_to_address(zdp_packet_write_info_t *packet,
                                       zdp_domain_routing_address_t address) override;
    kvo_error_t init_packet_response(zdp_packet_write_info_t *packet,
                                     const zdp_domain_routing_extensions_t *src) override;

    kvo_error_t on_event();
    void set_component_id(zapi_component_id_t id) { component_id_ = id; }
    zapi_component_id_t component_id() const { return component_id_; }
    kvo_error_t discard_packet();
    void detach();

private:
    zapi_zdp_demux_t *demux_;
    zapi_component_id_t component_id_;
};

struct zapi_zdp_demux {
    struct {
        struct {
            zapi_zdp_demux__get_component_by_id_fn *fn_id;
            zapi_zdp_demux__get_next_component_fn *fn_next;
            void *context;
        } get_component;
        struct {
            zapi_zdp_demux__on_send_packet_fn *fn;
            void *context;
        } on_send_packet;
        struct {
            zapi_zdp_demux__on_tx_pending_fn *fn;
            void *context;
        } on_tx_pending;
    } cb;
    struct {
        zapi_component_id_t zdm_component_id;
    } config;
    struct {
        size_t len;
        uint32_t *buf;
        // The unsent packet in the buffer and who started it (the demultiplexer itself for a
        // packet started with zapi_zdp_demux__init_packet).
        bool pending;
        const void *owner;
        zapi_component_id_t owner_id;
    } txbuf;
};

namespace zapi_zdp {

// Starts a packet in the transmit buffer for owner: to a routing address when `to` is given,
// else a response to src (plain without src).
kvo_error_t start_packet(zapi_zdp_demux_t *demux, const void *owner, zapi_component_id_t owner_id,
                         zdp_packet_write_info_t *packet, const zdp_domain_routing_address_t *to,
                         const zdp_domain_routing_extensions_t *src);
bool in_txbuf(const zapi_zdp_demux_t *demux, const zdp_packet_write_info_t *packet);
void release_txbuf(zapi_zdp_demux_t *demux);

} // namespace zapi_zdp

#endif
