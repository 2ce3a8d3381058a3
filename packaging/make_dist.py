#!/usr/bin/env python3
"""Builds the release archives from static Linux programs and Windows programs.

  dist/morvane-<version>-windows-x64.zip        morvane.exe, morvane.yaml, README.md, LICENSE.txt, CHANGELOG.md
  dist/morvane-frq-<version>-windows-x64.zip    morvane-frq.exe, README.md, LICENSE.txt, CHANGELOG.md
  dist/morvane-<version>-linux-x64.tar.gz       morvane, morvane.yaml, README.md, LICENSE.txt, CHANGELOG.md
  dist/morvane-frq-<version>-linux-x64.tar.gz   morvane-frq, README.md, LICENSE.txt, CHANGELOG.md
  dist/morvane-<version>-linux-arm64.tar.gz     the same two for 64-bit Arm
  dist/morvane-frq-<version>-linux-arm64.tar.gz
  dist/CHANGELOG.md

The program's archive unpacked whole into OpenUtau's Resamplers folder adds one resampler: the host takes
every file ending in .exe or .bat, and every file with no extension or ending in .sh, as one; so every text
file carries an extension and the voicebank tool has an archive of its own. Each archive holds one folder,
morvane-<version>/ or morvane-frq-<version>/. The version is what the Linux program prints first for
--version; the Windows and arm64 builds must have been configured with the same one. Entries are sorted and carry the
time of the last commit (or SOURCE_DATE_EPOCH), so the same programs give the same archive bytes. Refused: a
Linux program that needs a dynamic loader or is built for another processor, a Windows program that names a
runtime DLL of the compiler.

Usage: make_dist.py --linux PATH --linux-frq PATH --windows PATH --windows-frq PATH
                    --windows-cache CMakeCache.txt --linux-arm64 PATH --linux-arm64-frq PATH
                    --linux-arm64-cache CMakeCache.txt --out DIR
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
# (file in the tree, name in the archive); every name has an extension, so the host takes none as a resampler.
DOCUMENTS = (("README.md", "README.md"), ("LICENSE", "LICENSE.txt"), ("CHANGELOG.md", "CHANGELOG.md"))
MANIFEST = ("packaging/morvane.yaml", "morvane.yaml")
ELF_X86_64 = 62  # e_machine
ELF_AARCH64 = 183
RUNTIME_DLLS = (b"libstdc++-6.dll", b"libgcc_s_seh-1.dll", b"libwinpthread-1.dll")
PT_INTERP = 3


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


def require_static_elf(path, machine):
    """Fails unless the 64-bit little-endian ELF file is for machine (e_machine) and has no program
    interpreter (a static program)."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data[:6] != b"\x7fELF\x02\x01":
        fail(f"{path} is not a 64-bit little-endian ELF program")
    kind, = struct.unpack_from("<H", data, 0x12)
    if kind != machine:
        fail(f"{path} is built for ELF machine {kind}, not {machine}")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        kind, = struct.unpack_from("<I", data, phoff + i * phentsize)
        if kind == PT_INTERP:
            fail(f"{path} is linked dynamically; the archive takes the static program")


def require_standalone_exe(path, _machine=None):
    with open(path, "rb") as stream:
        data = stream.read()
    if data[:2] != b"MZ":
        fail(f"{path} is not a Windows program")
    for dll in RUNTIME_DLLS:
        if dll in data:
            fail(f"{path} needs {dll.decode()} beside it; build it statically (make windows)")


def entries(program, program_name, with_manifest):
    """(name in the archive, bytes, executable) for the program and the documents, sorted by name."""
    found = []
    with open(program, "rb") as stream:
        found.append((program_name, stream.read(), True))
    for source, name in DOCUMENTS + ((MANIFEST,) if with_manifest else ()):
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


# One platform's pair of archives: the program with the manifest, and the voicebank tool. option: the
# command-line option naming its programs (--<option> and --<option>-frq); suffix: the program files'
# extension; check: what the programs must be.
PLATFORMS = (
    {"name": "windows-x64", "option": "windows", "suffix": ".exe", "writer": write_zip, "extension": "zip",
     "check": require_standalone_exe, "machine": None},
    {"name": "linux-x64", "option": "linux", "suffix": "", "writer": write_tar_gz, "extension": "tar.gz",
     "check": require_static_elf, "machine": ELF_X86_64},
    {"name": "linux-arm64", "option": "linux-arm64", "suffix": "", "writer": write_tar_gz, "extension": "tar.gz",
     "check": require_static_elf, "machine": ELF_AARCH64},
)


def write_archives(programs, version, out, stamp):
    """Writes every platform's two archives into out; programs maps "<option>" and "<option>_frq" (with
    "-" as "_") to the program files. Returns the archives' paths."""
    os.makedirs(out, exist_ok=True)
    written = []
    for platform in PLATFORMS:
        key = platform["option"].replace("-", "_")
        for tool, program, with_manifest in (("morvane", programs[key], True),
                                             ("morvane-frq", programs[key + "_frq"], False)):
            path = os.path.join(out, f"{tool}-{version}-{platform['name']}.{platform['extension']}")
            files = entries(program, tool + platform["suffix"], with_manifest)
            platform["writer"](path, f"{tool}-{version}", files, stamp)
            written.append(path)
    return written


def main():
    parser = argparse.ArgumentParser()
    for platform in PLATFORMS:
        parser.add_argument(f"--{platform['option']}", required=True)
        parser.add_argument(f"--{platform['option']}-frq", required=True)
    parser.add_argument("--windows-cache", required=True)
    parser.add_argument("--linux-arm64-cache", required=True)
    parser.add_argument("--out", required=True)
    options = vars(parser.parse_args())

    version = linux_version(options["linux"])
    if cached_version(options["windows_cache"]) != version:
        fail(f"the Windows build is of version {cached_version(options['windows_cache'])}, not {version}")
    if cached_version(options["linux_arm64_cache"]) != version:
        fail(f"the arm64 build is of version {cached_version(options['linux_arm64_cache'])}, not {version}")
    for platform in PLATFORMS:
        for key in (platform["option"], platform["option"] + "_frq"):
            platform["check"](options[key.replace("-", "_")], platform["machine"])
    written = write_archives(options, version, options["out"], release_time())
    with open(os.path.join(ROOT, "CHANGELOG.md"), "rb") as source:
        changelog = source.read()
    with open(os.path.join(options["out"], "CHANGELOG.md"), "wb") as copy:
        copy.write(changelog)
    for path in written:
        print(f"{path}: {os.path.getsize(path)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
