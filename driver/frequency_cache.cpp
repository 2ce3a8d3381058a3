#include "driver/frequency_cache.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "analysis/frequency_list_files.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/file_access.h"

namespace {

// Stores list as the binary list (or, with text, exports it) beside the sample; a list that cannot be
// stored is reported with the system's reason, and the run goes on with the list in memory.
void storeList(const char* inputPath, const ScaleTable& scale, const FrequencyList& list, bool text) {
  const bool written = text ? exportFrequencyText(inputPath, scale, list.frequencies.data(),
                                                  list.levels.data(), list.count, list.average)
                            : writeFrequencyCache(inputPath, list.frequencies.data(), list.levels.data(),
                                                  list.count, list.average);
  if (!written) {
    const int reason = errno;
    const std::string path = frequencyFileName(inputPath, text ? LIST_TEXT_EXTENSION : LIST_BINARY_EXTENSION);
    consoleErrorPrintf(TEXT_LIST_NOT_STORED, path.c_str(),
                       reason != 0 ? std::strerror(reason) : TEXT_REASON_UNKNOWN);
  }
}

// Reports a stored list file that is there but is not used: count entries read (0: the file could not be
// read or holds no valid list) where the sample needs needed; a file that cannot be opened is reported with
// the system's reason. No file, no report.
void reportUnusedList(const char* inputPath, const char* extension, int count, int needed) {
  const std::string path = frequencyFileName(inputPath, extension);
  int64_t modified = 0;
  if (count > 0) {
    consoleErrorPrintf(TEXT_LIST_NOT_FITTING, path.c_str(), count, needed);
  } else if (fileModificationTime(path.c_str(), modified)) {
    // There, but perhaps not readable at all (no permission, a folder): say the system's reason then.
    errno = 0;
    FILE* file = openFile(path.c_str(), "rb");
    bool readable = file != nullptr;
    if (file != nullptr) {
      unsigned char first = 0;
      readable = std::fread(&first, 1, 1, file) == 1 || !std::ferror(file);
      std::fclose(file);
    }
    const int reason = errno;
    if (readable) {
      consoleErrorPrintf(TEXT_LIST_NOT_USABLE, path.c_str());
    } else {
      consoleErrorPrintf(TEXT_LIST_UNREADABLE, path.c_str(),
                         reason != 0 ? std::strerror(reason) : TEXT_REASON_UNKNOWN);
    }
  }
}

// Reports a stored list that is used although it was last changed before the sample (an edited sample of
// the same length keeps its old list). Nothing is said when either time cannot be known.
void reportOlderList(const char* inputPath, const char* extension) {
  const std::string path = frequencyFileName(inputPath, extension);
  if (isListOlderThanSample(path.c_str(), inputPath)) {
    consoleErrorPrintf(TEXT_LIST_OLDER, path.c_str(), inputPath);
  }
}

// Whether a list read from the file of extension, with count entries where the sample needs needed, is one
// the policy keeps.
bool keeps(const char* inputPath, const char* extension, int count, int needed, const ListPolicy& policy) {
  return count == needed &&
         (policy.olderList == OLDER_LIST_USED ||
          !isListOlderThanSample(frequencyFileName(inputPath, extension).c_str(), inputPath));
}

// Reads the text list (text) or the binary list beside the sample into stored; returns its count.
int readStored(const char* inputPath, bool text, FrequencyList& stored) {
  stored = FrequencyList{};
  stored.count = text ? importFrequencyText(inputPath, stored.frequencies, stored.levels, stored.average)
                      : readFrequencyCache(inputPath, stored.frequencies, stored.levels, stored.average);
  return stored.count;
}

// The entry after the last one repeats it.
void copyLastEntry(FrequencyList& list) {
  const int frames = list.count - 1;
  list.frequencies[frames + 1] = list.frequencies[frames];
  list.levels[frames + 1] = list.levels[frames];
}

}  // namespace

bool isListOlderThanSample(const char* listPath, const char* samplePath) {
  int64_t listModified = 0;
  int64_t sampleModified = 0;
  return fileModificationTime(listPath, listModified) && fileModificationTime(samplePath, sampleModified) &&
         listModified < sampleModified;
}

int findStoredList(const char* inputPath, int count, const ListPolicy& policy, FrequencyList& stored) {
  for (const bool text : {false, true}) {
    const char* extension = text ? LIST_TEXT_EXTENSION : LIST_BINARY_EXTENSION;
    const int read = readStored(inputPath, text, stored);
    if (keeps(inputPath, extension, read, count, policy)) {
      return text ? STORED_LIST_TEXT : STORED_LIST_BINARY;
    }
    if (read != count) {
      reportUnusedList(inputPath, extension, read, count);
    }
  }
  return STORED_LIST_NONE;
}

bool readStoredBinaryList(const char* inputPath, int count, const ListPolicy& policy, FrequencyList& stored) {
  return keeps(inputPath, LIST_BINARY_EXTENSION, readStored(inputPath, false, stored), count, policy);
}

ListFlags listFlagsOf(const VoiceFlags& flags) {
  ListFlags list;
  list.reanalyse = flags.reanalyse;
  list.exportText = flags.exportText;
  if (flags.ahead.numbered) {
    list.smoothingThreshold = flags.ahead.value;
  }
  return list;
}

int findFrequencyList(const char* inputPath, const ListFlags& flags, const LoadedSample& sample,
                      const ScaleTable& scale, FrequencyList& list, SampleLock& lock) {
  const int totalFrames = sample.totalFrames;
  if (totalFrames < 0 || sample.format.sampleRate < 1 || sample.format.sampleRate > INT_MAX ||
      sample.format.channels < 1) {
    return LIST_FAILED;
  }
  const int frames = totalFrames / FRAME_STEP;
  ListPolicy policy;
  policy.force = flags.reanalyse;
  policy.olderList = OLDER_LIST_USED;
  FrequencyList stored;
  const int source = findStoredList(inputPath, frames + 1, policy, stored);
  bool found = source != STORED_LIST_NONE;
  const char* storedExtension = source == STORED_LIST_TEXT ? LIST_TEXT_EXTENSION : LIST_BINARY_EXTENSION;
  if (source == STORED_LIST_TEXT) {
    storeList(inputPath, scale, stored, false);
  }
  const bool force = policy.force;
  if (!found || force) {
    // One analysis per sample: the lock is held from here until the list is stored. A process that waited
    // for it reads the list the other one stored, unless flag G asks for an analysis anyway.
    const int lockStatus = lockSample(lock, inputPath, LIST_WAIT_MILLISECONDS);
    if (lockStatus == SAMPLE_LOCK_BUSY) {
      consoleErrorPrintf(TEXT_LIST_WAIT_ENDED, inputPath, LIST_WAIT_MILLISECONDS / 1000);
    }
    // The lock is released however this part ends: an allocation that fails while it is held ends the
    // call with LIST_FAILED instead of leaving the lock held for as long as the process lives.
    try {
      if (!force && lockStatus == SAMPLE_LOCK_TAKEN) {
        found = readStoredBinaryList(inputPath, frames + 1, policy, stored);
      }
      if (!found || force) {
        return LIST_TO_ANALYSE;
      }
      list = std::move(stored);
      list.frequencies.resize(frames + 2, UNVOICED_HZ);
      list.levels.resize(frames + 2, 0.0);
    } catch (const std::bad_alloc&) {
      unlockSample(lock);
      return LIST_FAILED;
    }
    unlockSample(lock);
  } else {
    reportOlderList(inputPath, storedExtension);
    list = std::move(stored);
    list.frequencies.resize(frames + 2, UNVOICED_HZ);
    list.levels.resize(frames + 2, 0.0);
  }
  if (flags.exportText) {
    storeList(inputPath, scale, list, true);
  }
  copyLastEntry(list);
  return LIST_READY;
}

bool keepAnalysedList(const char* inputPath, const ListFlags& flags, const ScaleTable& scale,
                      FrequencyList& list, SampleLock& lock, bool analysed) {
  if (analysed) {
    try {
      storeList(inputPath, scale, list, false);
    } catch (const std::bad_alloc&) {
      analysed = false;
    }
  }
  unlockSample(lock);
  if (!analysed) {
    return false;
  }
  if (flags.exportText) {
    storeList(inputPath, scale, list, true);
  }
  copyLastEntry(list);
  return true;
}

bool estimateFrequencies(const char* inputPath, const ListFlags& flags, const LoadedSample& sample,
                         const ScaleTable& scale, FrequencyList& list, int threadSetting) {
  SampleLock lock;
  const int source = findFrequencyList(inputPath, flags, sample, scale, list, lock);
  if (source != LIST_TO_ANALYSE) {
    return source == LIST_READY;
  }
  const int threads =
      analysisThreadCount(threadSetting, sample.totalFrames, static_cast<int>(sample.format.sampleRate));
  bool analysed = false;
  try {
    analysed = analyseFrequencies(sample, scale, flags.smoothingThreshold, list, threads);
  } catch (const std::bad_alloc&) {
  }
  return keepAnalysedList(inputPath, flags, scale, list, lock, analysed);
}
