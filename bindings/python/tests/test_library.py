"""Where vesk_rd finds Vesk_RD, and where Vesk_RD then finds the reader
library: each case in a fresh interpreter with only the environment it
sets, against copies of the build's files laid out as a user would."""
import os
import shutil
import subprocess
import sys
import zipfile
import tarfile

import pytest

BINDING = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(BINDING, "build_backend"))
import vesk_build  # noqa: E402

LIBRARY = os.path.realpath(os.environ.get("VESK_RD_LIBRARY", ""))
SIM_READER = os.environ.get("VESK_TEST_SIM_READER", "")

# Prints what was loaded, then the card's serial number (or the failure).
PROBE = """
import vesk_rd
try:
    lib = vesk_rd.load_library()
except vesk_rd.LibraryNotFoundError as error:
    print("not found")
    print(str(error))
    raise SystemExit(0)
print("loaded", lib.path)
try:
    with vesk_rd.Reader() as reader:
        print("serial", reader.request()[0].hex())
except vesk_rd.VeskError as error:
    print("failed", error.return_code)
"""


def run_probe(package_parent, env=None):
    clean = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": package_parent,
             "PYTHONIOENCODING": "utf-8", "PYTHONDONTWRITEBYTECODE": "1"}
    clean.update(env or {})
    # Not from here: `python -c` would import the package of its working folder.
    done = subprocess.run([sys.executable, "-c", PROBE], env=clean, cwd=os.path.dirname(package_parent),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


@pytest.fixture
def lib_folder(tmp_path):
    """A folder holding libVesk_RD.so.1 and the simulated libRfReader.so."""
    folder = tmp_path / "lib"
    folder.mkdir()
    shutil.copy(LIBRARY, folder / "libVesk_RD.so.1")
    shutil.copy(SIM_READER, folder / "libRfReader.so")
    return folder


def test_vesk_rd_library_is_taken_as_given_and_nothing_else_is_tried(tmp_path, lib_folder):
    out = run_probe(BINDING, {"VESK_RD_LIBRARY": str(lib_folder / "libVesk_RD.so.1")})
    assert out == ["loaded %s" % (lib_folder / "libVesk_RD.so.1"), "serial 12345678"]
    # A wrong path fails, naming it, though the system loader could find one.
    missing = str(tmp_path / "nowhere" / "libVesk_RD.so")
    out = run_probe(BINDING, {"VESK_RD_LIBRARY": missing, "LD_LIBRARY_PATH": str(lib_folder)})
    assert out[0] == "not found"
    assert out[2].startswith("  %s: " % missing) and len(out) == 4


def test_a_library_without_the_exports_is_not_taken(lib_folder):
    # Say, the reader library given in place of Vesk_RD.
    out = run_probe(BINDING, {"VESK_RD_LIBRARY": str(lib_folder / "libRfReader.so")})
    assert out[0] == "not found"
    assert "Quen_GetLastErr" in out[2]


def test_the_installed_layout_finds_the_library_of_its_prefix(tmp_path):
    # <prefix>/share/Vesk_RD/bindings/python/vesk_rd, the library in
    # <prefix>/lib/<multiarch>/, a reader library beside it.
    prefix = tmp_path / "prefix"
    python = prefix / "share" / "Vesk_RD" / "bindings" / "python"
    shutil.copytree(os.path.join(BINDING, "vesk_rd"), python / "vesk_rd")
    lib = prefix / "lib" / "x86_64-linux-gnu"
    lib.mkdir(parents=True)
    shutil.copy(LIBRARY, lib / "libVesk_RD.so.1")
    shutil.copy(SIM_READER, lib / "libRfReader.so")
    assert run_probe(str(python)) == ["loaded %s" % (lib / "libVesk_RD.so.1"), "serial 12345678"]


def test_the_package_outside_an_install_asks_the_system_loader(lib_folder):
    out = run_probe(BINDING, {"LD_LIBRARY_PATH": str(lib_folder)})
    assert out == ["loaded libVesk_RD.so.1", "serial 12345678"]


def test_nothing_found_lists_everything_tried():
    out = run_probe(BINDING)
    assert out[0] == "not found"
    assert [line.split(":")[0].strip() for line in out[2:4]] == ["libVesk_RD.so.1", "libVesk_RD.so"]
    assert out[-1] == "Set VESK_RD_LIBRARY to the library's full path."


def test_a_library_reached_through_a_link_finds_the_reader_beside_the_link(tmp_path, lib_folder):
    linked = tmp_path / "linked"
    linked.mkdir()
    os.symlink(lib_folder / "libVesk_RD.so.1", linked / "libVesk_RD.so.1")
    # No reader beside the link: Vesk_RD does not look beside the file.
    out = run_probe(BINDING, {"VESK_RD_LIBRARY": str(linked / "libVesk_RD.so.1")})
    assert out[1] == "failed -1"
    shutil.copy(SIM_READER, linked / "libRfReader.so")
    out = run_probe(BINDING, {"VESK_RD_LIBRARY": str(linked / "libVesk_RD.so.1")})
    assert out[1] == "serial 12345678"


def test_the_package_version_is_the_projects():
    assert vesk_build._project()["version"] == os.environ["VESK_PROJECT_VERSION"]


def test_the_wheel_holds_the_package_and_a_record_that_matches(tmp_path):
    name = vesk_build.build_wheel(str(tmp_path))
    assert name == "vesk_rd-%s-py3-none-any.whl" % os.environ["VESK_PROJECT_VERSION"]
    with zipfile.ZipFile(tmp_path / name) as wheel:
        names = sorted(wheel.namelist())
        dist_info = name.split("-py3")[0] + ".dist-info"
        assert names == sorted(["vesk_rd/__init__.py", "vesk_rd/py.typed", dist_info + "/METADATA",
                                dist_info + "/WHEEL", dist_info + "/RECORD"])
        record = wheel.read(dist_info + "/RECORD").decode().splitlines()
        import base64
        import hashlib
        for line in record:
            path, digest, size = line.split(",")
            if path.endswith("RECORD"):
                continue
            data = wheel.read(path)
            assert digest == "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert int(size) == len(data)
        assert "Requires-Python: >=3.7" in wheel.read(dist_info + "/METADATA").decode()
    # The same sources make the same wheel.
    again = tmp_path / "again"
    again.mkdir()
    vesk_build.build_wheel(str(again))
    assert (again / name).read_bytes() == (tmp_path / name).read_bytes()


def test_the_sdist_builds_the_wheel_by_itself(tmp_path):
    name = vesk_build.build_sdist(str(tmp_path))
    with tarfile.open(tmp_path / name) as sdist:
        members = sorted(m.name.split("/", 1)[1] for m in sdist.getmembers())
        assert members == ["PKG-INFO", "build_backend/vesk_build.py", "pyproject.toml",
                           "vesk_rd/__init__.py", "vesk_rd/py.typed"]
        sdist.extractall(tmp_path / "unpacked")
    # The unpacked sdist builds the wheel by itself.
    unpacked = tmp_path / "unpacked" / name[:-len(".tar.gz")]
    build = ("import sys; sys.path.insert(0, 'build_backend'); import vesk_build; "
             "print(vesk_build.build_wheel(sys.argv[1]))")
    done = subprocess.run([sys.executable, "-c", build, str(tmp_path)], cwd=unpacked,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / done.stdout.strip()).is_file()


# (platform is Windows, where the package lies, the candidates it gives)
INSTALLED_LAYOUTS = [
    (True, "C:/Vesk_RD-1.0.0-windows-x64/bindings/python/vesk_rd", ["C:/Vesk_RD-1.0.0-windows-x64/bin/Vesk_RD.dll"]),
    (True, "C:/site-packages/vesk_rd", []),
    (False, "/opt/v/lib/python3/site-packages/vesk_rd", []),
    # bindings/python, but not inside share/Vesk_RD: a source tree.
    (False, "/src/bindings/python/vesk_rd", []),
]


@pytest.mark.parametrize("windows,package_dir,expected", INSTALLED_LAYOUTS)
def test_installed_layout_candidates(monkeypatch, windows, package_dir, expected):
    import vesk_rd
    monkeypatch.setattr(vesk_rd, "_WINDOWS", windows)
    assert vesk_rd._installed_candidates(package_dir) == expected
