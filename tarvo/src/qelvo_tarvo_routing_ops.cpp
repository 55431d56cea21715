// Routing operations behind the commands: placeholders that refuse every request.

#include "qelvo_tarvo_routing.h"

void qelvo_tarvo_routing_clear_device(tarvo_dev_t *) {}

int qelvo_tarvo_routing_set_aud_rx_performance(const char *, uint32_t, uint16_t)
{
    return -1;
}

int qelvo_tarvo_routing_set_aes67_prefix(const char *, int)
{
    return -1;
}

int qelvo_tarvo_routing_set_aud_unicast_performance(const char *, uint32_t, uint16_t)
{
    return -1;
}

int qelvo_tarvo_routing_set_aud_tx_delay(const char *, uint32_t)
{
    return -1;
}

int qelvo_tarvo_routing_set_aud_tx_performance(const char *, uint32_t, uint16_t)
{
    return -1;
}

int qelvo_tarvo_routing_del_tx_chnlabel(const char *, int, int, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_add_tx_chnlabel(const char *, int, int, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_set_tx_chnname(const char *, int, int, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_clear_aud_tx_chn_reflevel(const char *, int)
{
    return -1;
}

int qelvo_tarvo_routing_set_aud_tx_chn_reflevel(const char *, int, int16_t)
{
    return -1;
}

int qelvo_tarvo_routing_set_aud_tx_chn_enable(const char *, int, int)
{
    return -1;
}

int qelvo_tarvo_routing_set_aud_tx_chn_mute(const char *, int, int)
{
    return -1;
}

int qelvo_tarvo_routing_set_aud_rx_chn_mute(const char *, int, int)
{
    return -1;
}

int qelvo_tarvo_routing_store_config(const char *)
{
    return -1;
}

int qelvo_tarvo_routing_set_lock(const char *, int)
{
    return -1;
}

int qelvo_tarvo_routing_set_network_loopback(const char *, int)
{
    return -1;
}

int qelvo_tarvo_routing_ping(const char *)
{
    return -1;
}

int qelvo_tarvo_routing_set_name(const char *, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_set_rx_chnname(const char *, int, int, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_set_rx_chn_sub(const char *, int, int, const char *, int)
{
    return -1;
}

int qelvo_tarvo_routing_set_rx_chn_sub_2(const char *, int, int, const char *, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_set_rx_chn_sub_aes67(const char *, int, const char *, int)
{
    return -1;
}

int qelvo_tarvo_routing_del_tx_flow(const char *, int, int)
{
    return -1;
}

int qelvo_tarvo_routing_add_tx_flow(const char *, int, const char *, int, uint32_t, uint16_t, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_replace_aud_tx_flow(const char *, int, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_add_aud_rx_flow_unicast(const char *, uint16_t, const char *, const char *)
{
    return -1;
}

int qelvo_tarvo_routing_add_aud_rx_flow_multicast(const char *, uint16_t, const char *, const char *,
                                                  const char *)
{
    return -1;
}
