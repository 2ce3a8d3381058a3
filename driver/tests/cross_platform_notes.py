#!/usr/bin/env python3
"""Renders many varied notes with two morvane builds (say the Linux one and the Windows one under wine) and
requires byte identity: the note, standard output, the exit status, the frequency list and the text list
(compared with its line ends turned into LF; the second build's may use CR LF).

The input samples are made once by the demo generator of the first build, and both programs read the same
files, so only the programs' own arithmetic is compared. A case is "fresh" (no list beside the sample: each
program analyses it) or uses the list the first program wrote for that sample. The cases are drawn from a
fixed seed: pitches, flags g F K L f x u v C D E H h c b B Y P t N W G T, time percentages, offsets, fixed
parts, blanks, volume, modulation and bends of every form, over samples at 22050, 44100, 48000 and 96000 Hz.

Usage: cross_platform_notes.py --first PROGRAM --second PROGRAM --demo-voice MAKE_DEMO_VOICE
                               [--second-emulator wine] [--count 160] [--jobs 4] [--seed 12]
With wine, WINEPREFIX should name a prefix of the caller's; one wineserver is kept alive for the run.
Exit status 0 when every case matches, 1 otherwise (the differing cases are listed).
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

SAMPLES = [  # name, f0 [Hz], sample rate [Hz], channels, seconds
    ("v22.wav", 180, 22050, 1, 1.0),
    ("v44.wav", 220, 44100, 1, 0.9),
    ("low44.wav", 95, 44100, 1, 1.1),
    ("v48.wav", 300, 48000, 1, 0.8),
    ("v96.wav", 150, 96000, 1, 0.7),
    ("st44.wav", 260, 44100, 2, 0.6),
    # Voices around the pitch grid's entries 112, 306 and 450, where one platform's exp was seen to round
    # the other way: their analyses reach those grid frequencies.
    ("grid112.wav", 105.2, 44100, 1, 0.8),
    ("grid306.wav", 322.1, 22050, 1, 0.8),
    ("grid450.wav", 740.0, 48000, 1, 0.6),
    ("g96.wav", 105.2, 96000, 1, 0.6),
]
NOTES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def list_name(sample, extension):
    at = sample.find(".wav")
    return sample[:at] + "_wav" + extension


def random_flags(rng):
    parts = []
    numbered = {
        "g": lambda: rng.randint(-100, 100), "F": lambda: rng.randint(1, 6), "K": lambda: rng.randint(1, 5),
        "L": lambda: rng.randint(0, 17), "f": lambda: rng.randint(40, 160), "x": lambda: rng.randint(1, 12),
        "u": lambda: rng.randint(0, 80), "v": lambda: rng.randint(-40, 0), "C": lambda: rng.randint(0, 100),
        "D": lambda: rng.randint(0, 100), "E": lambda: rng.randint(0, 100), "H": lambda: rng.randint(0, 100),
        "h": lambda: rng.randint(0, 100), "c": lambda: rng.randint(0, 100), "b": lambda: rng.randint(0, 100),
        "B": lambda: rng.randint(0, 100), "Y": lambda: rng.randint(0, 100), "P": lambda: rng.randint(0, 100),
        "t": lambda: rng.randint(-30, 30), "A": lambda: rng.randint(50, 200),
    }
    for letter, value in numbered.items():
        if rng.random() < 0.22:
            parts.append(letter + ("" if rng.random() < 0.15 else str(value())))
    for letter, chance in (("N", 0.06), ("W", 0.03), ("G", 0.08), ("T", 0.15)):
        if rng.random() < chance:
            parts.append(letter)
    rng.shuffle(parts)
    return "".join(parts)


def random_bend(rng, steps):
    kind = rng.choice(["none", "numbers", "string", "string", "P", "Q"])
    if kind == "none":
        return []
    values = []
    value = 0
    for _ in range(steps):
        value = max(-2048, min(2047, value + rng.randint(-60, 60)))
        values.append(value)
    if kind == "numbers":
        return [str(v) for v in values[:40]]
    if kind == "P":
        return ["P"] + [str(v) for v in values[:40]]
    if kind == "Q":
        return [f"Q{rng.choice([90, 120, 150])}"] + [str(v) for v in values[:40]]
    text = "".join(ALPHABET[(v & 4095) >> 6] + ALPHABET[v & 63] for v in values)
    if rng.random() < 0.5:
        text += f"#{rng.randint(1, 50)}#"
    return [f"!{rng.choice([100, 120, 145])}", text]


def make_cases(rng, count):
    cases = []
    for n in range(count):
        sample = rng.choice(SAMPLES)
        seconds_ms = int(sample[4] * 1000)
        pitch = rng.choice([f"{rng.choice(NOTES)}{rng.randint(2, 5)}"] * 6 +
                           [f"n{rng.randint(200, 500)}", str(rng.randint(60, 180)), "100"])
        offset = rng.randint(0, seconds_ms // 4)
        length = rng.choice([0, rng.randint(100, 900)])
        fixed = rng.randint(0, 150)
        blank = rng.choice([0, rng.randint(0, 100), -rng.randint(200, 500)])
        args = [pitch, str(rng.choice([100, 100, 60, 150, 250])), random_flags(rng), str(offset), str(length),
                str(fixed), str(blank), str(rng.choice([100, 100, 70, 130])), str(rng.choice([100, 0, 50]))]
        args += random_bend(rng, rng.randint(10, 120))
        cases.append({"name": f"case{n:03d}", "sample": sample[0], "args": args,
                      "fresh": rng.random() < 0.3})
    return cases


def run_one(command, folder, sample, args):
    run = subprocess.run(command + [sample, "out.wav"] + args, cwd=folder, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, timeout=300)
    produced = {"status": run.returncode, "stdout": run.stdout}
    for key, name in (("wav", "out.wav"), ("frq", list_name(sample, ".frq")), ("frt", list_name(sample, ".frt"))):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                produced[key] = f.read()
    return produced


def check_case(case, first, second, inputs, work):
    results = []
    for label, command in (("first", first), ("second", second)):
        folder = os.path.join(work, case["name"] + "-" + label)
        os.makedirs(folder)
        shutil.copyfile(os.path.join(inputs, case["sample"]), os.path.join(folder, case["sample"]))
        if not case["fresh"]:
            frq = list_name(case["sample"], ".frq")
            shutil.copyfile(os.path.join(inputs, frq), os.path.join(folder, frq))
        results.append(run_one(command, folder, case["sample"], case["args"]))
    a, b = results
    if "frt" in b:
        b["frt"] = b["frt"].replace(b"\r\n", b"\n")
    differences = [key for key in ("status", "stdout", "wav", "frq", "frt") if a.get(key) != b.get(key)]
    return case, differences


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--first", required=True)
    parser.add_argument("--second", required=True)
    parser.add_argument("--second-emulator", default="")
    parser.add_argument("--demo-voice", required=True)
    parser.add_argument("--count", type=int, default=160)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=12)
    options = parser.parse_args()
    first = [os.path.abspath(options.first)]
    demo_voice = os.path.abspath(options.demo_voice)
    second = ([options.second_emulator] if options.second_emulator else []) + [os.path.abspath(options.second)]
    server = None
    if options.second_emulator.endswith("wine"):
        os.environ.setdefault("WINEDEBUG", "-all")
        os.environ.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        server = subprocess.Popen(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        # Wine's background services start with the first program and would hold a case's output pipes open.
        subprocess.run(["wineboot"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    try:
        with tempfile.TemporaryDirectory(prefix="cross-platform-") as work:
            inputs = os.path.join(work, "inputs")
            os.makedirs(inputs)
            for name, f0, rate, channels, seconds in SAMPLES:
                subprocess.run([demo_voice, name, str(f0), str(rate), str(channels), str(seconds)],
                               cwd=inputs, check=True, stdout=subprocess.DEVNULL)
                # The stored list: one analysis by the first program.
                subprocess.run(first + [name, "note.wav", "A4", "100"], cwd=inputs, check=True,
                               stdout=subprocess.DEVNULL)
                os.remove(os.path.join(inputs, "note.wav"))
            cases = make_cases(random.Random(options.seed), options.count)
            failed = []
            with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
                futures = [pool.submit(check_case, case, first, second, inputs, work) for case in cases]
                for future in concurrent.futures.as_completed(futures):
                    case, differences = future.result()
                    if differences:
                        failed.append((case, differences))
    finally:
        if server is not None:
            subprocess.run(["wineserver", "-k"], check=False)
            server.wait()
    for case, differences in sorted(failed, key=lambda item: item[0]["name"]):
        fresh = " (fresh)" if case["fresh"] else ""
        print(f"{case['name']}{fresh}: {', '.join(differences)} differ: {case['sample']} {' '.join(case['args'])}")
    print(f"{len(cases) - len(failed)} of {len(cases)} notes identical")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
