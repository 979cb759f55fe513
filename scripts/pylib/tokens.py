"""Throwaway signing material for the release tests: a SoftHSM2 token with
keys generated on it (they never leave it), and certificates from a CA
made for the run. Nothing here is ever committed or reused."""
import os
import shutil
import subprocess
from typing import Optional

from .checks import run

MODULE = "/usr/lib/softhsm/libsofthsm2.so"


class SoftToken:
    """A token of its own: SoftHSM2 keeps it in a folder named by
    SOFTHSM2_CONF, which env carries."""

    def __init__(self, work: str) -> None:
        self.dir = os.path.join(work, "token")
        os.makedirs(os.path.join(self.dir, "tokens"))
        conf = os.path.join(self.dir, "softhsm2.conf")
        with open(conf, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                    % os.path.join(self.dir, "tokens"))
        self.env = {"SOFTHSM2_CONF": conf}
        self.module = MODULE
        self.label = "release-test"
        # A throwaway token's PIN: on these tools' command lines only.
        self.pin = os.urandom(4).hex()
        self.keys = 0
        run(["softhsm2-util", "--init-token", "--free", "--label", self.label, "--pin", self.pin,
             "--so-pin", os.urandom(4).hex()], env=dict(os.environ, **self.env))

    def tool(self, *args: str) -> "subprocess.CompletedProcess[str]":
        return run(["pkcs11-tool", "--module", self.module, "--token-label", self.label] + list(args),
                   env=dict(os.environ, **self.env))

    def make_key(self, label: str, kind: str) -> str:
        """A key pair generated on the token; its private half never leaves it."""
        self.keys += 1
        self.tool("--login", "--pin", self.pin, "--keypairgen", "--key-type", kind, "--label", label,
                  "--id", "%02x" % self.keys)
        return label

    def public_key(self, label: str) -> str:
        der = os.path.join(self.dir, label + ".pub.der")
        self.tool("--read-object", "--type", "pubkey", "--label", label, "-o", der)
        pem = os.path.join(self.dir, label + ".pub.pem")
        run(["openssl", "pkey", "-pubin", "-inform", "DER", "-in", der, "-out", pem])
        return pem

    def uri(self, label: str) -> str:
        return "pkcs11:token=%s;object=%s;type=private" % (self.label, label)

    def remove(self) -> None:
        shutil.rmtree(self.dir, ignore_errors=True)


def certificate_authority(work: str) -> tuple[str, str]:
    """A CA for the run (made once per folder): its certificate and key."""
    ca = os.path.join(work, "ca")
    if not os.path.isdir(ca):
        os.makedirs(ca)
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=Release Test CA", "-keyout", os.path.join(ca, "ca.key"), "-out", os.path.join(ca, "ca.pem")])
    return os.path.join(ca, "ca.pem"), os.path.join(ca, "ca.key")


def make_certificate(work: str, name: str, public_key: str, start: Optional[str] = None, end: Optional[str] = None,
                     usage: str = "codeSigning", key_usage: str = "digitalSignature") -> str:
    """A certificate for a public key, from the run's CA: valid now for two
    days, or from start to end (YYYYMMDDHHMMSSZ); for code signing, or for
    the extended key usage given; with the key usage given."""
    ca_pem, ca_key = certificate_authority(work)
    ext = os.path.join(work, name + ".ext")
    with open(ext, "w") as f:
        f.write("extendedKeyUsage = %s\nkeyUsage = %s\n" % (usage, key_usage))
    out = os.path.join(work, name + ".pem")
    if start is None:
        run(["openssl", "x509", "-new", "-subj", "/CN=Release Test Publisher", "-force_pubkey", public_key,
             "-CA", ca_pem, "-CAkey", ca_key, "-days", "2", "-extfile", ext, "-out", out])
        return out
    # Dates in the past or the future take openssl ca.
    assert end is not None, "a certificate with a start date takes an end date"
    d = os.path.join(work, name + ".ca")
    os.makedirs(d)
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")
    conf = os.path.join(d, "ca.cnf")
    with open(conf, "w") as f:
        f.write("[ca]\ndefault_ca = here\n[here]\ndir = %s\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\n"
                "serial = $dir/serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                "[any]\ncommonName = supplied\n" % d)
    csr_key = os.path.join(d, "key.pem")
    csr = os.path.join(d, "csr.pem")
    run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Release Test Publisher",
         "-keyout", csr_key, "-out", csr])
    run(["openssl", "ca", "-batch", "-config", conf, "-cert", ca_pem, "-keyfile", ca_key, "-in", csr,
         "-startdate", start, "-enddate", end, "-extfile", ext, "-out", out, "-notext"])
    return out
