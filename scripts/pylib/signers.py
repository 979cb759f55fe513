"""Who signed: the certificates a PKCS#7 / CMS signature's signers name,
read from its DER. A signer is found by the very bytes of the issuer and
serial number its signature names, as the verifier finds it, never by a
name printed for people, which a forged certificate could copy."""
import hashlib
import subprocess

# An Authenticode signature nested in another's unsigned attributes.
NESTED_SIGNATURE = bytes.fromhex("060a2b060104018237020401")
SIGNED_DATA = bytes.fromhex("06092a864886f70d010702")


class Unreadable(ValueError):
    pass


def _tlv(data: bytes, off: int, end: int) -> tuple[int, int, int]:
    """(tag, start of the content, end of the content) of the element at off."""
    if off + 2 > end:
        raise Unreadable("cut short")
    tag, n = data[off], data[off + 1]
    off += 2
    if tag & 0x1F == 0x1F:
        raise Unreadable("a long tag")
    if n & 0x80:
        k = n & 0x7F
        if not 1 <= k <= 4 or off + k > end:
            raise Unreadable("a bad length")
        n = int.from_bytes(data[off:off + k], "big")
        off += k
    if off + n > end:
        raise Unreadable("cut short")
    return tag, off, off + n


def _children(data: bytes, start: int, end: int) -> list[tuple[int, int, int, int]]:
    """(tag, element's first byte, content start, content end) of each element."""
    out = []
    off = start
    while off < end:
        tag, s, e = _tlv(data, off, end)
        out.append((tag, off, s, e))
        off = e
    return out


def _certificate_key(data: bytes, start: int, end: int) -> tuple[bytes, bytes]:
    """The DER of a certificate's issuer and serial number."""
    tag, s, e = _tlv(data, start, end)
    if tag != 0x30:
        raise Unreadable("a certificate is not a sequence")
    tbs = _children(data, s, e)[0]
    fields = _children(data, tbs[2], tbs[3])
    if fields and fields[0][0] == 0xA0:  # the version
        fields = fields[1:]
    if len(fields) < 3 or fields[0][0] != 0x02 or fields[2][0] != 0x30:
        raise Unreadable("a certificate without issuer and serial number")
    serial, issuer = fields[0], fields[2]
    return data[issuer[1]:issuer[3]], data[serial[1]:serial[3]]


def signer_certificates(der: bytes) -> list[bytes]:
    """The DER certificate of every signer of a ContentInfo holding
    SignedData, those nested as Authenticode nests them included."""
    data = bytes(der)
    tag, s, e = _tlv(data, 0, len(data))
    info = _children(data, s, e) if tag == 0x30 else []
    if len(info) != 2 or data[info[0][1]:info[0][3]] != SIGNED_DATA or info[1][0] != 0xA0:
        raise Unreadable("not a signature (PKCS#7 signed data)")
    tag, s, e = _tlv(data, info[1][2], info[1][3])
    if tag != 0x30:
        raise Unreadable("its signed data is not a sequence")
    parts = _children(data, s, e)
    certificates: dict[tuple[bytes, bytes], bytes] = {}
    for part in parts:
        if part[0] == 0xA0:
            for c in _children(data, part[2], part[3]):
                if c[0] == 0x30:
                    certificates.setdefault(_certificate_key(data, c[1], c[3]), data[c[1]:c[3]])
    if not parts or parts[-1][0] != 0x31:
        raise Unreadable("no signer")
    found = []
    for signer in _children(data, parts[-1][2], parts[-1][3]):
        fields = _children(data, signer[2], signer[3])
        if len(fields) < 2 or fields[1][0] != 0x30:
            raise Unreadable("a signer named otherwise than by issuer and serial number")
        sid = _children(data, fields[1][2], fields[1][3])
        if len(sid) != 2 or sid[0][0] != 0x30 or sid[1][0] != 0x02:
            raise Unreadable("a signer named otherwise than by issuer and serial number")
        key = (data[sid[0][1]:sid[0][3]], data[sid[1][1]:sid[1][3]])
        if key not in certificates:
            raise Unreadable("a signer whose certificate the signature does not carry")
        found.append(certificates[key])
        if fields[-1][0] == 0xA1:  # unsigned attributes
            for attribute in _children(data, fields[-1][2], fields[-1][3]):
                inner = _children(data, attribute[2], attribute[3])
                if len(inner) == 2 and data[inner[0][1]:inner[0][3]] == NESTED_SIGNATURE:
                    for value in _children(data, inner[1][2], inner[1][3]):
                        found += signer_certificates(data[value[1]:value[3]])
    if not found:
        raise Unreadable("no signer")
    return found


def fingerprint(certificate: bytes) -> str:
    return hashlib.sha256(certificate).hexdigest()


def subject(certificate: bytes) -> str:
    """The certificate's subject, as RFC 2253 writes it."""
    p = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject", "-nameopt", "RFC2253"],
                       input=certificate, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    text = p.stdout.decode("utf-8", "replace").strip()
    return text[len("subject="):] if text.startswith("subject=") else "?"
