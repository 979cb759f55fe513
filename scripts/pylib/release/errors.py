"""What a release or its check says when it stops."""


class ReleaseError(Exception):
    """One reason the release or the check cannot go on, in words for the
    publisher."""


class Refused(ReleaseError):
    """Every reason the inputs were refused, found in one pass before
    anything was built."""

    def __init__(self, reasons: list[str]) -> None:
        super().__init__("\n".join(reasons))
        self.reasons = reasons


class Stopped(BaseException):
    """A signal to stop: everything made so far is undone."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum
