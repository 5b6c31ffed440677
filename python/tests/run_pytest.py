"""Runs pytest on the arguments given; a run that collects no test at all is a failure.

pytest exits with status 5 when it collects nothing, which a test runner would report as
an unexplained failure (or, worse, someone would treat as a skip): name the cause instead.
"""

import sys

import pytest

# Only when run as the script: worker processes started by spawning (the distributed
# tests' cluster) import this module again and must not start pytest themselves.
if __name__ == "__main__":
    status = pytest.main(["-p", "no:cacheprovider", "-q", *sys.argv[1:]])
    if status == pytest.ExitCode.NO_TESTS_COLLECTED:
        print(f"pytest collected no tests from {' '.join(sys.argv[1:])}", file=sys.stderr)
        sys.exit(1)
    sys.exit(int(status))
