"""doctor() against stand-ins for the doctor: a launcher that is really a
Python script, answering as the doctor's interface allows and as it must not."""
import json
import os
import time

import pytest

from quillmere import DoctorError, QuillmereError, doctor
from wine import CLSID, Build, python_launcher


def answer(result, exit_status):
    """Answers with a report whose one check holds the arguments it was given."""
    return python_launcher(
        "import json, sys; print(json.dumps({'result': %r, 'checks': [{'id': 'arguments', 'result': %r, "
        "'detail': json.dumps(sys.argv[1:]), 'fix': ''}]})); raise SystemExit(%d)"
        % (result, result, exit_status))


@pytest.mark.parametrize("result, exit_status", [("ok", 0), ("fail", 1)])
def test_a_report_is_the_result_whether_or_not_a_check_failed(result, exit_status):
    report = doctor(CLSID, doctor_path=Build.host, launcher=answer(result, exit_status))
    assert report["result"] == result
    assert [check["id"] for check in report["checks"]] == ["arguments"]


@pytest.mark.parametrize("try_name, expected", [
    (None, [CLSID, "--json"]),
    ('Front "Camera" ä', [CLSID, "--try", 'Front "Camera" ä', "--json"]),
], ids=["without a name to try", "with a name to try"])
def test_what_the_doctor_is_given(try_name, expected):
    report = doctor(CLSID, try_name, doctor_path=Build.host, launcher=answer("ok", 0))
    assert json.loads(report["checks"][0]["detail"]) == [Build.host, *expected]


@pytest.mark.parametrize("script, message", [
    ("import sys; sys.stderr.write('usage: QuillmereDoctor <clsid>\\n'); raise SystemExit(2)",
     r"\(exit status 2\): usage: QuillmereDoctor"),
    ("print('{\"result\": \"ok\", \"checks\": []}'); raise SystemExit(3)", r"\(exit status 3\)"),
    ("print('all good')", "not JSON"),
    ("print('[1, 2]')", "not a report object"),
    ("print('{\"result\": \"ok\"}')", "not a report object"),
    ("import os, signal; os.kill(os.getpid(), signal.SIGKILL)", "signal 9"),
], ids=["usage, exit 2", "a report with exit 3", "no JSON", "JSON that is no report",
        "a report without checks", "killed by a signal"])
def test_anything_else_is_a_doctor_error(script, message):
    with pytest.raises(DoctorError, match=message) as caught:
        doctor(CLSID, doctor_path=Build.host, launcher=python_launcher(script))
    assert isinstance(caught.value, QuillmereError)


def test_no_result_in_time_kills_the_doctor():
    started = time.monotonic()
    with pytest.raises(DoctorError, match="no result within 2 s and was killed") as caught:
        doctor(CLSID, doctor_path=Build.host, launcher=python_launcher("import time; time.sleep(600)"),
               timeout=2.0)
    elapsed = time.monotonic() - started
    # About the timeout given: loose, for a loaded machine, yet far below the default.
    assert 2.0 <= elapsed < 12.0, elapsed
    assert caught.value.exit_status == -9


def test_no_doctor_at_the_path():
    with pytest.raises(DoctorError, match=r"no QuillmereDoctor\.exe at "):
        doctor(CLSID, doctor_path=os.path.join(Build.scratch, "QuillmereDoctor.exe"), launcher=Build.launcher)


def test_no_launcher_at_the_path():
    with pytest.raises(DoctorError) as caught:
        doctor(CLSID, doctor_path=Build.host, launcher=[os.path.join(Build.scratch, "no-such-launcher")])
    assert isinstance(caught.value.__cause__, FileNotFoundError)
