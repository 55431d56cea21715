"""Test certificates made with the openssl command.

One set holds a root and an intermediate authority, a leaf for the simulator's host names and
addresses, and the faulty variants a client must refuse (expired, self-signed, wrong host,
issued by an unknown root). Every leaf signed by the intermediate also has NAME-chain.pem with
the intermediate after the leaf, which is what a server presents.
"""

import os
import subprocess
import sys

OPENSSL = "openssl"

LEAF_SANS = "DNS:localhost,DNS:zdm.test,IP:127.0.0.1,IP:::1"

CA_CONF = """[ ca ]
default_ca = ca_default
[ ca_default ]
database = {d}/index.txt
new_certs_dir = {d}
serial = {d}/serial
default_md = sha256
policy = policy_any
copy_extensions = copy
unique_subject = no
[ policy_any ]
commonName = supplied
[ req ]
distinguished_name = dn
[ dn ]
[ v3_leaf ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
"""


def _run(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def _key(d, name):
    _run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-out", name + ".key", cwd=d)


def _self_signed(d, name, cn, ca, sans=None):
    _key(d, name)
    ext = ["-addext", "basicConstraints=critical,CA:true",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign"] if ca else \
          ["-addext", "basicConstraints=critical,CA:false",
           "-addext", "subjectAltName=" + (sans or LEAF_SANS)]
    _run("req", "-x509", "-new", "-key", name + ".key", "-subj", "/CN=" + cn, "-days", "3650",
         "-sha256", *ext, "-out", name + ".pem", cwd=d)


def _signed(d, name, cn, issuer, ca=False, sans=None, expired=False):
    _key(d, name)
    _run("req", "-new", "-key", name + ".key", "-subj", "/CN=" + cn, "-out", name + ".csr", cwd=d)
    ext_file = os.path.join(d, name + ".ext")
    with open(ext_file, "w") as f:
        if ca:
            f.write("basicConstraints=critical,CA:true,pathlen:0\n"
                    "keyUsage=critical,keyCertSign,cRLSign\n")
        else:
            f.write("basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=" + (sans or LEAF_SANS) + "\n")
    if expired:
        # Only the ca command sets dates in the past.
        with open(os.path.join(d, "ca.cnf"), "w") as f:
            f.write(CA_CONF.format(d=d))
        open(os.path.join(d, "index.txt"), "w").close()
        with open(os.path.join(d, "serial"), "w") as f:
            f.write("1000\n")
        _run("ca", "-batch", "-config", "ca.cnf", "-cert", issuer + ".pem", "-keyfile",
             issuer + ".key", "-in", name + ".csr", "-out", name + ".pem", "-notext",
             "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
             "-extfile", name + ".ext", cwd=d)
    else:
        _run("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey",
             issuer + ".key", "-CAcreateserial", "-days", "3650", "-sha256",
             "-extfile", name + ".ext", "-out", name + ".pem", cwd=d)


def _concat(d, out, *names):
    with open(os.path.join(d, out), "w") as f:
        for n in names:
            with open(os.path.join(d, n)) as part:
                f.write(part.read())


def make_cert_set(d):
    """Writes the set into directory d (created if missing) and returns d."""
    os.makedirs(d, exist_ok=True)
    _self_signed(d, "root", "Tarvo Test Root", ca=True)
    _signed(d, "inter", "Tarvo Test Intermediate", "root", ca=True)
    _signed(d, "leaf", "zdm.test", "inter")
    _signed(d, "wronghost", "other.test", "inter", sans="DNS:other.test,IP:127.0.0.2")
    _signed(d, "expired", "zdm.test", "inter", expired=True)
    _self_signed(d, "selfsigned", "zdm.test", ca=False)
    _self_signed(d, "otherroot", "Unknown Test Root", ca=True)
    _signed(d, "unknown", "zdm.test", "otherroot")
    for leaf in ("leaf", "wronghost", "expired"):
        _concat(d, leaf + "-chain.pem", leaf + ".pem", "inter.pem")
    _concat(d, "unknown-chain.pem", "unknown.pem")
    _concat(d, "selfsigned-chain.pem", "selfsigned.pem")
    # A bundle such as the system's: the root beside an unrelated authority.
    _concat(d, "bundle.pem", "otherroot.pem", "root.pem")
    return d


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: certs.py DIRECTORY")
    try:
        make_cert_set(sys.argv[1])
    except subprocess.CalledProcessError as e:
        sys.exit("openssl failed: %s" % e.stderr.decode(errors="replace"))
