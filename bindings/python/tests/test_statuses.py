"""The statuses the package names are the troubleshooting table's, with its meanings."""
import os
import re

import pytest

from quillmere import CameraNotSupportedError, HostReportedError, VirtualCamera
from wine import CLSID, Build, python_launcher

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "docs", "windows.md")
with open(GUIDE, encoding="utf-8") as guide:
    TEXT = guide.read()
REPORTED = re.findall(r"^\| `ERROR 0x([0-9A-F]{8})` \| [^|]* \| `(\w+)`: ([^|]*?) \|$", TEXT, re.M)
NOT_SUPPORTED = re.findall(r"^\| exit 0x([0-9A-F]{8}), no line \| [^|]* \| `(\w+)`:", TEXT, re.M)


def test_the_windows_guide_has_the_tables():
    assert len(REPORTED) >= 5 and len(NOT_SUPPORTED) == 2


@pytest.mark.parametrize("status, symbol, meaning", REPORTED, ids=[row[1] for row in REPORTED])
def test_each_troubleshooting_row(status, symbol, meaning):
    error = HostReportedError(int(status, 16))
    assert error.symbol == symbol
    assert str(error) == f"the host reported ERROR 0x{status} ({symbol}): {meaning}"


# Through wine64 a status arrives as its low 8 bits: a launcher that exits
# with them is what the package sees of the host's loader failing.
@pytest.mark.parametrize("status, symbol", NOT_SUPPORTED, ids=[row[1] for row in NOT_SUPPORTED])
def test_each_not_supported_row_as_wine64_passes_it_on(status, symbol):
    low = int(status, 16) & 0xFF
    with pytest.raises(CameraNotSupportedError) as caught:
        VirtualCamera("N", CLSID, host_path=Build.host, launcher=python_launcher(f"raise SystemExit({low})")).start()
    assert (caught.value.symbol, caught.value.exit_status) == (symbol, low)
