"""What the Python suites share: where the cross build is, where pictures
go, the box driver's report beside a failing scenario, and the figures a
full, passing run of a suite leaves for the figures page."""
import os

import pytest

ROOT = os.path.dirname(os.path.abspath(__file__))


def pytest_addoption(parser):
    parser.addoption("--win32", default=os.path.join(ROOT, "build", "win32"), help="the win32 build folder")
    parser.addoption("--out", default=os.path.join(ROOT, "build", "e2e"), help="where the boxes' pictures go")
    parser.addoption("--native", default=os.path.join(ROOT, "build", "native"), help="the native build folder")
    parser.addoption("--image", default="", help="the Updater.exe the image checks read (default: the win32 build's)")
    parser.addoption("--figures", default="", metavar="SUITE",
                     help="after a full, passing run, record its count of tests, and what its tests put in the "
                          "figures fixture, as SUITE's figures")


class Figures:
    """What a run measured, and whether it ran whole: a skipped test, a
    choice of tests, a failure, and nothing is recorded."""

    def __init__(self):
        self.values = {}
        self.skipped = 0

    def pytest_runtest_logreport(self, report):  # on the controller of -n too
        if report.skipped:
            self.skipped += 1


def pytest_configure(config):
    config.figures = Figures()
    config.pluginmanager.register(config.figures, "mirast-figures")


@pytest.fixture
def figures(pytestconfig):
    """Where a test puts what it measured, for the figures page (not from
    the workers of -n)."""
    return pytestconfig.figures.values


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    t = getattr(item, "funcargs", {}).get("t")
    if rep.when == "call" and rep.failed and getattr(t, "report", None):
        rep.sections.append(("the box driver's report", "\n".join(line[:200] for line in t.report.lines)))


def pytest_sessionfinish(session, exitstatus):
    suite = session.config.getoption("figures")
    if not suite or hasattr(session.config, "workerinput"):  # a worker of -n: the controller records
        return
    from pylib import summary
    figures = session.config.figures
    whole = not session.config.getoption("keyword") and not session.config.getoption("markexpr") \
        and not figures.skipped
    if exitstatus == 0 and whole and session.testscollected:
        summary.write(suite, dict(figures.values, tests=session.testscollected))
    else:
        summary.forget(suite)
