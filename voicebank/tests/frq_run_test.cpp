// morvane-frq as a voicebank maker runs it: the walk, current and stale lists, the lists' bytes against the
// per-note program's, threads, exit statuses, --check, --plot, --clean and a stopped run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/frequency_list_files.h"
#include "voicebank/tests/frq_test_support.h"

namespace {

struct Summary {
  int analysed = -1;
  int fromText = -1;
  int current = -1;
  int failed = -1;
  int notStarted = -1;
};

Summary summaryOf(const RunResult& run) {
  Summary summary;
  const std::vector<std::string> lines = linesStarting(run.out, "analysed ");
  if (lines.size() == 1) {
    std::sscanf(lines[0].c_str(),
                "analysed %d, stored from text %d, skipped as current %d, failed %d, not started %d",
                &summary.analysed, &summary.fromText, &summary.current, &summary.failed, &summary.notStarted);
  }
  return summary;
}

// "s<i>.wav".
std::string numberedName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "s%d.wav", i);
  return name;
}

std::string listOf(const std::string& samplePath) {
  return frequencyFileName(samplePath.c_str(), LIST_BINARY_EXTENSION);
}

// A small bank: nested folders, non-ASCII names, other files beside the samples, one file of each kind of
// failure.
struct Bank {
  ScratchFolder folder{"bank"};
  std::vector<std::string> samples;
  Bank() {
    const std::string names[] = {"A3/a.wav", "A3/i.WAV", "C4/deep/ka.wav", "ドレミ/か.wav",
                                 "ドレミ/さ Wav.Wav"};
    double f0 = 180.0;
    for (const std::string& name : names) {
      samples.push_back(folder / name);
      writeVoice(samples.back(), f0, 0.6, 44100, 1, static_cast<uint32_t>(f0));
      f0 += 37.0;
    }
    writeBytes(folder / "oto.ini", "a.wav=a,0,0,0,0,0\n");
    writeBytes(folder / "A3/readme.txt", "hello");
    writeBytes(folder / "A3/cover.png", "\x89PNG");
  }
};

TEST(FrqWalk, FindsEverySampleInNestedFoldersAndListsEachUnusableOneWithItsReason) {
  Bank bank;
  writeBytes(bank.folder / "C4/text.wav", "this is not audio at all");
  // An 8-bit WAV: loads, but is not 16-bit.
  const std::vector<int16_t> bytes(400, 0x4040);
  writeWave((bank.folder / "C4/eight.wav").c_str(), bytes.data(), 800, 8, 1, 44100);
  writeBytes(bank.folder / "C4/unreadable.wav", fileBytes(bank.samples[0]));
  chmod((bank.folder / "C4/unreadable.wav").c_str(), 0);
  const bool canDenyReading = geteuid() != 0;

  const RunResult run = runFrqTool({"-q", bank.folder.path.string()});
  EXPECT_EQ(run.status, 1) << run.out;
  const Summary summary = summaryOf(run);
  EXPECT_EQ(summary.analysed, canDenyReading ? 5 : 6) << run.out;
  EXPECT_EQ(summary.failed, canDenyReading ? 3 : 2) << run.out;
  for (const std::string& sample : bank.samples) {
    EXPECT_TRUE(std::filesystem::exists(listOf(sample))) << sample;
  }
  EXPECT_TRUE(
      std::filesystem::exists(bank.folder / "A3/i.WAV.frq"));  // named as the per-note program names it
  EXPECT_TRUE(std::filesystem::exists(bank.folder / "ドレミ/か_wav.frq"));
  EXPECT_NE(run.out.find("failed\t" + (bank.folder / "C4/text.wav") + "\tnot a WAV\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("failed\t" + (bank.folder / "C4/eight.wav") + "\tnot 16-bit\n"), std::string::npos)
      << run.out;
  if (canDenyReading) {
    EXPECT_NE(run.out.find("failed\t" + (bank.folder / "C4/unreadable.wav") + "\tunreadable\n"),
              std::string::npos)
        << run.out;
  }
  EXPECT_EQ(run.out.find("oto.ini"), std::string::npos);
  EXPECT_EQ(run.out.find("readme"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(bank.folder / "oto.ini.frq"));
  EXPECT_EQ(run.err, "");  // -q: no progress, and nothing of the per-note program's console
}

TEST(FrqWalk, FolderNamedLikeASampleIsUnreadableWhenGivenAndIgnoredWhenWalked) {
  ScratchFolder folder("folder-sample");
  std::filesystem::create_directories(folder / "x.wav/inner");
  const RunResult given = runFrqTool({"-q", folder / "x.wav/inner", folder / "missing"});
  EXPECT_EQ(given.status, 1);
  EXPECT_NE(given.out.find("failed\t" + (folder / "missing") + "\tnot found\n"), std::string::npos)
      << given.out;
  const RunResult walked = runFrqTool({"-q", folder.path.string()});
  EXPECT_EQ(walked.status, 0) << walked.out;
  EXPECT_EQ(summaryOf(walked).failed, 0);
}

// Nothing that is not a regular file is opened as a sample or a list: a FIFO would hold the run for ever.
TEST(FrqWalk, FifosDevicesAndLinksUnderSampleNamesAreListedNotOpened) {
  ScratchFolder folder("fifo");
  ASSERT_EQ(mkfifo((folder / "given.wav").c_str(), 0644), 0);
  std::filesystem::create_directories(folder / "bank");
  ASSERT_EQ(mkfifo((folder / "bank/fifo.wav").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/null", folder / "bank/device.wav");
  std::filesystem::create_symlink(folder.path, folder / "bank/folder.wav");
  std::filesystem::create_symlink(folder / "nothing", folder / "bank/gone.wav");
  writeVoice(folder / "bank/fifo-list.wav", 220.0, 0.3);
  ASSERT_EQ(mkfifo((folder / "bank/fifo-list_wav.frq").c_str(), 0644), 0);
  writeVoice(folder / "bank/good.wav", 220.0, 0.3);
  // Bounded by timeout: before, the run never ended, and ignored the TERM signal of a plain timeout.
  const RunResult run = runProgram(
      "timeout", {"-s", "KILL", "20", MORVANE_FRQ_EXE, "-q", folder / "given.wav", folder / "bank"});
  EXPECT_EQ(run.status, 1) << run.out;
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"given.wav", "not a regular file"},
      {"bank/fifo.wav", "not a regular file"},
      {"bank/device.wav", "not a regular file"},
      {"bank/folder.wav", "not a regular file"},
      {"bank/gone.wav", "not found"},
      {"bank/fifo-list.wav", "list or text list is not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(run.out.find("failed\t" + (folder / c.name) + "\t" + c.reason + "\n"), std::string::npos)
        << c.name << "\n"
        << run.out;
  }
  EXPECT_EQ(summaryOf(run).analysed, 1) << run.out;
  EXPECT_EQ(summaryOf(run).failed, 6) << run.out;
}

// The per-note program's lists, for the same sample under the same name in another folder.
TEST(FrqLists, BytesEqualThePerNoteProgramsLists) {
  struct Case {
    const char* name;
    double f0;
    int rate;
    int channels;
    double seconds;
    const char* flags;  // as the host passes them to the per-note program
  };
  const Case cases[] = {
      {"mono.wav", 220.0, 44100, 1, 1.2, ""},        {"STEREO48.WAV", 330.0, 48000, 2, 0.9, ""},
      {"low22.wav", 98.0, 22050, 1, 1.0, ""},         // average under the default threshold: smoothed
      {"smoothA.wav", 150.0, 44100, 1, 0.8, "A300"},  // smoothed only because of A
      {"short.wav", 440.0, 44100, 1, 0.004, ""},      // one entry
  };
  ScratchFolder folder("bytes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string perNote = folder / (std::string("note/") + c.name);
    const std::string tool = folder / (std::string("tool/") + c.name);
    writeVoice(perNote, c.f0, c.seconds, c.rate, c.channels);
    writeVoice(tool, c.f0, c.seconds, c.rate, c.channels);
    const RunResult note =
        runProgram(MORVANE_EXE, {perNote, folder / "out.wav", "A4", "100", std::string(c.flags) + "T"});
    ASSERT_EQ(note.status, 0) << note.out;
    const RunResult run = runFrqTool({"-q", "--text", "--flags", c.flags, tool});
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* extension : {LIST_BINARY_EXTENSION, LIST_TEXT_EXTENSION}) {
      const std::string expected = fileBytes(frequencyFileName(perNote.c_str(), extension));
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(fileBytes(frequencyFileName(tool.c_str(), extension)), expected) << extension;
    }
  }
}

TEST(FrqLists, CurrentListsAreKeptStaleOnesRemade) {
  Bank bank;
  ASSERT_EQ(runFrqTool({"-q", bank.folder.path.string()}).status, 0);
  const std::string made = fileBytes(listOf(bank.samples[0]));

  RunResult again = runFrqTool({"-q", bank.folder.path.string()});
  EXPECT_EQ(summaryOf(again).current, 5) << again.out;
  EXPECT_EQ(summaryOf(again).analysed, 0) << again.out;

  // Same time for sample and list (archives, FAT): current. List older than the sample: stale.
  setModified(bank.samples[0], 1600000000);
  setModified(listOf(bank.samples[0]), 1600000000);
  setModified(bank.samples[1], 1600000001);
  setModified(listOf(bank.samples[1]), 1600000000);
  // A list of another sample (its count does not fit) and a damaged list.
  writeBytes(listOf(bank.samples[2]), fileBytes(listOf(bank.samples[0])).substr(0, 40 + 16 * 3));
  writeBytes(listOf(bank.samples[3]), "FREQ0003 but nothing else");
  again = runFrqTool({"-q", bank.folder.path.string()});
  EXPECT_EQ(summaryOf(again).current, 2) << again.out;
  EXPECT_EQ(summaryOf(again).analysed, 3) << again.out;
  EXPECT_EQ(fileBytes(listOf(bank.samples[0])), made);

  const RunResult forced = runFrqTool({"-q", "--force", bank.folder.path.string()});
  EXPECT_EQ(summaryOf(forced).analysed, 5) << forced.out;
  EXPECT_EQ(fileBytes(listOf(bank.samples[0])), made);
}

// The text list rounds the numbers: the binary list made from it is the one the per-note program makes.
TEST(FrqLists, ACurrentTextListIsStoredAsTheBinaryListThePerNoteProgramMakesOfIt) {
  ScratchFolder folder("text");
  const std::string sample = folder / "tool/a.wav";
  const std::string perNote = folder / "note/a.wav";
  writeVoice(sample, 200.0, 0.7);
  ASSERT_EQ(runFrqTool({"-q", "--text", sample}).status, 0);
  std::filesystem::remove(listOf(sample));
  std::filesystem::create_directories(folder / "note");
  std::filesystem::copy_file(sample, perNote);
  std::filesystem::copy_file(frequencyFileName(sample.c_str(), LIST_TEXT_EXTENSION),
                             frequencyFileName(perNote.c_str(), LIST_TEXT_EXTENSION));
  ASSERT_EQ(runProgram(MORVANE_EXE, {perNote, folder / "out.wav", "A4", "100"}).status, 0);

  const RunResult run = runFrqTool({"-q", sample});
  EXPECT_EQ(summaryOf(run).fromText, 1) << run.out;
  EXPECT_EQ(fileBytes(listOf(sample)), fileBytes(listOf(perNote)));
  EXPECT_EQ(summaryOf(runFrqTool({"-q", sample})).current, 1);
}

TEST(FrqThreads, OneWorkerAndEightWorkersWriteTheSameLists) {
  ScratchFolder folder("threads");
  std::vector<std::string> samples;
  for (int i = 0; i < 12; ++i) {
    samples.push_back(folder / numberedName(i));
    writeVoice(samples.back(), 110.0 + 31.0 * i, 0.3 + 0.05 * i, i % 3 == 0 ? 48000 : 44100, 1 + i % 2,
               static_cast<uint32_t>(i));
  }
  ASSERT_EQ(runFrqTool({"-q", "-j", "1", folder.path.string()}).status, 0);
  std::vector<std::string> single;
  for (const std::string& sample : samples) {
    single.push_back(fileBytes(listOf(sample)));
  }
  const RunResult run = runFrqTool({"-q", "-j", "8", "--force", folder.path.string()});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(summaryOf(run).analysed, 12);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(fileBytes(listOf(samples[i])), single[i]) << samples[i];
  }
}

TEST(FrqExit, StatusesForSuccessFailuresAndUsageErrors) {
  ScratchFolder folder("exit");
  writeVoice(folder / "good/a.wav", 220.0, 0.5);
  writeBytes(folder / "bad/b.wav", "RIFF");
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"-q", folder / "good"}, 0},
      {{"-q", folder / "bad"}, 1},
      {{"-q", folder / "good", folder / "nothing-here"}, 1},
      {{}, 2},
      {{"-q"}, 2},
      {{"--bogus", folder / "good"}, 2},
      {{"-j", "0", folder / "good"}, 2},
      {{"-j", "x", folder / "good"}, 2},
      {{folder / "good", "-j"}, 2},
      {{"--plot"}, 2},
      {{folder / "good", "--report"}, 2},
      {{"--report", folder / "page", "--plot", folder / "plots", folder / "good"}, 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) {
      shown += argument + " ";
    }
    EXPECT_EQ(runFrqTool(c.arguments).status, c.status) << shown;
  }
}

TEST(FrqProgress, OffATerminalOneLinePerFinishedFile) {
  Bank bank;
  const RunResult run = runFrqTool({bank.folder.path.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(linesStarting(run.err, "[").size(), 5u) << run.err;
  EXPECT_NE(run.err.find("[5/5] "), std::string::npos) << run.err;
}

// Lists written by hand, each with one fault the check names, beside samples they fit.
TEST(FrqCheck, ReportsEachReasonWithTheSampleAndTheTime) {
  ScratchFolder folder("check");
  struct Case {
    const char* name;
    const char* code;  // "" = nothing to report
    double seconds;    // where the finding points
  };
  const Case cases[] = {
      {"clean.wav", "", 0.0},
      {"silent.wav", "low-voiced", 0.0},
      {"jump.wav", "octave-jump", 40 * 256 / 44100.0},
      {"high.wav", "average-out-of-range", 0.0},
      {"blip.wav", "short-voiced-run", 30 * 256 / 44100.0},
      {"octave.wav", "octave-disagreement", -1.0},  // a whole list at twice the voice's f0
  };
  const int count = 100;  // entries: samples of 99 * 256 + 100 frames
  // A steady 220 Hz voice, so that the second estimate agrees with the lists where they say 220 Hz.
  VoiceParameters voice;
  voice.f0 = 220.0;
  voice.onsetSeconds = 0.0;
  voice.seconds = (99 * 256 + 100.5) / 44100.0;
  const std::vector<int16_t> samples = generateVoice(voice);
  ASSERT_EQ(samples.size(), 99u * 256 + 100);
  for (const Case& c : cases) {
    const std::string sample = folder / c.name;
    writeWave(sample.c_str(), samples.data(), static_cast<uint32_t>(samples.size() * 2), 16, 1, 44100);
    std::vector<double> f(count, 220.0);
    std::vector<double> levels(count, 1.0);
    double average = 220.0;
    const std::string name = c.name;
    if (name == "silent.wav") {
      std::fill(f.begin(), f.end(), UNVOICED_HZ);
      f[50] = f[51] = f[52] = 220.0;
    } else if (name == "jump.wav") {
      std::fill(f.begin() + 40, f.begin() + 60, 440.0 * 1.001);
    } else if (name == "high.wav") {
      std::fill(f.begin(), f.end(), 2000.0);
      average = 2000.0;
    } else if (name == "blip.wav") {
      std::fill(f.begin() + 20, f.begin() + 40, UNVOICED_HZ);
      f[30] = f[31] = 220.0;
    } else if (name == "octave.wav") {
      std::fill(f.begin(), f.end(), 440.0);
      average = 440.0;
    }
    ASSERT_TRUE(writeFrequencyCache(sample.c_str(), f.data(), levels.data(), count, average));
  }
  const RunResult run = runFrqTool({"-q", "--check", folder.path.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(summaryOf(run).current, 6) << run.out;  // the check reads the lists, it does not remake them
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = linesStarting(run.out, "check\t");
    std::vector<std::string> mine;
    for (const std::string& line : lines) {
      if (line.find(std::string("\t").append(folder / c.name).append("\t")) != std::string::npos) {
        mine.push_back(line);
      }
    }
    if (c.code[0] == '\0') {
      EXPECT_TRUE(mine.empty()) << run.out;
      continue;
    }
    ASSERT_FALSE(mine.empty()) << run.out;
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "check\t%s\t%.3f\t", c.code, c.seconds);
    if (c.seconds < 0.0) {
      std::snprintf(prefix, sizeof prefix, "check\t%s\t", c.code);
    }
    EXPECT_EQ(mine[0].rfind(prefix, 0), 0u) << mine[0];
    // check, the reason, start and end [s], the sample, the values
    double start = -1.0;
    double end = -1.0;
    char code[64];
    ASSERT_EQ(std::sscanf(mine[0].c_str(), "check\t%63[^\t]\t%lf\t%lf\t", code, &start, &end), 3) << mine[0];
    EXPECT_LE(start, end) << mine[0];
  }
  EXPECT_NE(run.out.find("check: "), std::string::npos);
  // Without --check the same lists pass.
  EXPECT_EQ(runFrqTool({"-q", folder.path.string()}).status, 0);
}

TEST(FrqPlot, WritesAParsableSvgTreeMirroringTheFolders) {
  Bank bank;
  ScratchFolder plots("plots");
  const RunResult run = runFrqTool({"-q", "--plot", plots.path.string(), bank.folder.path.string()});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::filesystem::path mirrored = bank.folder.path.relative_path();
  const std::string svg = (plots.path / mirrored / "ドレミ/か_wav.frq.svg").string();
  ASSERT_TRUE(std::filesystem::exists(svg));
  EXPECT_TRUE(std::filesystem::exists(plots.path / mirrored / "A3/i.WAV.frq.svg"));
  EXPECT_LT(std::filesystem::file_size(svg), 300000u);
  // Parsed as XML, with the parts a reader looks for.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "root = E.parse(sys.argv[1]).getroot()\n"
      "ids = {e.get('id') for e in root.iter()}\n"
      "need = {'title', 'envelope', 'notes', 'note-labels', 'time-axis', 'average', 'f0'}\n"
      "missing = need - ids\n"
      "print('missing', sorted(missing)) if missing else print('ok')\n";
  writeBytes(plots / "check_svg.py", script);
  const RunResult parsed = runProgram("python3", {plots / "check_svg.py", svg});
  EXPECT_EQ(parsed.out, "ok\n") << parsed.err;
  // Rendered by a Debian tool when it is installed (librsvg2-bin).
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") == 0) {
    const RunResult rendered = runProgram("rsvg-convert", {"-w", "1200", "-o", plots / "plot.png", svg});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(fileBytes(plots / "plot.png").substr(1, 3), "PNG");
  }
}

// A plot folder the caller cannot write: the reason is the folder's own. Run as root, the tool runs as
// nobody (setpriv), over a list made first, so only the plot is left to write.
TEST(FrqPlot, AFolderThatCannotBeMadeGivesItsOwnReason) {
  ScratchFolder folder("plot-denied");
  writeVoice(folder / "a.wav", 220.0, 0.3);
  ASSERT_EQ(runFrqTool({"-q", folder / "a.wav"}).status, 0);
  std::filesystem::create_directories(folder / "plots");
  chmod((folder / "plots").c_str(), 0555);
  std::vector<std::string> arguments = {"-q", "--plot", folder / "plots/inner", folder / "a.wav"};
  RunResult run;
  if (geteuid() != 0) {
    run = runFrqTool(arguments);
  } else if (std::system("command -v setpriv >/dev/null 2>&1") == 0) {
    arguments.insert(arguments.begin(),
                     {"--reuid=65534", "--regid=65534", "--clear-groups", MORVANE_FRQ_EXE});
    run = runProgram("setpriv", arguments);
  } else {
    GTEST_SKIP() << "run as root without setpriv";
  }
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("failed\t" + (folder / "a.wav") + "\tplot not written (Permission denied)\n"),
            std::string::npos)
      << run.out << run.err;
}

// What --clean takes: only temporary files this program makes (an older version's beside the sample whose
// list it was, today's short names), regular files of the caller's, old, of ended processes. --dry-run
// lists the same files and removes none.
TEST(FrqClean, RemovesOnlyOldTemporaryListsOfEndedRunsAndTheDryRunListsThem) {
  ScratchFolder folder("clean");
  for (const char* sample : {"a.wav", "sub/b.wav", "A3/i.WAV", "c.wav", "d.wav", "e.wav", "f.wav"}) {
    writeVoice(folder / sample, 220.0, 0.2);
  }
  writeBytes(folder / "outside.txt", "keep me");
  enum Kind { FILE_KIND, LINK, FOREIGN };
  struct Case {
    std::string name;
    Kind kind;
    bool recent;
    bool removed;
  };
  const std::string running = std::to_string(getpid());
  const Case cases[] = {
      {"a_wav.frq.999999999-1.tmp", FILE_KIND, false, true},
      {"sub/b_wav.frt.999999998-12.tmp", FILE_KIND, false, true},
      {"A3/i.WAV.frq.999999996-3.tmp", FILE_KIND, false, true},
      {".mvzzzzzz001.tmp", FILE_KIND, false, true},                 // process 2176782335: none
      {"orphan_wav.frq.999999995-1.tmp", FILE_KIND, false, false},  // no orphan.wav beside it
      {"sub/a_wav.frq.999999995-2.tmp", FILE_KIND, false, false},   // a.wav is in the folder above
      {"backup.frq.2024-01.tmp", FILE_KIND, false, false},
      {"notes.123-4.tmp", FILE_KIND, false, false},
      {"c_wav.frq.999999997-1.tmp", FILE_KIND, true, false},
      {".mvzzzzzz002.tmp", FILE_KIND, true, false},
      {"d_wav.frq." + running + "-1.tmp", FILE_KIND, false, false},
      {".mv000001001.tmp", FILE_KIND, false, false},  // process 1 runs
      {"e_wav.frq.999999994-1.tmp", LINK, false, false},
      {".mvzzzzzz003.tmp", LINK, false, false},
      {"f_wav.frq.999999993-1.tmp", FOREIGN, false, false},
  };
  const bool canGiveAway = geteuid() == 0;
  for (const Case& c : cases) {
    const std::string path = folder / c.name;
    if (c.kind == LINK) {
      std::filesystem::create_symlink(folder / "outside.txt", path);
    } else {
      writeBytes(path, "x");
      setModified(path, c.recent ? time(nullptr) : 1600000000);
    }
    if (c.kind == FOREIGN && canGiveAway) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
  }
  setModified(folder / "outside.txt", 1600000000);
  auto expectedRemoved = [&](const Case& c) { return c.removed || (c.kind == FOREIGN && !canGiveAway); };
  int removable = 0;
  for (const Case& c : cases) {
    removable += expectedRemoved(c) ? 1 : 0;
  }

  const RunResult dry = runFrqTool({"-q", "--clean", "--dry-run", folder.path.string()});
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_EQ(linesStarting(dry.out, "would remove\t").size(), static_cast<size_t>(removable)) << dry.out;
  EXPECT_NE(dry.out.find("clean: " + std::to_string(removable) + " temporary files would be removed"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.out.find("analysed"), std::string::npos) << dry.out;  // no sample handled
  EXPECT_FALSE(std::filesystem::exists(listOf(folder / "a.wav")));
  for (const Case& c : cases) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder / c.name))) << c.name;
    EXPECT_EQ(dry.out.find("would remove\t" + (folder / c.name) + "\n") != std::string::npos,
              expectedRemoved(c))
        << c.name << "\n"
        << dry.out;
  }

  const RunResult run = runFrqTool({"-q", "--clean", folder.path.string()});
  EXPECT_EQ(run.status, 0) << run.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder / c.name)), !expectedRemoved(c));
    EXPECT_EQ(run.out.find("removed\t" + (folder / c.name) + "\n") != std::string::npos, expectedRemoved(c))
        << run.out;
  }
  EXPECT_EQ(fileBytes(folder / "outside.txt"), "keep me");
  EXPECT_NE(run.out.find("clean: " + std::to_string(removable) + " temporary files removed"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(runFrqTool({"-q", "--dry-run", folder.path.string()}).status, 2);  // only with --clean
}

// A stop signal while the run waits for another process's analysis of a sample (its lock held here) ends
// the wait at once: the sample is not started, nothing is written, and the run does not sit out the 20 s.
TEST(FrqStop, EachStopSignalEndsAWaitForAnotherRunsAnalysis) {
  ScratchFolder folder("stop-wait");
  const std::string sample = folder / "held.wav";
  writeVoice(sample, 220.0, 0.3);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    const int holder = open(sample.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string command = shellQuoted(MORVANE_FRQ_EXE) + " -q " + shellQuoted(sample) + " >" +
                                shellQuoted(folder / "summary.txt") + " 2>&1 & echo $!; wait $!; echo $?";
    FILE* pipe = popen(("sh -c " + shellQuoted(command)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    const pid_t process = static_cast<pid_t>(std::atol(line));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the wait
    ASSERT_EQ(kill(process, signalNumber), 0);
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    const int status = std::atoi(line);
    pclose(pipe);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(holder);
    const std::string summary = fileBytes(folder / "summary.txt");
    EXPECT_EQ(status, 1) << summary;
    EXPECT_NE(summary.find("not started 1;"), std::string::npos) << summary;
    EXPECT_NE(summary.find("stopped:"), std::string::npos) << summary;
    EXPECT_LT(seconds, 10.0) << "the wait was sat out";  // the lock wait alone is 20 s
    EXPECT_FALSE(std::filesystem::exists(listOf(sample)));
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

// Ctrl-C while the workers run: the files in progress are finished, the rest not started, every list there
// is whole and no temporary file stays.
TEST(FrqStop, AnInterruptedRunLeavesOnlyWholeLists) {
  ScratchFolder folder("stop");
  std::vector<std::string> samples;
  for (int i = 0; i < 40; ++i) {
    samples.push_back(folder / numberedName(i));
    writeVoice(samples.back(), 150.0 + 5.0 * i, 1.5, 44100, 1, static_cast<uint32_t>(i));
  }
  const std::string command = shellQuoted(MORVANE_FRQ_EXE) + " -j 2 " + shellQuoted(folder.path.string()) +
                              " 2>&1 >" + shellQuoted(folder / "summary.txt") + " & echo $!; wait";
  FILE* pipe = popen(("sh -c " + shellQuoted(command)).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[4096];
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  const pid_t process = static_cast<pid_t>(std::atol(line));
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);  // the first finished file
  ASSERT_EQ(kill(process, SIGINT), 0);
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
  }
  pclose(pipe);
  const std::string summary = fileBytes(folder / "summary.txt");
  int whole = 0;
  for (const std::string& sample : samples) {
    if (std::filesystem::exists(listOf(sample))) {
      std::vector<double> f;
      std::vector<double> levels;
      double average = 0.0;
      EXPECT_EQ(readFrequencyCache(sample.c_str(), f, levels, average), 66150 / 256 + 1) << sample;
      ++whole;
    }
  }
  EXPECT_GT(whole, 0);
  // A run that ended before the signal came says so by not stopping; either way its counts hold.
  const RunResult counted{0, summary, ""};
  if (summary.find("stopped:") != std::string::npos) {
    EXPECT_EQ(summaryOf(counted).analysed, whole) << summary;
    EXPECT_EQ(summaryOf(counted).notStarted, 40 - whole) << summary;
  } else {
    EXPECT_EQ(whole, 40) << summary;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST(FrqReport, WritesOnePageLinkingThePlotOfEverySampleWithItsAliases) {
  Bank bank;
  writeBytes(bank.folder / "A3/oto.ini", "a.wav=- a,10,50,-300,40,10\ni.WAV=i,5,40,-200,30,5\njunk\n");
  writeBytes(bank.folder / "A3/broken.wav", "RIFF");
  ScratchFolder page("page");
  const RunResult run = runFrqTool({"-q", "--report", page.path.string(), bank.folder.path.string()});
  EXPECT_EQ(run.status, 1) << run.out;  // the broken sample
  const std::string html = fileBytes(page / "index.html");
  ASSERT_FALSE(html.empty());
  for (const std::string& sample : bank.samples) {
    const std::string name = sample.substr(sample.rfind('/') + 1);
    EXPECT_NE(html.find(name + "</a>"), std::string::npos) << name;
  }
  EXPECT_NE(html.find("failed: not a WAV"), std::string::npos);
  // Every link leads to a plot beside the page; the aliases of oto.ini are on it.
  int links = 0;
  for (size_t at = html.find("href=\""); at != std::string::npos; at = html.find("href=\"", at + 1)) {
    std::string target;
    for (size_t i = at + 6; html[i] != '"'; ++i) {
      if (html[i] == '%') {
        target += static_cast<char>(std::stoi(html.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        target += html[i];
      }
    }
    EXPECT_TRUE(std::filesystem::exists(page / target)) << target;
    ++links;
  }
  EXPECT_EQ(links, static_cast<int>(bank.samples.size()));
  const std::string plot =
      fileBytes(page / (bank.folder.path.relative_path().string() + "/A3/a_wav.frq.svg"));
  EXPECT_NE(plot.find(">- a</text>"), std::string::npos);
  EXPECT_NE(plot.find("1 malformed line skipped"), std::string::npos);
}

}  // namespace
