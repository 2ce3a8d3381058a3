#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_estimation.h"
#include "analysis/frequency_list.h"
#include "analysis/scale_table.h"
#include "common/file_access.h"
#include "common/flags.h"
#include "common/loaded_sample.h"

// Which frequency list a run trusts: the lists stored beside the sample, or a new analysis.

constexpr int LIST_WAIT_MILLISECONDS = 20000;  // [ms] longest wait for another process's analysis of the
                                               // same sample, well inside the host's 60 s per note

// ---- Which stored list is trusted: one policy for both programs

// The age rule, decided once for both programs: a stored list is older than its sample when both
// modification times can be read and the list's is strictly earlier. Equal times count as current (archives
// and FAT file systems often give a sample and its list the same time); a time that cannot be read makes no
// list older (the list was just read, so only a failing file system hides its time, and a list is never
// thrown away on that alone). What an older list is worth is the caller's choice:
enum OlderListRule {
  OLDER_LIST_USED = 0,    // used as stored (the per-note program: it says so on standard error and goes on;
                          // a note is no time to analyse a sample its user has a list for)
  OLDER_LIST_REMADE = 1,  // not current: the sample is analysed again (the voicebank tool, whose work is to
                          // bring the lists up to date)
};

// The options of the policy.
struct ListPolicy {
  bool force = false;               // analyse even where a stored list fits (flag G, the tool's --force)
  int olderList = OLDER_LIST_USED;  // an OlderListRule
};

// True when the list file at listPath is older than the sample at samplePath, by the age rule above.
bool isListOlderThanSample(const char* listPath, const char* samplePath);

enum StoredListSource {
  STORED_LIST_NONE = 0,    // no stored list fits
  STORED_LIST_BINARY = 1,  // the binary list
  STORED_LIST_TEXT = 2,    // the text list (the binary one did not fit)
};

// The stored list beside the sample at inputPath that fits a sample of count entries (count =
// totalFrames / 256 + 1): the binary list if it holds count entries and policy.olderList keeps it, else the
// text list on the same terms, else none. policy.force is the caller's to apply (the per-note program still
// looks, to report; the tool does not). A list file that is there but holds another count, or no valid list,
// is reported on standard error (TEXT_LIST_NOT_FITTING, TEXT_LIST_NOT_USABLE or TEXT_LIST_UNREADABLE); an
// older list is not reported here.
//   stored: the list found (count entries in each array, as the readers give them); unspecified on NONE
int findStoredList(const char* inputPath, int count, const ListPolicy& policy, FrequencyList& stored);

// Reads the binary list beside the sample at inputPath into stored; true when it holds count entries and
// policy.olderList keeps it (as findStoredList for the binary list, but reporting nothing): the look after a
// wait for another process's analysis.
bool readStoredBinaryList(const char* inputPath, int count, const ListPolicy& policy, FrequencyList& stored);

// ---- The per-note program's list

// The flags that decide about the list.
struct ListFlags {
  bool reanalyse = false;                                   // G: analyse even when a list fits
  bool exportText = false;                                  // T: also export the text list
  double smoothingThreshold = DEFAULT_SMOOTHING_THRESHOLD;  // A's number when it has one [Hz]
};

// The list flags out of flags.
//   reanalyse: G; exportText: T; smoothingThreshold: A's number [Hz], else DEFAULT_SMOOTHING_THRESHOLD
ListFlags listFlagsOf(const VoiceFlags& flags);

// Obtains the frequency list of the loaded sample.
//   inputPath: the sample; its lists lie beside it (frequencyFileName)
//   flags: G analyses even when a list fits; T also exports the text list; A's number replaces the
//     smoothing threshold
//   sample: the loaded sample (loadSample): totalFrames >= 0; format.sampleRate [Hz] >= 1102 (lower rates
//     are analysed safely too); format.channels >= 1
//   scale: built for the sample rate
//   list: filled: count = totalFrames / 256 + 1, count + 1 entries in each array, the last a copy of the one
//     before
//   threadSetting: the thread count asked for (the driver's MORVANE_THREADS), 0 when none was; an analysis
//     runs on analysisThreadCount(threadSetting, totalFrames, sampleRate) threads
// Returns true, or false when no list could be made (totalFrames < 0, a sample rate outside 1 ... INT_MAX or
// channels < 1;
// nothing is read or written then), or when memory ran out while the sample was locked (on any thread of
// the analysis; the lock is released, and nothing is stored or printed).
// Which list is used:
//   - the stored binary list, else the stored text list (then written as binary at once), else (and always
//     with flag G) a new analysis, which is then stored;
//   - a stored list with values no analysis writes (see the readers' guarantees in
//     analysis/frequency_list_files.h: an average outside 55 Hz ... the scale's top, an entry not above 0
//     or above LIST_FREQUENCY_TOP_HZ) is no list, like a malformed file;
//   - a stored list whose count is not totalFrames / 256 + 1 (left from another version of the sample) is
//     not used: a binary list of another count makes the text list the next candidate, and when neither
//     fits the sample is analysed and the new list written over the binary one.
// Locking: only when it is to analyse does it lock the sample (common/file_access.h lockSample), from before
// the analysis until the list is stored. If another process holds the lock, it waits for it up to
// LIST_WAIT_MILLISECONDS and then, unless flag G, takes the binary list that process stored (a list that
// fits is used as stored); when the wait ends first it says so on standard error and analyses. A sample
// that cannot be locked is analysed.
// estimateFrequencies is findFrequencyList, then for LIST_TO_ANALYSE analyseFrequencies and
// keepAnalysedList; a caller that renders a note while the analysis refines takes those steps itself.
bool estimateFrequencies(const char* inputPath, const ListFlags& flags, const LoadedSample& sample,
                         const ScaleTable& scale, FrequencyList& list, int threadSetting);

// What findFrequencyList found.
constexpr int LIST_READY = 0;       // list is the stored one, final (estimateFrequencies's, text export done)
constexpr int LIST_TO_ANALYSE = 1;  // the sample is to be analysed: lock taken where it could be
constexpr int LIST_FAILED = 2;      // no list can be made (as estimateFrequencies's false)

// estimateFrequencies's first step (its arguments but the thread setting): the stored lists, their reports
// and the lock. Returns LIST_READY with list filled (lock released), LIST_TO_ANALYSE with lock held (where
// it could be taken) until keepAnalysedList, or LIST_FAILED (lock released).
int findFrequencyList(const char* inputPath, const ListFlags& flags, const LoadedSample& sample,
                      const ScaleTable& scale, FrequencyList& list, SampleLock& lock);

// estimateFrequencies's last step after LIST_TO_ANALYSE: stores list when analysed (the analysis
// succeeded), releases lock, then exports the text list with flag T. Returns analysed, false also when
// memory ran out while the lock was held.
bool keepAnalysedList(const char* inputPath, const ListFlags& flags, const ScaleTable& scale,
                      FrequencyList& list, SampleLock& lock, bool analysed);
