#!/usr/bin/env python3
"""A Windows program stopped by the host while it writes (the process ended from outside, as TerminateProcess
ends it) leaves no temporary file and the earlier file untouched.

The file is written by pending_file_tool.exe, which writes through the program's own temporary-file code in
flushed 4096-byte steps; the run is ended once its temporary file exists, at a different moment each round.

Usage: windows_kill.py --tool pending_file_tool.exe --emulator wine --work FOLDER
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

ROUNDS = 6
TOTAL_BYTES = 4_000_000_000  # far more than a round lets it write
EARLIER = b"an earlier file, to be left as it is\n" * 100


def drive_form(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def temporary_names(folder):
    return [name for name in os.listdir(folder) if name.endswith(".tmp")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    command = options.emulator.split() + [os.path.abspath(options.tool)]
    folder = os.path.join(options.work, "windows-kill")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    final = os.path.join(folder, "out.bin")
    failures = []
    for round_number in range(ROUNDS):
        with open(final, "wb") as f:
            f.write(EARLIER)
        process = subprocess.Popen(command + ["unnamed", drive_form(final), str(TOTAL_BYTES)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30.0
        seen = False
        while time.monotonic() < deadline and process.poll() is None:
            if temporary_names(folder):
                seen = True
                break
            time.sleep(0.01)
        time.sleep(0.05 * round_number)  # a little further into the write each round
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
        process.wait()
        # The system removes a file marked for deletion once the ended process's handle is gone.
        deadline = time.monotonic() + 10.0
        while temporary_names(folder) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not seen:
            failures.append(f"round {round_number}: the temporary file never appeared")
        left = temporary_names(folder)
        if left:
            failures.append(f"round {round_number}: left behind {left}")
        with open(final, "rb") as f:
            if f.read() != EARLIER:
                failures.append(f"round {round_number}: the earlier file was changed")
        for name in left:
            os.remove(os.path.join(folder, name))
    for failure in failures:
        print("FAILED: " + failure)
    print(f"Windows kills: {ROUNDS} rounds, {len(failures)} failures")
    return 1 if failures else 0


sys.exit(main())
