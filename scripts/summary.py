"""What a suite's run measured, for scripts/figures: one JSON file a suite
under build/figures. A suite writes its figures only after a run that
covered all of it and passed; a partial or failing run removes them, so
that no figure outlives the run that measured it."""

import glob
import json
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDER = os.path.join(ROOT, "build", "figures")


def path(suite):
    return os.path.join(FOLDER, suite + ".json")


def write(suite, figures):
    """Records figures (name: int) for suite, whole or not at all."""
    os.makedirs(FOLDER, exist_ok=True)
    temporary = path(suite) + ".%d.tmp" % os.getpid()
    with open(temporary, "w") as f:
        json.dump(figures, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(temporary, path(suite))


def forget(suite):
    """A run that did not measure everything leaves no figures behind."""
    try:
        os.remove(path(suite))
    except FileNotFoundError:
        pass


def read(suite):
    """The figures of suite's last full run, or None."""
    try:
        with open(path(suite)) as f:
            return json.load(f)
    except FileNotFoundError:
        return None


CONFORMANCE_LINE = re.compile(r"^(\d+) rules, (\d+) checks: (\d+) differ, (\d+) skipped, "
                              r"(\d+) declared Wine differences applied; all as expected\r?$", re.M)


def conformance_figures(output):
    """The figures of the conformance suite's closing line, or None when
    the run did not pass."""
    m = CONFORMANCE_LINE.search(output)
    if not m:
        return None
    names = ("rules", "checks", "differ", "skipped", "wine_differences")
    return dict(zip(names, (int(g) for g in m.groups())))


# A figure in the docs: <!--fig:name-->value<!--/fig-->, invisible when read.
MARKER = re.compile(r"<!--fig:([a-z0-9_.]+)-->(.*?)<!--/fig-->")


def pages():
    """The pages that carry figures."""
    return [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))


def shown(value):
    return "{:,}".format(value) if isinstance(value, int) else str(value)


def put_figures(figures, write, wanted=lambda name: True):
    """Compares each wanted figure in the pages with figures (name: value),
    and with write puts the values in. Returns the differences, as lines,
    the wanted names that have no value, and every name the pages hold."""
    differ, missing, names = [], set(), set()
    for page in pages():
        with open(page, encoding="utf-8") as f:
            text = f.read()

        def replace(m):
            name, value = m.group(1), m.group(2)
            names.add(name)
            if not wanted(name):
                return m.group(0)
            if name not in figures:
                missing.add(name)
                return m.group(0)
            if value != shown(figures[name]):
                differ.append("%s in %s: %s, measured %s" % (
                    name, os.path.relpath(page, ROOT), value, shown(figures[name])))
            return "<!--fig:%s-->%s<!--/fig-->" % (name, shown(figures[name]))

        new = MARKER.sub(replace, text)
        if write and new != text:
            with open(page, "w", encoding="utf-8") as f:
                f.write(new)
    return differ, missing, names
