#!/usr/bin/env python3
"""The layer check on small trees: it passes a tree that keeps its layers (tests and harnesses including
anything), and names every edge that breaks them, the cycle they make, and a stage that includes the flags
header."""

import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parents[1] / "check_layers.py"


def make_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def run(files):
    with tempfile.TemporaryDirectory() as folder:
        make_tree(pathlib.Path(folder), files)
        result = subprocess.run([sys.executable, str(CHECKER), folder], capture_output=True, text=True)
        return result.returncode, result.stdout


def main():
    layered = {
        "common/console.h": "#pragma once\n",
        "dsp/fft.cpp": '#include "dsp/fft.h"\n#include "common/console.h"\n',
        "analysis/pitch.cpp": '#include "dsp/fft.h"\n',
        "synthesis/engine.h": '#include "analysis/frequency_list.h"\n',
        "driver/main.cpp": '#include "synthesis/engine.h"\n#include "audio_io/wave_file.h"\n',
        "synthesis/tests/engine_test.cpp": '#include "driver/tests/test_support.h"\n#include "common/flags.h"\n',
        "driver/stage_settings.h": '#include "common/flags.h"\n',
        "reference/plain.cpp": '#include "driver/pipeline.h"\n',
        "voicebank/voicebank.cpp": '#include "driver/sample_loading.h"\n',
        "common/parallel.cpp": "std::thread worker;\n",
        "common/tests/lock_test.cpp": "std::thread release;\n",
        "voicebank/run.cpp": "unsigned n = std::thread::hardware_concurrency();\n",
    }
    failures = []
    status, output = run(layered)
    if status != 0:
        failures.append("a layered tree fails:\n" + output)

    broken = dict(layered)
    broken["analysis/pitch.cpp"] = '#include "synthesis/engine.h"\n  #  include "audio_io/wave_file.h"\n'
    broken["synthesis/effects.h"] = '#include "common/console.h"\n#include "common/flags.h"\n'
    broken["driver/pipeline.cpp"] = '#include "voicebank/voicebank.h"\n'
    status, output = run(broken)
    expected = [
        "analysis/pitch.cpp: analysis must not include synthesis/",
        "analysis/pitch.cpp: analysis must not include audio_io/",
        "driver/pipeline.cpp: driver must not include voicebank/",
        "folders include one another in a cycle: analysis -> synthesis -> analysis",
        "synthesis/effects.h: a stage must not include common/flags.h",
    ]
    if status != 1:
        failures.append(f"a broken tree exits {status}")
    for line in expected:
        if line not in output:
            failures.append(f"missing {line!r} in:\n{output}")

    threaded = dict(layered)
    threaded["analysis/pool.cpp"] = "int a;\nstd::vector<std::thread> threads;\n"
    threaded["voicebank/run.cpp"] = "auto f = std::async(work);\n"
    status, output = run(threaded)
    if status != 1:
        failures.append(f"a tree starting threads elsewhere exits {status}")
    for line in ["analysis/pool.cpp:2: threads are started in common/parallel only",
                 "voicebank/run.cpp:1: threads are started in common/parallel only"]:
        if line not in output:
            failures.append(f"missing {line!r} in:\n{output}")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
