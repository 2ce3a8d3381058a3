#!/usr/bin/env python3
"""Unpacks the release archives make_dist.py writes into an empty Resamplers folder each and applies the
host's scan: every file ending in .exe or .bat (Windows), or with no extension or ending in .sh (Linux,
macOS), anywhere below the folder is a resampler. The program's archive must add exactly one, morvane (or
morvane.exe), with morvane.yaml beside it; the voicebank tool's archive holds morvane-frq and no manifest.
The programs are stand-ins (make_dist's own checks of them are not what is tested here).

Usage: check_dist.py
"""
import os
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_dist  # noqa: E402  (packaging/, beside this folder)

VERSION = "1.2.3"


def resamplers(folder, windows):
    """The host's resampler list for folder: paths relative to it."""
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            extension = os.path.splitext(name)[1].lower()
            taken = extension in (".exe", ".bat") if windows else extension in ("", ".sh")
            if taken:
                found.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    return sorted(found)


def unpack(archive, folder):
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as packed:
            packed.extractall(folder)
    else:
        with tarfile.open(archive) as packed:
            packed.extractall(folder)


def main():
    problems = []
    with tempfile.TemporaryDirectory(prefix="dist-") as work:
        programs = {}
        for platform in make_dist.PLATFORMS:
            key = platform["option"].replace("-", "_")
            for tool in ("morvane", "morvane-frq"):
                path = os.path.join(work, f"{key}-{tool}")
                with open(path, "wb") as stream:
                    stream.write(f"{tool} for {platform['name']}".encode())
                programs[key if tool == "morvane" else key + "_frq"] = path
        archives = make_dist.write_archives(programs, VERSION, os.path.join(work, "dist"), 315532800)
        if len(archives) != 2 * len(make_dist.PLATFORMS):
            problems.append(f"{len(archives)} archives for {len(make_dist.PLATFORMS)} platforms")
        for archive in archives:
            name = os.path.basename(archive)
            windows = name.endswith(".zip")
            tool = "morvane-frq" if name.startswith("morvane-frq-") else "morvane"
            suffix = ".exe" if windows else ""
            folder = os.path.join(work, "Resamplers-" + name)
            os.makedirs(folder)
            unpack(archive, folder)
            found = resamplers(folder, windows)
            expected = [f"{tool}-{VERSION}/{tool}{suffix}"]
            if found != expected:
                problems.append(f"{name}: the host lists {found}, expected {expected}")
            manifest = os.path.join(folder, f"{tool}-{VERSION}", "morvane.yaml")
            if os.path.exists(manifest) != (tool == "morvane"):
                problems.append(f"{name}: morvane.yaml {'missing' if tool == 'morvane' else 'present'}")
    for problem in problems:
        print(problem)
    print(f"{len(archives)} archives checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
