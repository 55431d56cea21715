#!/usr/bin/python3
"""Makes the lab's board node look like the product's board for tarvod, and publishes simulated
devices from a peer node each under a host name of its own, as real devices are.

    tarvod_board.py setup --work DIR --conmon-sim FILE [--properties FILE] [--conmon-off]
    tarvod_board.py hostify DIR --hosts FILE --net N
    tarvod_board.py serve --services DIR --hosts FILE --name HOST

setup: run inside the board node (its own network, mount and pid namespaces). Afterwards, in this mount
namespace only:
- /etc is a private copy-on-write layer over the host's /etc, with the daemon's log4cpp
  properties installed as /etc/log4cpp/tarvo.properties (unless none is given);
- /run (and so /var/run) is a private tmpfs holding the host's entries except the system bus,
  avahi, libmount's table and "tarvo", which start empty: /var/run/tarvo is where the conmon server listens;
- /mnt/common holds the board's two service programs as stand-ins: "mdnsd" starts the node's
  avahi-daemon on a private system bus, "cmhostd" the conmon-server simulator. Each runs under
  its board name, so the daemon's "killall -9 mdnsd" and "killall -9 cmhostd" find them.

The simulator's script, log, control socket and output are WORK/conmon-script.json,
WORK/conmon-log.jsonl, WORK/conmon.ctl and WORK/conmon.out. While /mnt/common/.sim/cmhostd.off
exists, cmhostd starts nothing (a board whose conmon server is down).

hostify: gives every device of a directory of avahi service files (sim/tarvo_adverts: DEV.service
and CH_at_DEV.service) the host name DEV.local and an address of its own, 169.254.(N + k / 250).(k %
250 + 1) for the k-th device in name order, and writes the "ADDRESS NAME" lines of avahi's hosts
file. Browsing takes a device's default name from its host name, so devices that share a host
would all have one default name.

serve: run inside a peer node (labctl spawn): adds the addresses to eth0 and runs an avahi-daemon
in the foreground that publishes the service directory and the hosts file.
"""
import argparse
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

COMMON = '/mnt/common'
SIM = COMMON + '/.sim'
# libmount keeps its table of this namespace's mounts in "mount": never the host's.
FRESH_RUN_ENTRIES = {'dbus', 'avahi-daemon', 'tarvo', 'mount'}

# The stand-ins' texts take their paths quoted for the shell (a checkout may live in a path with a
# space).
MDNSD = """#!/bin/sh
# Stand-in for the board's mDNS responder: this node's avahi-daemon on a private system bus, run
# under the name mdnsd.
[ -S /run/dbus/system_bus_socket ] || dbus-daemon --config-file=%(sim)s/system-bus.conf --fork --nopidfile
rm -f /run/avahi-daemon/pid
exec %(sim)s/mdnsd -f %(sim)s/avahi-daemon.conf --no-drop-root --no-chroot -D
"""

# The board's mDNS responder takes DNS-SD clients on a socket of its own; through Avahi's library
# every DNS-SD operation is a connection to the system bus, whose per-user limit (256) a daemon
# resolving 96 devices on two networks while it browses would exceed. The stand-in's bus has room.
SYSTEM_BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/system.conf</include>
  <limit name="max_connections_per_user">4096</limit>
  <limit name="max_incomplete_connections">1024</limit>
  <limit name="max_completed_connections">8192</limit>
</busconfig>
"""

CMHOSTD = """#!/bin/sh
# Stand-in for the module's host process: the conmon-server simulator, run under the name cmhostd.
# The real program's options (-ms -w) mean nothing to it.
[ -e %(sim)s/cmhostd.off ] && exit 0
exec %(sim)s/cmhostd %(conmon_sim)s --path /var/run/tarvo/conmon.server --script %(script)s \\
    --log %(log)s --control %(control)s >>%(out)s 2>&1
"""

AVAHI_CONF = """[server]
host-name=%(host)s
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0,eth1
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=yes

[reflector]
enable-reflector=no
"""


def sh(*cmd):
    subprocess.run(cmd, check=True)


def private_etc(work):
    """A copy-on-write /etc: writes land in a tmpfs of this namespace."""
    layer = os.path.join(work, 'etc-layer')
    os.makedirs(layer)
    sh('mount', '-t', 'tmpfs', 'tmpfs', layer)
    upper, scratch = os.path.join(layer, 'upper'), os.path.join(layer, 'work')
    os.makedirs(upper)
    os.makedirs(scratch)
    try:
        sh('mount', '-t', 'overlay', 'overlay', '-o',
           'lowerdir=/etc,upperdir=%s,workdir=%s' % (upper, scratch), '/etc')
    except subprocess.CalledProcessError:
        # No overlay here: a full copy on the tmpfs instead.
        copy = os.path.join(layer, 'copy')
        shutil.copytree('/etc', copy, symlinks=True, ignore_dangling_symlinks=True)
        sh('mount', '--bind', copy, '/etc')


def private_run():
    """Covers /run with a tmpfs and binds the host's entries back, except the fresh ones."""
    run = os.path.realpath('/var/run')
    stage = '/dev/shm'
    sh('mount', '-t', 'tmpfs', 'tmpfs', stage)
    old = os.path.join(stage, 'old-run')
    os.makedirs(old)
    sh('mount', '--rbind', run, old)
    sh('mount', '-t', 'tmpfs', '-o', 'mode=755', 'tmpfs', run)
    for entry in sorted(os.listdir(old)):
        if entry in FRESH_RUN_ENTRIES:
            continue
        src, dst = os.path.join(old, entry), os.path.join(run, entry)
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        elif os.path.isdir(src):
            os.makedirs(dst)
            sh('mount', '--rbind', src, dst)
        elif os.path.exists(src):
            open(dst, 'a').close()
            sh('mount', '--bind', src, dst)
    for entry in sorted(FRESH_RUN_ENTRIES):
        os.makedirs(os.path.join(run, entry), exist_ok=True)
    sh('umount', '-l', old)
    sh('umount', '-l', stage)


def write_program(path, text):
    with open(path, 'w') as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)


def service_programs(work, conmon_sim, conmon_off):
    sh('mount', '-t', 'tmpfs', 'tmpfs', '/mnt')
    os.makedirs(SIM)
    # The board names: a process started through these links is called mdnsd or cmhostd.
    os.symlink(shutil.which('avahi-daemon') or '/usr/sbin/avahi-daemon', SIM + '/mdnsd')
    os.symlink('/usr/bin/python3', SIM + '/cmhostd')
    host = '%s-board' % os.environ.get('TESTLAB_NAME', 'lab')
    with open(SIM + '/avahi-daemon.conf', 'w') as f:
        f.write(AVAHI_CONF % {'host': host})
    with open(SIM + '/system-bus.conf', 'w') as f:
        f.write(SYSTEM_BUS_CONF)
    paths = {'sim': SIM, 'conmon_sim': conmon_sim, 'script': os.path.join(work, 'conmon-script.json'),
             'log': os.path.join(work, 'conmon-log.jsonl'), 'control': os.path.join(work, 'conmon.ctl'),
             'out': os.path.join(work, 'conmon.out')}
    values = {k: shlex.quote(v) for k, v in paths.items()}
    write_program(COMMON + '/mdnsd', MDNSD % values)
    write_program(COMMON + '/cmhostd', CMHOSTD % values)
    if conmon_off:
        open(SIM + '/cmhostd.off', 'w').close()


def setup(args):
    work = os.path.abspath(args.work)
    private_etc(work)
    if args.properties:
        os.makedirs('/etc/log4cpp', exist_ok=True)
        shutil.copyfile(args.properties, '/etc/log4cpp/tarvo.properties')
    private_run()
    service_programs(work, os.path.abspath(args.conmon_sim), args.conmon_off)
    script = os.path.join(work, 'conmon-script.json')
    if not os.path.exists(script):
        with open(script, 'w') as f:
            f.write('{}\n')
    return 0


HOST_TAG = '    <host-name>%s.local</host-name>\n'


def device_of(service_file):
    name = service_file[:-len('.service')]
    return name.split('_at_', 1)[1] if '_at_' in name else name


def hostify(args):
    files = sorted(f for f in os.listdir(args.dir) if f.endswith('.service') and not f.startswith('.'))
    devices = sorted({device_of(f) for f in files})
    lines = []
    for k, dev in enumerate(devices):
        lines.append('169.254.%d.%d %s.local\n' % (args.net + k // 250, k % 250 + 1, dev))
    for f in files:
        path = os.path.join(args.dir, f)
        with open(path) as src:
            text = src.read()
        text = text.replace('</type>\n', '</type>\n' + HOST_TAG % device_of(f))
        with open(path + '.tmp', 'w') as dst:
            dst.write(text)
        os.rename(path + '.tmp', path)
    with open(args.hosts, 'w') as f:
        f.writelines(lines)
    return 0


SERVE_CONF = """[server]
host-name=%(host)s
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=no

[reflector]
enable-reflector=no
"""


# The daemon publishes no address records of its own: their reverse entries would collide with
# the static hosts' on the same addresses.
def serve(args):
    with open(args.hosts) as f:
        for line in f:
            addr = line.split()[0]
            subprocess.run(['ip', 'addr', 'add', addr + '/16', 'dev', 'eth0'], check=False,
                           stderr=subprocess.DEVNULL)
    run = tempfile.mkdtemp(prefix='avahi-run.', dir=os.path.dirname(os.path.abspath(args.hosts)))
    # A host on which no avahi-daemon ever ran lacks /run/avahi-daemon: labctl makes what is
    # missing in this node's mount namespace only.
    labctl = os.environ['TESTLAB_CTL']
    sh(labctl, 'bind', run, '/run/avahi-daemon')
    sh(labctl, 'bind', os.path.abspath(args.services), '/etc/avahi/services')
    sh(labctl, 'bind', os.path.abspath(args.hosts), '/etc/avahi/hosts')
    conf = os.path.join(run, 'avahi-daemon.conf')
    with open(conf, 'w') as f:
        f.write(SERVE_CONF % {'host': args.name})
    os.execv(shutil.which('avahi-daemon') or '/usr/sbin/avahi-daemon',
             ['avahi-daemon', '-f', conf, '--no-drop-root', '--no-chroot'])


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest='cmd', required=True)
    h = sub.add_parser('hostify')
    h.add_argument('dir')
    h.add_argument('--hosts', required=True)
    h.add_argument('--net', type=int, required=True)
    v = sub.add_parser('serve')
    v.add_argument('--services', required=True)
    v.add_argument('--hosts', required=True)
    v.add_argument('--name', required=True)
    s = sub.add_parser('setup')
    s.add_argument('--work', required=True)
    s.add_argument('--conmon-sim', required=True)
    s.add_argument('--properties')
    s.add_argument('--conmon-off', action='store_true')
    args = ap.parse_args()
    if args.cmd == 'hostify':
        return hostify(args)
    if 'TESTLAB_NODE' not in os.environ:
        sys.stderr.write('tarvod_board.py: only inside a lab node\n')
        return 2
    return setup(args) if args.cmd == 'setup' else serve(args)


if __name__ == '__main__':
    sys.exit(main())
