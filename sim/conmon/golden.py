#!/usr/bin/python3
"""Golden datagrams and vendor bodies for the C++ codec tests, one "name hex" line each.

    golden.py            print them
    golden.py --check F  exit 1 when F differs from what would be printed

The C++ tests build the same messages with their own writers and compare byte for byte; the
parameters of each case are fixed here and repeated in the C++ test by name.
"""

import sys

import conmon_wire as W
import morvessa as M

NETS = [
    {'index': 2, 'flags': 2, 'up': True, 'mac': '00:1d:c1:12:34:56', 'speed': 1000,
     'ip': '169.254.10.1', 'netmask': '255.255.0.0', 'gateway': '169.254.0.1', 'dns': '169.254.0.2'},
    {'index': 3, 'flags': 0, 'up': False, 'mac': '00:1d:c1:12:34:57', 'speed': 100,
     'ip': '169.254.20.1', 'netmask': '255.255.0.0', 'gateway': '', 'dns': ''},
]
SERVER = {'flags': 0x11, 'server_version': [1, 5, 3], 'server_build': 77, 'device_name': 'board',
          'dns_domain_name': 'example.local', 'instance_id': '001dc1fffe123456/002a',
          'networks': NETS}
SUB_A = {'channel_type': 2, 'name': 'Device-01', 'instance_id': '001dc1fffe0000a1/0101',
         'status': 0x11, 'port': 0, 'addresses': ['169.254.10.5:8700', '169.254.20.5:8701'],
         'available': 3, 'active': 1}
SUB_B = {'channel_type': 2, 'name': 'Device-02', 'instance_id': None, 'status': 0x10, 'port': 0,
         'addresses': None, 'available': 0, 'active': 0}
QUERY = M.query(0x0061, 1000000)

CLOCK = {
    'clock_state': 3, 'servo_state': 3, 'clock_source': 10, 'preferred': 1, 'stratum': 2,
    'drift': -1234, 'uuid': '001dc1fffe000001', 'master_uuid': '001dc1fffe000002',
    'grandmaster_uuid': '001dc1fffe000003', 'ports': [9, 6],
    'ext': {'capabilities': 0x01c5, 'subdomain_index': 4, 'max_drift': 5000, 'ptp_version': 2,
            'v2_domain_number': 7, 'flags': 0x3807 | 0x20, 'subdomain_name': 'SubDomain-Name-1',
            'mute_flags': 0x11, 'wc_valid': 3},
    'ext2_ports': [
        {'flags': 1 | 4, 'valid_flags': 1 | 2 | 4, 'port_id': 1, 'ptp_version': 2, 'transport': 2,
         'path_type': 2, 'interface_index': 2, 'port_state': 6},
        {'flags': 2, 'valid_flags': 2, 'port_id': 2, 'ptp_version': 2, 'transport': 2,
         'path_type': 1, 'interface_index': 3, 'port_state': 9},
    ],
    'ext3': {'flags': 5, 'uuid': '001dc1fffe100001', 'master_uuid': '001dc1fffe100002',
             'gm_uuid': '001dc1fffe100003', 'ext_capabilities': 0xA5,
             'v2': {'valid_flags': 0x3D, 'property_flags': 1, 'property_flags_mask': 1,
                    'priority_mapping': 1, 'domain_number': 7,
                    'clock_class': 248, 'priority1': 128, 'priority2': 127},
             'ports': [
                 {'valid_fields': 0x7F, 'network_index': 1, 'ttl': 16, 'status_flags': 1,
                  'status_flags_mask': 1, 'sync_interval': -3, 'announce_interval': 1,
                  'delay_request_interval': -2, 'peer_delay_interval': 0, 'delay_mechanism': 1},
                 {'valid_fields': 0, 'network_index': 0, 'ttl': 1},
             ]},
}
CLOCK_VERSIONS = [0x0200, 0x0300, 0x0400, 0x0602, 0x0603, 0x060A, 0x060B, 0x0703, 0x0704, 0x0705,
                  0x0716, 0x0717, 0x071B, 0x071C, 0x071E, 0x071F, 0x0725, 0x0726, 0x0727, 0x0728,
                  0x072D, 0x072E, 0x0737, 0x0738, 0x0739]

VERSIONS = {'software_version': 0x0409002a, 'firmware_version': 0x01020003, 'api_version': 0x00010000,
            'model_id': 'WEL6', 'capabilities': 5, 'preferred_link_speed': 1000,
            'device_status': 0x14, 'software_build': 77, 'firmware_build': 78,
            'uboot_version': 0x02010000, 'clock_protocols': 3, 'upgrade_version': 2,
            'readonly_capabilities': 0x10, 'model_name': 'Wall Plate 6',
            'pello_monitoring_flags': 9, 'capabilities_1': 0x28000, 'domain_mask': 7,
            'domain_value': 5, 'rendering_hint_flags': 3,
            'uuid': '0123abcd-0000-1111-2222-333344445555',
            'web_plugin_ids': ['plugin.one', 'plugin-two-23-character']}
MANF = {'manufacturer': 'ACME', 'model_id': 'AMP8', 'serial_id': '001dc1fffe00beef',
        'software_version': 0x0102000a, 'firmware_version': 0x03040005, 'capabilities': 0x55,
        'software_build': 11, 'firmware_build': 12, 'manufacturer_name': 'Acme Audio',
        'model_name': 'Amp Eight', 'model_version': 0x00020001, 'model_version_string': '2.1 rev B'}

UPGRADE = {'status': 4, 'error': 0x113, 'progress': (300, 1200), 'manufacturer': '001dc10000000001',
           'model': '001dc100000000aa'}
TFTP = {'protocol': 2, 'port': 69, 'server': '192.168.1.2', 'path': 'fw/image.bin', 'length': 4096}
FIVE_MEDIA = [(3, bytes.fromhex('0f00ff01')), (4, bytes.fromhex('00ffff')),
              (4, bytes.fromhex('0000f0ff0f')), (5, bytes.fromhex('01')),
              (5, bytes.fromhex('000000ffffff'))]


def cases():
    out = []
    add = lambda name, data: out.append((name, bytes(data)))
    add('ipc_connect_req_1503', W.connect_request(0x1503, 1, 'my_sample_app', 10))
    add('ipc_connect_req_1400', W.connect_request(0x1400, 2, 'my_sample_app', 0))
    add('ipc_connect_req_1300', W.connect_request(0x1300, 1, 'my_sample_app'))
    add('ipc_connect_req_1000', W.connect_request(0x1000, 3, 'x'))
    for v in (0x1503, 0x1400, 0x1300, 0x1200, 0x1100, 0x1000):
        add('ipc_connect_resp_%04x' % v, W.connect_response(v, 0x1234, SERVER))
        add('ipc_networks_changed_%04x' % v, W.networks_changed(v, 9, NETS))
        add('ipc_subscriptions_changed_%04x' % v, W.subscriptions_changed(v, 11, 1, [SUB_A, SUB_B]))
        add('ipc_subscribe_resp_%04x' % v, W.subscribe_response(v, 12, SUB_A))
    add('ipc_connect_resp_1503_nonets', W.connect_response(0x1503, 4, dict(SERVER, networks=[])))
    add('ipc_subscriptions_changed_1503_tx', W.subscriptions_changed(0x1503, 13, 0, [SUB_A]))
    for v in (0x1503, 0x1100, 0x1000):
        add('ipc_register_req_%04x' % v, W.register_request(v, 5, True, 2, 1, 8700))
        add('ipc_deregister_req_%04x' % v, W.register_request(v, 6, False, 1, 0, 0))
        add('ipc_subscribe_req_%04x' % v, W.subscribe_request(v, 7, 2, 'Device-01', 0))
        add('ipc_subscribe_req_%04x_noname' % v, W.subscribe_request(v, 7, 2, None, 0))
        add('ipc_unsubscribe_req_%04x' % v, W.subscribe_request(v, 8, 1, 'Device-02', 4321, False))
    add('ipc_register_resp_1503', W.register_response(W.register_request(0x1503, 5, True, 2, 1, 8700)))
    add('ipc_register_resp_1000', W.register_response(W.register_request(0x1000, 5, True, 2, 1, 0)))
    add('ipc_send_control_1503', W.send_message_request(0x1503, 20, 0, QUERY, 'Device-01', (5, 250)))
    add('ipc_send_control_1503_local', W.send_message_request(0x1503, 21, 0, QUERY, None, (0, 0)))
    add('ipc_send_status_1503', W.send_message_request(0x1503, 22, 2, QUERY))
    add('ipc_send_monitoring_zdm_1503', W.send_monitoring_flags_request(0x1503, 23, 4, QUERY, True))
    add('ipc_send_monitoring_1503', W.send_monitoring_flags_request(0x1503, 24, 2, QUERY, False))
    add('ipc_tx_metering_enable_1503', W.tx_metering_request(0x1503, 25, True))
    add('ipc_tx_metering_disable_1503', W.tx_metering_request(0x1503, 26, False))
    add('ipc_null_1503', W.head_only(0x1503, 27, W.OP.NULL, 0))
    add('ipc_legacy_metering_1503', W.legacy_metering_addresses(
        0x1503, 28, 0, [('001dc1fffe0000a1/0101', ['169.254.10.5:8700']),
                        ('001dc1fffe0000a2/0102', ['169.254.10.6:8702', '169.254.20.6:8703'])]))
    add('ipc_channel_message_1503', W.channel_message(
        0x1503, 29, 2, 1, W.conmon_message(M.lock_status({'lock_status': 1}), seqnum=3,
                                           process_id=0x2a, source=bytes.fromhex('001dc1fffe123456'))))
    add('ipc_named_channel_message_1503', W.named_channel_message(
        0x1503, 30, 2, 1, 'Device-01', W.conmon_message(QUERY)))
    # Vendor bodies
    add('clocking_status_0100', M.clocking_status({'version': 0x0100, 'clock_state': 2,
                                                   'servo_state': 1, 'clock_source': 1,
                                                   'preferred': 0, 'stratum': 3, 'drift': 7,
                                                   'ports': [4, 9, 6]}))
    for v in CLOCK_VERSIONS:
        add('clocking_status_%04x' % v, M.clocking_status(dict(CLOCK, version=v)))
    add('clocking_status_0739_noext', M.clocking_status(dict(CLOCK, ext=None)))
    add('clocking_status_0739_noext2', M.clocking_status(dict(CLOCK, ext2_ports=None)))
    add('clocking_status_0739_noext3', M.clocking_status(dict(CLOCK, ext3=None)))
    add('clocking_control_slave_only_1_2_1', M.clocking_control(
        {'port_items': [{'port_id': 1, 'slave_only': True}, {'port_id': 2, 'slave_only': False}]}))
    add('clocking_control_fields', M.clocking_control(
        {'window': 0, 'source': 2, 'preferred': 1, 'subdomain_name': 'Sub-1',
         'flags': {'0x2': True, '0x4': False, '0x10': True, '0x40': True, '0x400': False},
         'v2': {'valid_flags': 0x3F, 'property_flags': 0, 'property_flags_mask': 1,
                'priority_mapping': 1, 'preferred_protocol': 2, 'clock_class': 6,
                'domain_number': 4, 'priority1': 10, 'priority2': 20}}))
    for v in (0x0721, 0x0722, 0x0723, 0x0724):
        add('lock_status_%04x' % v, M.lock_status(
            {'version': v, 'lock_status': 1, 'reset_state': 2, 'enrol_status': 1, 'status_flags': 1,
             'uuids': ['00112233445566778899aabbccddeeff', 'ffeeddccbbaa99887766554433221100']}))
    for v in (0x0100, 0x0603, 0x0604, 0x0700, 0x0701, 0x0730, 0x0731, 0x0739):
        add('versions_status_%04x' % v, M.versions_status(dict(VERSIONS, version=v)))
    for v in (0x0711, 0x0712, 0x0739):
        add('manf_versions_status_%04x' % v, M.manf_versions_status(dict(MANF, version=v)))
    add('manf_versions_status_0739_empty', M.manf_versions_status({}))
    for v in (0x0500, 0x0501, 0x0739):
        add('srate_status_%04x' % v, M.srate_status(
            {'version': v, 'current': 48000, 'next': 96000, 'mode': 2,
             'available': [44100, 48000, 96000]}))
    add('enc_status_0739', M.srate_status({'current': 24, 'next': 32, 'mode': 1,
                                           'available': [16, 24, 32]}, mtype=0x0082))
    for v in (0x070E, 0x070F, 0x0710, 0x0711):
        add('srate_pullup_status_%04x' % v, M.srate_pullup_status(
            {'version': v, 'current': 1, 'next': 2, 'mode': 2, 'flags_known': 1, 'flags': 1,
             'subdomain': 'Pullup-Domain-16' if v >= 0x0711 else '', 'available': [0, 1, 2, 3]}))
    add('srate_control_48000', M.value_control(0x0081, 1, 48000, 250))
    add('srate_control_none', M.value_control(0x0081, 0, 0, 250))
    add('enc_control_24', M.value_control(0x0083, 1, 24))
    add('pullup_control_2_sub', M.pullup_control(3, 2, 'Sub-A', 7))
    add('sys_reset_factory', M.flags16_control(0x0090, 1, 1, 9))
    add('sys_reset_status_1', M.flags16_status(0x0092, {'mode': 1}, 'mode'))
    add('clear_config_keep_ip', M.clear_config_control(2, 5))
    add('clear_config_status_3_2', M.clear_config_status({'supported': 3, 'executed': 2}))
    add('aes67_control_disable', M.flags16_control(0x1006, 1, 0, 3))
    add('aes67_control_enable', M.flags16_control(0x1006, 1, 1, 3))
    add('aes67_status_3', M.flags16_status(0x1007, {'flags': 3}))
    add('interface_status_2nets', M.interface_status(
        {'mode': 1, 'flags': 1, 'networks': [dict(n, static=bool(n['flags'] & 2)) for n in NETS]}))
    add('interface_status_nonets', M.interface_status({'mode': 1, 'flags': 1, 'networks': []}))
    add('query_versions', QUERY)
    add('interface_control_query', M.interface_control({}))
    add('interface_control_dynamic_1', M.interface_control({'item': {'index': 1, 'mask': 2}}))
    add('interface_control_static_0_domain', M.interface_control(
        {'fields': 15, 'item': {'index': 0, 'flags': 2, 'mask': 2, 'ip': '192.168.1.20',
                                'netmask': '255.255.255.0', 'dns': '192.168.1.1',
                                'gateway': '192.168.1.254', 'domain': 'studio.example'}}))
    add('interface_control_link_local_off_redundant', M.interface_control(
        {'window': 5, 'mask': 1, 'flags': 1, 'item': {'index': 1, 'flags': 8, 'mask': 8}}))
    add('id_set_v1_3_10_17', M.id_set_v1(0x0101, M.id_range(3, 10) + [17]))
    add('id_set_v1_0609', M.id_set_v1(0x0102, [1, 32, 40], 0x0609))
    add('id_set_v2_video_00ffff', M.id_set_v2(0x0101, [(4, bytes.fromhex('00ffff'))]))
    add('id_set_v2_video_00ff0f', M.id_set_v2(0x0101, [(4, bytes.fromhex('00ff0f'))]))
    add('id_set_v2_five', M.id_set_v2(0x0102, FIVE_MEDIA))
    add('id_value32_3_12_20_21', M.id_value32(0x0109, [(3, 12, 0x11), (20, 21, 0x22)]))
    add('id_value32_empty', M.id_value32(0x0109, []))
    add('id_range_list', M.id_range_list(0x0120, [(1, 9), (0, 12)]))
    for v in (0x0608, 0x0609, 0x0713, 0x0714):
        add('routing_ready_status_%04x' % v, M.routing_ready_status(
            {'version': v, 'ready': True, 'link_status': 3, 'num_txchannels': 16,
             'num_rxchannels': 8}))
    for v in (0x0708, 0x0709, 0x0739):
        add('upgrade_status_%04x' % v, M.upgrade_status(dict(UPGRADE, version=v)))
    add('upgrade_status_0739_file', M.upgrade_status(dict(UPGRADE, file=TFTP)))
    add('upgrade_v3_tftp', M.upgrade_v3_control({'file': TFTP}))
    add('upgrade_v3_query', M.upgrade_v3_control({}))
    add('upgrade_v3_xmodem_target_override', M.upgrade_v3_control(
        {'window': 9, 'xmodem': {'port': 1, 'baud': 115200, 'words': (1, 2, 0, 0)},
         'target': {'ip': '10.1.2.3', 'port': 4000}, 'manufacturer': '001dc10000000001',
         'model': '001dc100000000aa'}))
    add('upgrade_v3_local_target_none', M.upgrade_v3_control(
        {'file': {'protocol': 1, 'path': 'local.bin'}, 'target': {}}))
    add('upgrade_control_old', M.upgrade_control_old('192.168.1.2', 69, 'fw/image.bin', 3))
    # Status bodies the daemon's parsers are tested on.
    add('status_srate_20', M.srate_status({'current': 48000,
                                           'available': [8000 * (i + 1) for i in range(20)]}))
    add('status_interface_3nets', M.interface_status(
        {'mode': 1, 'networks': NETS + [dict(NETS[0], mac='00:1d:c1:12:34:58', ip='10.0.0.3')]}))
    add('status_manf_e9', M.manf_versions_status(
        dict(MANF, manufacturer_name=b'Caf\xe9 Audio', model_name=b'Amp \xe9\xe9')))
    add('status_versions_caps', M.versions_status(
        dict(VERSIONS, capabilities=0x0C401000, model_name=b'Wall \xe9')))
    return out


def main(argv):
    text = ''.join('%s %s\n' % (n, d.hex()) for n, d in cases())
    if len(argv) == 3 and argv[1] == '--check':
        with open(argv[2]) as f:
            return 0 if f.read() == text else 1
    if len(argv) == 3 and argv[1] == '--write':
        with open(argv[2], 'w') as f:
            f.write(text)
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
