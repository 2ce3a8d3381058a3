#!/usr/bin/env python3
"""Checks the OpenUtau manifest packaging/morvane.yaml against the program, the README and the host.

- The flag table: the one the program prints for --help (common/flags.cpp) lists every flag letter the
  sources read (the rows of that table, which readVoiceFlags reads by, each call that passes the flags and a
  letter, and any letter arrays), and the README's flag table and the manifest give each letter the help's
  expression, range and default.
- The manifest's form: expression_filter on; each expression keyed by its own abbreviation; the host's own
  gen, bre, lpf and norm declared with the host's letters, ranges and defaults, and no other expression on
  g, B, H or P; every other one a flag skipped at its default; Options as ['', letter].
- The host (host_model.py): adding the manifest's suggestions to a project is accepted; bre at 0, 40 and
  100 reaches the program as B0, B40 and B100; a note at every default gets the host's own flags only;
  every added expression at a value other than its default, sent after the host's defaults as the host
  sends it, renders byte for byte as the same letters written before them (so P86E30 is P86 and E30).
- Rendering: an added flag sent at its default gives the same note as without it, alone and all together,
  with no other flags and with a crossover.

Usage: check_manifest.py --program PATH [--source-dir DIR]
Exit status 77 (skipped) when the Python module yaml is missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import host_model  # beside this script

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_FOLDERS = ("common", "driver", "audio_io", "analysis", "synthesis")
# The flags each default is sent after: none, and a crossover, without which v does nothing.
RENDER_BASES = ("", "x3")
NOTE_ARGS = ["A4", "100", None, "0", "400", "60", "0", "100", "100"]  # None: the flags
HELP_LINE = re.compile(r"^  (\S)       (\S+)\s+(switch|-?\d+\.\.-?\d+)\s+(0 = off|off|-?\d+)\s+(.*)$")

try:
    import yaml
except ImportError:
    yaml = None


def load_manifest(path, problems):
    """The manifest as Python values; an abbreviation given twice is a problem (plain YAML keeps the last)."""

    class StrictLoader(yaml.SafeLoader):
        pass

    def mapping(loader, node, deep=False):
        seen = set()
        for key_node, _ in node.value:
            key = loader.construct_object(key_node, deep=deep)
            if key in seen:
                problems.append(f"manifest: key {key!r} repeats")
            seen.add(key)
        return yaml.SafeLoader.construct_mapping(loader, node, deep)

    StrictLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, mapping)
    with open(path, encoding="utf-8") as stream:
        return yaml.load(stream, Loader=StrictLoader)


def letters_read_by_program(source_dir):
    """The flag letters the program's sources read: the reader's table rows {'X', FLAG_...}, f(flags, 'X' ...)
    calls and letters[] = {'X', ...}."""
    row = re.compile(r"\{\s*'([A-Za-z])',\s*FLAG_(?:SWITCH|INTEGER|NUMBER)\b")
    call = re.compile(r"\(\s*(?:\w+\.)?flags\s*,\s*'([A-Za-z])'")
    array = re.compile(r"char\s+\w*etters\w*\[\]\s*=\s*\{([^}]*)\}")
    letters = set()
    for folder in SOURCE_FOLDERS:
        for root, dirs, files in os.walk(os.path.join(source_dir, folder)):
            dirs[:] = [d for d in dirs if d != "tests"]
            for name in files:
                if not name.endswith(".cpp"):
                    continue
                with open(os.path.join(root, name), encoding="utf-8") as stream:
                    text = stream.read()
                letters.update(row.findall(text))
                letters.update(call.findall(text))
                for inside in array.findall(text):
                    letters.update(re.findall(r"'([A-Za-z])'", inside))
    return letters


def help_flags(program, problems):
    """letter -> (abbreviation, (low, high) or None for a switch, default or None, off) from --help."""
    run = subprocess.run([program, "--help"], stdout=subprocess.PIPE, check=False)
    if run.returncode != 0:
        problems.append(f"--help: exit status {run.returncode}")
    table = {}
    for line in run.stdout.decode("utf-8").split("\n"):
        match = HELP_LINE.match(line)
        if not match:
            continue
        letter, abbr, span, default, _ = match.groups()
        if letter in table:
            problems.append(f"--help: letter {letter} listed twice")
        if span == "switch":
            table[letter] = (abbr, None, None, False)
        else:
            low, high = (int(v) for v in span.split(".."))
            table[letter] = (abbr, (low, high), int(default.split()[0]), default.endswith("off"))
    if not table:
        problems.append("--help: no flag lines")
    return table


def number(text):
    return int(text.replace("\u2212", "-"))


def readme_flags(source_dir, problems):
    """letter -> (abbreviation, range or None, default or None, off) from the README's flag table."""
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    header = "| letter | expression | number | range | default |"
    start = next((i for i, line in enumerate(lines) if line.startswith(header)), None)
    if start is None:
        problems.append("README: no flag table with the columns " + header)
        return {}
    table = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        letter, abbr, _, span, default = (cell.strip("`") for cell in cells[:5])
        if letter in table:
            problems.append(f"README: letter {letter} listed twice")
        if span == "—":
            table[letter] = (abbr, None, None, False)
            continue
        low, high = span.split(" … ")
        off = default == "0 = off"
        table[letter] = (abbr, (number(low), number(high)), 0 if off else number(default), off)
    return table


def check_table(help_table, readme_table, code_letters, problems):
    for letter in sorted(code_letters - set(help_table)):
        problems.append(f"--help: the program reads flag {letter}, the help's flag table lacks it")
    for letter in sorted(set(help_table) - code_letters):
        problems.append(f"--help: flag {letter} is listed but no source reads it")
    for letter in sorted(set(help_table) ^ set(readme_table)):
        problems.append(f"README: flag {letter} is {'missing' if letter in help_table else 'not in --help'}")
    for letter, row in help_table.items():
        if letter in readme_table and readme_table[letter] != row:
            problems.append(f"README: flag {letter} is {readme_table[letter]}, --help says {row}")


def check_form(manifest, problems):
    if manifest.get("expression_filter") is not True:
        problems.append("manifest: expression_filter is not true")
    expressions = manifest.get("expressions") or {}
    host = {e["abbr"]: e for e in host_model.HOST_EXPRESSIONS}
    for key, e in expressions.items():
        where = f"manifest: {key}:"
        missing = {"name", "abbr", "type", "min", "max", "default_value", "is_flag", "flag"} - set(e)
        if missing:
            problems.append(f"{where} missing {sorted(missing)}")
            continue
        if e["abbr"] != key:
            problems.append(f"{where} abbr {e['abbr']!r} differs from its key")
        if e["is_flag"] is not True:
            problems.append(f"{where} not a flag")
        if key in host:
            own = host[key]
            fields = ("type", "min", "max", "default_value", "flag")
            if any(e[f] != own[f] for f in fields):
                problems.append(f"{where} the host's own expression must be as the host has it: "
                                f"{ {f: own[f] for f in fields} }")
            continue
        if e["flag"] in host_model.HOST_LETTERS:
            problems.append(f"{where} letter {e['flag']} belongs to the host's own expressions")
        if e.get("skip_output_if_default") is not True:
            problems.append(f"{where} not skipped at its default")
        if e["type"] == "Options":
            if e.get("options") != ["", e["flag"]] or e["default_value"] != 0:
                problems.append(f"{where} Options must be ['', '{e['flag']}'] with default 0")
        elif e["type"] == "Numerical":
            values = (e["min"], e["default_value"], e["max"])
            if not all(isinstance(v, int) for v in values) or not values[0] <= values[1] <= values[2]:
                problems.append(f"{where} needs integers min <= default_value <= max, has {values}")
        else:
            problems.append(f"{where} type {e['type']!r}")
    for key in host:
        if key not in expressions:
            problems.append(f"manifest: the host's {key} is not declared (the filter would drop it)")


def check_against_help(manifest, table, problems):
    declared = {e.get("flag"): e for e in (manifest.get("expressions") or {}).values()}
    for letter in sorted(set(table) - set(declared)):
        problems.append(f"manifest: flag {letter} is not declared")
    for letter in sorted(set(declared) - set(table)):
        problems.append(f"manifest: flag {letter} is not in the help's flag table")
    for letter, (abbr, span, default, _) in table.items():
        e = declared.get(letter)
        if e is None:
            continue
        if e["abbr"] != abbr:
            problems.append(f"flag {letter}: --help says expression {abbr}, manifest {e['abbr']}")
        if span is None:
            if e["type"] != "Options":
                problems.append(f"flag {letter}: --help gives no number, manifest type {e['type']}")
        elif (e["type"], (e["min"], e["max"]), e["default_value"]) != ("Numerical", span, default):
            problems.append(f"flag {letter}: --help range {span} default {default}, manifest "
                            f"{e['type']} ({e['min']}, {e['max']}) default {e['default_value']}")


class Renderer:
    """Renders notes from a copy of a golden input sample and its stored list (restored before each note, so
    flag G's analysis and T's text list leave nothing for the next)."""

    def __init__(self, program, source_dir, work):
        self.program = program
        self.work = work
        self.golden = os.path.join(source_dir, "driver", "tests", "golden", "inputs")
        shutil.copyfile(os.path.join(self.golden, "v44.wav"), os.path.join(work, "v44.wav"))

    def render(self, flags):
        """(note bytes, standard output) for these flags."""
        shutil.copyfile(os.path.join(self.golden, "v44_wav.frq"), os.path.join(self.work, "v44_wav.frq"))
        args = [flags if a is None else a for a in NOTE_ARGS]
        run = subprocess.run([self.program, "v44.wav", "out.wav"] + args, cwd=self.work,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        if run.returncode != 0:
            raise RuntimeError(f"flags {flags!r}: exit status {run.returncode}: {run.stderr!r}")
        with open(os.path.join(self.work, "out.wav"), "rb") as note:
            return note.read(), run.stdout


def other_value(e):
    """A value of the expression other than its default, in its range."""
    if e["type"] == "Options":
        return 1
    middle = (e["min"] + e["max"]) // 2
    return middle if middle != e["default_value"] else e["max"]


def check_host(renderer, manifest, table, problems):
    problems.extend(host_model.self_check())
    try:
        project = host_model.add_suggested(host_model.new_project(), manifest)
    except host_model.HostRefusal as refusal:
        problems.append(f"host: adding the suggested expressions is refused: {refusal}")
        return
    own = host_model.note_flags(project, manifest)
    if own != "g0B0H0P86":
        problems.append(f"host: a note at every default gets {own!r}, not the host's own g0B0H0P86")
    for value in (0, 40, 100):
        flags = host_model.note_flags(project, manifest, {"bre": value})
        _, console = renderer.render(flags)
        if f"B{value}" not in flags or f"Bre={value}.00\n".encode() not in console:
            problems.append(f"host: bre {value} sends {flags!r}; the program does not read B as {value}")
    added = [e for e in project if e["abbr"] not in {h["abbr"] for h in host_model.HOST_EXPRESSIONS}]
    for e in added:
        value = other_value(e)
        flags = host_model.note_flags(project, manifest, {e["abbr"]: value})
        if not flags.startswith(own):
            problems.append(f"host: {e['abbr']} at {value} sends {flags!r}, not after the host's own flags")
            continue
        mine = flags[len(own):]
        if renderer.render(flags)[0] != renderer.render(mine + own)[0]:
            problems.append(f"host: {flags!r} renders otherwise than {mine + own!r}")

    for base in RENDER_BASES:
        plain = renderer.render(base)[0]
        sent_all = ""
        for e in added:
            letter = e["flag"]
            if e["type"] != "Numerical" or table[letter][3]:
                continue  # options are sent as nothing at their default; "off" has no value of its own
            sent = f"{letter}{e['default_value']}"
            sent_all += sent
            if renderer.render(base + sent)[0] != plain:
                problems.append(f"flag {sent} (its default) changes the note with flags {base!r}")
        if renderer.render(base + sent_all)[0] != plain:
            problems.append(f"the defaults sent together, {sent_all}, change the note with flags {base!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source-dir", default=os.path.dirname(os.path.dirname(HERE)))
    options = parser.parse_args()
    if yaml is None:
        print("skipped: the Python module yaml is missing (Debian: python3-yaml)")
        return SKIPPED
    program = os.path.abspath(options.program)
    problems = []
    manifest = load_manifest(os.path.join(options.source_dir, "packaging", "morvane.yaml"), problems)
    table = help_flags(program, problems)
    code_letters = letters_read_by_program(options.source_dir)
    if len(code_letters) < 2:
        problems.append(f"found only the flag letters {sorted(code_letters)} in the sources")
    check_table(table, readme_flags(options.source_dir, problems), code_letters, problems)
    check_form(manifest, problems)
    check_against_help(manifest, table, problems)
    if not problems:
        with tempfile.TemporaryDirectory(prefix="manifest-") as work:
            check_host(Renderer(program, options.source_dir, work), manifest, table, problems)
    for problem in problems:
        print(problem)
    print(f"{len(manifest.get('expressions') or {})} expressions, flag letters read by the program: "
          f"{''.join(sorted(code_letters))}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
