#!/usr/bin/python3
"""Writes listing_one_device.json: the reply to "tarvo get devices!" for the record that
tests/api/unit/listing_test.cpp builds, in the formatted print of the JSON library: one member per
line indented by depth, a tab after each colon, arrays on one line with ", " between elements and
counting as a level of depth. "seq" is written as SEQ for the test to fill in."""


def text(s):
    out = '"'
    for ch in s:
        if ch in '"\\':
            out += '\\' + ch
        elif ch == '\t':
            out += '\\t'
        elif ord(ch) < 32:
            out += '\\u%04x' % ord(ch)
        else:
            out += ch
    return out + '"'


def dump(v, depth):
    if isinstance(v, list):
        return '[' + ', '.join(dump(x, depth + 1) for x in v) + ']'
    if isinstance(v, tuple):  # an object: a tuple of (name, value) pairs, in order
        lines = ['\t' * (depth + 1) + text(k) + ':\t' + dump(x, depth + 1) for k, x in v]
        return '{\n' + ''.join(l + (',\n' if i < len(lines) - 1 else '\n') for i, l in enumerate(lines)) + '\t' * depth + '}'
    if isinstance(v, str):
        return 'SEQ' if v == '\0SEQ' else text(v)
    return str(v)


device = (
    ('primac', '001dc1aabbcc'), ('name', 'Stage Box'), ('defname', 'Stage-Box-aabbcc'),
    ('status', 2147483649), ('getflow', 1), ('getmac', 1),
    ('manfname', 'Acme'), ('manfmodel', 'SB-16'), ('modelver', '1.2'),
    ('tarvomodel', 'TM-1'), ('swver', '4.2.1'), ('intfmode', 2),
    ('aes67spt', 1), ('aes67on', 1), ('aes67prefix', 12), ('clearconfigspt', 3),
    ('preferredspt', 1), ('preferred', 0), ('cap', 201330688),
    ('rxchn', [
        (('type', 'video'), ('name', 'Cam In'), ('id', 1), ('subdev', 'Cam'), ('subchn', 'Out'),
         ('status', 'Connected'), ('mute', 0), ('fmttype', 'H264')),
        (('type', 'audio'), ('name', 'In 1'), ('id', 1), ('subdev', 'Mixer'), ('subchn', 'L'),
         ('status', 'Unsubscribed'), ('mute', 0)),
        (('type', 'audio'), ('name', 'In 2'), ('id', 2), ('subdev', ''), ('subchn', ''),
         ('status', ''), ('mute', 1)),
    ]),
    ('txchn', [
        (('type', 'video'), ('name', 'Cam Out'), ('id', 1), ('enable', 1), ('mute', 0), ('fmttype', 'H264')),
        (('type', 'audio'), ('name', 'Out "1"'), ('id', 1), ('enable', 1), ('mute', 1)),
    ]),
    ('txflow', [
        (('type', 1), ('id', 3), ('name', 'v1'), ('manual', 0), ('addr', ['239.1.1.1']), ('slot', [1])),
        (('type', 0), ('id', 1), ('name', 'a1'), ('manual', 1), ('addr', ['239.2.2.2', '239.2.2.3']),
         ('slot', [1, 0, 2])),
    ]),
    ('mute', 1), ('lock', 0), ('clksrc', 'Internal'), ('clkstate', 'Locked'), ('sync', 'Sync'),
    ('primultiv1', 'Disabled'), ('primultiv2', 'Master'), ('secmultiv1', 'Disabled'), ('secmultiv2', 'Slave'),
    ('priflags', 17), ('priip', '169.254.1.2'), ('primask', '255.255.0.0'), ('prigw', '0.0.0.0'),
    ('pridns', '0.0.0.0'), ('prispeed', -1),
    ('secmac', '001dc1aabbcd'), ('secip', '169.254.9.9'), ('secmask', '255.255.0.0'), ('secgw', ''),
    ('secdns', ''), ('secspeed', 1000),
    ('srate', 48000), ('rxlatencymin', 250), ('rxlatency', 1000), ('rxlatencymax', 5000),
    ('srate_array', [44100, 48000, 96000]), ('enc', 24), ('enc_array', [16, 24]),
    ('upgrade', (('state', 0),)),
)

session = (
    ('sname', 'Sess A'), ('src', '192.168.1.5'), ('stream', '239.69.1.1'), ('port', 5004), ('chn', 8),
    ('encoding', 24), ('clkoffset', 4000000000), ('rate', 48000), ('sid', 1234567890123), ('payload', 97),
)

reply = (
    ('ack', (('cmd', 'tarvo get devices'), ('status', 'success'), ('seq', '\0SEQ'))),
    ('devicelist', [device]),
    ('aes67list', [session]),
)

with open(__file__.rsplit('/', 1)[0] + '/listing_one_device.json', 'w') as f:
    f.write(dump(reply, 0))
