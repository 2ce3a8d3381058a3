#!/usr/bin/env python3
"""The page of morvane-frq --report in a real browser: headless Chromium opens it from the disk and must run
its script without errors, list every sample of a small bank with its findings, link every plot that exists,
sort by a column when asked, and draw something.  Exit 0 passed, 1 failed, 77 no Chromium (skipped).

  report_in_browser.py --frq MORVANE_FRQ --demo-voice MAKE_DEMO_VOICE --work FOLDER
"""
import argparse
import html.parser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import wave
import zlib

BROWSERS = ("chromium", "chromium-browser")
TIMEOUT = 120  # [s] for one browser run


class Rows(html.parser.HTMLParser):
    """The rows of the page's table body: cells' text and the first link of each row; the body's attributes."""

    def __init__(self):
        super().__init__()
        self.rows, self.body, self.table, self.inside = [], {}, False, False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "body":
            self.body = attrs
        elif tag == "table":
            self.table = attrs.get("id") == "samples"
        elif tag == "tbody":
            self.inside = self.table
        elif self.inside and tag == "tr":
            self.rows.append({"cells": [], "href": None})
        elif self.inside and tag == "td" and self.rows:
            self.rows[-1]["cells"].append("")
        elif self.inside and tag == "a" and self.rows:
            self.rows[-1]["href"] = attrs.get("href")

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.inside = False

    def handle_data(self, data):
        if self.inside and self.rows and self.rows[-1]["cells"]:
            self.rows[-1]["cells"][-1] += data


def write_silence(path, seconds):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(b"\0\0" * int(44100 * seconds))


def make_bank(demo_voice, bank):
    """Voices in two folders (non-ASCII names and URL characters among them), a silent sample (a finding), a
    file that is no WAV (a failure), an oto.ini in code page 932.  Returns the sample names as the page shows
    them (folder/name)."""
    shutil.rmtree(bank, ignore_errors=True)
    names = []
    for folder, name, f0, seconds in (("p0", "a.wav", 180, 0.6), ("p0", "ka.wav", 240, 1.1),
                                      ("p0", "sa #1.wav", 300, 0.8), ("\u30c9\u30ec\u30df", "\u304b.wav", 420, 0.7)):
        os.makedirs(os.path.join(bank, folder), exist_ok=True)
        subprocess.run([demo_voice, os.path.join(bank, folder, name), str(f0), "44100", "1", str(seconds)],
                       check=True)
        names.append(folder + "/" + name)
    write_silence(os.path.join(bank, "p0", "quiet.wav"), 0.5)
    names.append("p0/quiet.wav")
    with open(os.path.join(bank, "p0", "broken.wav"), "wb") as out:
        out.write(b"RIFF")
    names.append("p0/broken.wav")
    with open(os.path.join(bank, "p0", "oto.ini"), "wb") as out:
        out.write("a.wav=- \u3042,20,60,-400,50,15\r\nka.wav=\u304b,10,80,-600,60,20\r\n".encode("cp932"))
    return names


def browser_command(browser, profile):
    command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command


def run_browser(browser, arguments, url):
    with tempfile.TemporaryDirectory(prefix="morvane-frq-browser-") as profile:
        done = subprocess.run(browser_command(browser, profile) + arguments + [url], capture_output=True,
                              timeout=TIMEOUT)
    return done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def png_is_drawn(path):
    """True when the PNG holds more than a blank page: many distinct byte values in its pixel data."""
    with open(path, "rb") as image:
        data = image.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    pixels, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            pixels += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(pixels)
    return len(set(raw)) >= 32 and sum(1 for b in raw[::97] if b not in (0, 255)) > len(raw[::97]) // 200


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frq", required=True)
    parser.add_argument("--demo-voice", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    browser = next((shutil.which(name) for name in BROWSERS if shutil.which(name)), None)
    if browser is None:
        print("no chromium: skipped")
        return 77

    work = os.path.abspath(os.path.join(options.work, "report-in-browser"))
    bank, page = os.path.join(work, "bank"), os.path.join(work, "page")
    shutil.rmtree(page, ignore_errors=True)
    names = make_bank(options.demo_voice, bank)
    done = subprocess.run([options.frq, "-q", "--report", page, bank], capture_output=True, text=True)
    problems = []
    if done.returncode != 1:  # the broken sample and the silent one
        problems.append("morvane-frq exited %d: %s" % (done.returncode, done.stderr))
    findings = {}
    for line in done.stdout.splitlines():
        fields = line.split("\t")
        if fields[0] == "check":
            shown = os.path.relpath(fields[-2], bank).replace(os.sep, "/")  # the path comes before the detail
            findings[shown] = findings.get(shown, 0) + 1
    if not findings.get("p0/quiet.wav"):
        problems.append("no finding for the silent sample: " + done.stdout)

    url = "file://" + urllib.parse.quote(os.path.join(page, "index.html"))
    orders = {}
    for sort in ("", "duration", "name-desc", "findings-desc"):
        dom, log = run_browser(browser, ["--dump-dom"], url + ("#sort=" + sort if sort else ""))
        if "Uncaught" in log:
            problems.append("script error (%s): %s" % (sort, [l for l in log.splitlines() if "Uncaught" in l]))
        rows = Rows()
        rows.feed(dom)
        if rows.body.get("data-ready") != "1":
            problems.append("the page's script did not finish (%s)" % sort)
        body = rows.rows
        orders[sort] = body
        if sort:
            continue
        listed = {row["cells"][0]: row for row in body}
        if sorted(listed) != sorted(names):
            problems.append("rows %s, samples %s" % (sorted(listed), sorted(names)))
        for name, row in listed.items():
            if int(row["cells"][4]) != findings.get(name, 0):
                problems.append("%s: %s findings listed, %d reported" % (name, row["cells"][4],
                                                                            findings.get(name, 0)))
            if findings.get(name) and not row["cells"][5].strip():
                problems.append(name + ": no kinds listed")
            if name == "p0/broken.wav":
                if row["href"] is not None or "not a WAV" not in row["cells"][5]:
                    problems.append("the broken sample's row: %s" % row)
                continue
            if row["href"] is None:
                problems.append(name + ": no link")
                continue
            target = os.path.join(page, urllib.parse.unquote(row["href"]))
            if not os.path.isfile(target) or b"<svg" not in open(target, "rb").read(400):
                problems.append("%s: the link %s leads to no plot" % (name, row["href"]))
        first = [row["cells"][0] for row in body[:2]]
        if sorted(first) != ["p0/broken.wav", "p0/quiet.wav"]:
            problems.append("failed and flagged samples are not first: %s" % first)

    def column(sort, index, number):
        values = [row["cells"][index] for row in orders[sort]]
        return [float(v.split()[0]) if v.strip() not in ("", "-") else -1 for v in values] if number else values

    if column("duration", 1, True) != sorted(column("duration", 1, True)):
        problems.append("not sorted by duration: %s" % column("duration", 1, True))
    if column("name-desc", 0, False) != sorted(column("name-desc", 0, False), reverse=True):
        problems.append("not sorted by name, descending: %s" % column("name-desc", 0, False))
    if column("findings-desc", 4, True) != sorted(column("findings-desc", 4, True), reverse=True):
        problems.append("not sorted by findings, descending: %s" % column("findings-desc", 4, True))

    shot = os.path.join(work, "page.png")
    run_browser(browser, ["--window-size=1200,800", "--screenshot=" + shot], url)
    if not os.path.isfile(shot) or not png_is_drawn(shot):
        problems.append("the screenshot is missing or blank")

    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print("ok: %d samples listed and linked, sorted three ways, screenshot %s" % (len(names), shot))
    return 1 if problems else 0


sys.exit(main())
