#!/usr/bin/python3
"""Writes the golden payloads of the configuration-service records (golden.txt): one "name hex" line
each, built by this simulator's own encoder. The library's writers must produce the same bytes."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zgcp2  # noqa: E402

ETH0 = {"name": "eth0", "mac": "001dc1000001"}
ETH1 = {"name": "eth1", "mac": "001dc1000002"}


def vectors():
    out = []

    w = zgcp2.Writer()
    zgcp2.write_options(w, [ETH0, ETH1])
    out.append(("options_eth0_eth1", w.buf))

    w = zgcp2.Writer()
    zgcp2.write_info(w, {"major": 1, "minor": 2, "patch": 3, "max_networks": 2})
    out.append(("info_1_2_3_net2", w.buf))

    w = zgcp2.Writer()
    zgcp2.write_process(w, {"name": "test", "pid": 4242, "locked": False})
    out.append(("hello_test_4242", w.buf))

    w = zgcp2.Writer()
    zgcp2.write_state(w, {"status": 2, "device_name": "module-1", "current": [ETH0],
                          "pending": [ETH1, {"name": "", "mac": "000000000000"}],
                          "processes": [{"name": "test", "pid": 4242, "locked": True}]})
    out.append(("state_changing", w.buf))

    w = zgcp2.Writer()
    arr = w.array(3)
    w.set_element(arr, 0, 1)
    w.set_element(arr, 1, zgcp2.write_config(w, [ETH1, {"name": "", "mac": "000000000000"}]))
    w.set_element(arr, 2, 0)
    out.append(("set_config_eth1_empty", w.buf))
    return out


def text():
    return "".join("%s %s\n" % (name, bytes(data).hex()) for name, data in vectors())


if __name__ == "__main__":
    sys.stdout.write(text())
