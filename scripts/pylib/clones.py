"""Clones of the tree to change and rebuild one edit at a time, as the
mutation run and the simulation's breaks do: each with its own build
folder, each command in a process group of its own."""
import concurrent.futures
import os
import shutil
import signal
import subprocess
import threading
import time
from typing import Callable, Optional, Sequence, Union

from . import ROOT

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


def clone_last_commit(work: str, who: str) -> tuple[str, str]:
    """A clone of the tree's last commit in work, and that commit's short
    name: the edits are made to what is committed, never to the work tree."""
    clone = os.path.join(work, "clone")
    if subprocess.call(["git", "clone", "--quiet", ROOT, clone]) != 0:
        raise SystemExit("%s: cannot clone %s" % (who, ROOT))
    commit = subprocess.check_output(["git", "rev-parse", "--short", "HEAD"], cwd=clone, text=True).strip()
    return clone, commit


def more_trees(make_tree: Callable[[str], Tree], work: str, count: int) -> Optional[list[Tree]]:
    """count more trees in work, configured and built side by side; None
    when one does not build."""
    def prepared(i: int) -> Optional[Tree]:
        tree = make_tree(os.path.join(work, "tree%d" % i))
        return tree if tree.configure() and tree.make(2) else None
    if count < 1:
        return []
    with concurrent.futures.ThreadPoolExecutor(max_workers=count) as pool:
        trees = list(pool.map(prepared, range(1, count + 1)))
    return None if None in trees else [t for t in trees if t]


Outcome = Union[str, int, None]


def edit_each(trees: list[Tree], edits: Sequence[tuple[str, Callable[[str], str]]], timeout: float,
              progress: Optional[Callable[[int], None]] = None) -> list[Outcome]:
    """Each edit (a file relative to a clone, and what it makes of the
    file's text) made in one free tree at a time, rebuilt and tested there,
    and the file put back. For each, in order: "invalid" when it does not
    build, else the test's exit code, None when it ran out of time."""
    free, lock = list(trees), threading.Lock()

    def attempt(edit: tuple[str, Callable[[str], str]]) -> Outcome:
        rel, change = edit
        with lock:
            tree = free.pop()
        try:
            path = os.path.join(tree.path, rel)
            with open(path, encoding="latin-1") as f:
                original = f.read()
            with open(path, "w", encoding="latin-1") as f:
                f.write(change(original))
            try:
                return "invalid" if not tree.make(1) else tree.test(timeout)
            finally:
                with open(path, "w", encoding="latin-1") as f:
                    f.write(original)
        finally:
            with lock:
                free.append(tree)

    results: list[Outcome] = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(trees)) as pool:
        for outcome in pool.map(attempt, edits):
            results.append(outcome)
            if progress:
                progress(len(results))
    return results
