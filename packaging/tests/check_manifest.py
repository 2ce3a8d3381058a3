#!/usr/bin/env python3
"""Checks the OpenUtau manifest packaging/morvane.yaml against the program and the README's flag table.

- The manifest's form: expression_filter on; each expression keyed by its own abbreviation, no abbreviation
  and no flag letter declared twice, every expression a flag skipped at its default, Options as ['', letter].
- Every flag letter the program reads (found in the sources: each call that passes the flags and a letter,
  and the letter arrays the effects walk) is in the README's flag table, and every letter of the table is
  declared, under the table's abbreviation, with the table's range and default.
- The host's defaults: gen, lpf and norm kept, bre not declared, breathiness at 50.
- Rendering with build/morvane: a flag sent at its manifest default gives the same note as without it, alone
  and all together in the manifest's order, with no other flags and with a crossover; the flags a host sends for a note at every default are none.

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

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_FOLDERS = ("common", "driver", "audio_io", "analysis", "synthesis")
# The flags each default is sent after: none, and a crossover, without which v does nothing.
RENDER_BASES = ("", "x3")
NOTE_ARGS = ["A4", "100", None, "0", "400", "60", "0", "100", "100"]  # None: the flags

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
    """The flag letters the program's sources read: f(flags, 'X' ...) calls and letters[] = {'X', ...}."""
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
                letters.update(call.findall(text))
                for inside in array.findall(text):
                    letters.update(re.findall(r"'([A-Za-z])'", inside))
    return letters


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


def check_form(manifest, problems):
    if manifest.get("expression_filter") is not True:
        problems.append("manifest: expression_filter is not true")
    expressions = manifest.get("expressions") or {}
    flags_seen = {}
    for key, e in expressions.items():
        where = f"manifest: {key}:"
        missing = {"name", "abbr", "type", "min", "max", "default_value", "is_flag", "flag"} - set(e)
        if missing:
            problems.append(f"{where} missing {sorted(missing)}")
            continue
        if e["abbr"] != key:
            problems.append(f"{where} abbr {e['abbr']!r} differs from its key")
        if e["is_flag"] is not True or e.get("skip_output_if_default") is not True:
            problems.append(f"{where} not a flag skipped at its default")
        letter = e["flag"]
        if letter in flags_seen:
            problems.append(f"{where} letter {letter} also declared by {flags_seen[letter]}")
        flags_seen[letter] = key
        if e["type"] == "Options":
            if e.get("options") != ["", letter] or e["default_value"] != 0:
                problems.append(f"{where} Options must be ['', '{letter}'] with default 0")
        elif e["type"] == "Numerical":
            values = (e["min"], e["default_value"], e["max"])
            if not all(isinstance(v, int) for v in values) or not values[0] <= values[1] <= values[2]:
                problems.append(f"{where} needs integers min <= default_value <= max, has {values}")
        else:
            problems.append(f"{where} type {e['type']!r}")
    for key, letter in (("gen", "g"), ("lpf", "H"), ("norm", "P")):
        if key not in expressions or expressions[key].get("flag") != letter:
            problems.append(f"manifest: the host's {key} must stay, as flag {letter}")
    if "bre" in expressions:
        problems.append("manifest: bre declared (the host's B0 would make every note voice only)")
    breath = [e for e in expressions.values() if e.get("flag") == "B"]
    if not breath or breath[0].get("default_value") != 50:
        problems.append("manifest: breathiness B must default to 50")


def check_against_readme(manifest, table, code_letters, problems):
    declared = {e.get("flag"): e for e in (manifest.get("expressions") or {}).values()}
    for letter in sorted(code_letters - set(table)):
        problems.append(f"README: the program reads flag {letter}, the flag table lacks it")
    for letter in sorted(set(table) - set(declared)):
        problems.append(f"manifest: flag {letter} is not declared")
    for letter in sorted(set(declared) - set(table)):
        problems.append(f"manifest: flag {letter} is not in the README's flag table")
    for letter, (abbr, span, default, _) in table.items():
        e = declared.get(letter)
        if e is None:
            continue
        if e["abbr"] != abbr:
            problems.append(f"flag {letter}: README says expression {abbr}, manifest {e['abbr']}")
        if span is None:
            if e["type"] != "Options":
                problems.append(f"flag {letter}: README gives no number, manifest type {e['type']}")
        elif (e["type"], (e["min"], e["max"]), e["default_value"]) != ("Numerical", span, default):
            problems.append(f"flag {letter}: README range {span} default {default}, manifest "
                            f"{e['type']} ({e['min']}, {e['max']}) default {e['default_value']}")


def host_flags(manifest, values):
    """The flag text a host builds for expression values (abbreviation -> value; others at default)."""
    text = ""
    for key, e in manifest["expressions"].items():
        value = values.get(key, e["default_value"])
        if e["type"] == "Options":
            text += e["options"][value]
        elif not e.get("skip_output_if_default") or value != e["default_value"]:
            text += f"{e['flag']}{int(value)}"
    return text


def render(program, work, flags):
    """The note's bytes rendered with these flags from a copy of the sample and its stored list."""
    args = [flags if a is None else a for a in NOTE_ARGS]
    run = subprocess.run([program, "v44.wav", "out.wav"] + args, cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    if run.returncode != 0:
        raise RuntimeError(f"flags {flags!r}: exit status {run.returncode}: {run.stderr!r}")
    with open(os.path.join(work, "out.wav"), "rb") as note:
        return note.read()


def check_renders(program, source_dir, manifest, table, problems):
    if host_flags(manifest, {}) != "":
        problems.append(f"a note at every default gets flags {host_flags(manifest, {})!r}, none expected")
    golden = os.path.join(source_dir, "driver", "tests", "golden", "inputs")
    with tempfile.TemporaryDirectory(prefix="manifest-") as work:
        for name in ("v44.wav", "v44_wav.frq"):
            shutil.copyfile(os.path.join(golden, name), os.path.join(work, name))
        for base in RENDER_BASES:
            plain = render(program, work, base)
            sent_all = ""
            for e in manifest["expressions"].values():
                letter = e["flag"]
                if e["type"] != "Numerical" or letter not in table or table[letter][3]:
                    continue  # options are sent as nothing at their default; "off" has no value of its own
                sent = f"{letter}{e['default_value']}"
                sent_all += sent
                if render(program, work, base + sent) != plain:
                    problems.append(f"flag {sent} (its default) changes the note with flags {base!r}")
            if render(program, work, base + sent_all) != plain:
                problems.append(f"the defaults sent together, {sent_all}, change the note with flags {base!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source-dir", default=os.path.dirname(os.path.dirname(HERE)))
    options = parser.parse_args()
    if yaml is None:
        print("skipped: the Python module yaml is missing (Debian: python3-yaml)")
        return SKIPPED
    problems = []
    manifest = load_manifest(os.path.join(options.source_dir, "packaging", "morvane.yaml"), problems)
    check_form(manifest, problems)
    table = readme_flags(options.source_dir, problems)
    code_letters = letters_read_by_program(options.source_dir)
    if len(code_letters) < 2:
        problems.append(f"found only the flag letters {sorted(code_letters)} in the sources")
    check_against_readme(manifest, table, code_letters, problems)
    if not problems:
        check_renders(os.path.abspath(options.program), options.source_dir, manifest, table, problems)
    for problem in problems:
        print(problem)
    print(f"{len(manifest.get('expressions') or {})} expressions, flag letters read by the program: "
          f"{''.join(sorted(code_letters))}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
