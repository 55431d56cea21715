#!/usr/bin/python3
"""tarvod's footprint in the lab at rest: memory, idle CPU and wake-ups per thread, for one or more
daemons side by side in one run (the figures of bench/README.md, "tarvod at rest").

Runs the product of scripts/run (tarvo/lab/product_lab.py) with each daemon in turn, round after
round, waits until every device is ACTIVE with its channels read, lets it settle and then reads
/proc of the daemon over a quiet stretch. Root and network namespaces needed; nothing is asserted.

    bench/tarvod_footprint.py before=/tmp/tarvod-before after=build-release/tarvo/tarvod \
        [--devices 96] [--settle 40] [--idle 30] [--rounds 2] [--perf]

Threads are told apart by what their stacks hold: the lab's DNS-SD library (Avahi's compatibility
library, the stand-in of the board's responder library) runs one thread per open service reference,
whose stack and thread record point into that library and not into the daemon's program. The
main thread runs the library's calls too (each of its references is a socket pair to its thread):
with --perf, perf (when installed) samples the main thread and splits its time by library.
"""
import argparse
import json
import os
import struct
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import tarvod_lab_load  # noqa: E402
from product_lab import read  # noqa: E402

KIB = 1024
# The DNS-SD stand-in and what it loads, by file name.
AVAHI = ('libdns_sd', 'libavahi-', 'libdbus-1', 'libsystemd')
# libcurl, TLS and what libcurl loads.
TLS = ('libcurl', 'libssl', 'libcrypto', 'libnghttp2', 'libidn2', 'librtmp', 'libssh2', 'libpsl',
       'libgssapi_krb5', 'libldap', 'liblber', 'libzstd', 'libbrotli', 'libgnutls', 'libhogweed', 'libnettle',
       'libgmp', 'libkrb5', 'libk5crypto', 'libcom_err', 'libkrb5support', 'libsasl2', 'libunistring',
       'libp11-kit', 'libtasn1', 'libkeyutils')
# A non-main malloc arena reserves this much address space, aligned to it (64-bit glibc).
ARENA_SPAN = 64 * 1024 * 1024


def maps(pid):
    out = []
    for line in read('/proc/%d/maps' % pid).splitlines():
        parts = line.split(None, 5)
        lo, hi = (int(x, 16) for x in parts[0].split('-'))
        out.append((lo, hi, parts[1], parts[5] if len(parts) > 5 else ''))
    return out


def smaps(pid):
    """(start, end, perms, path, rss KiB) of every mapping."""
    out, cur = [], None
    for line in read('/proc/%d/smaps' % pid).splitlines():
        head = line.split(None, 5)
        if '-' in head[0] and not head[0].endswith(':'):
            lo, hi = (int(x, 16) for x in head[0].split('-'))
            cur = [lo, hi, head[1], head[5] if len(head) > 5 else '', 0]
            out.append(cur)
        elif head[0] == 'Rss:' and cur is not None:
            cur[4] = int(head[1])
    return out


def thread_kinds(pid, exe):
    """tid -> 'main', 'own' or 'dns-sd': whose code a thread's live stack and thread record name."""
    m = maps(pid)
    text = [(lo, hi, path) for lo, hi, perms, path in m if 'x' in perms and path.startswith('/')]

    def owner(addr):
        for lo, hi, path in text:
            if lo <= addr < hi:
                return path
        return None

    kinds = {}
    try:
        mem = open('/proc/%d/mem' % pid, 'rb')
    except OSError:
        return kinds
    with mem:
        for tid in (int(t) for t in os.listdir('/proc/%d/task' % pid)):
            if tid == pid:
                kinds[tid] = 'main'
                continue
            fields = []
            for _ in range(50):  # a running thread shows no stack pointer: look again
                fields = read('/proc/%d/task/%d/syscall' % (pid, tid)).split()
                if len(fields) >= 9:
                    break
                time.sleep(0.01)
            if len(fields) < 9:
                kinds[tid] = 'own'
                continue
            sp = int(fields[-2], 16)
            region = next(((lo, hi) for lo, hi, _, _ in m if lo <= sp < hi), None)
            hits = set()
            if region is not None:
                try:
                    mem.seek(sp)
                    data = mem.read(min(region[1] - sp, 256 * KIB))
                except OSError:
                    data = b''
                for (word,) in struct.iter_unpack('<Q', data[:len(data) // 8 * 8]):
                    path = owner(word)
                    if path is not None:
                        hits.add(os.path.basename(path))
            own = any(os.path.basename(exe) == h for h in hits)
            dnssd = any(h.startswith(('libdns_sd', 'libavahi-')) for h in hits)
            kinds[tid] = 'dns-sd' if dnssd and not own else 'own'
    return kinds


def thread_sample(pid):
    """tid -> (cpu ns, times scheduled, voluntary switches, name)."""
    out = {}
    for t in os.listdir('/proc/%d/task' % pid):
        tid = int(t)
        sched = read('/proc/%d/task/%d/schedstat' % (pid, tid)).split()
        status = dict(line.split(':', 1) for line in read('/proc/%d/task/%d/status' % (pid, tid)).splitlines()
                      if ':' in line)
        if len(sched) < 3 or 'voluntary_ctxt_switches' not in status:
            continue
        out[tid] = (int(sched[0]), int(sched[2]), int(status['voluntary_ctxt_switches']),
                    read('/proc/%d/task/%d/comm' % (pid, tid)).strip())
    return out


def memory(pid):
    status = {}
    for line in read('/proc/%d/status' % pid).splitlines():
        k, _, v = line.partition(':')
        if k in ('VmRSS', 'VmHWM', 'RssAnon', 'RssFile', 'Threads'):
            status[k] = int(v.split()[0])
    groups = {'heap (main arena)': 0, 'other arenas': 0, 'other anonymous (stacks, mmap)': 0,
              'program': 0, 'TLS, libcurl and its libraries': 0, 'DNS-SD stand-in libraries': 0,
              'other libraries': 0}
    arenas = 1
    sm = smaps(pid)
    exe = os.readlink('/proc/%d/exe' % pid)
    for i, (lo, hi, perms, path, rss) in enumerate(sm):
        name = os.path.basename(path)
        if path == '[heap]':
            groups['heap (main arena)'] += rss
        elif not path or path.startswith('['):
            span = hi - lo
            if i + 1 < len(sm) and sm[i + 1][0] == hi and sm[i + 1][2] == '---p' and not sm[i + 1][3]:
                span += sm[i + 1][1] - sm[i + 1][0]
            if lo % ARENA_SPAN == 0 and span == ARENA_SPAN and perms == 'rw-p':
                groups['other arenas'] += rss
                arenas += 1
            else:
                groups['other anonymous (stacks, mmap)'] += rss
        elif path == exe:
            groups['program'] += rss
        elif name.startswith(TLS):
            groups['TLS, libcurl and its libraries'] += rss
        elif name.startswith(AVAHI):
            groups['DNS-SD stand-in libraries'] += rss
        else:
            groups['other libraries'] += rss
    return {'status_kib': status, 'rss_kib': groups, 'malloc_arenas': arenas}


def perf_main(pid, seconds):
    """Where the main thread's time goes, by library, from perf's samples (when perf is there)."""
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '.perf-main.data')
    try:
        subprocess.run(['perf', 'record', '-q', '-o', out, '-t', str(pid), '--', 'sleep', str(seconds)],
                       capture_output=True, timeout=seconds + 60, check=True)
        report = subprocess.run(['perf', 'report', '-i', out, '--no-children', '--sort', 'dso', '--stdio',
                                 '-g', 'none'], capture_output=True, text=True, timeout=120).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    finally:
        if os.path.exists(out):
            os.unlink(out)
    shares = {}
    for line in report.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0].endswith('%'):
            name = parts[1]
            group = ('own code' if name == os.path.basename(os.readlink('/proc/%d/exe' % pid))
                     else 'DNS-SD stand-in libraries' if name.startswith(AVAHI)
                     else 'kernel' if name.startswith('[kernel')
                     else 'C and C++ libraries' if name.startswith(('libc.', 'libstdc++', 'libm.', 'libgcc'))
                     else 'other')
            shares[group] = round(shares.get(group, 0.0) + float(parts[0][:-1]), 1)
    return shares


def measure(label, tarvod, devices, settle, idle, perf):
    p = tarvod_lab_load.Product(tarvod, devices)
    try:
        t = tarvod_lab_load.wait_active(p, devices, 240)
        fig = {'daemon': label, 'all_active_s': round(t, 1) if t is not None else None}
        time.sleep(settle)
        exe = os.readlink('/proc/%d/exe' % p.pid)
        kinds = thread_kinds(p.pid, exe)
        a, cpu_a, t0 = thread_sample(p.pid), p.cpu_s(), time.monotonic()
        time.sleep(idle)
        b, cpu_b, t1 = thread_sample(p.pid), p.cpu_s(), time.monotonic()
        span = t1 - t0
        per = {}
        for tid, (ns, runs, vol, name) in b.items():
            if tid not in a:
                continue
            kind = kinds.get(tid, 'own')
            key = 'main' if kind == 'main' else ('dns-sd threads' if kind == 'dns-sd' else 'other own threads')
            g = per.setdefault(key, {'threads': 0, 'cpu_percent': 0.0, 'wakeups_per_s': 0.0})
            g['threads'] += 1
            g['cpu_percent'] += 100.0 * (ns - a[tid][0]) / 1e9 / span
            g['wakeups_per_s'] += (vol - a[tid][2]) / span
            if key == 'other own threads' and vol - a[tid][2] > 0:
                g.setdefault('waking', []).append('%s/%d: %.2f/s' % (name, tid, (vol - a[tid][2]) / span))
        for g in per.values():
            g['cpu_percent'] = round(g['cpu_percent'], 3)
            g['wakeups_per_s'] = round(g['wakeups_per_s'], 2)
        fig['idle_s'] = round(span, 1)
        fig['idle_cpu_percent'] = round(100 * (cpu_b - cpu_a) / span, 2)
        fig['threads'] = per
        fig.update(memory(p.pid))
        if perf:
            fig['main_thread_samples_percent'] = perf_main(p.pid, idle)
        fig['active_after'] = sum(1 for d in p.listing() if tarvod_lab_load.active(d))
        return fig
    finally:
        p.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('daemons', nargs='+', help='LABEL=PATH of a tarvod')
    ap.add_argument('--devices', type=int, default=96)
    ap.add_argument('--settle', type=int, default=40)
    ap.add_argument('--idle', type=int, default=30)
    ap.add_argument('--rounds', type=int, default=2)
    ap.add_argument('--perf', action='store_true',
                    help='after the quiet stretch, sample the main thread with perf for as long')
    args = ap.parse_args()
    daemons = [(d.split('=', 1)[0], os.path.abspath(d.split('=', 1)[1])) for d in args.daemons]
    for r in range(args.rounds):
        for label, path in daemons:
            fig = measure(label, path, args.devices, args.settle, args.idle, args.perf)
            fig['round'] = r + 1
            print(json.dumps(fig), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
