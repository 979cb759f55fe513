"""Tools run with no shell, each in a process group of its own, so that a
stop ends it and everything it started; secrets reach them only through
pipes; signals stop a release between steps, never inside one."""
import contextlib
import os
import signal
import sys
import subprocess
import time
from types import FrameType
from typing import Any, Iterator, Optional, Union

from .errors import ReleaseError, Stopped

# SIGQUIT too: its default would dump a core, and stop nothing cleanly.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def _on_signal(signum: int, _frame: Optional[FrameType]) -> None:
    # One is enough: the undoing itself is not stopped halfway.
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    raise Stopped(signum)


def ignore_stops() -> None:
    """From here on nothing is undone: a stop is ignored."""
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)


def stop_on_signals() -> None:
    """SIGINT, SIGTERM and SIGHUP raise Stopped, once."""
    for s in STOP_SIGNALS:
        signal.signal(s, _on_signal)


@contextlib.contextmanager
def signals_held() -> Iterator[None]:
    """No stop between two steps that must go together; a signal that
    came meanwhile stops the run right after."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def _let_stops_through() -> None:
    """In a tool's child, before it runs the tool: the signals the release
    held while starting it."""
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def end_group(proc: "subprocess.Popen[bytes]") -> None:
    """Ends a tool and everything in its process group, and waits until they
    are gone. Asked first: a build's ninja then ends the compilers it put in
    groups of their own, and waits for them; killed when it does not."""
    def gone(seconds: float) -> bool:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            proc.poll()
            try:
                os.killpg(proc.pid, 0)
            except ProcessLookupError:
                return True
            except PermissionError:
                pass
            time.sleep(0.02)
        return False
    for sig, seconds in ((signal.SIGTERM, 20), (signal.SIGKILL, 5)):
        with contextlib.suppress(OSError):
            os.killpg(proc.pid, sig)
        if gone(seconds):
            break
    proc.wait()


def spawn(args: list[str], what: str, secret: Optional[str] = None, stdin: Optional[bytes] = None,
          **kw: Any) -> tuple[int, str]:
    """Runs a tool with no shell, in a process group of its own, so that a
    stop ends it and all it started (a build's compilers) before the work
    folder goes. "{fd}" in args stands for a pipe that gives the secret: it
    is never on a command line, in a file or in an environment. Returns the
    exit code and the output."""
    read = write = None
    if secret is not None:
        read, write = os.pipe()
        args = [a.replace("{fd}", str(read)) for a in args]
    proc = None
    try:
        try:
            # Started with stops held, and let through in the child once it
            # is in a group of its own: a stop that comes meanwhile finds
            # the tool there to end, never a tool starting unseen.
            with signals_held():
                proc = subprocess.Popen(args, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        pass_fds=(read,) if read is not None else (), start_new_session=True,
                                        preexec_fn=_let_stops_through, **kw)
        except FileNotFoundError:
            raise ReleaseError("%s: %s was not found" % (what, args[0]))
        except PermissionError:
            raise ReleaseError("%s: %s cannot be run" % (what, args[0]))
        except BaseException:
            if proc is not None:
                end_group(proc)
            raise
        try:
            if read is not None and write is not None and secret is not None:
                os.close(read)
                read = None
                try:
                    os.write(write, secret.encode())
                except BrokenPipeError:
                    pass
                os.close(write)
                write = None
            out, _ = proc.communicate(stdin)
        except BaseException:
            end_group(proc)
            raise
    finally:
        for fd in (read, write):
            if fd is not None:
                os.close(fd)
    return proc.returncode, out.decode("utf-8", "replace")


def run_tool(args: list[str], what: str, input: Optional[Union[str, bytes]] = None, **kw: Any) -> str:
    """Runs a tool; its output is shown only when it fails."""
    code, out = spawn(args, what, stdin=input.encode() if isinstance(input, str) else input, **kw)
    if code != 0:
        raise ReleaseError("%s failed (exit %d):\n%s" % (what, code, out.strip() or "(the tool said nothing)"))
    return out


def say(text: str) -> None:
    """Prints a line of the run's progress at once. A reader gone (a pipe
    to head closed) stops nothing: the rest goes nowhere."""
    try:
        print(text, flush=True)
    except BrokenPipeError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
