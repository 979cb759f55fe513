"""Who signed: the certificates a PKCS#7 / CMS signature's signers name,
read from its DER. A signer is found by the very bytes of the issuer and
serial number its signature names, as the verifier finds it, never by a
name printed for people, which a forged certificate could copy."""
import hashlib
import subprocess
from typing import NamedTuple

# An Authenticode signature nested in another's unsigned attributes.
NESTED_SIGNATURE = bytes.fromhex("060a2b060104018237020401")
SIGNED_DATA = bytes.fromhex("06092a864886f70d010702")
# The unsigned attributes a release's own signing adds: a timestamp (RFC
# 3161, as Authenticode carries it, or a PKCS#9 countersignature) and a
# nested signature. Anything else there is bytes no signature covers.
TIMESTAMP_TOKEN = bytes.fromhex("060a2b0601040182370303 01".replace(" ", ""))
COUNTERSIGNATURE = bytes.fromhex("06092a864886f70d010906")
CMS_TIMESTAMP_TOKEN = bytes.fromhex("060b2a864886f70d010910020e")  # id-aa-timeStampToken, in CMS
RELEASE_UNSIGNED = {NESTED_SIGNATURE, TIMESTAMP_TOKEN, COUNTERSIGNATURE, CMS_TIMESTAMP_TOKEN}
# What a timestamp token's signed data holds (id-ct-TSTInfo).
TST_INFO = bytes.fromhex("060b2a864886f70d0109100104")
SHA256 = bytes.fromhex("0609608648016503040201")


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


def element_end(data: bytes, off: int) -> int:
    """Where the DER element at off ends."""
    return _tlv(data, off, len(data))[2]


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
    _, parts, infos = _signed_data(data)
    certificates: dict[tuple[bytes, bytes], bytes] = {}
    for part in parts:
        if part[0] == 0xA0:
            for c in _children(data, part[2], part[3]):
                if c[0] == 0x30:
                    certificates.setdefault(_certificate_key(data, c[1], c[3]), data[c[1]:c[3]])
    found = []
    for signer in infos:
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
        for inner in _unsigned(data, signer):
            if len(inner) == 2 and data[inner[0][1]:inner[0][3]] == NESTED_SIGNATURE:
                for value in _children(data, inner[1][2], inner[1][3]):
                    found += signer_certificates(data[value[1]:value[3]])
    if not found:
        raise Unreadable("no signer")
    return found


# An element: (tag, element start, content start, content end).
Element = tuple[int, int, int, int]


def _signed_data(data: bytes) -> tuple[list[Element], list[Element], list[Element]]:
    """Of a ContentInfo holding SignedData: the path to its SignerInfos, from
    the outside in (the ContentInfo, its [0], the SignedData, the
    SignerInfos), the SignedData's parts, and each SignerInfo."""
    tag, s, e = _tlv(data, 0, len(data))
    info = _children(data, s, e) if tag == 0x30 else []
    if len(info) != 2 or data[info[0][1]:info[0][3]] != SIGNED_DATA or info[1][0] != 0xA0:
        raise Unreadable("not a signature (PKCS#7 signed data)")
    start = info[1][2]
    tag, signed_start, signed_end = _tlv(data, start, info[1][3])
    if tag != 0x30:
        raise Unreadable("its signed data is not a sequence")
    parts = _children(data, signed_start, signed_end)
    if not parts or parts[-1][0] != 0x31:
        raise Unreadable("no signer")
    path = [(0x30, 0, s, e), info[1], (0x30, start, signed_start, signed_end), parts[-1]]
    return path, parts, _children(data, parts[-1][2], parts[-1][3])


def _unsigned(data: bytes, signer: Element) -> list[list[Element]]:
    """The children (type, then the SET of values) of each unsigned
    attribute of a SignerInfo."""
    fields = _children(data, signer[2], signer[3])
    if not fields or fields[-1][0] != 0xA1:
        return []
    return [_children(data, a[2], a[3]) for a in _children(data, fields[-1][2], fields[-1][3])]


def unsigned_attributes(der: bytes) -> list[bytes]:
    """The type (an OID's DER) of every unsigned attribute of every signer,
    nested signatures' own included."""
    data = bytes(der)
    found = []
    for signer in _signed_data(data)[2]:
        for inner in _unsigned(data, signer):
            if not inner:
                raise Unreadable("an empty attribute")
            oid = data[inner[0][1]:inner[0][3]]
            found.append(oid)
            if oid == NESTED_SIGNATURE and len(inner) == 2:
                for value in _children(data, inner[1][2], inner[1][3]):
                    found += unsigned_attributes(data[value[1]:value[3]])
    return found


def certificate_names(certificate: bytes) -> tuple[bytes, bytes]:
    """The DER of a certificate's issuer and subject."""
    data = bytes(certificate)
    tag, s, e = _tlv(data, 0, len(data))
    if tag != 0x30 or e != len(data):
        raise Unreadable("a certificate is not one sequence")
    tbs = _children(data, s, e)[0]
    fields = _children(data, tbs[2], tbs[3])
    if fields and fields[0][0] == 0xA0:
        fields = fields[1:]
    if len(fields) < 5 or fields[2][0] != 0x30 or fields[4][0] != 0x30:
        raise Unreadable("a certificate without issuer and subject")
    return data[fields[2][1]:fields[2][3]], data[fields[4][1]:fields[4][3]]


class SignerView(NamedTuple):
    """One SignerInfo as a check reads it."""
    certificate: bytes  # the DER certificate its issuer and serial number name, in the signature's set
    digest: bytes  # its digest algorithm's OID, as DER
    value: bytes  # its signature value
    unsigned: list[tuple[bytes, list[bytes]]]  # each unsigned attribute: its OID's DER and the DER of each value


class SignedView(NamedTuple):
    """A ContentInfo holding SignedData, every part a check judges."""
    content_type: bytes  # the OID's DER of what it signs
    certificates: list[bytes]  # its certificate set, in order, DER
    crls: bool  # whether it carries revocation lists
    signers: list[SignerView]


def _signer_view(data: bytes, signer: Element, certificates: dict[tuple[bytes, bytes], bytes]) -> SignerView:
    fields = _children(data, signer[2], signer[3])
    if len(fields) < 5 or fields[1][0] != 0x30 or fields[2][0] != 0x30:
        raise Unreadable("a signer that is not one")
    sid = _children(data, fields[1][2], fields[1][3])
    if len(sid) != 2 or sid[0][0] != 0x30 or sid[1][0] != 0x02:
        raise Unreadable("a signer named otherwise than by issuer and serial number")
    key = (data[sid[0][1]:sid[0][3]], data[sid[1][1]:sid[1][3]])
    if key not in certificates:
        raise Unreadable("a signer whose certificate the signature does not carry")
    algorithm = _children(data, fields[2][2], fields[2][3])
    if not algorithm or algorithm[0][0] != 0x06:
        raise Unreadable("a signer without a digest algorithm")
    values = [f for f in fields if f[0] == 0x04]
    if not values:
        raise Unreadable("a signer without a signature")
    unsigned = []
    if fields[-1][0] == 0xA1:
        for attribute in _children(data, fields[-1][2], fields[-1][3]):
            inner = _children(data, attribute[2], attribute[3])
            if attribute[0] != 0x30 or len(inner) != 2 or inner[0][0] != 0x06 or inner[1][0] != 0x31:
                raise Unreadable("an unsigned attribute that is not one")
            unsigned.append((data[inner[0][1]:inner[0][3]],
                             [data[v[1]:v[3]] for v in _children(data, inner[1][2], inner[1][3])]))
    return SignerView(certificates[key], data[algorithm[0][1]:algorithm[0][3]], data[values[-1][2]:values[-1][3]],
                      unsigned)


def read_signed(der: bytes) -> SignedView:
    """A ContentInfo holding SignedData that is exactly its bytes: one
    element, nothing after it, nothing after the SignedData inside it."""
    data = bytes(der)
    tag, _, end = _tlv(data, 0, len(data))
    if end != len(data):
        raise Unreadable("%d bytes after the signature" % (len(data) - end))
    path, parts, infos = _signed_data(data)
    if path[2][3] != path[1][3]:
        raise Unreadable("bytes after the signed data")
    if len(parts) < 4 or parts[0][0] != 0x02 or parts[1][0] != 0x31 or parts[2][0] != 0x30:
        raise Unreadable("signed data that is not one")
    encapsulated = _children(data, parts[2][2], parts[2][3])
    if not encapsulated or encapsulated[0][0] != 0x06:
        raise Unreadable("signed data without a content type")
    certificates: list[bytes] = []
    keys: dict[tuple[bytes, bytes], bytes] = {}
    crls = False
    for part in parts[3:-1]:
        if part[0] == 0xA0:
            for c in _children(data, part[2], part[3]):
                certificate = data[c[1]:c[3]]
                if c[0] != 0x30:
                    raise Unreadable("a certificate of another kind than X.509")
                certificates.append(certificate)
                keys.setdefault(_certificate_key(data, c[1], c[3]), certificate)
        elif part[0] == 0xA1:
            crls = True
        else:
            raise Unreadable("signed data with a part of its own")
    return SignedView(data[encapsulated[0][1]:encapsulated[0][3]], certificates, crls,
                      [_signer_view(data, i, keys) for i in infos])


def read_signer_info(der: bytes, certificates: list[bytes]) -> SignerView:
    """A lone SignerInfo (a PKCS#9 countersignature's value), its signer
    looked up among certificates."""
    data = bytes(der)
    tag, s, e = _tlv(data, 0, len(data))
    if tag != 0x30 or e != len(data):
        raise Unreadable("a countersignature that is not one signer")
    keys: dict[tuple[bytes, bytes], bytes] = {}
    for c in certificates:
        keys.setdefault(_certificate_key(c, 0, len(c)), c)
    return _signer_view(data, (tag, 0, s, e), keys)


def _encode(tag: int, content: bytes) -> bytes:
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    length = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + content


def _only_signer(data: bytes) -> list[Element]:
    """The path to the one SignerInfo of a ContentInfo holding SignedData,
    from the outside in."""
    path, _, infos = _signed_data(data)
    if len(infos) != 1:
        raise Unreadable("%d signers, not one" % len(infos))
    return path + [infos[0]]


def signature_value(der: bytes) -> bytes:
    """The signature bytes of the one signer: what a timestamp is made over."""
    data = bytes(der)
    signer = _only_signer(data)[-1]
    values = [f for f in _children(data, signer[2], signer[3]) if f[0] == 0x04]
    if not values:
        raise Unreadable("a signer without a signature")
    return data[values[-1][2]:values[-1][3]]


def unsigned_attribute(der: bytes, oid: bytes) -> list[bytes]:
    """The values (DER) of the one signer's unsigned attribute of that type."""
    data = bytes(der)
    found = []
    for inner in _unsigned(data, _only_signer(data)[-1]):
        if len(inner) == 2 and data[inner[0][1]:inner[0][3]] == oid:
            found += [data[v[1]:v[3]] for v in _children(data, inner[1][2], inner[1][3])]
    return found


def add_unsigned_attribute(der: bytes, oid: bytes, value: bytes) -> bytes:
    """The signature with one more unsigned attribute on its one signer, every
    length around it written again."""
    data = bytes(der)
    path = _only_signer(data)
    signer = path[-1]
    fields = _children(data, signer[2], signer[3])
    attribute = _encode(0x30, oid + _encode(0x31, value))
    if fields and fields[-1][0] == 0xA1:
        last = fields[-1]
        content = data[signer[2]:last[1]] + _encode(0xA1, data[last[2]:last[3]] + attribute)
    else:
        content = data[signer[2]:signer[3]] + _encode(0xA1, attribute)
    element = _encode(0x30, content)
    for tag, start, inner_start, inner_end in reversed(path[:-1]):
        child = next(c for c in _children(data, inner_start, inner_end) if c[1] == signer[1])
        element = _encode(tag, data[inner_start:child[1]] + element + data[child[3]:inner_end])
        signer = (tag, start, inner_start, inner_end)
    return element


def fingerprint(certificate: bytes) -> str:
    return hashlib.sha256(certificate).hexdigest()


def subject(certificate: bytes) -> str:
    """The certificate's subject, as RFC 2253 writes it."""
    p = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject", "-nameopt", "RFC2253"],
                       input=certificate, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    text = p.stdout.decode("utf-8", "replace").strip()
    return text[len("subject="):] if text.startswith("subject=") else "?"
