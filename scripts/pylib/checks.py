"""The suites' one way to check, to run a tool and to hash a file.

check() ends a test at its first failure with what it found: an
AssertionError, as pytest reports it."""
import hashlib
import subprocess
from typing import IO, Any

BLOCK = 1 << 20


class Failed(AssertionError):
    pass


def check(cond: object, what: str) -> None:
    """Ends the case with what it found, when cond does not hold."""
    if not cond:
        raise Failed(what)


def run(args: list[str], **kw: Any) -> "subprocess.CompletedProcess[str]":
    """Runs a tool that must succeed; its output, both streams, as text."""
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", **kw)


def sha256_read(f: IO[bytes]) -> tuple[int, str]:
    """The size and SHA-256 of what is left to read of f, read in blocks."""
    digest = hashlib.sha256()
    size = 0
    for block in iter(lambda: f.read(BLOCK), b""):
        digest.update(block)
        size += len(block)
    return size, digest.hexdigest()


def sha256_of(path: str) -> str:
    """A file's SHA-256."""
    with open(path, "rb") as f:
        return sha256_read(f)[1]
