#!/usr/bin/python3
"""Simulated Tarvo devices as static avahi-daemon service files.

Writes, for each of N devices, one service group named after the device with its router
("_davoruzi-zrc._udp") and conmon ("_davoruzi-cmc._udp") adverts, and one service group per
transmit channel ("<channel>@<device>", "_davoruzi-chan._udp"), each with the TXT keys a device
announces. An avahi-daemon publishing the directory plays the devices on its link.

    tarvo_adverts.py write DIR [--devices N] [--channels C] [--prefix P] [--first K]
                              [--conmon-only K,...]   # these devices: their conmon advert only
    tarvo_adverts.py describe [--devices N] ...      # the expected devices as JSON lines
    tarvo_adverts.py selftest

Device k (1-based) is "<prefix>-<k:04d>", router version 4.<k % 256>.<k>, conmon device id
"00" "1d" then k as 12 hex digits, process id k % 65536, and channel c (1-based) is named
"ch<c>" with id c, 48000 Hz and the PCM width 24 (its label "out<c>" advert too when asked).
"""
import argparse
import json
import os
import sys
import unittest
from xml.sax.saxutils import escape

ROUTER = "_davoruzi-zrc._udp"
CONMON = "_davoruzi-cmc._udp"
CHANNEL = "_davoruzi-chan._udp"


def device_name(prefix, k):
    return "%s-%04d" % (prefix, k)


def device_id_hex(k):
    return "001d%012x" % k


def device(prefix, k, channels, labels):
    name = device_name(prefix, k)
    return {
        "name": name,
        "router": {"port": 4440, "txt": ["txtvers=2", "zrcp_vers=2.8.13", "zrcp_min=2.0.0",
                                         "router_vers=4.%d.%d" % (k % 256, k), "router_info=sim",
                                         "mf=Tarvo", "model=SimBox"]},
        "conmon": {"port": 8800, "txt": ["txtvers=1", "cmcp_vers=1.2.0", "cmcp_min=1.0.0",
                                         "id=%s" % device_id_hex(k), "process=%d" % (k % 65536),
                                         "mf=Tarvo", "model=SimBox", "server_vers=3.1.%d" % k,
                                         "channels=%x" % channels]},
        "channels": [{"instance": "ch%d@%s" % (c, name), "port": 4440,
                      "txt": ["txtvers=1", "id=%d" % c, "rate=48000", "enc=24", "default"]}
                     for c in range(1, channels + 1)]
                    + [{"instance": "out%d@%s" % (c, name), "port": 4440,
                        "txt": ["txtvers=1", "id=%d" % c, "rate=48000", "enc=24"]}
                       for c in range(1, channels + 1) if labels],
    }


def service_xml(name, services):
    out = ["<?xml version=\"1.0\" standalone='no'?>",
           "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">",
           "<service-group>", "  <name>%s</name>" % escape(name)]
    for stype, port, txt in services:
        out.append("  <service>")
        out.append("    <type>%s</type>" % stype)
        out.append("    <port>%d</port>" % port)
        out.extend("    <txt-record>%s</txt-record>" % escape(t) for t in txt)
        out.append("  </service>")
    out.append("</service-group>")
    return "\n".join(out) + "\n"


def files_for(dev, conmon_only=False):
    """{file name: xml} of one device; with conmon_only, its conmon advert alone."""
    services = [(CONMON, dev["conmon"]["port"], dev["conmon"]["txt"])]
    if not conmon_only:
        services.insert(0, (ROUTER, dev["router"]["port"], dev["router"]["txt"]))
    files = {dev["name"] + ".service": service_xml(dev["name"], services)}
    for ch in [] if conmon_only else dev["channels"]:
        files["%s.service" % ch["instance"].replace("@", "_at_")] = service_xml(
            ch["instance"], [(CHANNEL, ch["port"], ch["txt"])])
    return files


def devices(args):
    return [device(args.prefix, k, args.channels, args.labels)
            for k in range(args.first, args.first + args.devices)]


def write(args):
    os.makedirs(args.dir, exist_ok=True)
    n = 0
    conmon_only = {device_name(args.prefix, int(k)) for k in args.conmon_only.split(",") if k}
    for dev in devices(args):
        for fname, xml in files_for(dev, dev["name"] in conmon_only).items():
            tmp = os.path.join(args.dir, "." + fname + ".tmp")
            with open(tmp, "w") as f:
                f.write(xml)
            os.rename(tmp, os.path.join(args.dir, fname))  # the daemon never reads half a file
            n += 1
    print(json.dumps({"written": n, "dir": args.dir}))


def describe(args):
    for dev in devices(args):
        print(json.dumps(dev))


class SelfTest(unittest.TestCase):
    def test_device_files(self):
        dev = device("sim", 3, 2, False)
        files = files_for(dev)
        self.assertEqual({"sim-0003.service", "ch1_at_sim-0003.service", "ch2_at_sim-0003.service"},
                         set(files))
        xml = files["sim-0003.service"]
        self.assertIn("<type>_davoruzi-zrc._udp</type>", xml)
        self.assertIn("<txt-record>id=001d000000000003</txt-record>", xml)
        self.assertIn("<txt-record>router_vers=4.3.3</txt-record>", xml)
        self.assertIn("<txt-record>channels=2</txt-record>", xml)
        self.assertIn("<name>ch2@sim-0003</name>", files["ch2_at_sim-0003.service"])

    def test_conmon_only(self):
        files = files_for(device("sim", 2, 2, False), conmon_only=True)
        self.assertEqual({"sim-0002.service"}, set(files))
        self.assertIn("<type>_davoruzi-cmc._udp</type>", files["sim-0002.service"])
        self.assertNotIn(ROUTER, files["sim-0002.service"])

    def test_names_are_escaped(self):
        self.assertIn("<name>a&amp;b</name>", service_xml("a&b", []))

    def test_labels(self):
        dev = device("sim", 1, 1, True)
        self.assertEqual(["ch1@sim-0001", "out1@sim-0001"], [c["instance"] for c in dev["channels"]])
        self.assertNotIn("default", dev["channels"][1]["txt"])


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    for name in ("write", "describe"):
        s = sub.add_parser(name)
        if name == "write":
            s.add_argument("dir")
            s.add_argument("--conmon-only", default="", metavar="K,...")
        s.add_argument("--devices", type=int, default=1)
        s.add_argument("--channels", type=int, default=2)
        s.add_argument("--labels", action="store_true")
        s.add_argument("--prefix", default="sim")
        s.add_argument("--first", type=int, default=1)
    sub.add_parser("selftest")
    args = p.parse_args()
    if args.cmd == "write":
        write(args)
    elif args.cmd == "describe":
        describe(args)
    else:
        unittest.main(argv=[sys.argv[0]])


if __name__ == "__main__":
    main()
