"""The modules the project's Python commands import. Commands in scripts/
find this package beside them; the suites in tests/, e2e/, bench/ and
conformance/ are run with scripts/ on PYTHONPATH, as CTest and the scripts
run them."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
