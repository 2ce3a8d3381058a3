#!/usr/bin/env python3
"""morvane-frq.exe under an emulator (wine) on a voicebank in folders of several scripts, under a Western and
a Japanese locale: every sample is found and analysed, and each list equals the one the per-note program
(morvane.exe) stores for the same sample; a second run skips them all as current.

Usage: frq_windows.py --frq morvane-frq.exe --program morvane.exe [--emulator COMMAND] --work FOLDER
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "driver", "tests"))
from windows_paths import FOLDER_NAMES, LOCALES, drive_form, list_path, write_voice  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frq", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    emulator = options.emulator.split()
    failures = []
    root = os.path.join(options.work, "frq-windows")
    shutil.rmtree(root, ignore_errors=True)
    reference_folder = os.path.join(root, "reference")
    os.makedirs(reference_folder)
    reference = os.path.join(reference_folder, "voice.wav")
    write_voice(reference, seconds=1.2)
    run = subprocess.run(emulator + [os.path.abspath(options.program), drive_form(reference), "NUL", "A4", "100"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    with open(list_path(reference), "rb") as f:
        expected = f.read()
    for locale_name, locale in LOCALES:
        bank = os.path.join(root, locale_name)
        samples = []
        for name in FOLDER_NAMES:
            folder = os.path.join(bank, name)
            os.makedirs(folder)
            sample = os.path.join(folder, f"{name}.wav")
            shutil.copyfile(reference, sample)
            samples.append(sample)
        environment = dict(os.environ, LANG=locale, LC_ALL=locale)
        for attempt, want in (("first", f"analysed {len(samples)},"), ("second", f"skipped as current {len(samples)},")):
            run = subprocess.run(emulator + [os.path.abspath(options.frq), "-q", "-j", "2", drive_form(bank)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment, check=False)
            summary = run.stdout.decode("utf-8", "replace")
            if run.returncode != 0 or want not in summary:
                failures.append(f"{locale_name}, {attempt} run: exit status {run.returncode}, {summary.strip()!r}")
        for sample in samples:
            try:
                with open(list_path(sample), "rb") as f:
                    if f.read() != expected:
                        failures.append(f"{locale_name}: the list of {sample} differs from the per-note program's")
            except OSError:
                failures.append(f"{locale_name}: no list beside {sample}")
    for failure in failures:
        print("FAILED: " + failure)
    print(f"morvane-frq under the emulator: {len(LOCALES)} locales, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
