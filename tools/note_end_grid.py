#!/usr/bin/env python3
"""How whole notes end: renders a grid of notes from generated vowels and compares each note's end with
its body.

Usage: tools/note_end_grid.py [--build build] [--jobs 6] [--quick] [--worst 5] [--work DIR]

Vowels (make_demo_voice): several formant sets, jitter and lengths of 1 to 3 s. Notes: targets A1 ... E5,
used stretches (negative end blanks) of 250 ... 700 ms, required lengths of 0.5 ... 4 times the used
stretch, and flag sets. For each note, with M the last multiple of 512 below its length n:
  peak     the peak of the last 512 samples over that of the 4096 before; allowed: 1.2, or the largest
           such ratio of the body itself (every 512-sample block before M over the 4096 before it)
  clip     samples at +-32767 from M on, allowed only where the body has some
  ripple   the largest |x[i] - (x[i-1] + x[i+1]) / 2| over the last 1024 samples (the final ones
           included) over that of the rest of the note; allowed: 3
  loud     the RMS of the loudest 64 samples of the last 1024 over that of the 4096 before; allowed: 2
Prints, per figure, the worst note and its arguments, and the notes outside the allowed figures; exit
status 1 when there are any.
"""
import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

NAMES = ["A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"]

# name, f0 [Hz], seconds, formants F1 ... F4 [Hz], jitter, seed
VOWELS = [
    ("a-220-3s", 220, 3.0, (730, 1090, 2440, 3400), 0.01, 1),
    ("i-260-3s", 260, 3.0, (270, 2290, 3010, 3500), 0.03, 2),
    ("u-180-2s", 180, 2.0, (300, 870, 2240, 3300), 0.02, 3),
    ("e-150-2s", 150, 2.0, (530, 1840, 2480, 3500), 0.005, 4),
    ("o-300-1s", 300, 1.0, (570, 840, 2410, 3300), 0.04, 5),
    ("ae-120-3s", 120, 3.0, (660, 1720, 2410, 3400), 0.02, 6),
]
FLAG_SETS = ["", "H40b30", "L0", "Y50C30", "g0B0H0P86"]


def target_names(every):
    names = []
    for step in range(0, 44, every):  # A1 ... E5
        names.append(NAMES[step % 12] + str(1 + (step + 9) // 12))
    return names


def read_samples(path):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(frames) // 2), frames)


def roughness(x, start, end):
    largest = 0.0
    for i in range(max(start, 1), min(end, len(x) - 1)):
        largest = max(largest, abs(x[i] - (x[i - 1] + x[i + 1]) / 2.0))
    return largest


def loudest_block(x, start, end, block=64):
    energy = 0.0
    loudest = 0.0
    for i in range(start, end):
        energy += x[i] * x[i]
        if i - start >= block:
            energy -= x[i - block] * x[i - block]
        if i - start >= block - 1:
            loudest = max(loudest, energy)
    return (loudest / block) ** 0.5


def peak(x, start, end):
    return max((abs(v) for v in x[max(start, 0):end]), default=0)


def figures(x):
    n = len(x)
    tail_start = (n - 1) // 512 * 512
    body_variation = 0.0
    for block in range(4096, tail_start - 511, 512):
        before = peak(x, block - 4096, block)
        if before > 0:
            body_variation = max(body_variation, peak(x, block, block + 512) / before)
    before = peak(x, n - 512 - 4096, n - 512)
    body_clips = sum(1 for v in x[:tail_start] if abs(v) >= 32767)
    tail_clips = sum(1 for v in x[tail_start:] if abs(v) >= 32767)
    body_roughness = roughness(x, 1, n - 1024)
    return {
        "peak": peak(x, n - 512, n) / before if before > 0 else 0.0,
        "peak_allowed": max(1.2, body_variation),
        "clip": tail_clips if body_clips == 0 else 0,
        "ripple": roughness(x, n - 1024, n - 1) / body_roughness if body_roughness > 0 else 0.0,
        "loud": loudest_block(x, n - 1024, n) / max(loudest_block(x, n - 1024 - 4096, n - 1024), 1e-9),
    }


def render(job):
    morvane, voice, output, arguments = job
    result = subprocess.run([morvane, voice, output] + arguments, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        return arguments, None
    x = read_samples(output)
    os.remove(output)
    if len(x) < 512 + 4096 + 1024:
        return arguments, {}
    return arguments, figures(x)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build folder with morvane and demo/make_demo_voice")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--quick", action="store_true", help="every fourth target, two flag sets")
    parser.add_argument("--worst", type=int, default=5, help="worst notes listed per figure")
    parser.add_argument("--work", help="folder for the vowels and notes (default: a temporary one)")
    options = parser.parse_args()
    morvane = os.path.join(options.build, "morvane")
    make_voice = os.path.join(options.build, "demo", "make_demo_voice")
    work = options.work or tempfile.mkdtemp(prefix="note_end_grid_")
    os.makedirs(work, exist_ok=True)
    targets = target_names(4 if options.quick else 2)
    flag_sets = FLAG_SETS[:2] if options.quick else FLAG_SETS
    jobs = []
    try:
        for name, f0, seconds, formants, jitter, seed in VOWELS:
            voice = os.path.join(work, name + ".wav")
            subprocess.run([make_voice, voice, str(f0), "44100", "1", str(seconds)] +
                           [str(f) for f in formants] + [str(jitter), str(seed)], check=True)
            # The first run stores the frequency list, which the others read.
            subprocess.run([morvane, voice, os.path.join(work, "first.wav"), "A4", "100"],
                           stdout=subprocess.DEVNULL, check=True)
            offset = "%.1f" % (seconds * 1000.0 * 0.3)
            for blank in (250, 400, 550, 700):
                if seconds * 1000.0 * 0.3 + blank > seconds * 1000.0 - 20.0:
                    continue
                for stretch in (0.5, 1.0, 2.0, 4.0):
                    for target in targets:
                        for flags in flag_sets:
                            arguments = [target, "100", flags, offset, "%g" % (stretch * blank), "150",
                                         "-%d" % blank, "100", "0", "!120", "AA#150#"]
                            output = os.path.join(work, "note-%d.wav" % len(jobs))
                            jobs.append((morvane, voice, output, arguments))
        results = []
        with concurrent.futures.ProcessPoolExecutor(options.jobs) as pool:
            for (_, voice, _, _), (arguments, result) in zip(jobs, pool.map(render, jobs, chunksize=8)):
                if result is None:
                    print("failed:", os.path.basename(voice), " ".join(arguments))
                elif result:
                    results.append((os.path.basename(voice) + " " + " ".join(repr(a) for a in arguments),
                                    result))
    finally:
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)
    print("%d notes measured" % len(results))
    outside = set()
    for figure, limit in (("peak", None), ("clip", 0), ("ripple", 3.0), ("loud", 2.0)):
        ranked = sorted(results, key=lambda r: r[1][figure], reverse=True)
        over = [r for r in results if r[1][figure] > (r[1]["peak_allowed"] if limit is None else limit)]
        outside.update(r[0] for r in over)
        print("%-6s worst %.3f, %d outside" % (figure, ranked[0][1][figure], len(over)))
        for note, result in ranked[:options.worst]:
            print("    %8.3f  %s" % (result[figure], note))
    print("%d notes outside the allowed figures" % len(outside))
    return 1 if outside else 0


if __name__ == "__main__":
    sys.exit(main())
