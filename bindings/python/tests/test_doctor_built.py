"""doctor() with the build's own QuillmereDoctor.exe under Wine, where the
build has one."""
import json

import pytest

from quillmere import doctor
from wine import CLSID, Build, Standin

pytestmark = pytest.mark.skipif(not Build.doctor, reason="no QuillmereDoctor in this build")


@pytest.mark.parametrize("try_name", [None, "Python Doctor Camera"], ids=["no --try", "--try"])
def test_the_builds_doctor_reports(try_name):
    report = doctor(CLSID, try_name, doctor_path=Build.doctor, launcher=Build.launcher,
                    env=Standin({}).env, timeout=120)
    text = json.dumps(report)
    assert report["result"] in ("ok", "fail"), text
    assert report["checks"], text
    for check in report["checks"]:
        assert isinstance(check["id"], str), text
        assert check["result"] in ("ok", "warn", "fail", "skipped"), text
    assert (report["result"] == "fail") == any(check["result"] == "fail" for check in report["checks"]), text
