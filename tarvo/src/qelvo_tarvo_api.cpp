// Command handlers: placeholders that answer every command with failure.

#include "qelvo_tarvo_api.h"

int qelvo_tarvo_api_help(int, char *, char *, int)
{
    return -1;
}

int qelvo_tarvo_api_set_name(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_ping(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_preferred(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_srate(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_upgrade_query(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_upgrade(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_enc(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aud_tx_performance(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aud_tx_delay(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_tx_chn_name(int, int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_add_tx_chn_label(int, int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_del_tx_chn_label(int, int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aud_tx_chn_mute(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aud_tx_chn_enable(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aud_tx_chn_reflevel(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_clear_aud_tx_chn_reflevel(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_add_tx_flow(int, int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_replace_aud_tx_flow(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_del_tx_flow(int, int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aud_rx_performance(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_rx_chn_sub_2(int, int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_rx_chn_sub(int, int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_rx_chn_name(int, int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aud_rx_chn_mute(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_add_aud_rx_flow_unicast(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_add_aud_rx_flow_multicast(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aud_unicast_performance(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aes67_prefix(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_aes67_onoff(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_reboot(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_store_config(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_clear_config(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_dynamic(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_static(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_network_loopback(int, char *, char *)
{
    return -1;
}

int qelvo_tarvo_api_set_lock(int, char *, char *)
{
    return -1;
}

uint32_t parse_address(const char *)
{
    return 0;
}
