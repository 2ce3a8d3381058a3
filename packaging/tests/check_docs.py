#!/usr/bin/env python3
"""Checks that every command block of the user README and the developer document can be pasted into bash.

Every fenced block names its kind (bash, or text for what is not a command); each bash block must parse
(bash -n) and hold no ! outside single quotes, which an interactive bash reads as a history reference
(an unquoted '!120' is "the last command starting with 120").

Usage: check_docs.py [--source-dir DIR]
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DOCUMENTS = ("README.md", os.path.join("docs", "DEVELOPING.md"))


def fenced_blocks(text):
    """(line number, info string, body) of every fenced block."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        stripped = lines[i].strip()
        if stripped.startswith("```"):
            start, info, body = i + 1, stripped[3:].strip(), []
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i])
                i += 1
            blocks.append((start, info, "\n".join(body) + "\n"))
        i += 1
    return blocks


def history_marks(script):
    """Positions of ! that bash would expand interactively: outside single quotes and comments."""
    marks = []
    quote = None
    word_start = True
    escaped = False
    for position, c in enumerate(script):
        if escaped:
            escaped = False
            word_start = False
            continue
        if quote == "'":
            if c == "'":
                quote = None
        elif c == "\\":
            escaped = True
            continue
        elif c == "'" and quote is None:
            quote = "'"
        elif c == '"':
            quote = None if quote == '"' else '"'
        elif c == "#" and quote is None and word_start:
            end = script.find("\n", position)
            return marks + history_marks(script[end:]) if end >= 0 else marks
        elif c == "!" and script[position + 1:position + 2] not in ("", " ", "\t", "\n", "=", "("):
            marks.append(position)
        word_start = c in " \t\n;|&(" and quote is None
    return marks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", default=os.path.dirname(os.path.dirname(HERE)))
    options = parser.parse_args()
    problems = []
    checked = 0
    for document in DOCUMENTS:
        with open(os.path.join(options.source_dir, document), encoding="utf-8") as stream:
            text = stream.read()
        for line, info, body in fenced_blocks(text):
            where = f"{document}:{line}"
            if info not in ("bash", "text"):
                problems.append(f"{where}: a block must say bash or text, says {info!r}")
                continue
            if info != "bash":
                continue
            checked += 1
            run = subprocess.run(["bash", "-n"], input=body.encode(), stderr=subprocess.PIPE, check=False)
            if run.returncode != 0:
                problems.append(f"{where}: bash cannot parse the block: {run.stderr.decode().strip()}")
            for mark in history_marks(body):
                problems.append(f"{where}: unquoted ! in {body[max(0, mark - 20):mark + 10]!r}")
    for problem in problems:
        print(problem)
    print(f"{checked} bash blocks checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
