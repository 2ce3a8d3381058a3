#pragma once

#include <string>
#include <vector>

#include "voicebank/voicebank.h"

// The page of --report: one HTML file for the whole bank, opened straight from the disk.

// The facts of a run the page summarises.
struct ReportRun {
  const std::vector<SampleEntry>* samples = nullptr;   // as collectSamples gave them
  const std::vector<SampleResult>* results = nullptr;  // one per sample, same order
  const std::vector<WalkFailure>* walkFailures = nullptr;
  double wallSeconds = 0.0;  // the run's time so far [s]
};

// The bytes of index.html for run, its plots (SampleEntry::plotPath) lying beside it in the same folder:
// - a summary: samples, analysed, stored from text, skipped as current, failed (each reason with its count,
//   the paths that could not be walked), not started, findings by kind with the samples they are in, the
//   total input [s];
// - one row per sample: its name with its folder (relative to the folder all samples share), duration [s],
//   average [Hz] with its note name, voiced share [%], the number of findings and their kinds; failed
//   samples and samples with findings first, then by path; a row links to its plot where one was written.
// A click on a column heading sorts by it (again: the other way), as does "#sort=COLUMN" or
// "#sort=COLUMN-desc" in the address (COLUMN one of name, duration, average, voiced, findings, kinds); the
// page marks <body data-ready="1"> once its script has run. One self-contained file: inline style and script,
// no fonts, images or other files but the plots; about 250 bytes per sample.
std::string buildReport(const ReportRun& run);

// path ("/"-separated, UTF-8) as a relative URL: every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string relativeUrl(const std::string& path);
