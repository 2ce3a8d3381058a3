#!/usr/bin/env python3
"""Builds the release archives from a static Linux program and a Windows program.

  dist/morvane-<version>-windows-x64.zip     morvane.exe, morvane-frq.exe, morvane.yaml, README.md, LICENSE,
                                             CHANGELOG.md
  dist/morvane-<version>-linux-x64.tar.gz    morvane, morvane-frq, morvane.yaml, README.md, LICENSE, CHANGELOG.md
  dist/morvane-<version>-linux-arm64.tar.gz  the same for 64-bit Arm (with --linux-arm64)
  dist/CHANGELOG.md

Each archive holds one folder, morvane-<version>/. The version is what the Linux program prints for
--version (its first line); the Windows and arm64 builds must have been configured with the same one. Entries are sorted and carry the
time of the last commit (or SOURCE_DATE_EPOCH), so the same programs give the same archive bytes. Refused:
a Linux program that needs a dynamic loader, a Windows program that names a runtime DLL of the compiler.

Usage: make_dist.py --linux PATH --linux-frq PATH --windows PATH --windows-frq PATH
                    --windows-cache CMakeCache.txt [--linux-arm64 PATH --linux-arm64-frq PATH
                    --linux-arm64-cache CMakeCache.txt] --out DIR
Only Python's standard library is used (zipfile, tarfile, gzip).
"""
import argparse
import gzip
import io
import os
import struct
import subprocess
import sys
import tarfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCUMENTS = (("packaging/morvane.yaml", "morvane.yaml"), ("README.md", "README.md"), ("LICENSE", "LICENSE"),
             ("CHANGELOG.md", "CHANGELOG.md"))
RUNTIME_DLLS = (b"libstdc++-6.dll", b"libgcc_s_seh-1.dll", b"libwinpthread-1.dll")
PT_INTERP = 3
MACHINES = {"x86-64": 62, "arm64": 183}  # ELF e_machine


def fail(message):
    print("make_dist: " + message, file=sys.stderr)
    sys.exit(1)


def linux_version(program):
    run = subprocess.run([program, "--version"], stdout=subprocess.PIPE, check=False)
    lines = run.stdout.decode("ascii", "replace").splitlines()
    words = lines[0].split() if lines else []
    if run.returncode != 0 or len(words) != 2 or words[0] != "morvane":
        fail(f"{program} --version gave {run.stdout!r}, exit status {run.returncode}")
    return words[1]


def cached_version(cache):
    with open(cache, encoding="utf-8") as stream:
        for line in stream:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    fail(f"no project version in {cache}")


def require_static_elf(path, machine="x86-64"):
    """Fails unless the 64-bit little-endian ELF file is for machine and has no program interpreter (a static
    program)."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data[:6] != b"\x7fELF\x02\x01":
        fail(f"{path} is not a 64-bit little-endian ELF program")
    if struct.unpack_from("<H", data, 0x12)[0] != MACHINES[machine]:
        fail(f"{path} is not a program for {machine}")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        kind, = struct.unpack_from("<I", data, phoff + i * phentsize)
        if kind == PT_INTERP:
            fail(f"{path} is linked dynamically; the archive takes the static program")


def require_standalone_exe(path):
    with open(path, "rb") as stream:
        data = stream.read()
    if data[:2] != b"MZ":
        fail(f"{path} is not a Windows program")
    for dll in RUNTIME_DLLS:
        if dll in data:
            fail(f"{path} needs {dll.decode()} beside it; build it statically (make windows)")


def entries(programs):
    """(name in the archive, bytes, executable) for the programs, (path, name in the archive) each, and the
    documents."""
    found = []
    for program, program_name in programs:
        with open(program, "rb") as stream:
            found.append((program_name, stream.read(), True))
    for source, name in DOCUMENTS:
        with open(os.path.join(ROOT, source), "rb") as stream:
            found.append((name, stream.read(), False))
    return sorted(found)


def release_time():
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    run = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=False)
    text = run.stdout.decode().strip()
    return int(text) if run.returncode == 0 and text.isdigit() else 315532800  # 1980-01-01, zip's earliest


def write_zip(path, folder, files, stamp):
    moment = time.gmtime(max(stamp, 315532800))[:6]
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, executable in files:
            info = zipfile.ZipInfo(f"{folder}/{name}", date_time=moment)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            archive.writestr(info, data)
    os.replace(path + ".part", path)


def write_tar_gz(path, folder, files, stamp):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for name, data, executable in files:
            info = tarfile.TarInfo(f"{folder}/{name}")
            info.size = len(data)
            info.mtime = stamp
            info.mode = 0o755 if executable else 0o644
            info.uname = info.gname = "root"
            archive.addfile(info, io.BytesIO(data))
    with open(path + ".part", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=stamp) as packed:
            packed.write(buffer.getvalue())
    os.replace(path + ".part", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--linux-frq", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--windows-frq", required=True)
    parser.add_argument("--windows-cache", required=True)
    parser.add_argument("--linux-arm64")
    parser.add_argument("--linux-arm64-frq")
    parser.add_argument("--linux-arm64-cache")
    parser.add_argument("--out", required=True)
    options = parser.parse_args()

    version = linux_version(options.linux)
    if cached_version(options.windows_cache) != version:
        fail(f"the Windows build is of version {cached_version(options.windows_cache)}, not {version}")
    for program in (options.linux, options.linux_frq):
        require_static_elf(program)
    for program in (options.windows, options.windows_frq):
        require_standalone_exe(program)
    arm64_given = [options.linux_arm64, options.linux_arm64_frq, options.linux_arm64_cache]
    if any(arm64_given) and not all(arm64_given):
        fail("--linux-arm64, --linux-arm64-frq and --linux-arm64-cache go together")
    if options.linux_arm64:
        if cached_version(options.linux_arm64_cache) != version:
            fail(f"the arm64 build is of version {cached_version(options.linux_arm64_cache)}, not {version}")
        for program in (options.linux_arm64, options.linux_arm64_frq):
            require_static_elf(program, "arm64")
    os.makedirs(options.out, exist_ok=True)
    stamp = release_time()
    folder = f"morvane-{version}"
    windows = os.path.join(options.out, f"morvane-{version}-windows-x64.zip")
    linux = os.path.join(options.out, f"morvane-{version}-linux-x64.tar.gz")
    write_zip(windows, folder,
              entries(((options.windows, "morvane.exe"), (options.windows_frq, "morvane-frq.exe"))), stamp)
    write_tar_gz(linux, folder, entries(((options.linux, "morvane"), (options.linux_frq, "morvane-frq"))), stamp)
    archives = [windows, linux]
    if options.linux_arm64:
        arm64 = os.path.join(options.out, f"morvane-{version}-linux-arm64.tar.gz")
        write_tar_gz(arm64, folder,
                     entries(((options.linux_arm64, "morvane"), (options.linux_arm64_frq, "morvane-frq"))), stamp)
        archives.append(arm64)
    with open(os.path.join(ROOT, "CHANGELOG.md"), "rb") as source:
        changelog = source.read()
    with open(os.path.join(options.out, "CHANGELOG.md"), "wb") as copy:
        copy.write(changelog)
    for path in archives:
        print(f"{path}: {os.path.getsize(path)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
