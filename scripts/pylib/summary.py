"""What a suite's run measured, and the page that shows it.

Each suite's figures are one JSON file under build/figures. A suite writes
them only after a run that covered all of it and passed; a partial or
failing run removes them, so that no figure outlives the run that measured
it. docs/figures.md is written from its template with the figures in their
places (scripts/figures; the tools that are read rather than run by the
tests write theirs there themselves). The page is a report: no test reads it."""

import json
import os
import re
from typing import Callable, Optional, Union

from . import ROOT
FOLDER = os.path.join(ROOT, "build", "figures")

Value = Union[int, str]


def path(suite: str) -> str:
    return os.path.join(FOLDER, suite + ".json")


def _write_whole(target: str, text: str) -> None:
    """Writes target whole or not at all: a reader never meets half a file."""
    temporary = target + ".%d.tmp" % os.getpid()
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, target)


def write(suite: str, figures: dict[str, Value]) -> None:
    """Records figures (name: int) for suite, whole or not at all."""
    os.makedirs(FOLDER, exist_ok=True)
    _write_whole(path(suite), json.dumps(figures, indent=1, sort_keys=True) + "\n")


def forget(suite: str) -> None:
    """A run that did not measure everything leaves no figures behind."""
    try:
        os.remove(path(suite))
    except FileNotFoundError:
        pass


def read(suite: str) -> Optional[dict[str, Value]]:
    """The figures of suite's last full run, or None."""
    try:
        with open(path(suite)) as f:
            return json.load(f)
    except FileNotFoundError:
        return None


CONFORMANCE_LINE = re.compile(r"^(\d+) rules, (\d+) checks: (\d+) differ, (\d+) skipped, "
                              r"(\d+) declared Wine differences applied; all as expected\r?$", re.M)


def conformance_figures(output: str) -> Optional[dict[str, int]]:
    """The figures of the conformance suite's closing line, or None when
    the run did not pass."""
    m = CONFORMANCE_LINE.search(output)
    if not m:
        return None
    names = ("rules", "checks", "differ", "skipped", "wine_differences")
    return dict(zip(names, (int(g) for g in m.groups())))


# The figures page: its template names each figure in braces, {suite.name};
# the page is the template with each figure in its place. The figures as last
# written are kept beside it, in docs/figures.json, so that a tool writes its
# own and keeps the rest; nothing compares them with a run.
TEMPLATE = os.path.join(ROOT, "docs", "figures.md.in")
PAGE = os.path.join(ROOT, "docs", "figures.md")
VALUES = os.path.join(ROOT, "docs", "figures.json")
PLACE = re.compile(r"\{([a-z0-9_]+(?:\.[a-z0-9_]+)+)\}")
UNMEASURED = "(not measured)"


def shown(value: Value) -> str:
    return "{:,}".format(value) if isinstance(value, int) else str(value)


def _read(path: str) -> str:
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def render(template: str, values: dict[str, str]) -> str:
    return PLACE.sub(lambda m: values.get(m.group(1), UNMEASURED), template)


def put_figures(figures: dict[str, Value],
                wanted: Callable[[str], bool] = lambda name: True) -> tuple[list[str], set[str], set[str]]:
    """Writes each wanted figure of the template that figures (name: value)
    holds into docs/figures.json and the page; the rest keep what they
    showed. Returns what changed, as lines, the wanted names that have no
    value, and every name the template holds."""
    template = _read(TEMPLATE)
    names = set(PLACE.findall(template))
    values: dict[str, str] = json.loads(_read(VALUES) or "{}")
    changed, missing = [], set()
    for name in sorted(names):
        if not wanted(name):
            continue
        if name not in figures:
            missing.add(name)
            continue
        value = shown(figures[name])
        if values.get(name) != value:
            changed.append("%s: %s, now %s" % (name, values.get(name, UNMEASURED), value))
        values[name] = value
    values = {k: v for k, v in sorted(values.items()) if k in names}
    _write_whole(VALUES, json.dumps(values, indent=1, ensure_ascii=False) + "\n")
    _write_whole(PAGE, render(template, values))
    return changed, missing, names
