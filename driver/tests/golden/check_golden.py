#!/usr/bin/env python3
"""Renders the golden notes with a morvane program and requires byte identity with the stored results.

Each case of cases.json runs in a folder of its own holding a copy of its input sample (and, unless the case
is "fresh", the sample's stored frequency list); the program is called with relative paths, so its console
bytes hold no machine path. Compared byte for byte: the output note, standard output, the exit status, the
frequency list beside the sample and, where one is written, the text list; no other file may be left behind.

Usage: check_golden.py --program PATH [--emulator COMMAND] [--kernels avx2|baseline] [--only NAME] [--update]
  --emulator      runs the program through this command (wine, for a Windows build)
  --crlf-text     the program writes text files with CR LF line ends (a Windows build): the text list is
                  compared with its line ends turned into LF
  --kernels SET   the kernel set the program must run, as its --version reports it: baseline is asked
                  for through MORVANE_KERNELS=baseline; avx2 runs only where the processor has AVX2, and
                  elsewhere the check is reported as skipped (exit status 77)
  --update        stores the program's results as the expected ones (after a deliberate change of the notes)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77


def list_name(sample, extension):
    """The list file name of a sample in the current folder: voice.wav -> voice_wav.frq."""
    name = sample + extension
    marker = ".wav" + extension
    at = name.find(marker)
    return name if at < 0 else name[:at] + "_" + name[at + 1:]


def has_avx2():
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
            return any(line.startswith("flags") and " avx2" in line for line in info)
    except OSError:
        return False


def run_case(case, command, update, crlf_text):
    """Returns a list of differences (empty when the case holds)."""
    name = case["name"]
    sample = case["input"]
    expected_dir = os.path.join(HERE, "expected")
    with tempfile.TemporaryDirectory(prefix="golden-") as work:
        shutil.copyfile(os.path.join(HERE, "inputs", sample), os.path.join(work, sample))
        frq = list_name(sample, ".frq")
        frt = list_name(sample, ".frt")
        if not case.get("fresh", False):
            shutil.copyfile(os.path.join(HERE, "inputs", frq), os.path.join(work, frq))
        run = subprocess.run(command + [sample, "out.wav"] + case["args"], cwd=work,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        produced = {
            ".status": str(run.returncode).encode() + b"\n",
            ".stdout": run.stdout,
        }
        for suffix, file_name in ((".wav", "out.wav"), (".frq", frq), (".frt", frt)):
            path = os.path.join(work, file_name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    produced[suffix] = f.read()
                if suffix == ".frt" and crlf_text:
                    produced[suffix] = produced[suffix].replace(b"\r\n", b"\n")
        left = sorted(set(os.listdir(work)) - {sample, "out.wav", frq, frt})
        if update:
            for suffix in (".status", ".stdout", ".wav", ".frq", ".frt"):
                path = os.path.join(expected_dir, name + suffix)
                if suffix in produced:
                    with open(path, "wb") as f:
                        f.write(produced[suffix])
                elif os.path.exists(path):
                    os.remove(path)
            return [f"{name}: left behind {left}"] if left else []
        differences = []
        for suffix in (".status", ".stdout", ".wav", ".frq", ".frt"):
            path = os.path.join(expected_dir, name + suffix)
            want = None
            if os.path.exists(path):
                with open(path, "rb") as f:
                    want = f.read()
            got = produced.get(suffix)
            if want != got:
                differences.append(f"{name}: {suffix[1:]} differs" +
                                   ("" if got is not None else " (not produced)") +
                                   ("" if want is not None else " (not expected)"))
        if left:
            differences.append(f"{name}: left behind {left}")
        if differences and run.stderr:
            differences.append(f"{name}: standard error: {run.stderr.decode(errors='replace').strip()}")
        return differences


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--kernels", choices=("avx2", "baseline"), default="baseline")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--crlf-text", action="store_true")
    parser.add_argument("--only")
    parser.add_argument("--update", action="store_true")
    options = parser.parse_args()
    if options.kernels == "avx2" and not has_avx2():
        print("golden notes with the AVX2 kernels: skipped (this processor has no AVX2)")
        return SKIPPED
    command = options.emulator.split() + [os.path.abspath(options.program)]
    # The same build runs either set: the environment asks for the baseline one, and the program says which
    # it chose.
    if options.kernels == "baseline":
        os.environ["MORVANE_KERNELS"] = "baseline"
    else:
        os.environ.pop("MORVANE_KERNELS", None)
    version = subprocess.run(command + ["--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             check=False).stdout.decode("ascii", "replace").splitlines()
    if version[1:2] != [f"kernels: {options.kernels}"]:
        print(f"the program does not run the {options.kernels} kernels: --version gave {version}")
        return 1
    with open(os.path.join(HERE, "cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    os.makedirs(os.path.join(HERE, "expected"), exist_ok=True)
    failures = []
    for case in cases:
        if options.only and case["name"] != options.only:
            continue
        failures += run_case(case, command, options.update, options.crlf_text)
    for failure in failures:
        print(failure)
    verb = "stored" if options.update else "checked"
    print(f"golden notes ({options.kernels} kernels): {len(cases)} cases {verb}, {len(failures)} differences")
    return 1 if failures else 0


sys.exit(main())
