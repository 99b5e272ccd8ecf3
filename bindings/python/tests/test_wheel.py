"""The win_amd64 wheel, built with Debian's build tools and no package
index: what it holds, and that the unpacked package runs its own host."""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from wine import CLSID, RELEASE, REMOVE, START, Build, Standin, create_call, wine_ended

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VERSION = os.environ.get("QUILLMERE_TEST_VERSION", "")
BUILT_HOST = os.environ.get("QUILLMERE_TEST_BUILT_HOST", "")
STANDIN_DLL = os.environ.get("QUILLMERE_TEST_STANDIN_DLL", "")

MODULES = ["__init__.py", "_camera.py", "_doctor.py", "_errors.py", "_feed.py", "_process.py", "py.typed"]


def read(path):
    with open(path, "rb") as file:
        return file.read()


def test_the_wheel_holds_the_executable_and_runs_it():
    folder = tempfile.mkdtemp(prefix="wheel-", dir=Build.scratch)
    # Built from a copy, so that setuptools' own build folder stays out of the sources.
    source = shutil.copytree(PACKAGE, os.path.join(folder, "source"),
                             ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    # Byte-compiling the copy is harmless, and the build warns twice if it may not.
    build_env = {name: value for name, value in os.environ.items() if name != "PYTHONDONTWRITEBYTECODE"}
    subprocess.run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir",
                    os.path.join(folder, "dist"), source], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, env=build_env, timeout=300)
    wheel = os.path.join(folder, "dist", f"quillmere-{VERSION}-py3-none-win_amd64.whl")
    assert os.listdir(os.path.join(folder, "dist")) == [os.path.basename(wheel)]

    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        info = f"quillmere-{VERSION}.dist-info/"
        # Each file the build made, byte for byte: (path in the package, built file).
        built = [(name, path) for name, path in (
            ("bin/Quillmere.exe", BUILT_HOST), ("bin/QuillmereDoctor.exe", Build.doctor),
            ("bin/QuillmereFeed.exe", Build.feed), ("bin/QuillmereFeedSource.dll", Build.feed_source),
            ("bin/QuillmereTestPattern.dll", Build.test_pattern)) if path]
        executables = [name for name, _ in built]
        assert sorted(name for name in names if not name.startswith(info)) == sorted(
            f"quillmere/{name}" for name in MODULES + executables)
        assert sorted(names) == sorted(
            [f"quillmere/{name}" for name in MODULES + executables]
            + [info + name for name in ("LICENSE", "METADATA", "RECORD", "WHEEL", "top_level.txt")])
        assert "Tag: py3-none-win_amd64" in archive.read(info + "WHEEL").decode().splitlines()
        metadata = archive.read(info + "METADATA").decode().splitlines()
        assert "Requires-Python: >=3.9" in metadata
        assert not [line for line in metadata if line.startswith("Requires-Dist")], "no runtime dependencies"
        for name, path in built:
            assert archive.read(f"quillmere/{name}") == read(path), f"the wheel's {name} is the build's"
        unpacked = os.path.join(folder, "unpacked")
        archive.extractall(unpacked)

    # With the stand-in camera service beside it, the wheel's host is a whole
    # host layout: started without a host_path, it is the one that runs.
    shutil.copy(STANDIN_DLL, os.path.join(unpacked, "quillmere", "bin", "mfsensorgroup.dll"))
    service = Standin({})
    # Wine may end wine64 once the host has returned (see WINE_ENDINGS): the
    # script then exits 3 with the end's status, and the journal tells how
    # the host ended its camera.
    script = ("import sys, quillmere; assert quillmere.HOST_PATH.startswith(sys.argv[1]), quillmere.HOST_PATH\n"
              "try:\n"
              "    with quillmere.VirtualCamera('Python Wheel Camera', sys.argv[2], launcher=sys.argv[3:] or None,"
              " ready_timeout=60): pass\n"
              "except quillmere.HostLostError as error:\n"
              "    print(error.exit_status)\n"
              "    sys.exit(3)\n")
    run = subprocess.run([sys.executable, "-c", script, unpacked, CLSID, *(Build.launcher or [])],
                         env={**service.env, "PYTHONPATH": unpacked}, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, text=True, timeout=120)
    if not (run.returncode == 3 and wine_ended(int(run.stdout))):
        assert run.returncode == 0, run.stdout
    assert service.calls() == [create_call("Python Wheel Camera"), START, REMOVE, RELEASE]
