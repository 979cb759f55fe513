"""The PIN and the password leave the environment before anything runs.

The kernel keeps a process's starting environment readable for its whole
life (/proc/PID/environ), so the command's first act is to hand the
secrets through a pipe to a fresh copy of itself started without them;
from there they reach openssl and osslsigncode only through pipes."""
import ctypes
import os
import resource
import sys

from .signing import PASSWORD_VARIABLE, PIN_VARIABLE

SECRET_FD = "--secret-fd"
# What a pipe takes before a reader empties it.
PIPE_LIMIT = 32768


PR_SET_DUMPABLE = 4


def no_core() -> None:
    """No core file of this process, nor of the tools it starts (they
    inherit the limit), and no other process of the account reading its
    memory through /proc: a secret it holds stays in it. A new program
    image is dumpable again, so each copy says it for itself."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0:
        sys.exit("release: cannot keep this process from dumping its memory: %s"
                 % os.strerror(ctypes.get_errno()))


def leave_behind(script: str, argv: list[str]) -> dict[str, str]:
    """In the copy started without them, the secrets read from their pipe
    (argv loses the pipe's options); in the first copy, with secrets in its
    environment, never returns: the script starts again without them.
    Either way, no core file holds them."""
    no_core()
    secrets: dict[str, str] = {}
    if argv[1:2] == [SECRET_FD] and len(argv) > 2:
        with os.fdopen(int(argv[2]), "rb") as f:
            payload = f.read().decode("utf-8", "surrogateescape")
        del argv[1:3]
        for item in payload.split("\0")[:-1]:
            name, _, value = item.partition("=")
            secrets[name] = value
        return secrets
    held = [name for name in (PIN_VARIABLE, PASSWORD_VARIABLE) if name in os.environ]
    if not held:
        return secrets
    data = "".join("%s=%s\0" % (name, os.environ[name]) for name in held).encode("utf-8", "surrogateescape")
    if len(data) > PIPE_LIMIT:
        sys.exit("release: %s is too long" % " or ".join(held))
    read, write = os.pipe()
    os.write(write, data)
    os.close(write)
    os.set_inheritable(read, True)
    env = {k: v for k, v in os.environ.items() if k not in held}
    os.execve(sys.executable, [sys.executable, script, SECRET_FD, str(read)] + argv[1:], env)
