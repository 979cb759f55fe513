"""The options the Python suites share: where the cross build is, where
pictures go."""
import os


def pytest_addoption(parser):
    root = os.path.dirname(os.path.abspath(__file__))
    parser.addoption("--win32", default=os.path.join(root, "build", "win32"), help="the win32 build folder")
    parser.addoption("--out", default=os.path.join(root, "build", "e2e"), help="where the boxes' pictures go")
