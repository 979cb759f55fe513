"""What a suite's run measured, and the page that shows it.

Each suite's figures are one JSON file under build/figures. A suite writes
them only after a run that covered all of it and passed; a partial or
failing run removes them, so that no figure outlives the run that measured
it. docs/figures.md is written from its template with the figures in their
places (scripts/figures; the tools that are read rather than gated write
theirs there themselves)."""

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
# the page is the template with each figure in its place.
TEMPLATE = os.path.join(ROOT, "docs", "figures.md.in")
PAGE = os.path.join(ROOT, "docs", "figures.md")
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


def _line_pattern(line: str) -> "re.Pattern[str]":
    """A template line as a pattern that reads its figures back from the
    page: one group per figure, the same figure twice the same text."""
    parts, pos = ["^"], 0
    seen: dict[str, str] = {}
    for m in PLACE.finditer(line):
        parts.append(re.escape(line[pos:m.start()]))
        name = m.group(1)
        if name in seen:
            parts.append("(?P=%s)" % seen[name])
        else:
            seen[name] = "g%d" % len(seen)
            parts.append("(?P<%s>.*?)" % seen[name])
        pos = m.end()
    parts.append(re.escape(line[pos:]) + "$")
    return re.compile("".join(parts))


def page_values(template: str, page: str) -> dict[str, str]:
    """The figures the page shows now, read through the template; a figure
    whose line is not on the page is left out."""
    values: dict[str, str] = {}
    page_lines = page.split("\n")
    for i, line in enumerate(template.split("\n")):
        names = list(dict.fromkeys(PLACE.findall(line)))
        if not names:
            continue
        pattern = _line_pattern(line)
        candidates = ([page_lines[i]] if i < len(page_lines) else []) + page_lines
        m = next((m for m in map(pattern.match, candidates) if m), None)
        if m:
            values.update(zip(names, m.groups()[:len(names)]))
    return values


def render(template: str, values: dict[str, str]) -> str:
    return PLACE.sub(lambda m: values.get(m.group(1), UNMEASURED), template)


def put_figures(figures: dict[str, Value], write: bool,
                wanted: Callable[[str], bool] = lambda name: True) -> tuple[list[str], set[str], set[str]]:
    """Compares each wanted figure on the page with figures (name: value),
    and with write puts the page in place: the template with the measured
    figures and, for the rest, what the page showed. Returns the
    differences, as lines, the wanted names that have no value, and every
    name the template holds."""
    template, page = _read(TEMPLATE), _read(PAGE)
    names = set(PLACE.findall(template))
    values = page_values(template, page)
    differ, missing = [], set()
    for name in sorted(names):
        if not wanted(name):
            continue
        if name not in figures:
            missing.add(name)
            continue
        value = shown(figures[name])
        if values.get(name) != value:
            differ.append("%s: %s, measured %s" % (name, values.get(name, UNMEASURED), value))
        values[name] = value
    new = render(template, values)
    if new != page:
        if write:
            _write_whole(PAGE, new)
        elif not differ:
            differ.append("docs/figures.md is not what docs/figures.md.in gives")
    return differ, missing, names
