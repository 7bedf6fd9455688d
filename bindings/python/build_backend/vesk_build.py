"""A build backend (PEP 517, PEP 660) for the vesk_rd package that needs
nothing beyond the standard library, so that `pip install --no-index` works
on a machine with no package index and no `wheel` package. It packs the
pure-Python package vesk_rd/ as it is; the metadata comes from the [project]
table of pyproject.toml.
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "vesk_rd"
# What the sdist carries besides the package.
SDIST_EXTRA = ["pyproject.toml", "build_backend/vesk_build.py"]


def _project():
    """name, version, description and requires-python of [project]."""
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        raw = f.read()
    try:
        import tomllib
    except ImportError:  # before Python 3.11: the simple string keys only
        project, section = {}, None
        for line in raw.decode("utf-8").splitlines():
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[project]":
                match = re.match(r'^([A-Za-z-]+)\s*=\s*"([^"]*)"\s*$', line)
                if match:
                    project[match.group(1)] = match.group(2)
        return project
    return tomllib.loads(raw.decode("utf-8"))["project"]


def _metadata():
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        "Name: %s" % project["name"],
        "Version: %s" % project["version"],
    ]
    if project.get("description"):
        lines.append("Summary: %s" % project["description"])
    if project.get("requires-python"):
        lines.append("Requires-Python: %s" % project["requires-python"])
    return project, "\n".join(lines) + "\n"


def _dist_info(project):
    return "%s-%s.dist-info" % (project["name"].replace("-", "_"), project["version"])


def _wheel_file():
    return "Wheel-Version: 1.0\nGenerator: vesk_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"


def _package_files():
    """(path in the archive, path on disk) of every file of the package."""
    files = []
    for folder, dirs, names in os.walk(os.path.join(ROOT, PACKAGE)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if name.endswith((".py", ".typed")):
                path = os.path.join(folder, name)
                files.append((os.path.relpath(path, ROOT).replace(os.sep, "/"), path))
    return files


def _write_wheel(directory, contents):
    """Writes a wheel of `contents` ((archive path, bytes) pairs) and the
    dist-info files, and returns its file name."""
    project, metadata = _metadata()
    dist_info = _dist_info(project)
    name = "%s-%s-py3-none-any.whl" % (project["name"].replace("-", "_"), project["version"])
    contents = list(contents) + [
        (dist_info + "/METADATA", metadata.encode("utf-8")),
        (dist_info + "/WHEEL", _wheel_file().encode("utf-8")),
    ]
    record = []
    # A fixed date: the same sources make the same wheel.
    stamp = (2020, 1, 1, 0, 0, 0)
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for arcname, data in contents:
            info = zipfile.ZipInfo(arcname, stamp)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append("%s,sha256=%s,%d" % (arcname, digest, len(data)))
        record.append("%s/RECORD,," % dist_info)
        info = zipfile.ZipInfo(dist_info + "/RECORD", stamp)
        info.external_attr = 0o644 << 16
        wheel.writestr(info, "\n".join(record) + "\n")
    return name


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project, metadata = _metadata()
    dist_info = os.path.join(metadata_directory, _dist_info(project))
    os.makedirs(dist_info, exist_ok=True)
    with open(os.path.join(dist_info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(metadata)
    with open(os.path.join(dist_info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_wheel_file())
    return os.path.basename(dist_info)


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(arc, _read(path)) for arc, path in _package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A .pth file puts this folder on sys.path: edits show without reinstalling.
    return _write_wheel(wheel_directory, [("%s_editable.pth" % PACKAGE, (ROOT + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    project, metadata = _metadata()
    base = "%s-%s" % (project["name"].replace("-", "_"), project["version"])
    name = base + ".tar.gz"
    files = [(arc, path) for arc, path in _package_files()]
    files += [(extra, os.path.join(ROOT, extra)) for extra in SDIST_EXTRA]

    def add(tar, arcname, data):
        info = tarfile.TarInfo("%s/%s" % (base, arcname))
        info.size, info.mode, info.mtime = len(data), 0o644, 1577836800
        tar.addfile(info, io.BytesIO(data))

    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for arcname, path in files:
            add(tar, arcname, _read(path))
        add(tar, "PKG-INFO", metadata.encode("utf-8"))
    return name

