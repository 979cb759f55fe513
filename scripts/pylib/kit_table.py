"""The updater's scenarios as the QA kit runs them, read from the kit's own
table (qa/scenario_table.h) rather than written again: the end-to-end
suite runs each row under Wine, and the kit's tests know its rows by it."""
import os
import re
from typing import NamedTuple

from . import ROOT


class Row(NamedTuple):
    name: str
    setup: str  # a Setup of qa/scenarios.cpp: kPlain, kNoKey, ...
    answers: str
    boxes: tuple[str, ...]
    outcome: str  # an Outcome: kUpdated, kUnchanged, kAllButIni, kNoneNew
    meaning: str

    @property
    def needs_release(self) -> bool:
        """A release's Updater.exe and its data: a build with their manifest."""
        return self.setup in ("kDamaged", "kCutShort", "kSwapped")


_ROW = re.compile(r'^SCENARIO\(\s*"([^"]*)",\s*(\w+),\s*"([^"]*)",\s*"([^"]*)",\s*(\w+),\s*"([^"]*)"\s*\)',
                  re.M)


def _read() -> tuple[Row, ...]:
    with open(os.path.join(ROOT, "qa", "scenario_table.h"), encoding="ascii") as f:
        text = f.read()
    rows = tuple(Row(name, setup, answers, tuple(boxes.split()), outcome, meaning)
                 for name, setup, answers, boxes, outcome, meaning in _ROW.findall(text))
    if len(rows) != text.count("\nSCENARIO("):
        raise RuntimeError("qa/scenario_table.h has a row this reader cannot read")
    return rows


SCENARIOS = _read()


def _number(path: str, pattern: str) -> int:
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        m = re.search(pattern, f.read())
    if not m:
        raise RuntimeError("%s gives no %s" % (path, pattern))
    return int(m.group(1))


# The purge lists at most SAVE_LIST_CAPACITY saves a run; the row with
# more has MANY_SAVES of them, of which SAVES_LEFT stay (the kit's own
# counts, from the purge's constant).
SAVE_LIST_CAPACITY = _number(os.path.join("purge", "purge.h"), r"\bkSaveListCapacity = (\d+)")
SAVES_LEFT = _number(os.path.join("qa", "scenarios.cpp"), r"\bkSavesLeft = (\d+)")
MANY_SAVES = SAVE_LIST_CAPACITY + SAVES_LEFT

# Wine 8 makes no junction (FSCTL_SET_REPARSE_POINT is not supported
# there): the kit skips the scenario that needs one, which the end-to-end
# suite runs with a Linux symbolic link instead.
NO_JUNCTION_UNDER_WINE = ("save a link",)


def header(tsv: str) -> dict[str, str]:
    """What the kit's TSV names before its rows: windows, kit, updater,
    updater version, updater sha256."""
    rows = tsv.splitlines()
    if "" not in rows:
        raise ValueError("not the kit's TSV")
    return dict(row.split("\t", 1) for row in rows[:rows.index("")])


def verdicts(tsv: str) -> dict[str, str]:
    """Each scenario's verdict in the kit's TSV: ok, DIFFERS or skipped."""
    rows = tsv.splitlines()
    start = next((i for i, row in enumerate(rows) if row.startswith("scenario\tverdict\t")), None)
    if start is None:
        raise ValueError("not the kit's TSV")
    return {row.split("\t")[0]: row.split("\t")[1] for row in rows[start + 1:]}
