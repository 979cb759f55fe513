"""conformance.exe's report, as a tester reads it in a console: every line
within 120 columns (a double-width character counting two), on the
simulation's run of the same code.

    PYTHONPATH=scripts pytest-3 tests/conformance_report_test.py [--native build/native]
"""
import os
import subprocess
import unicodedata


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def test_every_line_fits_120_columns(pytestconfig):
    binary = os.path.join(pytestconfig.getoption("native"), "conformance", "conformance_tests")
    p = subprocess.run([binary], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert p.returncode == 0, p.stdout[-2000:]
    lines = p.stdout.decode("utf-8").splitlines()
    wide = [line for line in lines if columns(line) > 120]
    assert len(lines) > 100 and not wide, "\n".join(wide[:5])
