"""A private Wine machine for the end-to-end suite and the demo.

It makes its own prefix under a fresh temporary folder, runs Wine as an
unprivileged user when started as root (as root, Wine lets a copy overwrite
a read-only file, which no player's account can do), with the Japanese code
page, a virtual display and unmanaged windows. stop() ends every process it
started, Xvfb and its own wineserver among them, and nothing else: other
runs on the same machine, even under the same account, go on.
"""
import contextlib
import os
import pwd
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from typing import Any, Callable, Iterable, Iterator, Optional, Union

TEST_USER = "mirast-e2e"

GAME_KEY = r"HKEY_CURRENT_USER\Software\VELDRAK\tolvane"
REG_SZ, REG_BINARY, REG_DWORD = 1, 3, 4


def cp932(text: str) -> bytes:
    """Code page 932 bytes of a text, by Python's own codec."""
    return text.encode("cp932")


def reg_sz(text: str) -> bytes:
    """A REG_SZ as Windows stores it: UTF-16 with its terminator."""
    return (text + "\0").encode("utf-16-le")


class WineError(RuntimeError):
    pass


def ensure_test_user() -> pwd.struct_passwd:
    """The unprivileged account the tests run as (made when missing; root
    only); its passwd entry."""
    # Another run may be making the same account at this moment: its
    # useradd holds the lock on /etc/passwd, or has just made it.
    for _ in range(50):
        try:
            return pwd.getpwnam(TEST_USER)
        except KeyError:
            pass
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", TEST_USER],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.1)
    raise WineError("cannot make the account " + TEST_USER)


class Wine:
    def __init__(self, win32_dir: str, display: Optional[str] = None, managed: bool = False,
                 player_account: bool = True, programs: Iterable[str] = (), base: Optional[str] = None,
                 updater: Optional[str] = None, lang: str = "ja_JP.UTF-8") -> None:
        self.win32_dir = os.path.abspath(win32_dir)
        # The locale Wine takes the system's code page from: ja_JP.UTF-8
        # gives 932, as a Japanese Windows has; C.UTF-8 another's.
        self.lang = lang
        self.own_display = display is None
        self.display = display
        self.managed = managed
        # As root, run Wine as a separate unprivileged account (the suite);
        # otherwise as whoever runs this (the demo, on the user's display).
        self.as_player = os.geteuid() == 0 and player_account
        self.procs: list[subprocess.Popen] = []
        self.runs = 0  # programs run under the box driver
        # base: the folder to make the machine in (default: the system's temporary folder).
        self.root = tempfile.mkdtemp(prefix="mirast-wine-", dir=base)
        os.chmod(self.root, 0o755)
        self.prefix = os.path.join(self.root, "prefix")
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.bin = os.path.join(self.root, "bin")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.bin)
        os.makedirs(self.home)
        if self.as_player:
            self._ensure_user()
        # programs: more of the build's programs to run, as paths in win32_dir.
        for name, src in (("Updater.exe", "Updater.exe"), ("boxdriver.exe", "e2e/boxdriver.exe"),
                          ("holder.exe", "e2e/holder.exe")) + tuple(
                              (os.path.basename(p), p) for p in programs):
            path = os.path.join(self.win32_dir, src)
            if name == "Updater.exe" and updater:
                path = updater  # another build of it: a release's
            if not os.path.exists(path):
                raise WineError("missing %s: build the win32 preset first" % path)
            shutil.copy(path, os.path.join(self.bin, name))
        self.own(self.root)

    # ---- users and files ----

    def _ensure_user(self) -> None:
        entry = ensure_test_user()
        self.uid, self.gid = entry.pw_uid, entry.pw_gid

    def own(self, path: str, recursive: bool = True) -> None:
        """Hands what the runner laid out to the player's account."""
        if not self.as_player:
            return
        os.lchown(path, self.uid, self.gid)
        if not recursive or not os.path.isdir(path):
            return
        for dirpath, dirnames, filenames in os.walk(path):
            os.lchown(dirpath, self.uid, self.gid)
            for n in dirnames + filenames:
                os.lchown(os.path.join(dirpath, n), self.uid, self.gid)

    def unix(self, winpath: str) -> str:
        """The Unix path of a C:\\ path inside the prefix."""
        assert winpath[:3].upper() == "C:\\", winpath
        return os.path.join(self.drive_c, *[p for p in winpath[3:].split("\\") if p])

    def put(self, winpath: str, data: bytes = b"") -> None:
        """Writes a file at a C:\\ path, making its folders, all the player's."""
        path = self.unix(winpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self._own_up_to_c(path)

    def folder(self, winpath: str) -> None:
        path = self.unix(winpath)
        os.makedirs(path, exist_ok=True)
        self._own_up_to_c(path)

    def _own_up_to_c(self, path: str) -> None:
        while len(path) > len(self.drive_c):
            self.own(path, recursive=False)
            path = os.path.dirname(path)

    def program(self, name: str) -> str:
        """The Windows path of one of the programs copied in."""
        return self.zpath(os.path.join(self.bin, name))

    def zpath(self, unixpath: str) -> str:
        """The Windows name of a Unix path (Wine's Z: drive)."""
        return "Z:" + unixpath.replace("/", "\\")

    # ---- processes ----

    def environ(self) -> dict[str, str]:
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "USER": TEST_USER if self.as_player else os.environ.get("USER", ""),
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LANG": self.lang,
            "LC_ALL": self.lang,
            "DISPLAY": self.display or "",
        }
        if "XAUTHORITY" in os.environ and not self.own_display:
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        return env

    def command(self, args: Iterable[str], extra_env: Optional[dict[str, str]] = None) -> list[str]:
        env = self.environ()
        env.update(extra_env or {})
        envs = ["%s=%s" % kv for kv in sorted(env.items())]
        if self.as_player:
            return ["runuser", "-u", TEST_USER, "--", "env", "-i"] + envs + list(args)
        return ["env", "-i"] + envs + list(args)

    def run(self, args: Iterable[str], timeout: float = 120, check: bool = True,
            extra_env: Optional[dict[str, str]] = None) -> "subprocess.CompletedProcess[bytes]":
        # Files, not pipes: Wine's own daemons inherit the output and would
        # keep a pipe open long after the command has ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run(self.command(args, extra_env), stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                               timeout=timeout)
            out.seek(0)
            err.seek(0)
            p.stdout, p.stderr = out.read(), err.read()
        if check and p.returncode != 0:
            raise WineError("%s failed (%d): %s" % (args, p.returncode, p.stderr.decode(errors="replace")))
        return p

    def spawn(self, args: Iterable[str], pass_fds: tuple[int, ...] = ()) -> subprocess.Popen:
        p = subprocess.Popen(self.command(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True, pass_fds=pass_fds)
        self.procs.append(p)
        return p

    def wine(self, *args: str, **kw: Any) -> "subprocess.CompletedProcess[bytes]":
        return self.run(["wine"] + list(args), **kw)

    def start(self) -> "Wine":
        if self.own_display:
            self.display = self._start_display()
        # One server for the whole run (it forks itself), so that each command
        # does not pay for starting one; "wineserver -k" in stop() ends it.
        os.makedirs(self.prefix, exist_ok=True)
        self.own(self.prefix)
        self.run(["wineserver", "-p"], timeout=60)
        self.run(["wineboot", "-i"], timeout=300)
        if not self.managed:
            # Without a window manager Wine waits 2 s on every closed box otherwise.
            self.wine("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
        if not self.lang.startswith("ja_"):
            # A Windows of another language draws the characters its UI
            # font lacks from a Japanese one (font linking); Wine, without a
            # Japanese UI font, draws them as empty boxes: the UI font is
            # one with them.
            for font in ("Tahoma", "Microsoft Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2"):
                self.wine("reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", font, "/d", "VL Gothic",
                          "/f")
        return self

    def _start_display(self) -> str:
        """Starts Xvfb on a display number it picks itself and reports once
        it is ready: another run picking at the same time cannot get the same."""
        read, write = os.pipe()
        try:
            self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                        "-nolisten", "tcp"], pass_fds=(write,))
        finally:
            os.close(write)
        # Xvfb writes the number once it accepts connections; an empty read
        # means it ended first.
        number = b""
        try:
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read], [], [], deadline - time.monotonic())
                chunk = os.read(read, 16) if ready else b""
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read)
        number = number.strip()
        if not number.isdigit():
            raise WineError("Xvfb did not start")
        return ":" + number.decode()

    def stop(self) -> None:
        try:
            subprocess.run(self.command(["wineserver", "-k"]), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except Exception:
            pass
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- registry ----

    def set_game_key(self, values: Optional[list[tuple[str, int, bytes]]]) -> None:
        """Replaces the game's key. values: None (no key at all), or a list
        of (name, type, raw bytes as stored). A REG_SZ is stored as UTF-16."""
        # reg.exe rather than regedit: regedit may open a window on an error.
        self.wine("reg", "delete", r"HKCU\Software\VELDRAK", "/f", check=False)
        if values is None:
            return
        lines = ["Windows Registry Editor Version 5.00", "", "[%s]" % GAME_KEY]
        for name, kind, data in values:
            lines.append('"%s"=hex(%x):%s' % (name, kind, ",".join("%02x" % b for b in data)))
        path = os.path.join(self.root, "key.reg")
        with open(path, "wb") as f:
            f.write(b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))
        self.own(path)
        self.wine("reg", "import", self.zpath(path))

    # ---- the helpers ----

    def hold(self, mode: str, arg: Union[str, bytes], *more: str) -> "Holding":
        """Starts a holder; returns a function that lets go."""
        tag = "%d-%f" % (len(self.procs), time.time())
        ready = os.path.join(self.root, "ready-" + tag)
        stop = os.path.join(self.root, "stop-" + tag)
        # A file's or a scan's path as it is; a kernel object's name in hex.
        text = arg.hex() if isinstance(arg, bytes) else arg
        p = self.spawn(["wine", self.program("holder.exe"), self.zpath(ready),
                        self.zpath(stop), mode, text] + list(more))
        for _ in range(400):
            if os.path.exists(ready):
                break
            if p.poll() is not None:
                raise WineError("holder %s could not take its object" % mode)
            time.sleep(0.025)
        else:
            raise WineError("holder %s did not get ready" % mode)

        return Holding(p, ready, stop)

    def scanner(self, path: str, share: str, after: str, ms: int) -> Callable[[], bool]:
        """A scanner that opens path (a C:\\ path), sharing "none", "read" or
        "all", as soon as after appears, and keeps it ms milliseconds.
        Returns a function that lets go and says whether it got the file."""
        release = self.hold("scan", path, share, after, str(ms))

        def result() -> bool:
            release()
            got = os.path.exists(release.ready + ".got")
            if not got and not os.path.exists(release.ready + ".refused"):
                raise WineError("the scanner of %s never tried" % path)
            return got
        return result

    def add_program(self, path: str, name: str) -> str:
        """Copies another program in, under bin/NAME/; returns its Windows path."""
        folder = os.path.join(self.bin, name)
        os.makedirs(folder, exist_ok=True)
        shutil.copy(path, folder)
        self.own(folder)
        return self.zpath(os.path.join(folder, os.path.basename(path)))

    def drive(self, cwd: str, answers: str = "", second_at: int = 0, shots: Optional[str] = None,
              program: Optional[str] = None, timeout_ms: int = 60000, extra_env: Optional[dict[str, str]] = None,
              watch: bool = False, poll_ms: Optional[int] = None, args: Iterable[str] = (),
              kill_when: Optional[str] = None,
              during: Optional[tuple[int, Callable[[], None]]] = None) -> "Report":
        """Runs the updater under the box driver; returns its report lines.
        during: (N, act): act() runs while box N is up, before it is answered."""
        report = os.path.join(self.root, "report.txt")
        if os.path.exists(report):
            os.unlink(report)
        command = ["wine", self.program("boxdriver.exe"), "--cwd", cwd,
                   "--out", self.zpath(report), "--timeout", str(timeout_ms)]
        if answers:
            command += ["--answers", answers]
        if watch:
            command += ["--watch"]
        if second_at:
            command += ["--second-at", str(second_at)]
        if poll_ms is not None:
            command += ["--poll", str(poll_ms)]
        if kill_when:
            command += ["--kill-when", self.zpath(kill_when)]
        acting = None
        if during:
            paused = os.path.join(self.root, "paused-%d" % self.runs)
            command += ["--pause-at", str(during[0]), self.zpath(paused)]
            acting = Acting(paused, during[1], self.own, timeout_ms / 1000)
        if shots:
            os.makedirs(shots, exist_ok=True)
            self.own(shots)
            command += ["--shots", self.zpath(shots)]
        command += ["--", program or self.program("Updater.exe")] + list(args)
        self.runs += 1
        try:
            p = self.run(command, timeout=timeout_ms / 1000 + 60, extra_env=extra_env)
        finally:
            if acting:
                acting.finish()
        with open(report, "rb") as f:
            result = Report(f.read().decode("ascii").splitlines())
        result.stderr = p.stderr
        return result


@contextlib.contextmanager
def running(win32_dir: str, **kw: Any) -> Iterator[Wine]:
    """A Wine machine (Wine's arguments) started for the block and stopped
    after it, whatever happens there."""
    wine = Wine(win32_dir, **kw)
    try:
        wine.start()
        yield wine
    finally:
        wine.stop()


class Acting:
    """The runner's act while a box is up: once the driver has made its file,
    act() runs, then the driver is told to go on. finish() re-raises what act
    raised, and says so when the box never came."""

    def __init__(self, paused: str, act: Callable[[], None], own: Callable[..., None],
                 timeout: float) -> None:
        self.paused, self.act, self.own, self.timeout = paused, act, own, timeout
        self.error: Optional[BaseException] = None
        self.acted = False
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._wait, daemon=True)
        self.thread.start()

    def _wait(self) -> None:
        deadline = time.monotonic() + self.timeout
        while not os.path.exists(self.paused):
            if self.stop.is_set() or time.monotonic() > deadline:
                return
            time.sleep(0.01)
        try:
            self.act()
            self.acted = True
        except BaseException as e:  # handed to the scenario by finish()
            self.error = e
        finally:
            with open(self.paused + ".go", "wb"):
                pass
            self.own(self.paused + ".go", recursive=False)

    def finish(self) -> None:
        self.stop.set()
        self.thread.join()
        for path in (self.paused, self.paused + ".go"):
            if os.path.exists(path):
                os.unlink(path)
        if self.error:
            raise self.error
        if not self.acted:
            raise WineError("the box to act during never came")


class Holding:
    """A holder that has taken its object: calling it lets go; ready is
    the file it made once it held it."""

    def __init__(self, proc: subprocess.Popen, ready: str, stop: str) -> None:
        self.proc, self.ready, self.stop = proc, ready, stop

    def __call__(self) -> None:
        open(self.stop, "wb").close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)


class Box:
    def __init__(self, fields: list[str]) -> None:
        self.number = int(fields[0])
        # Read back as UTF-16, as shown: compared in code page 932 bytes.
        self.caption = b"" if fields[1] == "-" else bytes.fromhex(fields[1]).decode("utf-16-le").encode(
            "cp932", "replace")
        self.text = b"" if fields[2] == "-" else bytes.fromhex(fields[2]).decode("utf-16-le").encode(
            "cp932", "replace")
        self.buttons = fields[3]
        self.icon = fields[4] == "1"
        self.owner = fields[5] == "1"
        self.answer = fields[6]
        # From the driver's time line: microseconds from the program's start,
        # and its peak working set in bytes.
        self.seen_us: Optional[int] = None
        self.answered_us: Optional[int] = None
        self.peak_working_set: Optional[int] = None


class Report:
    def __init__(self, lines: list[str]) -> None:
        self.lines = lines
        self.boxes: list[Box] = []
        self.second: Optional[tuple[str, int]] = None
        self.exit: Union[int, str, None] = None
        self.killed = False
        self.stderr = b""
        for line in lines:
            f = line.split(" ")
            if f[0] == "box":
                self.boxes.append(Box(f[1:]))
            elif f[0] == "time":
                box = self.boxes[int(f[1]) - 1]
                box.seen_us, box.answered_us = int(f[2]), int(f[3])
                box.peak_working_set = int(f[4])
            elif f[0] == "second":
                self.second = (f[1], int(f[2]))
            elif f[0] == "killed":
                self.killed = True
            elif f[0] == "exit":
                self.exit = int(f[1])
            elif f[0] == "timeout":
                self.exit = "timeout"
