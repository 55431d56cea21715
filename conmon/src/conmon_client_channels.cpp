/* The conmon client's own UDP channels: the metering, serial and vendor-broadcast channels of its
 * channel mask, opened at creation, enabled with the domain mode and fed to the client's
 * dispatch. */
#include "conmon_channel.h"
#include "conmon_client_private.h"

#include <arpa/inet.h>

namespace {

// The context is the client that finish_channel registered. The body length comes from the size in
// the message head, so the client's dispatch receives no separate datagram length.
void on_channel_message(conmon_channel_t *channel, const conmon_message_t *message, void *context)
{
    auto *client = static_cast<conmon_client_t *>(context);
    conmon_client_handle_message(client, conmon_channel_get_channel_type(channel), &message->head,
                                 message->body.data, conmon_message_head_get_body_size(&message->head));
}

// Slot is the channel type, used as the index into the per-channel packet limits. It runs after a
// channel has initialised, so a channel whose port could not be opened gets no callback.
void finish_channel(conmon_client_t *client, conmon_channel_t *channel, unsigned slot)
{
    conmon_channel_set_max_packets_per_process(channel, client->config.max_packets_per_process[slot]);
    conmon_channel_set_message_callback(channel, &on_channel_message, client);
}

} // namespace

// Creates the set first, then sets up each channel it contains. An error after that point leaves
// client->channels set, so conmon_client_channels_delete still has to free it.
kvo_error_t conmon_client_channels_new(conmon_client_t *client)
{
    // Configured channels outside the client's own set are masked off here, and the lookups by
    // type below skip whatever is absent.
    const uint32_t mask = client->config.channels & CONMON_CHANNEL_FLAGS_OWN_CHANNELS;
    client->channels =
        conmon_channels_new(client->env, &client->errbuf, client->ifaces, &client->networks, mask, false);
    if (!client->channels)
        return KVO_ERR_NOMEMORY;
    conmon_channels_set_instance_id(client->channels, &client->instance_id);
    // Interface index checking follows the ad hoc mode here and again in
    // conmon_client_channels_on_mode; the two must stay in step.
    conmon_channels_set_validate_interface_index(client->channels,
                                                 client->params.mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC);
    const bool adhoc = client->params.mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC;

    if (conmon_channel_t *metering =
            conmon_channels_get_channel(client->channels, CONMON_CHANNEL_TYPE_METERING)) {
        const kvo_error_t err = conmon_channel_initialise_remote_unicast(
            metering, client->config.metering_port, client->tx_metering_subscriptions,
            client->rx_subscriptions);
        // A metering port that cannot be opened ends creation unless the configuration lets the
        // client proceed. In that case the other channels are still set up and the metering
        // channel has no message callback.
        if (err == KVO_SUCCESS)
            finish_channel(client, metering, CONMON_CHANNEL_TYPE_METERING);
        else if (!client->config.proceed_if_unable_to_open_metering_port)
            return err;
    }
    if (conmon_channel_t *serial =
            conmon_channels_get_channel(client->channels, CONMON_CHANNEL_TYPE_SERIAL)) {
        const kvo_error_t err = conmon_channel_initialise_remote_multicast(
            serial, CONMON_DEFAULT_SERIAL_PORT, inet_addr(CONMON_SERIAL_MULTICAST_GROUP_TEXT));
        if (err != KVO_SUCCESS)
            return err;
        finish_channel(client, serial, CONMON_CHANNEL_TYPE_SERIAL);
        // The multicast channels start disabled outside ad hoc mode. A later mode change switches
        // them without setting them up again.
        conmon_channel_set_enabled(serial, adhoc);
    }
    conmon_channel_t *vb =
        conmon_channels_get_channel(client->channels, CONMON_CHANNEL_TYPE_VENDOR_BROADCAST);
    if (vb && kvo_inaddr_is_multicast(client->config.vendor_broadcast_address.addr)) {
        const kvo_error_t err = conmon_channel_initialise_remote_multicast(
            vb, CONMON_DEFAULT_VENDOR_BROADCAST_PORT, client->config.vendor_broadcast_address.addr);
        if (err != KVO_SUCCESS)
            return err;
        finish_channel(client, vb, CONMON_CHANNEL_TYPE_VENDOR_BROADCAST);
        conmon_channel_set_enabled(vb, adhoc);
    }
    return KVO_SUCCESS;
}

void conmon_client_channels_delete(conmon_client_t *client)
{
    // The pointer is cleared so that later calls to open, list or process the sockets take their
    // null branch and report success.
    conmon_channels_delete(client->channels);
    client->channels = nullptr;
}

void conmon_client_channels_set_instance_id(conmon_client_t *client, const conmon_instance_id_t *instance_id)
{
    conmon_channels_set_instance_id(client->channels, instance_id);
}

kvo_error_t conmon_client_channels_initialise_sockets(conmon_client_t *client)
{
    return client->channels ? conmon_channels_initialise(client->channels) : kvo_error_t(KVO_SUCCESS);
}

void conmon_client_channels_on_address_change(conmon_client_t *client)
{
    conmon_channels_on_address_change(client->channels);
}

void conmon_client_channels_terminate(conmon_client_t *client)
{
    conmon_channels_terminate(client->channels);
}

// Applies a mode change to existing channels: entering ad hoc turns on interface checking, serial
// and vendor broadcast, and leaving it turns all three off. Metering keeps its state in either
// mode.
void conmon_client_channels_on_mode(conmon_client_t *client, conmon_client_domain_mode_t mode)
{
    const bool adhoc = mode == CONMON_CLIENT_DOMAIN_MODE__ADHOC;
    conmon_channels_set_validate_interface_index(client->channels, adhoc);
    conmon_channels_set_channel_enabled(client->channels, CONMON_CHANNEL_TYPE_SERIAL, adhoc);
    conmon_channels_set_channel_enabled(client->channels, CONMON_CHANNEL_TYPE_VENDOR_BROADCAST, adhoc);
}

kvo_error_t conmon_client_channels_get_sockets(conmon_client_t *client, tarvo_sockets_t *sockets)
{
    return client->channels ? conmon_channels_get_sockets(client->channels, sockets)
                            : kvo_error_t(KVO_SUCCESS);
}

kvo_error_t conmon_client_channels_process(conmon_client_t *client)
{
    // Without a channel set there is nothing to read, which counts as success so the client's
    // processing can go on.
    return client->channels ? conmon_channels_process(client->channels) : kvo_error_t(KVO_SUCCESS);
}

uint16_t conmon_client_channels_metering_port(const conmon_client_t *client)
{
    return conmon_channel_get_unicast_port(
        conmon_channels_get_channel(client->channels, CONMON_CHANNEL_TYPE_METERING));
}

bool conmon_client_channels_metering_active(const conmon_client_t *client)
{
    return conmon_channel_is_active(
        conmon_channels_get_channel(client->channels, CONMON_CHANNEL_TYPE_METERING));
}

kvo_error_t conmon_client_channels_send(conmon_client_t *client, conmon_channel_type_t channel_type,
                                        conmon_message_t *message)
{
    // A channel type outside the client's mask has no channel to send on and is reported as not
    // initialised. The message must be prepared for its channel before it is sent.
    conmon_channel_t *channel = conmon_channels_get_channel(client->channels, channel_type);
    if (!channel)
        return KVO_ERR_NOTINITIALISED;
    conmon_channel_prepare_message(channel, message);
    return conmon_channel_send_message(channel, message);
}
