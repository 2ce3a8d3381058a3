#!/usr/bin/env python3
"""Whole runs of the Windows program under an emulator (wine) with the paths Windows users have.

Usage: windows_paths.py --program morvane.exe [--emulator COMMAND] [--work FOLDER]

  - a sample and its note in folders named たろう, 张伟, Zoë, Документы and one with spaces, each under a
    Western locale (en_US.UTF-8, code page 1252 under wine) and a Japanese one (ja_JP.UTF-8, code page 932):
    every run exits 0, writes the note a plain ASCII folder gives and stores the list beside the sample;
  - a sample and note whose paths are longer than 260 characters;
  - 16 parallel renders of one fresh sample: all exit 0 with identical notes, and the list they leave is
    whole and gives the same note again.

Paths are passed in their drive form (Z:\\...), as a Windows host passes them. The sample is written here with
Python's wave module, so the check needs nothing but the program and the emulator.
"""

import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

FOLDER_NAMES = ("たろう", "张伟", "Zoë", "Документы", "with spaces")
LOCALES = (("Western", "en_US.UTF-8"), ("Japanese", "ja_JP.UTF-8"))
NOTE_ARGUMENTS = ["A4", "100", "B30", "0", "300", "40", "0", "100", "0"]
PARALLEL_RENDERS = 16
LIST_HEADER_BYTES = 40
LIST_RECORD_BYTES = 16


def write_voice(path, seconds=0.5, rate=44100, frequency=220.0):
    """A voiced sample: a few harmonics with a slow vibrato, 16-bit mono."""
    frames = int(seconds * rate)
    phase = 0.0
    samples = bytearray()
    for i in range(frames):
        f = frequency * (1.0 + 0.01 * math.sin(2.0 * math.pi * 5.0 * i / rate))
        phase += 2.0 * math.pi * f / rate
        value = sum(math.sin(k * phase) / k for k in range(1, 8))
        samples += struct.pack("<h", int(6000.0 * value))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(samples))


def drive_form(path):
    """The path as a Windows program sees the emulator's root drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def list_path(sample):
    folder, name = os.path.split(sample)
    return os.path.join(folder, name.replace(".wav", "_wav", 1) + ".frq")


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def whole_list(path):
    data = read_bytes(path)
    return (data is not None and len(data) > LIST_HEADER_BYTES
            and (len(data) - LIST_HEADER_BYTES) % LIST_RECORD_BYTES == 0)


class Runner:
    def __init__(self, program, emulator):
        self.command = emulator.split() + [os.path.abspath(program)]

    def start(self, sample, note, locale=None):
        environment = dict(os.environ)
        if locale is not None:
            environment["LANG"] = locale
            environment["LC_ALL"] = locale
        return subprocess.Popen(self.command + [drive_form(sample), drive_form(note)] + NOTE_ARGUMENTS,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)

    def run(self, sample, note, locale=None):
        process = self.start(sample, note, locale)
        out, err = process.communicate()
        return process.returncode, out, err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--work", default="")
    options = parser.parse_args()
    runner = Runner(options.program, options.emulator)
    # A first run with its output towards the null device: where the emulator starts its own background
    # services with it (wine does), they inherit that run's streams, not the pipes of the checked runs.
    subprocess.run(runner.command + ["--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAILED: " + what)

    work = tempfile.mkdtemp(prefix="morvane_windows_paths_", dir=options.work or None)
    try:
        reference_folder = os.path.join(work, "plain")
        os.makedirs(reference_folder)
        reference_sample = os.path.join(reference_folder, "voice.wav")
        write_voice(reference_sample)
        reference_note = os.path.join(reference_folder, "note.wav")
        status, _, err = runner.run(reference_sample, reference_note)
        check(status == 0, f"plain folder: exit status {status}, {err!r}")
        reference = read_bytes(reference_note)
        check(reference is not None and len(reference) > 44, "plain folder: no note")

        def expect_render(where, sample, note, locale=None):
            write_voice(sample)
            status, _, err = runner.run(sample, note, locale)
            check(status == 0, f"{where}: exit status {status}, {err.decode('utf-8', 'replace')!r}")
            check(read_bytes(note) == reference, f"{where}: the note differs from the plain folder's")
            check(whole_list(list_path(sample)), f"{where}: no whole list beside the sample")

        for locale_name, locale in LOCALES:
            for name in FOLDER_NAMES:
                folder = os.path.join(work, locale_name, name)
                os.makedirs(folder)
                expect_render(f"{name} ({locale_name}, {locale})", os.path.join(folder, "voice.wav"),
                              os.path.join(folder, f"{name} note.wav"), locale)

        # More than 260 characters in the drive form of both paths, a non-ASCII folder on the way (no name
        # ends in a dot: Windows drops trailing dots from the names of a path it makes full).
        deep = os.path.join(work, "long", "Zoë")
        while len(drive_form(deep)) <= 280:
            deep = os.path.join(deep, "a folder of exactly forty characters, ok")
        os.makedirs(deep)
        expect_render(f"a path of {len(drive_form(deep)) + 10} characters", os.path.join(deep, "voice.wav"),
                      os.path.join(deep, "note.wav"))

        # One fresh sample (no list yet) rendered by many runs at once.
        folder = os.path.join(work, "parallel")
        os.makedirs(folder)
        sample = os.path.join(folder, "voice.wav")
        write_voice(sample)
        notes = [os.path.join(folder, f"note{i}.wav") for i in range(PARALLEL_RENDERS)]
        processes = [runner.start(sample, note) for note in notes]
        for i, process in enumerate(processes):
            _, err = process.communicate()
            check(process.returncode == 0, f"parallel run {i}: exit status {process.returncode}, {err!r}")
        for i, note in enumerate(notes):
            check(read_bytes(note) == reference, f"parallel run {i}: the note differs from the plain folder's")
        check(whole_list(list_path(sample)), "parallel runs: no whole list beside the sample")
        check(sorted(os.listdir(folder)) == sorted(["voice.wav", "voice_wav.frq"] + [os.path.basename(n) for n in notes]),
              f"parallel runs: other files left behind: {sorted(os.listdir(folder))}")
        again = os.path.join(folder, "again.wav")
        status, _, _ = runner.run(sample, again)
        check(status == 0 and read_bytes(again) == reference, "parallel runs: the stored list gives another note")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    cases = 1 + len(LOCALES) * len(FOLDER_NAMES) + 1 + 1
    print(f"Windows paths: {cases} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
