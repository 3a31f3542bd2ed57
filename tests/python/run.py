"""Runs the module's tests under pytest, or says why they are skipped."""
import sys

try:
    import pytest
except ImportError:
    print("python_module: skipped: %s has no pytest (Debian: python3-pytest)" % sys.executable)
    sys.exit(77)

sys.exit(pytest.main(sys.argv[1:]))
