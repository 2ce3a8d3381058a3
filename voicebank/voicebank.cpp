#include "voicebank/voicebank.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "analysis/frequency_list_files.h"
#include "analysis/scale_table.h"
#include "common/console.h"
#include "common/file_access.h"
#include "driver/frequency_cache.h"
#include "driver/sample_loading.h"
#include "voicebank/frq_texts.h"
#include "voicebank/list_check.h"
#include "voicebank/svg_plot.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#endif

namespace fs = std::filesystem;

namespace {

// As the per-note program builds its scale (driver/pipeline.cpp); the byte-equality test of the lists holds
// it to it.
constexpr int SCALE_LENGTH_LIMIT = 3072;  // window length limit of the scale [input samples]

// Byte strings of the command line and the file access are UTF-8 on Windows; std::filesystem keeps wide
// names there, so the conversions go through its UTF-8 forms. Elsewhere names are bytes as they stand.
fs::path toPath(const std::string& text) {
#ifdef _WIN32
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
#else
  return fs::path(text);
#endif
}

std::string fromPath(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
  return path.string();
#endif
}

bool endsWithNoCase(const std::string& text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  if (text.size() < length) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    const char c = text[text.size() - length + i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != suffix[i]) {
      return false;
    }
  }
  return true;
}

// The plot's place under the plot folder, see collectSamples.
std::string mirrorPath(const std::string& samplePath) {
  const fs::path normal = toPath(samplePath).lexically_normal().relative_path();
  std::string mirrored;
  std::string last;
  for (const fs::path& part : normal) {
    std::string name = fromPath(part);
    if (name.empty() || name == ".") {
      continue;
    }
    if (name == "..") {
      name = "__";
    }
    if (!last.empty()) {
      mirrored += last;
      mirrored += '/';
    }
    last = name;
  }
  return mirrored + frequencyFileName(last.c_str(), LIST_BINARY_EXTENSION) + ".svg";
}

void addSample(const std::string& path, std::vector<SampleEntry>& samples) {
  SampleEntry entry;
  entry.path = path;
  entry.plotPath = mirrorPath(path);
  samples.push_back(std::move(entry));
}

// Walks folder and the folders below it, one folder at a time from a stack, so a folder that cannot be read
// is reported and the others are still walked; every file that is not a folder (links to folders included)
// goes to take (with given false).
void walkFolder(const fs::path& folder, const std::function<void(const fs::directory_entry&, bool)>& take,
                std::vector<WalkFailure>& failures) {
  std::vector<fs::path> pending = {folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator entries(current, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::directory_entry& entry = *entries;
      std::error_code kindError;
      if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
        pending.push_back(entry.path());
      } else {
        take(entry, false);
      }
    }
    if (error) {
      failures.push_back({fromPath(current), FRQ_REASON_FOLDER});
    }
  }
}

// Calls take for every file under inputs, and for a file given itself (with given true); inputs that do not
// exist go to failures.
void walkInputs(const std::vector<std::string>& inputs,
                const std::function<void(const fs::directory_entry&, bool)>& take,
                std::vector<WalkFailure>& failures) {
  for (const std::string& input : inputs) {
    const fs::path path = toPath(input);
    std::error_code error;
    const fs::directory_entry entry(path, error);
    if (error || !entry.exists(error)) {
      failures.push_back({input, FRQ_REASON_NOT_FOUND});
    } else if (entry.is_directory(error)) {
      walkFolder(path, take, failures);
    } else {
      take(entry, true);
    }
  }
}

bool isDigits(const std::string& text, size_t begin, size_t end) {
  if (begin >= end) {
    return false;
  }
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

// True when path does not exist, or names a regular file (after following links), found without opening
// it: a FIFO's open would wait for a writer, a device's may wait or never end.
bool isAbsentOrRegular(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(toPath(path), error);
  return status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular;
}

// The sample's file, held open while it is read, so that the file checked is the file read. On Linux it is
// opened without blocking and checked on its descriptor, and the readers open it again through
// /proc/self/fd; elsewhere (or without /proc) the path is checked, and a file put in its place between the
// check and the read is read as it is.
struct HeldSample {
  int descriptor = -1;
  std::string readPath;  // the path the readers open
};

// Returns false when path is not a regular file.
bool holdSample(const std::string& path, HeldSample& held) {
  held.readPath = path;
#if defined(__linux__)
  int descriptor = -1;
  do {
    descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    return isAbsentOrRegular(path);  // reported by the readers: unreadable
  }
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return false;
  }
  held.descriptor = descriptor;
  const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(descriptor);
  if (access(viaDescriptor.c_str(), R_OK) == 0) {
    held.readPath = viaDescriptor;
  }
  return true;
#else
  return isAbsentOrRegular(path);
#endif
}

void releaseSample(HeldSample& held) {
#if defined(__linux__)
  if (held.descriptor >= 0) {
    close(held.descriptor);
    held.descriptor = -1;
  }
#else
  (void)held;
#endif
}

// The reason a loadSample status stands for in the tool's report.
const char* loadFailureReason(int status) {
  switch (status) {
    case SAMPLE_UNREADABLE:
      return FRQ_REASON_UNREADABLE;
    case SAMPLE_NOT_WAVE:
      return FRQ_REASON_NOT_WAV;
    case SAMPLE_NOT_AIFF:
      return FRQ_REASON_NOT_AIFF;
    case SAMPLE_AIFF_NOT_16BIT:
    case SAMPLE_NOT_16BIT:
      return FRQ_REASON_NOT_16BIT;
    case SAMPLE_BAD_CHANNELS:
    case SAMPLE_RATE_OUTSIDE:
      return FRQ_REASON_FORMAT;
    default:
      return FRQ_REASON_NO_DATA;
  }
}

// Loads path with the program's loader, through the file held open; returns nullptr, or the reason the
// sample cannot be used.
const char* loadHeldSample(const std::string& path, LoadedSample& loaded) {
  HeldSample held;
  if (!holdSample(path, held)) {
    return FRQ_REASON_NOT_REGULAR;
  }
  const SampleLoadResult load = loadSample(held.readPath.c_str(), isAiffSamplePath(path.c_str()), loaded);
  releaseSample(held);
  return load.status == SAMPLE_LOADED ? nullptr : loadFailureReason(load.status);
}

std::string withReason(const char* format, int errorNumber) {
  char text[256];
  std::snprintf(text, sizeof text, format, std::strerror(errorNumber != 0 ? errorNumber : EINVAL));
  return text;
}

// Keeps the first failure's reason: the list's, before the text list's and the plot's.
void fail(SampleResult& result, std::string reason) {
  if (result.outcome != SAMPLE_FAILED) {
    result.outcome = SAMPLE_FAILED;
    result.reason = std::move(reason);
  }
}

// True when the file at path is missing, or its time cannot be read, or it is older than thanPath's: a text
// list to write again beside its binary list.
bool isOlder(const std::string& path, const std::string& thanPath) {
  int64_t time = 0;
  int64_t otherTime = 0;
  return !fileModificationTime(path.c_str(), time) ||
         (fileModificationTime(thanPath.c_str(), otherTime) && time < otherTime);
}

// lockSample's result for the per-note program's wait (LIST_WAIT_MILLISECONDS), or SAMPLE_LOCK_STOPPED
// (nothing held) as soon as stop is set: the wait looks at both every LOCK_LOOK_INTERVAL.
constexpr int SAMPLE_LOCK_STOPPED = -1;
constexpr auto LOCK_LOOK_INTERVAL = std::chrono::milliseconds(10);

int waitForSampleLock(SampleLock& lock, const char* path, const std::atomic<bool>* stop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LIST_WAIT_MILLISECONDS);
  for (;;) {
    if (stop != nullptr && stop->load()) {
      return SAMPLE_LOCK_STOPPED;
    }
    const int status = lockSample(lock, path, 0);
    if (status != SAMPLE_LOCK_BUSY || std::chrono::steady_clock::now() >= deadline) {
      return status;
    }
    std::this_thread::sleep_for(LOCK_LOOK_INTERVAL);
  }
}

void handleLoaded(const SampleEntry& entry, const SampleSettings& settings, LoadedSample& loaded,
                  SampleResult& result) {
  const char* path = entry.path.c_str();
  const int sampleRate = static_cast<int>(loaded.format.sampleRate);
  const int count = loaded.totalFrames / FRAME_STEP + 1;
  const std::string listPath = frequencyFileName(path, LIST_BINARY_EXTENSION);
  const std::string textPath = frequencyFileName(path, LIST_TEXT_EXTENSION);
  ScaleTable scale;
  buildScaleTable(scale, sampleRate, SCALE_LENGTH_LIMIT);

  // A FIFO or device in a list's place would hold its reader or writer for ever.
  if (!isAbsentOrRegular(listPath) || !isAbsentOrRegular(textPath)) {
    fail(result, FRQ_REASON_LIST_NOT_REGULAR);
    return;
  }
  // The program's policy (driver/frequency_cache.h), with a list older than its sample analysed again.
  ListPolicy policy;
  policy.force = settings.force;
  policy.olderList = OLDER_LIST_REMADE;
  FrequencyList list;
  const int source = settings.force ? STORED_LIST_NONE : findStoredList(path, count, policy, list);
  if (source == STORED_LIST_BINARY) {
    result.outcome = SAMPLE_CURRENT;
    if (!settings.text && !settings.check && settings.plotFolder.empty()) {
      return;  // nothing below needs the list
    }
  } else if (source == STORED_LIST_TEXT) {
    result.outcome = SAMPLE_FROM_TEXT;
    if (!writeFrequencyCache(path, list.frequencies.data(), list.levels.data(), list.count, list.average)) {
      fail(result, withReason(FRQ_REASON_LIST_NOT_WRITTEN, errno));
    }
  } else {
    // The per-note program's lock: a run analysing this sample is waited for, and the list it stored is
    // kept.
    SampleLock lock;
    const int lockStatus = waitForSampleLock(lock, path, settings.stop);
    if (lockStatus == SAMPLE_LOCK_STOPPED) {
      result.outcome = SAMPLE_NOT_STARTED;  // the other run writes its list; this one leaves it alone
      result.seconds = 0.0;
      return;
    }
    const bool waitedForList =
        lockStatus == SAMPLE_LOCK_TAKEN && !settings.force && readStoredBinaryList(path, count, policy, list);
    if (waitedForList) {
      result.outcome = SAMPLE_CURRENT;
    } else if (analyseFrequencies(loaded, scale, settings.smoothingThreshold, list)) {
      result.outcome = SAMPLE_ANALYSED;
    } else {
      // Memory ran out: no list to store (the one the analysis left is not whole).
      fail(result, withReason(FRQ_REASON_LIST_NOT_WRITTEN, ENOMEM));
      unlockSample(lock);
      return;
    }
    if (!waitedForList &&
        !writeFrequencyCache(path, list.frequencies.data(), list.levels.data(), list.count, list.average)) {
      fail(result, withReason(FRQ_REASON_LIST_NOT_WRITTEN, errno));
    }
    unlockSample(lock);
  }
  if (list.count != count) {
    return;  // the stored list changed under us; the next run looks again
  }
  if (settings.text && (result.outcome == SAMPLE_ANALYSED || isOlder(textPath, listPath))) {
    if (!exportFrequencyText(path, scale, list.frequencies.data(), list.levels.data(), list.count,
                             list.average)) {
      fail(result, withReason(FRQ_REASON_TEXT_NOT_WRITTEN, errno));
    }
  }
  int voiced = 0;
  for (int i = 0; i < list.count; ++i) {
    voiced += list.frequencies[i] > UNVOICED_HZ ? 1 : 0;
  }
  result.averageHz = list.average;
  result.voicedShare = list.count > 0 ? static_cast<double>(voiced) / list.count : 0.0;
  if (settings.check || !settings.plotFolder.empty()) {
    checkList(list, sampleRate, result.findings);
  }
  if (settings.check) {
    SecondEstimate second;
    estimateSecondPitch(loaded.samples.data(), loaded.totalFrames, sampleRate, list.count, second);
    checkAgainstSecondEstimate(list, second, sampleRate, result.findings);
    result.secondEstimateHz.assign(list.count, 0.0);
    for (int i = 0; i < list.count; ++i) {
      result.secondEstimateHz[i] = second.voicing[i] == SECOND_PERIODIC ? second.hz[i] : 0.0;
    }
  }
  if (!settings.plotFolder.empty()) {
    const std::string title = fromPath(toPath(entry.path).filename());
    const std::string plot =
        buildPlot(title, loaded.samples, loaded.totalFrames, sampleRate, list, result.secondEstimateHz,
                  result.findings, sampleAliasesOf(settings.otoCache, entry.path));
    const std::string plotPath = settings.plotFolder + "/" + entry.plotPath;
    // The plot's folders are made here, so that their own error is the one reported (a folder that cannot
    // be written, say), not the missing folder the file's creation would meet next.
    std::error_code folderError;
    fs::create_directories(toPath(plotPath).parent_path(), folderError);
    FileFailure failure;
    if (!folderError && !isAbsentOrRegular(plotPath)) {
      fail(result, FRQ_REASON_PLOT_NOT_REGULAR);
    } else if (folderError) {
      char reason[512];
      std::snprintf(reason, sizeof reason, FRQ_REASON_PLOT_NOT_WRITTEN, folderError.message().c_str());
      fail(result, reason);
    } else if (!writeTextFile(plotPath, plot, failure)) {
      fail(result, withReason(FRQ_REASON_PLOT_NOT_WRITTEN, failure.errorNumber));
    } else {
      result.plotted = true;
    }
  }
  if (!settings.check) {
    result.findings.clear();
  }
}

}  // namespace

bool isSampleName(const std::string& name) {
  return endsWithNoCase(name, ".wav") || endsWithNoCase(name, ".aiff");
}

void collectSamples(const std::vector<std::string>& inputs, std::vector<SampleEntry>& samples,
                    std::vector<WalkFailure>& failures) {
  const size_t earlierFailures = failures.size();
  walkInputs(
      inputs,
      [&](const fs::directory_entry& entry, bool given) {
        std::error_code error;
        if (given || (isSampleName(fromPath(entry.path().filename())) && entry.is_regular_file(error))) {
          addSample(fromPath(entry.path()), samples);
        } else if (isSampleName(fromPath(entry.path().filename()))) {
          // A FIFO, device or socket, a link to a folder, or a link to nothing, under a sample's name.
          const bool exists = entry.exists(error);
          failures.push_back(
              {fromPath(entry.path()), exists ? FRQ_REASON_NOT_REGULAR : FRQ_REASON_NOT_FOUND});
        }
      },
      failures);
  std::stable_sort(failures.begin() + static_cast<std::ptrdiff_t>(earlierFailures), failures.end(),
                   [](const WalkFailure& a, const WalkFailure& b) { return a.path < b.path; });
  for (SampleEntry& sample : samples) {
    sample.path = fromPath(toPath(sample.path).lexically_normal());
  }
  std::sort(samples.begin(), samples.end(),
            [](const SampleEntry& a, const SampleEntry& b) { return a.path < b.path; });
  samples.erase(std::unique(samples.begin(), samples.end(),
                            [](const SampleEntry& a, const SampleEntry& b) { return a.path == b.path; }),
                samples.end());
}

bool isLeftTemporaryName(const std::string& name) {
  // <list name>.<digits>-<digits>.tmp, the list name ending in .frq or .frt
  if (!endsWithNoCase(name, ".tmp")) {
    return false;
  }
  const size_t end = name.size() - 4;
  const size_t dash = name.rfind('-', end);
  if (dash == std::string::npos || !isDigits(name, dash + 1, end)) {
    return false;
  }
  const size_t dot = name.rfind('.', dash);
  if (dot == std::string::npos || !isDigits(name, dot + 1, dash)) {
    return false;
  }
  const std::string listName = name.substr(0, dot);
  return endsWithNoCase(listName, LIST_BINARY_EXTENSION) || endsWithNoCase(listName, LIST_TEXT_EXTENSION);
}

bool isShortTemporaryName(const std::string& name) {
  if (name.size() != TEMPORARY_NAME_LENGTH || name.compare(0, 3, ".mv") != 0 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0) {
    return false;
  }
  for (size_t i = 3; i < name.size() - 4; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
      return false;
    }
  }
  return true;
}

namespace {

// The names of the lists of the samples in folder (binary and text), read once per folder.
const std::vector<std::string>& listNamesIn(
    const fs::path& folder, std::vector<std::pair<fs::path, std::vector<std::string>>>& cache) {
  for (const auto& entry : cache) {
    if (entry.first == folder) {
      return entry.second;
    }
  }
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = fromPath(entries->path().filename());
    std::error_code kindError;
    if (isSampleName(name) && entries->is_regular_file(kindError)) {
      names.push_back(frequencyFileName(name.c_str(), LIST_BINARY_EXTENSION));
      names.push_back(frequencyFileName(name.c_str(), LIST_TEXT_EXTENSION));
    }
  }
  cache.emplace_back(folder, std::move(names));
  return cache.back().second;
}

// Whether the file at path (not followed, if a link) belongs to the caller: a regular file the caller owns.
// On Windows, where files have no owner id, a regular file that is not a link.
const char* notLeftReason(const fs::path& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::regular) {
    return FRQ_REASON_NOT_REMOVED_KIND;
  }
#ifndef _WIN32
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || status.st_uid != geteuid()) {
    return FRQ_REASON_NOT_REMOVED_OWNER;
  }
#endif
  return nullptr;
}

}  // namespace

void collectLeftTemporaryFiles(const std::vector<std::string>& inputs, std::vector<LeftFile>& files,
                               std::vector<WalkFailure>& failures) {
  std::vector<std::pair<fs::path, std::vector<std::string>>> listNames;
  walkInputs(
      inputs,
      [&](const fs::directory_entry& entry, bool) {
        const std::string name = fromPath(entry.path().filename());
        bool ours = isShortTemporaryName(name);
        if (!ours && isLeftTemporaryName(name)) {
          const std::string listName = name.substr(0, name.rfind('.', name.rfind('-')));
          const std::vector<std::string>& names = listNamesIn(entry.path().parent_path(), listNames);
          ours = std::find(names.begin(), names.end(), listName) != names.end();
        }
        if (ours) {
          files.push_back({fromPath(entry.path()), notLeftReason(entry.path())});
        }
      },
      failures);
  std::sort(files.begin(), files.end(), [](const LeftFile& a, const LeftFile& b) { return a.path < b.path; });
  files.erase(std::unique(files.begin(), files.end(),
                          [](const LeftFile& a, const LeftFile& b) { return a.path == b.path; }),
              files.end());
}

void handleSample(const SampleEntry& entry, const SampleSettings& settings, SampleResult& result) {
  setConsoleQuietOnThisThread(true);
  result = SampleResult{};
  LoadedSample loaded;
  const char* reason = loadHeldSample(entry.path, loaded);
  if (reason != nullptr) {
    result.outcome = SAMPLE_FAILED;
    result.reason = reason;
  } else {
    result.seconds = static_cast<double>(loaded.totalFrames) / loaded.format.sampleRate;
    handleLoaded(entry, settings, loaded, result);
  }
  setConsoleQuietOnThisThread(false);
}

long temporaryNameProcess(const std::string& name) {
  long process = 0;
  if (isShortTemporaryName(name)) {
    for (size_t i = 3; i < 9; ++i) {  // six base-36 digits after ".mv"
      const char c = name[i];
      process = process * 36 + (c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return process;
  }
  if (!isLeftTemporaryName(name)) {
    return 0;
  }
  const size_t dash = name.rfind('-', name.size() - 4);
  const size_t dot = name.rfind('.', dash);
  for (size_t i = dot + 1; i < dash && process < 1000000000L; ++i) {
    process = process * 10 + (name[i] - '0');
  }
  return process;
}
