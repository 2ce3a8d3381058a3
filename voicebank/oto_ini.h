#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The oto.ini beside a voicebank's samples: one line per alias, "file.wav=alias,offset,consonant,cutoff,
// preutterance,overlap", the times in ms. The file is code page 932 or UTF-8 (with or without a byte-order
// mark); morvane-frq reads it only to draw the aliases on a sample's plot.

// One alias of a sample. Times [ms]; all but the offset are measured from the offset.
struct OtoEntry {
  std::string alias;            // UTF-8; may be empty (a host then uses the file name)
  double offsetMs = 0.0;        // from the start of the file: where the alias begins
  double consonantMs = 0.0;     // from the offset: the end of the fixed (not stretched) part
  double cutoffMs = 0.0;        // negative: the end, -cutoffMs after the offset; else the end is cutoffMs
                                // before the end of the file
  double preutteranceMs = 0.0;  // from the offset: where the note's start falls
  double overlapMs = 0.0;       // from the offset: where the crossfade with the note before ends
};

// An oto.ini's aliases by file.
struct OtoIni {
  bool found = false;  // the file exists and was read
  int malformed = 0;   // lines skipped: no '=', not six fields, a time that is no number
  // The entries of each file in line order, keyed by the file name with ASCII letters in lower case (hosts
  // on Windows match names regardless of case).
  std::map<std::string, std::vector<OtoEntry>> files;
};

// bytes as UTF-8: a byte-order mark is dropped; text that is well-formed UTF-8 is kept as it stands, other
// text is read as code page 932 (single bytes 0x00 ... 0x7F as ASCII, 0xA1 ... 0xDF as half-width katakana,
// pairs from the table of voicebank/cp932_table.h; a byte or pair that is no character becomes U+FFFD).
std::string otoTextAsUtf8(const std::string& bytes);

// Text of code page 932 as UTF-8, as otoTextAsUtf8 reads it.
std::string utf8FromCp932(const std::string& bytes);

// Parses the bytes of an oto.ini (as otoTextAsUtf8 reads them) into oto (found set to true). Lines end in
// "\n" or "\r\n"; empty lines are skipped without counting. A time field may be empty (0 ms) and is read in
// the C locale's form whatever the process locale.
void readOtoIni(const std::string& bytes, OtoIni& oto);

// The entries of the sample named fileName (no folder) in oto; empty when it has none.
const std::vector<OtoEntry>& otoEntriesOf(const OtoIni& oto, const std::string& fileName);

// The oto.ini files of a run, each read once for all the samples of its folder. Safe to use from several
// threads.
struct OtoCache {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const OtoIni>> folders;  // by the folder's path
};

// The oto.ini of folder ("" = the current folder): read on first use (found false when there is none or it
// cannot be read), then kept in cache.
std::shared_ptr<const OtoIni> otoIniOf(OtoCache& cache, const std::string& folder);

// The aliases of one sample, for its plot.
struct SampleAliases {
  bool otoFound = false;          // an oto.ini lies beside the sample
  int otoMalformed = 0;           // lines of it that were skipped
  std::vector<OtoEntry> entries;  // the sample's aliases, in the file's order
};

// The aliases of the sample at samplePath ("/"-separated) from the oto.ini in its folder, read through cache;
// none (otoFound false) when cache is nullptr.
SampleAliases sampleAliasesOf(OtoCache* cache, const std::string& samplePath);
