"""Signing: the certificate and the key checked before the build, copies
of a build signed (on a token, with a PKCS#12 file, or by the publisher's
own command) and their signatures verified and read; SHA256SUMS signed
with the same key. Secrets reach the tools only through pipes."""
import argparse
import base64
import datetime
import os
import re
import shlex
import shutil
import struct
import tempfile
import textwrap
import urllib.request
from struct import error as struct_error
from typing import Callable, Optional

from .. import signers
from ..peimage import PE
from .errors import ReleaseError
from .files import DESCRIPTION
from .processes import run_tool, spawn

PASSWORD_VARIABLE = "RELEASE_PFX_PASSWORD"
PIN_VARIABLE = "RELEASE_PKCS11_PIN"

# What the options name to sign with, checked: the signer's certificate and
# the chain, as files, and the options OpenSSL needs to open a PKCS#12 file.
KeyFiles = tuple[Optional[str], Optional[str], list[str]]


def pem_of(certificate: bytes) -> str:
    """A DER certificate as PEM."""
    return "-----BEGIN CERTIFICATE-----\n%s\n-----END CERTIFICATE-----\n" % "\n".join(
        textwrap.wrap(base64.b64encode(certificate).decode(), 64))


def split_pem(text: str) -> list[str]:
    """The PEM certificates in text, in order."""
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?", text, re.S)


def certificate_facts(pem: str) -> tuple[datetime.datetime, datetime.datetime, Optional[list[str]],
                                         Optional[list[str]], str]:
    """(not before, not after, key usages or None, extended key usages or
    None, key algorithm) of a PEM certificate."""
    text = run_tool(["openssl", "x509", "-noout", "-text"], "reading the certificate", input=pem)
    dates = run_tool(["openssl", "x509", "-noout", "-startdate", "-enddate"], "reading the certificate",
                     input=pem)

    def date(key: str) -> datetime.datetime:
        m = re.search(r"^%s=(.*)$" % key, dates, re.M)
        if not m:
            raise ReleaseError("the certificate has no %s date" % key)
        return datetime.datetime.strptime(m.group(1).strip(), "%b %d %H:%M:%S %Y %Z")

    def usages(title: str) -> Optional[list[str]]:
        m = re.search(r"X509v3 %s:[^\n]*\n\s*(.*)" % title, text)
        return [u.strip() for u in m.group(1).split(",")] if m else None
    algorithm = re.search(r"Public Key Algorithm:\s*(\S+)", text)
    return (date("notBefore"), date("notAfter"), usages("Key Usage"), usages("Extended Key Usage"),
            algorithm.group(1) if algorithm else "?")


def check_certificate(chain: str, ca_file: Optional[str], warn: Callable[[str], None],
                      work: str) -> tuple[str, Optional[str]]:
    """Refuses a certificate Windows would not take for code signing: out of
    its dates, without the digitalSignature key usage or the code-signing
    extended key usage, or whose chain does not lead to a CA of --ca-file or
    of the system's store. chain: PEM, the signer's certificate first.
    Gives the signer's certificate and the rest of the chain, as files."""
    certificates = split_pem(chain)
    if not certificates:
        raise ReleaseError("the certificate file holds no PEM certificate")
    leaf = certificates[0]
    not_before, not_after, key_usage, extended, algorithm = certificate_facts(leaf)
    now = datetime.datetime.utcnow()
    if now < not_before:
        raise ReleaseError("the certificate is not valid before %s UTC: wait until then, or check this machine's "
                           "clock" % not_before)
    if now > not_after:
        raise ReleaseError("the certificate expired on %s UTC: renew it with its CA, and sign with the new one"
                           % not_after)
    if extended is None or "Code Signing" not in extended:
        raise ReleaseError("the certificate is not for code signing: its extended key usage is %s"
                           % (", ".join(extended) if extended else "absent"))
    if key_usage is None or "Digital Signature" not in key_usage:
        raise ReleaseError("the certificate's key usage lacks digitalSignature (it is %s): Windows does "
                           "not take it for a signature" % (", ".join(key_usage) if key_usage else "absent"))
    leaf_path = os.path.join(work, "signer.pem")
    rest_path = os.path.join(work, "chain.pem")
    with open(leaf_path, "w") as f:
        f.write(leaf)
    with open(rest_path, "w") as f:
        f.write("".join(certificates[1:]))
    args = ["openssl", "verify", "-purpose", "any"]
    if ca_file:
        if not os.path.isfile(ca_file):
            raise ReleaseError("no --ca-file " + ca_file)
        args += ["-CAfile", ca_file]
    if certificates[1:]:
        args += ["-untrusted", rest_path]
    code, out = spawn(args + [leaf_path], "verifying the certificate's chain")
    if code != 0:
        errors = [line.strip() for line in out.splitlines() if line.strip().startswith("error ")]
        raise ReleaseError("the certificate's chain does not verify against %s (%s): give --ca-file FILE "
                           "with the certificate of the CA that issued it"
                           % ("--ca-file " + ca_file if ca_file else "the system's store",
                              errors[0].split(": ", 1)[-1] if errors else (out.strip().splitlines() or ["?"])[-1]))
    if algorithm != "rsaEncryption":
        warn("the certificate's key is not RSA (%s): Windows' Smart App Control accepts only RSA "
             "signatures" % algorithm)
    return leaf_path, rest_path if certificates[1:] else None


def pfx_certificates(pfx: str, password: str) -> tuple[str, list[str]]:
    """The signing certificate of a PKCS#12 file and the chain it carries,
    as PEM, and the options OpenSSL needs to open it (an old file's ciphers
    need its legacy provider)."""
    # An empty password hides nothing, and a pipe giving nothing reads as no password.
    source = "pass:" if password == "" else "fd:{fd}"
    options: tuple[list[str], ...] = ([], ["-legacy"])
    for legacy in options:
        code, out = spawn(["openssl", "pkcs12", "-in", pfx, "-nokeys", "-clcerts"] + legacy + ["-passin", source],
                          "reading the PKCS#12 file", secret=password)
        if code == 0 and split_pem(out):
            _, rest = spawn(["openssl", "pkcs12", "-in", pfx, "-nokeys", "-cacerts"] + legacy + ["-passin", source],
                            "reading the PKCS#12 file", secret=password)
            providers = ["-provider", "legacy", "-provider", "default"] if legacy else []
            return split_pem(out)[0] + "".join(split_pem(rest)), providers
    raise ReleaseError("the PKCS#12 file %s cannot be opened: a wrong password, or not a PKCS#12 file"
                       % pfx)


def engine_config(work: str, module: str) -> str:
    """An OpenSSL configuration that points the pkcs11 engine at MODULE."""
    path = os.path.join(work, "pkcs11-engine.cnf")
    with open(path, "w") as f:
        f.write("openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n"
                "[pkcs11]\nengine_id = pkcs11\nMODULE_PATH = %s\ninit = 0\n" % module)
    return path


def check_token_key(module: str, uri: str, pin: str, work: str) -> None:
    """The key is on the token and the PIN opens it: asked through OpenSSL's
    pkcs11 engine, which tells the two apart."""
    env = dict(os.environ, OPENSSL_CONF=engine_config(work, module))
    code, out = spawn(["openssl", "pkey", "-engine", "pkcs11", "-inform", "engine", "-in", uri,
                       "-passin", "fd:{fd}", "-pubout", "-noout"], "asking the token", secret=pin, env=env)
    if code == 0:
        return
    if "Login failed" in out:
        raise ReleaseError("the token refused the PIN in " + PIN_VARIABLE)
    if "not found" in out:
        raise ReleaseError("the token has no private key at " + uri)
    raise ReleaseError("the key on the token cannot be used (%s):\n%s" % (uri, out.strip()))


def take_secret(args: argparse.Namespace, secrets: dict[str, str]) -> Optional[str]:
    """The PIN or password the options need, from what the first copy of the
    command handed over through a pipe."""
    if args.pkcs11_module:
        if PIN_VARIABLE not in secrets:
            raise ReleaseError("--pkcs11-module needs the token's PIN in the environment variable " +
                               PIN_VARIABLE)
        return secrets[PIN_VARIABLE]
    if args.pfx:
        if PASSWORD_VARIABLE not in secrets:
            raise ReleaseError("--pfx needs its password in the environment variable " + PASSWORD_VARIABLE)
        return secrets[PASSWORD_VARIABLE]
    return None


def check_signing(args: argparse.Namespace, secret: Optional[str], warn: Callable[[str], None],
                  work: str) -> KeyFiles:
    """The key, certificate and signing command the options name, checked
    before anything is built: (leaf, chain, providers) for a key of our own
    to sign SHA256SUMS with, else (None, None, [])."""
    leaf = chain = None
    providers: list[str] = []
    if args.pfx:
        if not os.path.isfile(args.pfx):
            raise ReleaseError("no PKCS#12 file " + args.pfx)
        pem, providers = pfx_certificates(args.pfx, secret or "")
        leaf, chain = check_certificate(pem, args.ca_file, warn, work)
    if args.pkcs11_module:
        if not os.path.isfile(args.pkcs11_module):
            raise ReleaseError("no PKCS#11 module " + args.pkcs11_module)
        if not os.path.isfile(args.cert):
            raise ReleaseError("no certificate file " + args.cert)
        with open(args.cert) as f:
            leaf, chain = check_certificate(f.read(), args.ca_file, warn, work)
        check_token_key(args.pkcs11_module, args.key, secret or "", work)
    if args.sign_command:
        program = shlex.split(args.sign_command)[:1]
        if not program or not shutil.which(program[0]):
            raise ReleaseError("the signing command %r was not found" % args.sign_command)
    return leaf, chain, providers


def osslsigncode_sign(key_args: list[str], secret: Optional[str], digest: str, source: str, target: str,
                      timestamp: Optional[str], nest: bool = False) -> None:
    """Signs with osslsigncode; the PIN or password goes through a pipe that
    it reads as a file, so it is never in a command line or on disk."""
    args = ["osslsigncode", "sign"] + key_args + ["-h", digest, "-n", DESCRIPTION]
    if nest:
        args.append("-nest")
    if timestamp:
        args += ["-ts", timestamp]
    args += ["-in", source, "-out", target]
    if not secret:
        # An empty password hides nothing, and a pipe giving nothing reads as no password.
        code, out = spawn(args[:2] + ["-pass", ""] + args[2:], "signing", secret="")
    else:
        code, out = spawn(args[:2] + ["-readpass", "/dev/fd/{fd}"] + args[2:], "signing", secret=secret)
    if code != 0:
        raise ReleaseError("signing (%s) failed (exit %d):\n%s" % (digest, code, out.strip()))


def sign(args: argparse.Namespace, secret: Optional[str], to_sign: str) -> tuple[str, Optional[int]]:
    """Signs to_sign, a copy of a build; gives the signed file's path and
    how many signatures it must carry (None: the publisher's command decides)."""
    stem = os.path.splitext(to_sign)[0]
    signed = stem + "-signed.exe"
    if args.unsigned:
        shutil.copyfile(to_sign, signed)
        return signed, 0
    if args.sign_command:
        command = shlex.split(args.sign_command) + [to_sign, signed]
        run_tool(command, "the signing command")
        if not os.path.isfile(signed):
            raise ReleaseError("the signing command wrote no " + signed)
        return signed, None
    if args.pkcs11_module:
        key_args = ["-pkcs11module", args.pkcs11_module, "-key", args.key, "-certs", args.cert]
    else:
        key_args = ["-pkcs12", args.pfx]
    if args.sha1_too:
        # Old Windows reads only the first signature: SHA-1 first, SHA-256 nested.
        first = stem + "-sha1.exe"
        osslsigncode_sign(key_args, secret, "sha1", to_sign, first, args.timestamp)
        osslsigncode_sign(key_args, secret, "sha256", first, signed, args.timestamp, nest=True)
        return signed, 2
    osslsigncode_sign(key_args, secret, "sha256", to_sign, signed, args.timestamp)
    return signed, 1


def verify_signature(signed: str, signatures: Optional[int], timestamped: bool, ca_file: Optional[str],
                     tsa_ca_file: Optional[str]) -> tuple[int, int]:
    """osslsigncode verify says "Succeeded" and exits 0 even when a
    timestamp's chain fails: every verification line must say ok. Gives how
    many signatures and timestamps verified; a ReleaseError says why not."""
    args = ["osslsigncode", "verify"]
    if ca_file:
        args += ["-CAfile", ca_file]
    if tsa_ca_file:
        args += ["-TSA-CAfile", tsa_ca_file]
    code, out = spawn(args + ["-in", signed], "verifying the signature")
    lines = [line.strip() for line in out.splitlines() if line.strip()]
    ok = [line for line in lines if line == "Signature verification: ok"]
    stamped = [line for line in lines if line == "Timestamp Server Signature verification: ok"]
    failed = [line for line in lines if "verification: failed" in line or "MISMATCH" in line]
    wanted = signatures if signatures is not None else max(1, len(ok))
    problems = []
    if code != 0 or not lines or lines[-1] != "Succeeded":
        problems.append("verify did not succeed (exit %d)" % code)
    if failed:
        problems += failed
    if len(ok) != wanted or len(ok) == 0:
        problems.append("%d signatures verified, %d expected" % (len(ok), wanted))
    if timestamped and len(stamped) != wanted:
        problems.append("%d timestamps verified, %d expected" % (len(stamped), wanted))
    if problems:
        raise ReleaseError("the signature of %s does not verify: %s\n\n%s"
                           % (os.path.basename(signed), "; ".join(problems), out.strip()))
    return len(ok), len(stamped)


# What an executable's signature may carry outside what it signs: a
# timestamp (RFC 3161, or a PKCS#9 countersignature) and one nested signature.
EXE_UNSIGNED = {signers.TIMESTAMP_TOKEN: "timestamp", signers.COUNTERSIGNATURE: "countersignature",
                signers.NESTED_SIGNATURE: "nested signature"}
# What an executable's signature signs: Authenticode's SpcIndirectDataContent.
AUTHENTICODE_CONTENT = bytes.fromhex("060a2b060104018237020104")


def _issued_by(parent: bytes, child: bytes) -> bool:
    """Whether parent's key made child's signature, asked of OpenSSL."""
    with tempfile.TemporaryDirectory(prefix="mirast-chain-") as d:
        for name, der in (("parent.pem", parent), ("child.pem", child)):
            with open(os.path.join(d, name), "w") as f:
                f.write(pem_of(der))
        code, _ = spawn(["openssl", "verify", "-partial_chain", "-no_check_time", "-purpose", "any", "-CAfile",
                         os.path.join(d, "parent.pem"), os.path.join(d, "child.pem")], "reading the signature's chain")
    return code == 0


def chain_in(leaf: bytes, pool: list[bytes], what: str) -> list[bytes]:
    """leaf and the certificates of pool that issued it, one above the other,
    each proven to have signed the one below."""
    chain = [leaf]
    while True:
        issuer, subject = signers.certificate_names(chain[-1])
        if issuer == subject:
            return chain
        parents = [c for c in set(pool) if c not in chain and signers.certificate_names(c)[1] == issuer]
        if not parents:
            return chain
        if len(parents) > 1:
            raise ReleaseError("%s carries %d certificates that claim to have issued one of its chain"
                               % (what, len(parents)))
        if not _issued_by(parents[0], chain[-1]):
            raise ReleaseError("%s carries a certificate named as an issuer of its chain that did not issue it"
                               % what)
        chain.append(parents[0])


def judge_signed(view: "signers.SignedView", what: str, allowed: dict[bytes, str],
                 nested: bool = True) -> tuple[list[bytes], int]:
    """The rules a release's signature keeps: one signer; every certificate
    it carries on that signer's chain or its timestamp authority's; no
    revocation lists; each unsigned attribute one the release adds, once,
    with one value that is what it claims (a timestamp token, a
    countersignature, a SHA-256 signature nested once). Gives the signers'
    certificates (the nested one's too) and how many timestamps it carries."""
    if view.crls:
        raise ReleaseError("%s carries revocation lists: bytes no signature covers" % what)
    if len(view.signers) != 1:
        raise ReleaseError("%s has %d signers, not one" % (what, len(view.signers)))
    if len(set(view.certificates)) != len(view.certificates):
        raise ReleaseError("%s carries a certificate twice" % what)
    signer = view.signers[0]
    on_chain = chain_in(signer.certificate, view.certificates, what)
    found, stamps, seen = [signer.certificate], 0, set()
    for oid, values in signer.unsigned:
        kind = allowed.get(oid)
        if kind is None:
            raise ReleaseError("%s carries unsigned attributes a release does not add (%s): bytes no signature "
                               "covers" % (what, oid.hex()))
        if oid in seen:
            raise ReleaseError("%s carries a second %s: a release adds one" % (what, kind))
        seen.add(oid)
        if len(values) != 1:
            raise ReleaseError("%s's %s holds %d values, not one" % (what, kind, len(values)))
        try:
            if oid in (signers.TIMESTAMP_TOKEN, signers.CMS_TIMESTAMP_TOKEN):
                token = signers.read_signed(values[0])
                if token.content_type != signers.TST_INFO:
                    raise ReleaseError("%s's timestamp is no timestamp token" % what)
                judge_signed(token, what + "'s timestamp", {})
                stamps += 1
            elif oid == signers.COUNTERSIGNATURE:
                counter = signers.read_signer_info(values[0], view.certificates)
                if counter.unsigned:
                    raise ReleaseError("%s's countersignature carries unsigned attributes of its own" % what)
                on_chain += chain_in(counter.certificate, view.certificates, what)
                stamps += 1
            else:
                if not nested:
                    raise ReleaseError("%s nests a signature in a nested one: a release nests one" % what)
                inner = signers.read_signed(values[0])
                if inner.content_type != AUTHENTICODE_CONTENT or \
                        any(s.digest != signers.SHA256 for s in inner.signers):
                    raise ReleaseError("%s's nested signature is not a SHA-256 Authenticode signature" % what)
                inner_found, inner_stamps = judge_signed(inner, what + "'s nested signature", allowed, nested=False)
                found += inner_found
                stamps += inner_stamps
        except signers.Unreadable as e:
            raise ReleaseError("%s's %s is not one: %s" % (what, kind, e))
    outside = [c for c in view.certificates if c not in on_chain]
    if outside:
        raise ReleaseError("%s carries %d certificate(s) on neither its signer's chain nor its timestamp "
                           "authority's (%s): bytes no signature covers"
                           % (what, len(outside), ", ".join(signers.subject(c) for c in outside)))
    return found, stamps


def table_signature(data: bytes, name: str) -> tuple[bytes, int]:
    """The one certificate that made every signature of a signed PE image,
    as DER, and how many timestamps the signature carries, read from the
    image's own certificate table: at the file's end, one entry, one PKCS#7
    signature and at most 7 zero bytes of padding, kept to judge_signed's
    rules; a ReleaseError when it is not so."""
    try:
        offset, size = PE(data).dirs[4]
    except (ValueError, IndexError, struct_error) as e:
        raise ReleaseError("%s is no PE image (%s)" % (name, e))
    table = data[offset:offset + size]
    if size < 8 or offset + size > len(data):
        raise ReleaseError("the certificate table of %s is cut short" % name)
    if offset + size != len(data) or offset % 8:
        raise ReleaseError("the certificate table of %s is not the file's 8-aligned last bytes: bytes no "
                           "signature covers" % name)
    length, revision, kind = struct.unpack_from("<IHH", table, 0)
    if kind != 2 or revision != 0x200 or not 8 < length <= size or size != (length + 7) & ~7:
        raise ReleaseError("the certificate table of %s is not one PKCS#7 signature" % name)
    what = "the signature of " + name
    try:
        der_end = signers.element_end(table, 8)
    except signers.Unreadable as e:
        raise ReleaseError("%s cannot be read: %s" % (what, e))
    if table[der_end:].strip(b"\0") or size - der_end > 7:
        raise ReleaseError("the certificate table of %s carries %d bytes after its signature, beyond a padding "
                           "of zeros: bytes no signature covers" % (name, size - der_end))
    try:
        view = signers.read_signed(table[8:der_end])
    except signers.Unreadable as e:
        raise ReleaseError("%s cannot be read: %s" % (what, e))
    if view.content_type != AUTHENTICODE_CONTENT:
        raise ReleaseError("%s is no Authenticode signature" % what)
    certificates, stamps = judge_signed(view, what, EXE_UNSIGNED)
    if len(set(certificates)) != 1:
        raise ReleaseError("the signatures of %s were made by %d certificates, not one"
                           % (name, len(set(certificates))))
    pe = PE(data)
    if pe.checksum_field != pe.checksum():
        raise ReleaseError("the PE checksum of %s is %08x, not %08x: the file is not the one signed"
                           % (name, pe.checksum_field, pe.checksum()))
    return certificates[0], stamps


def table_signer(data: bytes, name: str) -> bytes:
    """The one certificate that made every signature of a signed PE image
    (table_signature)."""
    return table_signature(data, name)[0]


def check_code_signing(certificate: bytes) -> None:
    """The one certificate of a release is for code signing, with the
    digitalSignature key usage: a TLS-server or e-mail certificate of the
    same CA vouches for nothing here."""
    pem = pem_of(certificate)
    _, _, key_usage, extended, _ = certificate_facts(pem)
    if extended is None or "Code Signing" not in extended:
        raise ReleaseError("the signer's certificate is not for code signing: its extended key usage is %s"
                           % (", ".join(extended) if extended else "absent"))
    if key_usage is not None and "Digital Signature" not in key_usage:
        raise ReleaseError("the signer's certificate's key usage lacks digitalSignature")


def exe_signer(signed: str, stamps_verified: int) -> bytes:
    """The signer of a signed executable whose signature is exactly what a
    release adds, each timestamp it carries among those verified."""
    with open(signed, "rb") as f:
        certificate, stamps = table_signature(f.read(), os.path.basename(signed))
    if stamps != stamps_verified:
        raise ReleaseError("the signature of %s carries %d timestamps, and %d verify"
                           % (os.path.basename(signed), stamps, stamps_verified))
    return certificate


def without_signature(signed: str, work: str) -> bytes:
    """The signed file's bytes with its signature taken out."""
    if not PE.read(signed).signed():
        with open(signed, "rb") as f:
            return f.read()
    stripped = os.path.join(work, "stripped-%d.exe" % os.getpid())
    if os.path.exists(stripped):
        os.unlink(stripped)
    run_tool(["osslsigncode", "remove-signature", "-in", signed, "-out", stripped], "removing the signature")
    with open(stripped, "rb") as f:
        data = f.read()
    os.unlink(stripped)
    return data


def signed_copy(args: argparse.Namespace, secret: Optional[str], built: bytes, name: str,
                work: str) -> tuple[str, int, Optional[bytes]]:
    """A signed copy of a build, verified, whose unsigned part is the build
    byte for byte: its path, how many signatures it carries, and its
    signer's certificate (None when unsigned)."""
    to_sign = os.path.join(work, name)
    with open(to_sign, "wb") as f:
        f.write(built)
    signed, signatures = sign(args, secret, to_sign)
    signer = None
    if signatures != 0:
        signatures, stamps = verify_signature(signed, signatures, bool(args.timestamp), args.ca_file,
                                              args.tsa_ca_file)
        signer = exe_signer(signed, stamps)
    if without_signature(signed, work) != built:
        raise ReleaseError("the signed %s, its signature removed, differs from the build: "
                           "the signing changed more than the signature" % name)
    return signed, signatures or 0, signer


def sign_sums(args: argparse.Namespace, secret: Optional[str], sums: str, target: str, keys: KeyFiles,
              work: str) -> None:
    """SHA256SUMS's detached CMS signature, made with the key that signed
    the executables; the secret through a pipe."""
    signer_pem, chain_pem, providers = keys
    assert signer_pem
    key = ["-inkey", args.pfx, "-keyform", "P12"] + providers if args.pfx else \
        ["-engine", "pkcs11", "-keyform", "engine", "-inkey", args.key]
    env = dict(os.environ, OPENSSL_CONF=engine_config(work, args.pkcs11_module)) if args.pkcs11_module else None
    command = ["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-in", sums,
               "-signer", signer_pem] + (["-certfile", chain_pem] if chain_pem else []) + key + \
        ["-passin", "pass:" if not secret else "fd:{fd}", "-outform", "DER", "-out", target]
    code, out = spawn(command, "signing SHA256SUMS", secret=secret or "", env=env)
    if code != 0:
        raise ReleaseError("signing SHA256SUMS failed (exit %d):\n%s" % (code, out.strip()))
    if args.timestamp:
        timestamp_signature(target, args.timestamp, work)


def timestamp_signature(p7s: str, url: str, work: str) -> None:
    """An RFC 3161 timestamp over the CMS signature's value, from the
    server the executables' timestamps come from, put in its signer's
    unsigned attributes: the signature then outlives its certificate, as
    the executables' do."""
    with open(p7s, "rb") as f:
        der = f.read()
    value, query, reply = (os.path.join(work, n) for n in ("sums-signature", "sums.tsq", "sums.tsr"))
    with open(value, "wb") as f:
        f.write(signers.signature_value(der))
    run_tool(["openssl", "ts", "-query", "-data", value, "-sha256", "-cert", "-out", query],
             "asking for SHA256SUMS.p7s's timestamp")
    with open(query, "rb") as f:
        request = urllib.request.Request(url, data=f.read(), headers={"Content-Type": "application/timestamp-query"})
    try:
        with urllib.request.urlopen(request, timeout=60) as r:
            answer = r.read(1 << 20)
    except (OSError, ValueError) as e:
        raise ReleaseError("the timestamp server %s did not answer for SHA256SUMS.p7s: %s" % (url, e))
    with open(reply, "wb") as f:
        f.write(answer)
    token = os.path.join(work, "sums.token")
    run_tool(["openssl", "ts", "-reply", "-in", reply, "-token_out", "-out", token],
             "reading SHA256SUMS.p7s's timestamp")
    with open(token, "rb") as f:
        stamped = signers.add_unsigned_attribute(der, signers.CMS_TIMESTAMP_TOKEN, f.read())
    with open(p7s, "wb") as f:
        f.write(stamped)


def stamped_at(signature: str, tsa_ca_file: Optional[str], work: str) -> Optional[int]:
    """When the timestamp on a CMS signature says it was made, as seconds
    since 1970, once the token verifies over the signature's value (its
    authority's chain at that time); None for a signature without one."""
    with open(signature, "rb") as f:
        der = f.read()
    tokens = signers.unsigned_attribute(der, signers.CMS_TIMESTAMP_TOKEN)
    if not tokens:
        return None
    if len(tokens) != 1:
        raise ReleaseError("SHA256SUMS.p7s carries %d timestamps, not one" % len(tokens))
    value, token = os.path.join(work, "sums-signature"), os.path.join(work, "sums.token")
    with open(value, "wb") as f:
        f.write(signers.signature_value(der))
    with open(token, "wb") as f:
        f.write(tokens[0])
    text = run_tool(["openssl", "ts", "-reply", "-in", token, "-token_in", "-text"],
                    "reading SHA256SUMS.p7s's timestamp")
    m = re.search(r"^Time stamp: (.+)$", text, re.M)
    if not m:
        raise ReleaseError("SHA256SUMS.p7s's timestamp names no time")
    at = stamp_time(m.group(1))
    args = ["openssl", "ts", "-verify", "-data", value, "-in", token, "-token_in", "-attime", str(at)]
    args += ["-CAfile", tsa_ca_file] if tsa_ca_file else ["-CApath", "/etc/ssl/certs"]
    code, out = spawn(args, "verifying SHA256SUMS.p7s's timestamp")
    if code != 0 or "Verification: OK" not in out:
        raise ReleaseError("SHA256SUMS.p7s's timestamp does not verify (%s)" % (out.strip().splitlines() or ["?"])[-1])
    return at


def stamp_time(text: str) -> int:
    """The second a timestamp names, as openssl ts prints it ("Jan  3
    07:25:06 2027 GMT"), any fraction of a second (RFC 3161 allows them,
    and many authorities give milliseconds) dropped: -attime takes whole
    seconds, and the token's time is not before that second."""
    m = re.fullmatch(r"\s*([A-Z][a-z]{2})\s+(\d{1,2}) (\d{2}):(\d{2}):(\d{2})(?:\.\d+)? (\d{4})(?: GMT| UTC)?\s*", text)
    if not m:
        raise ReleaseError("SHA256SUMS.p7s's timestamp names a time that cannot be read: %r" % text.strip())
    month, day, hour, minute, second, year = m.groups()
    when = datetime.datetime.strptime("%s %s %s %s:%s:%s" % (month, day, year, hour, minute, second),
                                      "%b %d %Y %H:%M:%S")
    return int(when.replace(tzinfo=datetime.timezone.utc).timestamp())


def verify_sums(sums: str, signature: str, ca_file: Optional[str], tsa_ca_file: Optional[str], work: str) -> bytes:
    """The certificate that signed SHA256SUMS, as DER, once its detached
    signature verifies, at the time its timestamp gives when it carries one;
    a ReleaseError says why not."""
    at = stamped_at(signature, tsa_ca_file, work)
    args = ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", signature, "-content", sums,
            "-purpose", "any", "-out", os.devnull] + (["-attime", str(at)] if at is not None else [])
    if ca_file:
        args += ["-CAfile", ca_file]
    code, out = spawn(args, "verifying SHA256SUMS.p7s")
    if code != 0:
        reasons = [line.split(":")[-1] for line in out.splitlines() if ":error:" in line]
        raise ReleaseError("SHA256SUMS.p7s does not verify against SHA256SUMS (%s)"
                           % ("; ".join(reasons[-2:]) or out.strip()[:200]))
    with open(signature, "rb") as f:
        try:
            view = signers.read_signed(f.read())
        except signers.Unreadable as e:
            raise ReleaseError("SHA256SUMS.p7s cannot be read: %s" % e)
    certificates, _ = judge_signed(view, "SHA256SUMS.p7s", {signers.CMS_TIMESTAMP_TOKEN: "timestamp"})
    if len(set(certificates)) != 1:
        raise ReleaseError("SHA256SUMS.p7s was signed by %d certificates, not one" % len(set(certificates)))
    return certificates[0]
