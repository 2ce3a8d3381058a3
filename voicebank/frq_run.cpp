#include "voicebank/frq_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/file_access.h"
#include "common/flags.h"
#include "common/parallel.h"
#include "voicebank/frq_texts.h"
#include "voicebank/html_report.h"
#include "voicebank/oto_ini.h"
#include "voicebank/svg_plot.h"
#include "voicebank/voicebank.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

constexpr int MAX_WORKERS = 1024;                                   // -j beyond this is a usage error
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);       // the main thread's look at the workers
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);    // the terminal progress line's
constexpr int64_t LEFT_FILE_MIN_AGE_NS = 10LL * 60 * 1000000000LL;  // --clean: untouched for 10 minutes

struct Options {
  int workers = 0;  // 0 = the hardware threads
  bool quiet = false;
  bool clean = false;
  bool dryRun = false;  // with clean: list, remove nothing, handle no sample
  SampleSettings settings;
  std::vector<std::string> inputs;
  std::string reportFolder;  // "" = no report
};

bool usageError(const char* message) {
  std::fprintf(stderr, FRQ_TEXT_BAD_OPTION, message);
  std::fputs(FRQ_TEXT_USAGE, stderr);
  return false;
}

bool readOptions(int argc, char** argv, Options& options) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (optionsEnd || argument.empty() || argument[0] != '-' || argument == "-") {
      options.inputs.push_back(argument);
    } else if (argument == "--") {
      optionsEnd = true;
    } else if (argument == "-j") {
      int workers = 0;
      if (!hasValue || !readInt(argv[i + 1], workers) || workers < 1 || workers > MAX_WORKERS ||
          std::strspn(argv[i + 1], "0123456789") != std::strlen(argv[i + 1])) {
        return usageError("-j needs a number of threads, 1 ... 1024");
      }
      options.workers = workers;
      ++i;
    } else if (argument == "--force") {
      options.settings.force = true;
    } else if (argument == "--check") {
      options.settings.check = true;
    } else if (argument == "--text") {
      options.settings.text = true;
    } else if (argument == "--clean") {
      options.clean = true;
    } else if (argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "-q") {
      options.quiet = true;
    } else if (argument == "--plot") {
      if (!hasValue || argv[i + 1][0] == '\0') {
        return usageError("--plot needs a folder");
      }
      options.settings.plotFolder = argv[++i];
    } else if (argument == "--report") {
      if (!hasValue || argv[i + 1][0] == '\0') {
        return usageError("--report needs a folder");
      }
      options.reportFolder = argv[++i];
    } else if (argument == "--flags") {
      if (!hasValue) {
        return usageError("--flags needs the flags text");
      }
      // Flag A's number, as the per-note program reads it (driver/frequency_cache.h listFlagsOf).
      const VoiceFlags flags = readVoiceFlags(argv[++i]);
      if (flags.ahead.numbered) {
        options.settings.smoothingThreshold = flags.ahead.value;
      }
    } else if (argument == "-h" || argument == "--help") {
      std::fputs(FRQ_TEXT_USAGE, stdout);
      std::exit(0);
    } else {
      return usageError(("unknown option " + argument).c_str());
    }
  }
  if (!options.reportFolder.empty()) {
    // The page links to the plots beside it.
    if (!options.settings.plotFolder.empty() && options.settings.plotFolder != options.reportFolder) {
      return usageError("--report puts the plots beside the page: --plot must name the same folder");
    }
    options.settings.plotFolder = options.reportFolder;
    options.settings.check = true;
  }
  if (options.inputs.empty()) {
    return usageError("no file or folder given");
  }
  if (options.dryRun && !options.clean) {
    return usageError("--dry-run goes with --clean");
  }
  return true;
}

// ---- Ctrl-C: stop taking new samples, finish those in progress

std::atomic<bool> stopRequested{false};

#if defined(__linux__)
// The stop signals are blocked on every thread (the workers inherit the mask) and taken by the main thread
// with sigtimedwait, so no handler runs and the file access's clean-up handlers (which end the process) never
// fire; the lists in progress are finished and renamed into place.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void prepareStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Waits up to POLL_INTERVAL for a stop signal.
void waitForStop() {
  const sigset_t set = stopSignals();
  const long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(POLL_INTERVAL).count();
  const timespec timeout = {0, nanoseconds};
  if (sigtimedwait(&set, nullptr, &timeout) > 0) {
    stopRequested = true;
  }
}
#else
// Elsewhere a handler sets the flag (on Windows the file access has no handlers of its own; on other systems
// a signal that comes while a temporary name exists ends the process through the file access's clean-up,
// which still leaves every list whole).
extern "C" void requestStop(int) {
  stopRequested = true;
}

void prepareStopSignals() {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
}

void waitForStop() {
  std::this_thread::sleep_for(POLL_INTERVAL);
}
#endif

bool stderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

bool processIsRunning(long process) {
#ifdef _WIN32
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
  if (handle == nullptr) {
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD code = 0;
  const bool running = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE;
  CloseHandle(handle);
  return running;
#else
  return process > 0 && (kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM);
#endif
}

int64_t nowTicks() {
  // The same clock fileModificationTime reads: nanoseconds since 1970, or 100 ns ticks since 1601 on Windows.
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
#ifdef _WIN32
  return since1970 / 100 + 116444736000000000LL;
#else
  return since1970;
#endif
}

// Removes what interrupted runs left (collectLeftTemporaryFiles): a regular file of the caller's whose
// process is not running and that was not modified for LEFT_FILE_MIN_AGE_NS, so a run still writing keeps
// its file; with dryRun only lists what it would remove. Returns the count removed (or to be removed).
int cleanLeftFiles(const std::vector<std::string>& inputs, bool dryRun, std::vector<WalkFailure>& failures) {
  std::vector<LeftFile> files;
  collectLeftTemporaryFiles(inputs, files, failures);
#ifdef _WIN32
  const int64_t minimumAge = LEFT_FILE_MIN_AGE_NS / 100;
#else
  const int64_t minimumAge = LEFT_FILE_MIN_AGE_NS;
#endif
  int removed = 0;
  for (const LeftFile& file : files) {
    const std::string& path = file.path;
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int64_t modified = 0;
    if (file.keptReason != nullptr) {
      std::printf(FRQ_TEXT_NOT_REMOVED, path.c_str(), file.keptReason);
    } else if (processIsRunning(temporaryNameProcess(name))) {
      std::printf(FRQ_TEXT_NOT_REMOVED, path.c_str(), "its process is running");
    } else if (!fileModificationTime(path.c_str(), modified) || nowTicks() - modified < minimumAge) {
      std::printf(FRQ_TEXT_NOT_REMOVED, path.c_str(), "modified in the last 10 minutes");
    } else if (dryRun) {
      std::printf(FRQ_TEXT_WOULD_REMOVE, path.c_str());
      ++removed;
    } else if (std::remove(path.c_str()) != 0) {
      std::printf(FRQ_TEXT_NOT_REMOVED, path.c_str(), std::strerror(errno));
    } else {
      std::printf(FRQ_TEXT_REMOVED, path.c_str());
      ++removed;
    }
    std::fflush(stdout);  // a stop signal here ends the process: what was removed is already told
  }
  return removed;
}

const char* outcomeWord(const SampleResult& result) {
  switch (result.outcome) {
    case SAMPLE_ANALYSED:
      return FRQ_TEXT_ANALYSED;
    case SAMPLE_CURRENT:
      return FRQ_TEXT_CURRENT;
    case SAMPLE_FROM_TEXT:
      return FRQ_TEXT_FROM_TEXT;
    default:
      return FRQ_TEXT_FAILED;
  }
}

}  // namespace

int runFrq(int argc, char** argv) {
  Options options;
  if (!readOptions(argc, argv, options)) {
    return 2;
  }
  options.settings.stop = &stopRequested;
  const auto start = std::chrono::steady_clock::now();

  std::vector<WalkFailure> walkFailures;
  int removed = 0;
  if (options.clean) {
    removed = cleanLeftFiles(options.inputs, options.dryRun, walkFailures);
  }
  if (options.dryRun) {
    for (const WalkFailure& failure : walkFailures) {
      std::printf(FRQ_TEXT_FAILURE, failure.path.c_str(), failure.reason);
    }
    std::printf(FRQ_TEXT_DRY_RUN_SUMMARY, removed);
    std::fflush(stdout);
    return walkFailures.empty() ? 0 : 1;
  }
  std::vector<SampleEntry> samples;
  collectSamples(options.inputs, samples, walkFailures);
  // Until here a stop signal ends the process as it would any other: nothing is being written. From here
  // on it stops the run (before the workers start, so that they inherit the signal mask).
  prepareStopSignals();
  const int total = static_cast<int>(samples.size());
  std::vector<SampleResult> results(samples.size());
  OtoCache otoCache;
  options.settings.otoCache = &otoCache;

  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int workers = std::max(1, std::min(options.workers > 0 ? options.workers : hardware, total));
  std::atomic<int> next{0};
  std::mutex finishedLock;
  std::vector<int> finished;  // indices handled since the main thread last looked
  WorkerPool pool;
  const int started = total > 0 ? startWorkerThreads(pool, workers) : 0;
  std::atomic<int> running{started};
  auto work = [&](int) {
    try {
      for (;;) {
        if (stopRequested) {
          break;
        }
        const int index = next.fetch_add(1);
        if (index >= total) {
          break;
        }
        handleSample(samples[index], options.settings, results[index]);
        const std::lock_guard<std::mutex> guard(finishedLock);
        finished.push_back(index);
      }
    } catch (const std::bad_alloc&) {
      std::terminate();  // as an exception leaving any thread: a sample must not pass unhandled
    }
    running.fetch_sub(1);
  };
  if (total > 0 && started == 0) {
    running.store(1);
    work(0);  // no thread could be started: the samples are handled here, then reported
  } else {
    beginPoolTask(pool, work);
  }

  const bool terminal = stderrIsTerminal();
  int done = 0;
  auto lastDraw = std::chrono::steady_clock::now() - REDRAW_INTERVAL;
  std::vector<int> seen;
  for (bool last = total == 0; !last;) {
    last = running.load() == 0;  // one more look after the last worker ended
    if (!last) {
      waitForStop();
    }
    {
      const std::lock_guard<std::mutex> guard(finishedLock);
      seen.swap(finished);
    }
    for (int index : seen) {
      ++done;
      if (!options.quiet && !terminal) {
        std::fprintf(stderr, FRQ_TEXT_FILE_DONE, done, total, samples[index].path.c_str(),
                     outcomeWord(results[index]));
      }
    }
    seen.clear();
    const auto now = std::chrono::steady_clock::now();
    if (!options.quiet && terminal && (now - lastDraw >= REDRAW_INTERVAL || last)) {
      const double elapsed = std::chrono::duration<double>(now - start).count();
      const double rate = elapsed > 0.0 ? done / elapsed : 0.0;
      const double left = rate > 0.0 ? (total - done) / rate : 0.0;
      std::fprintf(stderr, FRQ_TEXT_PROGRESS, done, total, rate, left);
      std::fflush(stderr);
      lastDraw = now;
    }
  }
  waitForPoolTask(pool);
  if (!options.quiet && terminal) {
    std::fputs(FRQ_TEXT_PROGRESS_END, stderr);
  }

  int counts[SAMPLE_FAILED + 1] = {};
  double inputSeconds = 0.0;
  int findings = 0;
  int flaggedSamples = 0;
  for (int i = 0; i < total; ++i) {
    const SampleResult& result = results[i];
    ++counts[result.outcome];
    inputSeconds += result.seconds;
    for (const Finding& finding : result.findings) {
      std::printf(FRQ_TEXT_FINDING, finding.code, finding.seconds, finding.endSeconds,
                  samples[i].path.c_str(), finding.detail.c_str());
    }
    findings += static_cast<int>(result.findings.size());
    flaggedSamples += result.findings.empty() ? 0 : 1;
  }
  for (const WalkFailure& failure : walkFailures) {
    std::printf(FRQ_TEXT_FAILURE, failure.path.c_str(), failure.reason);
  }
  for (int i = 0; i < total; ++i) {
    if (results[i].outcome == SAMPLE_FAILED) {
      std::printf(FRQ_TEXT_FAILURE, samples[i].path.c_str(), results[i].reason.c_str());
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool reportFailed = false;
  if (!options.reportFolder.empty()) {
    ReportRun run;
    run.samples = &samples;
    run.results = &results;
    run.walkFailures = &walkFailures;
    run.wallSeconds = wall;
    const std::string page = options.reportFolder + "/index.html";
    FileFailure failure;
    if (!writeTextFile(page, buildReport(run), failure)) {
      char reason[256];
      std::snprintf(reason, sizeof reason, FRQ_REASON_REPORT_NOT_WRITTEN,
                    std::strerror(failure.errorNumber != 0 ? failure.errorNumber : EINVAL));
      std::printf(FRQ_TEXT_FAILURE, page.c_str(), reason);
      reportFailed = true;
    }
  }
  const int failed = counts[SAMPLE_FAILED] + static_cast<int>(walkFailures.size());
  std::printf(FRQ_TEXT_SUMMARY, counts[SAMPLE_ANALYSED], counts[SAMPLE_FROM_TEXT], counts[SAMPLE_CURRENT],
              failed, counts[SAMPLE_NOT_STARTED], inputSeconds, wall);
  if (options.settings.check) {
    std::printf(FRQ_TEXT_CHECK_SUMMARY, findings, flaggedSamples);
  }
  if (options.clean) {
    std::printf(FRQ_TEXT_CLEAN_SUMMARY, removed);
  }
  if (counts[SAMPLE_NOT_STARTED] > 0) {
    std::fputs(FRQ_TEXT_STOPPED, stdout);
  }
  std::fflush(stdout);
  const bool problems = failed > 0 || reportFailed || counts[SAMPLE_NOT_STARTED] > 0 ||
                        (options.settings.check && findings > 0);
  return problems ? 1 : 0;
}
