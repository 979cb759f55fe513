"""Clones of the tree to change and rebuild one edit at a time, as the
mutation run and the simulation's breaks do: each with its own build
folder, each command in a process group of its own."""
import os
import shutil
import signal
import subprocess
import time

# A function that falls off its end without a value is no mutant worth
# running: it does not compile.
CXX_FLAGS = "-Werror=return-type"


def run(cmd: list, cwd: str, timeout: float | None = None) -> int | None:
    """Runs cmd in its own process group; on a timeout ends that group only
    and gives None."""
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        return None


class Tree:
    """One clone with its own build folder, which builds target and runs the
    test binary (relative to the clone) on each edit."""

    def __init__(self, source: str, path: str, target: str, binary: str, test_args: tuple = ()) -> None:
        self.path = path
        self.target = target
        self.binary = binary
        self.test_args = list(test_args)
        shutil.copytree(source, path, symlinks=True, ignore=shutil.ignore_patterns("build", ".git"))
        self.build = os.path.join(path, "build")

    def configure(self) -> bool:
        return run(["cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                    "-DCMAKE_CXX_FLAGS=" + CXX_FLAGS], self.path) == 0

    def make(self, jobs: int) -> bool:
        code = run(["cmake", "--build", "build", "--target", self.target, "-j", str(jobs)], self.path)
        # Ninja rebuilds by modification time: the next edit of a source must
        # come later than these outputs, even on a coarse file system clock.
        time.sleep(0.05)
        return code == 0

    def test(self, timeout: float | None) -> int | None:
        return run([os.path.join(self.path, self.binary)] + self.test_args, self.path, timeout)
