#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "analysis/frequency_estimation.h"
#include "analysis/frequency_list.h"

struct OtoCache;

// Finding samples under the given paths and handling one sample: morvane-frq's work apart from its threads
// and its console (voicebank/frq_run.h). Paths are byte strings: on Windows UTF-8, as the file access of
// common/file_access.h takes them.

// One sample to handle.
struct SampleEntry {
  std::string path;      // as the walk found it (the given path joined with the folders below it)
  std::string plotPath;  // where its plot goes, relative to the plot folder: the sample's folders, "/"
                         // separated, then the list's file name + ".svg" (see collectSamples)
};

// A path that could not be walked.
struct WalkFailure {
  std::string path;
  const char* reason = nullptr;  // FRQ_REASON_NOT_FOUND, FRQ_REASON_FOLDER or FRQ_REASON_NOT_REGULAR
                                 // (voicebank/frq_texts.h)
};

// True when name (a file name, no folder) ends in ".wav" or ".aiff", in any case.
bool isSampleName(const std::string& name);

// Collects the samples under inputs: a folder is walked recursively (links to folders are not followed) and
// every regular file (or link to one) whose name passes isSampleName is taken; anything else under such a
// name (a FIFO, a device, a link to a folder; a link to nothing) goes to failures as not a regular file (not
// found), never opened; other files are ignored. A file given itself is taken whatever its name (and then
// fails as "not a WAV" if it is none, or as not a regular file before anything opens it). samples comes
// sorted by path, each path once (a file reached through two inputs counts once). plotPath mirrors the
// sample's path as given, lexically normalised, with a leading root and drive dropped and every ".."
// component written "__", so that every plot lies inside the plot folder and samples of the same name in
// different folders get different plots. Inputs that do not exist and folders that cannot be read go to
// failures. The work is linear in the number of entries walked, with one sort.
void collectSamples(const std::vector<std::string>& inputs, std::vector<SampleEntry>& samples,
                    std::vector<WalkFailure>& failures);

// What handling a sample should do.
struct SampleSettings {
  bool force = false;            // analyse even where the stored list is current
  bool text = false;             // also write the text list (as flag T)
  bool check = false;            // run the checks of voicebank/list_check.h on the list
  std::string plotFolder;        // "" = no plot; else the folder the plots' tree goes into
  OtoCache* otoCache = nullptr;  // with a plot: where the oto.ini files are kept (read once per folder);
                                 // nullptr = no aliases on the plots
  double smoothingThreshold = DEFAULT_SMOOTHING_THRESHOLD;  // [Hz], flag A of --flags
  // nullptr, or a flag another thread sets to stop the run: a wait for another process's analysis of the
  // sample then ends at once and the sample is left as it was (SAMPLE_NOT_STARTED).
  const std::atomic<bool>* stop = nullptr;
};

enum SampleOutcome {
  SAMPLE_NOT_STARTED = 0,  // not handled (the run was stopped first)
  SAMPLE_ANALYSED = 1,     // analysed and the list written
  SAMPLE_CURRENT = 2,      // the stored binary list is current: left as it is
  SAMPLE_FROM_TEXT = 3,    // no current binary list, but a current text list: stored as the binary list
  SAMPLE_FAILED = 4,       // not usable, or a file could not be written; reason says why
};

// One --check finding.
struct Finding {
  const char* code = "";    // the reason's name, see voicebank/list_check.h
  int frame = 0;            // the list entry it points at (the first of a stretch), 0 ... count - 1
  double seconds = 0.0;     // where in the sample [s]: frame * 256 / the sample rate
  int endFrame = 0;         // the last entry of the stretch, frame ... count - 1 (frame for a single entry)
  double endSeconds = 0.0;  // endFrame * 256 / the sample rate [s]
  std::string detail;       // the numbers behind it, for a person
};

struct SampleResult {
  int outcome = SAMPLE_NOT_STARTED;  // a SampleOutcome
  std::string reason;                // with SAMPLE_FAILED (also set when only the text list or plot failed)
  double seconds = 0.0;              // length of the sample's data [s], 0 when it could not be loaded
  double averageHz = 0.0;            // the list's average [Hz], UNVOICED_HZ when nothing is voiced; 0 when
                                     // there is no list
  double voicedShare = 0.0;          // share of the list's entries that are voiced, 0 ... 1
  bool plotted = false;              // its plot was written
  std::vector<Finding> findings;     // with settings.check
  // With settings.check: the second, independent pitch estimate, one value per list entry [Hz]; 0 where it
  // finds no periodic voice (silence, noise, breath).
  std::vector<double> secondEstimateHz;
};

// Handles one sample: fails it unless it, its lists and its plot are regular files (or, but for the sample,
// absent), so that no FIFO or device is ever opened; loads it with the per-note program's loader
// (driver/sample_loading.h loadSample: a name ending in ".aiff", lower case, is read as AIFF, every other
// name as WAV; 16-bit only; the first channel; 1102 ... 768000 Hz); unless settings.force, keeps a current
// binary list, else stores a current text list as the binary list (the program's policy, findStoredList of
// driver/frequency_cache.h, with OLDER_LIST_REMADE: a list as old as its sample or newer is current, an
// older one is not), else analyses the sample under the program's lock (the smoothing threshold from
// settings) and writes the list with writeFrequencyCache, the same bytes the per-note program writes. Then,
// as settings ask, writes the text list (when the list was just made, or the text list is missing or older
// than the binary one), checks the list, and writes the plot. The readers' and the analysis's console texts
// are turned off on the calling thread for the call. Safe to call on several threads at once for different
// samples.
void handleSample(const SampleEntry& entry, const SampleSettings& settings, SampleResult& result);

// ---- Temporary files of interrupted runs (--clean)

// True for a name of the form <list name>.<pid>-<n>.tmp (pid and n decimal digits), the list name ending in
// ".frq" or ".frt" in any case: what interrupted runs of older versions left beside the samples. Other
// ".tmp" files are never taken.
bool isLeftTemporaryName(const std::string& name);

// True for today's temporary names (common/file_access.h): ".mv", six base-36 digits of the process id,
// three of a counter (0-9, a-z), ".tmp". A kill between linking such a file and renaming it leaves one.
bool isShortTemporaryName(const std::string& name);

// A file --clean considers.
struct LeftFile {
  std::string path;
  const char* keptReason = nullptr;  // nullptr, or why it is never removed (FRQ_REASON_NOT_REMOVED_KIND: a
                                     // link or not a regular file; FRQ_REASON_NOT_REMOVED_OWNER: another
                                     // user's), voicebank/frq_texts.h
};

// Collects, sorted, the files under inputs (walked as collectSamples walks) that an interrupted run of this
// program or an older one may have left: names of isShortTemporaryName, and names of isLeftTemporaryName
// whose list name is that of a sample (isSampleName, a regular file) in the same folder. Each comes with
// keptReason set unless it is a regular file (not a link) owned by the caller. Inputs that do not exist and
// folders that cannot be read go to failures. Whether its process still runs and its age are the caller's
// to judge.
void collectLeftTemporaryFiles(const std::vector<std::string>& inputs, std::vector<LeftFile>& files,
                               std::vector<WalkFailure>& failures);

// The process id a temporary name holds: decimal in a name of isLeftTemporaryName, base 36 in one of
// isShortTemporaryName; 0 for any other name.
long temporaryNameProcess(const std::string& name);
