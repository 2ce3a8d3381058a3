// Whole runs of the morvane executable on files in a temporary folder: exit status, console, output file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "audio_io/aiff_file.h"
#include "audio_io/wave_file.h"
#include "common/console_texts.h"
#include "common/flags.h"
#include "demo/voice_generator.h"
#include "driver/tests/test_support.h"
#include "dsp/kernels.h"

namespace {

// ---- Fixture files
// -----------------------------------------------------------------------------------------

void putLittle(std::vector<uint8_t>& bytes, uint32_t value, int size) {
  // Low byte first, as RIFF stores its numbers: 44100 with size 4 becomes 44 AC 00 00. Bits above
  // the requested size are dropped.
  for (int i = 0; i < size; ++i) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// The AIFF counterpart of putLittle, high byte first: 18 with size 4 becomes 00 00 00 12.
void putBig(std::vector<uint8_t>& bytes, uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// Appends exactly four bytes and no terminator, so text must hold at least four characters.
// Shorter chunk names need their trailing space, as in "fmt ".
void putText(std::vector<uint8_t>& bytes, const char* text) {
  for (int i = 0; i < 4; ++i) {
    bytes.push_back(static_cast<uint8_t>(text[i]));
  }
}

// The defaults describe 16-bit mono PCM at 44100 Hz. makeWave writes the values as they stand and
// does not check them against each other, so a test can build a contradictory header on purpose. A
// test that wants a sound file must change blockAlign together with channels and bitsPerSample.
struct WaveLayout {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t sampleRate = 44100;
  uint16_t blockAlign = 2;
  uint16_t bitsPerSample = 16;
  bool listBeforeFormat = false;  // a "LIST" chunk ahead of "fmt "
  bool longFormat = false;        // an 18-byte "fmt " chunk
};

// Builds the file inside out: body gathers everything after the RIFF size field, so that its
// length is known when that field is written. With the default layout the fields sit at fixed
// offsets that tests rely on: "fmt " at 12, its content from 20 to 35, "data" at 36. No pad byte
// follows the data, so callers should pass an even number of bytes.
std::vector<uint8_t> makeWave(const WaveLayout& layout, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body;
  putText(body, "WAVE");
  if (layout.listBeforeFormat) {
    // The inner ISFT size 0x0e is 14: the 13 characters of the text and its explicit zero. With
    // the 12 bytes before them the chunk content is 26 bytes, an even number that needs no
    // padding.
    const char info[] = "INFOISFT\x0e\0\0\0morvane tests\0";
    putText(body, "LIST");
    // The literal's own terminator is not part of the chunk, hence the - 1 here and in the insert
    // below.
    putLittle(body, sizeof(info) - 1, 4);
    body.insert(body.end(), info, info + sizeof(info) - 1);
  }
  putText(body, "fmt ");
  putLittle(body, layout.longFormat ? 18 : 16, 4);
  putLittle(body, layout.formatTag, 2);
  putLittle(body, layout.channels, 2);
  putLittle(body, layout.sampleRate, 4);
  putLittle(body, layout.sampleRate * layout.blockAlign, 4);
  putLittle(body, layout.blockAlign, 2);
  putLittle(body, layout.bitsPerSample, 2);
  if (layout.longFormat) {
    // The two extra bytes make the chunk 18 long and hold the size of a format extension, here
    // none.
    putLittle(body, 0, 2);
  }
  putText(body, "data");
  putLittle(body, static_cast<uint32_t>(data.size()), 4);
  body.insert(body.end(), data.begin(), data.end());
  std::vector<uint8_t> file;
  putText(file, "RIFF");
  putLittle(file, static_cast<uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Frames of a generated voice, interleaved when there are several channels. Parameters not set
// here keep the defaults of VoiceParameters.
std::vector<int16_t> voice(double seconds, int sampleRate, int channels) {
  VoiceParameters parameters;
  parameters.seconds = seconds;
  parameters.sampleRate = sampleRate;
  parameters.channels = channels;
  return generateVoice(parameters);
}

std::vector<uint8_t> littleEndian(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    // A negative sample goes out in two's complement: -2 is 0xFFFE and is stored as FE FF.
    putLittle(bytes, static_cast<uint16_t>(s), 2);
  }
  return bytes;
}

// A 16-bit AIFF file at 44100 Hz.
std::vector<uint8_t> makeAiff(const std::vector<int16_t>& samples, int channels) {
  std::vector<uint8_t> body;
  putText(body, "AIFF");
  putText(body, "COMM");
  // The 18 bytes are 2 for the channels, 4 for the frame count, 2 for the sample size and 10 for
  // the rate. Tests patch the sample size by its offset, so this order has to stay.
  putBig(body, 18, 4);
  putBig(body, static_cast<uint32_t>(channels), 2);
  // COMM counts frames, not samples: 44100 stereo samples are 22050 frames. channels must not be
  // 0.
  putBig(body, static_cast<uint32_t>(samples.size() / channels), 4);
  putBig(body, 16, 2);
  const uint8_t rate44100[10] = {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0};  // 80-bit extended
  body.insert(body.end(), rate44100, rate44100 + 10);
  putText(body, "SSND");
  // The chunk size covers the two 4-byte fields that precede the samples, offset and block size,
  // both 0 here.
  putBig(body, static_cast<uint32_t>(8 + samples.size() * 2), 4);
  putBig(body, 0, 4);
  putBig(body, 0, 4);
  for (int16_t s : samples) {
    putBig(body, static_cast<uint16_t>(s), 2);
  }
  std::vector<uint8_t> file;
  putText(file, "FORM");
  putBig(file, static_cast<uint32_t>(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// ---- Running the programs
// ----------------------------------------------------------------------------------

struct WaveHeader {
  // -1 marks "not read", which keeps a missing or broken file apart from a valid file with 0
  // frames.
  int channels = -1;
  int sampleWidth = -1;
  int frameRate = -1;
  int frames = -1;
};

// The header of a RIFF WAVE file, read here independently of the program's own reader: the "fmt " chunk's
// channels, bytes per sample and rate, and the frames of the "data" chunk; all -1 when the file is no such
// file.
WaveHeader readHeader(const std::string& path) {
  WaveHeader header;
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
  }
  // Reads size bytes from the highest down and shifts them together. It does not check the range,
  // so each call below comes after a check that the bytes exist.
  const auto little = [&bytes](size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
      value = (value << 8) | bytes[at + i];
    }
    return value;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return header;
  }
  // Values are collected here and handed out only once a "data" chunk has been accepted. Every
  // failure returns the untouched header instead, so callers never see a half-filled result.
  WaveHeader found;
  int blockAlign = 0;
  // Walks the chunks from the first one after "RIFF", the size and "WAVE". The condition
  // guarantees the 8 bytes of a chunk's name and size.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = little(at + 4, 4);
    // Offsets below count from the chunk's name: content starts at 8, channels at 10, rate at 12,
    // block align at 20, bits per sample at 22.
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + 16 <= bytes.size()) {
      found.channels = static_cast<int>(little(at + 10, 2));
      found.frameRate = static_cast<int>(little(at + 12, 4));
      blockAlign = static_cast<int>(little(at + 20, 2));
      found.sampleWidth = static_cast<int>(little(at + 22, 2)) / 8;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // A block align still at 0 means that no usable "fmt " came before the data, and the frame
      // count could not be computed. A data size reaching past the end of the file is rejected as
      // well.
      if (blockAlign <= 0 || at + 8 + size > bytes.size()) {
        return header;
      }
      found.frames = static_cast<int>(size / static_cast<uint32_t>(blockAlign));
      return found;
    }
    // RIFF pads chunks of odd size to an even length, and the pad byte is not counted in the size:
    // a 5-byte chunk is followed by the next one 14 bytes on.
    at += 8 + size + (size & 1u);
  }
  return header;
}

// The output length the run printed last ("長さ %d → %d"), or -1. The numbers are taken byte by byte: a
// C library may read the format's code-page-932 bytes as characters of its own locale.
int printedOutputLength(const std::string& console) {
  const std::string prefix(TEXT_LENGTH, 4);  // "長さ" in code page 932
  // The last occurrence is taken, since the prefix may also appear earlier in the console text.
  const size_t at = console.rfind(prefix);
  if (at == std::string::npos) {
    return -1;
  }
  const char* text = console.c_str() + at + prefix.size();
  char* end = nullptr;
  std::strtol(text, &end, 10);  // the input frames
  // strtol leaves end at its start when it finds no number.
  if (end == text) {
    return -1;
  }
  // A minus sign also stops the skipping, so that a negative length is read with its sign. For
  // input 66150 and output 26504, the loop moves from the end of 66150 to the first digit of
  // 26504.
  while (*end != '\0' && *end != '-' && (*end < '0' || *end > '9')) {
    ++end;  // the arrow and the spaces around it
  }
  const char* second = end;
  const long outputLength = std::strtol(second, &end, 10);
  return end == second ? -1 : static_cast<int>(outputLength);
}

bool endsWith(const std::string& text, const std::string& end) {
  // The size is compared first because the subtraction would wrap around for a text shorter than
  // end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file. A test comparing
// two files therefore has to make sure by other means that they exist.
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return bytes;
  }
  // An int, not a char: EOF must stay distinct from the byte 0xFF.
  int c = 0;
  while ((c = std::fgetc(file)) != EOF) {
    bytes.push_back(static_cast<uint8_t>(c));
  }
  std::fclose(file);
  return bytes;
}

// -1 for a path that does not exist, which tests use to show that no output was written.
long fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// ---- Fixture
// -----------------------------------------------------------------------------------------------

class MorvaneRun : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder of its own, so that exact listings of its content are possible.
    folder_ = makeTemporaryFolder(testing::TempDir() + "morvane_run_");
    ASSERT_NE(folder_, "");
  }

  void TearDown() override {
    // rmdir removes only an empty folder, so the entries have to go first.
    for (const std::string& name : listFolder()) {
      std::remove(path(name).c_str());
    }
    rmdir(folder_.c_str());
  }

  std::string path(const std::string& name) const {
    return folder_ + "/" + name;
  }

  std::set<std::string> listFolder() const {
    return folderEntries(folder_);
  }

  // The folder holds exactly these files, apart from frequency list files beside the inputs.
  void expectFolderHolds(const std::set<std::string>& expected) const {
    // Compares the whole listing, so an unexpected leftover fails just as a missing file does.
    // Tests that must also rule out frequency lists compare listFolder() directly.
    std::set<std::string> names;
    for (const std::string& name : listFolder()) {
      if (!endsWith(name, ".frq") && !endsWith(name, ".frt")) {
        names.insert(name);
      }
    }
    EXPECT_EQ(names, expected);
  }

  // Replaces an existing file of that name and returns its full path, ready to be passed as an
  // argument.
  std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string filePath = path(name);
    FILE* file = std::fopen(filePath.c_str(), "wb");
    // EXPECT and a null check instead of ASSERT, which gtest allows only in functions returning
    // void. The path is returned even after a failure.
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      if (!bytes.empty()) {  // an empty vector's data() may be null, which fwrite must not get
        std::fwrite(bytes.data(), 1, bytes.size(), file);
      }
      std::fclose(file);
    }
    return filePath;
  }

  // A demo voice written by make_demo_voice.
  std::string demoVoice(const std::string& name, int sampleRate, int channels, double seconds) const {
    const std::string filePath = path(name);
    // std::to_string writes a double with six decimals, so 1.5 seconds is passed as "1.500000".
    const RunResult made = runProgram(
        MAKE_DEMO_VOICE_EXE,
        {filePath, "220", std::to_string(sampleRate), std::to_string(channels), std::to_string(seconds)});
    EXPECT_EQ(made.status, 0) << "make_demo_voice failed";
    return filePath;
  }

  // Runs morvane with the arguments; errors gets what it wrote on standard error (kept outside the folder).
  RunResult runWithErrors(const std::vector<std::string>& arguments, std::string& errors) const {
    // A sibling of the folder, not an entry in it: otherwise the file could disturb the listings
    // that tests compare.
    const std::string errorsPath = folder_ + ".stderr";
    const RunResult run = runProgram(MORVANE_EXE, arguments, errorsPath);
    const std::vector<uint8_t> bytes = fileBytes(errorsPath);
    errors.assign(bytes.begin(), bytes.end());
    std::remove(errorsPath.c_str());
    return run;
  }

  std::string folder_;
};

// ---- Tests
// -------------------------------------------------------------------------------------------------

TEST_F(MorvaneRun, HelpAndVersionAloneSucceed) {
  // The help's content is held by HelpDocumentsEveryFlag; here -h must give the same.
  const std::string helpText = runProgram(MORVANE_EXE, {"--help"}).console;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string console;
  };
  const Case cases[] = {
      {{"--help"}, 0, helpText},
      {{"-h"}, 0, helpText},
      // The program chooses its kernels as this test does: the same processor, the same environment.
      {{"--version"},
       0,
       formatText(TEXT_VERSION, MORVANE_VERSION) + formatText(TEXT_KERNELS, kernelSetName(activeKernelSet))},
      // Only as the sole argument; otherwise a call with too few arguments, as any other.
      {{"--help", "b.wav"}, 255, usageText()},
      {{"--version", "b.wav", "A4"}, 255, usageText()},
      {{"--Help"}, 255, usageText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " with " + std::to_string(c.arguments.size()) + " arguments");
    const RunResult run = runProgram(MORVANE_EXE, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.console, c.console);
  }
}

// The help names every flag of the table with its range, default and meaning, and is plain text for a
// UTF-8 terminal: no code page 932 bytes, no carriage returns.
TEST_F(MorvaneRun, HelpDocumentsEveryFlag) {
  const RunResult run = runProgram(MORVANE_EXE, {"--help"});
  ASSERT_EQ(run.status, 0);
  // rfind with position 0 can match only at the very start, so this checks that the help begins
  // with the introduction.
  EXPECT_EQ(run.console.rfind(formatText(TEXT_HELP_INTRO, MORVANE_VERSION), 0), 0u);
  for (const char c : run.console) {
    // The range from space to tilde is printable ASCII, so tabs and carriage returns fail too. The
    // message shows the byte as an unsigned number, such as 146, where a signed char would print
    // as negative.
    EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << static_cast<int>(static_cast<unsigned char>(c));
  }
  for (int i = 0; i < FLAG_DESCRIPTION_COUNT; ++i) {
    const FlagDescription& flag = FLAG_DESCRIPTIONS[i];
    SCOPED_TRACE(flag.letter);
    // The leading line break ties the match to the start of a line, so that a letter within other
    // text cannot match. The spacing is part of the check: two spaces before the letter and seven
    // after it.
    const std::string line = std::string("\n  ") + flag.letter + "       " + flag.expression;
    const size_t at = run.console.find(line);
    ASSERT_NE(at, std::string::npos);
    // Cuts out this flag's line without its line breaks, so that the checks below cannot be met by
    // the text of another flag.
    const std::string rest = run.console.substr(at + 1, run.console.find('\n', at + 1) - at - 1);
    EXPECT_NE(rest.find(flag.meaning), std::string::npos) << rest;
    // Switches have no value and so no range or unit to look for.
    if (flag.kind != FLAG_SWITCH) {
      const std::string range = std::to_string(flag.low) + ".." + std::to_string(flag.high);
      // The blanks on both sides keep a range from matching inside a longer one: 0..100 would
      // otherwise be found in 10..100 and in 0..1000.
      EXPECT_NE(rest.find(" " + range + " "), std::string::npos) << rest;
      EXPECT_NE(rest.find(std::string("[") + flag.unit + "]"), std::string::npos) << rest;
    }
  }
  EXPECT_NE(run.console.find("README.md"), std::string::npos);
}

TEST_F(MorvaneRun, FewerThanFiveArgumentsPrintUsageAndFail) {
  // The five include the program's own name, so these lists stand for one and four arguments. Four
  // strings, as in MissingInputIsALoadError, are the shortest call that gets past the usage text.
  const std::vector<std::vector<std::string>> cases = {{}, {"a.wav", "b.wav", "A4"}};
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    const RunResult run = runProgram(MORVANE_EXE, arguments);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.console, usageText());
  }
}

TEST_F(MorvaneRun, MissingInputIsALoadError) {
  const std::string input = path("absent.wav");
  std::string errors;
  const RunResult run = runWithErrors({input, path("out.wav"), "A4", "100"}, errors);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.console, std::string(TEXT_LOAD_ERROR) + "\n");
  // The reason is the system's own text for ENOENT, so the expectation is built with strerror and
  // not written out.
  EXPECT_EQ(errors, formatText(TEXT_SAMPLE_UNREADABLE, input.c_str(), std::strerror(ENOENT)));
  expectFolderHolds({});
}

// A sample that does not load says why on standard error, one line; standard output keeps the reader's
// message and the load error.
TEST_F(MorvaneRun, UnloadableSamplesSayWhyOnStandardError) {
  WaveLayout layout;
  std::vector<uint8_t> wave = makeWave(layout, littleEndian(voice(0.1, 44100, 1)));
  // 36 bytes are 12 for the RIFF header, 8 for the name and size of "fmt " and 16 for its content.
  // The file ends just where "data" would begin.
  std::vector<uint8_t> noData(wave.begin(), wave.begin() + 36);  // the header and "fmt " only
  std::vector<uint8_t> riffNotWave = wave;
  // Offset 8 holds the form type, after "RIFF" and the size, so the file stays RIFF but is no
  // longer WAVE.
  std::memcpy(riffNotWave.data() + 8, "AVI ", 4);
  std::vector<uint8_t> aiff = makeAiff(std::vector<int16_t>(4410, 100), 1);
  std::vector<uint8_t> aiff24 = aiff;
  aiff24[8 + 4 + 8 + 6] = 0;  // COMM sampleSize, big-endian: 16 -> 24
  aiff24[8 + 4 + 8 + 7] = 24;
  std::vector<uint8_t> aifc = aiff;
  std::memcpy(aifc.data() + 8, "AIFC", 4);
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* console;  // standard output
    const char* error;    // its line on standard error, with the path
  };
  // The composed texts need to be variables: the cases keep only pointers from c_str(), which stay
  // valid as long as these strings live.
  const std::string loadError = std::string(TEXT_LOAD_ERROR) + "\n";
  const std::string notRiff = std::string(TEXT_WAVE_NOT_RIFF) + "\n" + loadError;
  const std::string notWave = std::string(TEXT_WAVE_NOT_WAVE) + "\n" + loadError;
  // The extension picks the reader, not the content: AIFF bytes under a .wav name get the WAVE
  // message, and WAVE bytes under .aiff the AIFF one. Where console is null, standard output is
  // left unchecked. Every message on standard error names the input path.
  const Case cases[] = {
      {"text.wav", text, notRiff.c_str(), TEXT_SAMPLE_NOT_WAVE},
      {"empty.wav", {}, notRiff.c_str(), TEXT_SAMPLE_NOT_WAVE},
      {"aiff-named.wav", aiff, notRiff.c_str(), TEXT_SAMPLE_NOT_WAVE},
      {"avi.wav", riffNotWave, notWave.c_str(), TEXT_SAMPLE_NOT_WAVE},
      {"no-data.wav", noData, loadError.c_str(), TEXT_SAMPLE_NO_DATA},
      {"wave.aiff", wave, nullptr, TEXT_SAMPLE_NOT_AIFF},
      {"compressed.aiff", aifc, nullptr, TEXT_SAMPLE_NOT_AIFF},
      {"24-bit.aiff", aiff24, TEXT_AIFF_NOT_16BIT, TEXT_SAMPLE_AIFF_NOT_16BIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = writeFile(c.name, c.bytes);
    std::string errors;
    const RunResult run = runWithErrors({input, path("out.wav"), "A4", "100"}, errors);
    EXPECT_EQ(run.status, 255);
    if (c.console != nullptr) {
      EXPECT_EQ(run.console, c.console);
    }
    EXPECT_EQ(errors, formatText(c.error, input.c_str()));
    std::remove(input.c_str());
  }
  // A folder in the sample's place: the system's reason.
  const std::string folder = path("folder.wav");
  // On Linux a folder can be opened for reading and only the read fails, with EISDIR, so this case
  // differs from a missing file.
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::string errors;
  EXPECT_EQ(runWithErrors({folder, path("out.wav"), "A4", "100"}, errors).status, 255);
  EXPECT_EQ(errors, formatText(TEXT_SAMPLE_UNREADABLE, folder.c_str(), std::strerror(EISDIR)));
  std::filesystem::remove(folder);
}

TEST_F(MorvaneRun, HostCommandLinesRenderNotesOfTheRequiredLength) {
  // 48 kHz stereo with a LIST chunk and an 18-byte format chunk, long enough for the 1205.5 ms offset.
  WaveLayout stereo48k;
  stereo48k.channels = 2;
  stereo48k.sampleRate = 48000;
  // Two channels of 2 bytes each.
  stereo48k.blockAlign = 4;
  stereo48k.listBeforeFormat = true;
  stereo48k.longFormat = true;
  const std::string longInput =
      writeFile("long.wav", makeWave(stereo48k, littleEndian(voice(2.0, 48000, 2))));
  const std::string demoInput = demoVoice("demo.wav", 44100, 1, 1.5);
  struct Case {
    std::string input;
    std::vector<std::string> arguments;  // after input and output
    double lengthRequireMs;
  };
  // The arguments after input and output are, in part, the note, flags third, then offset,
  // required length, fixed part and end blank in milliseconds. A negative end blank gives the
  // length of the used stretch from the offset: -150 uses 150 ms. lengthRequireMs repeats the
  // required length as a number and must be changed along with it.
  const Case cases[] = {
      {longInput,
       {"A4", "100", "g0B0H0P86", "1205.5", "600", "150", "-250", "100", "0", "!120", "AA#103#"},
       600},
      {demoInput,
       {"C4", "150", "g-15B20H0P86", "45", "350", "120", "-400", "80", "0", "!150",
        "+c#4#+d+g+l+r+z+8/F/P/Z/i/r/y/4/9//AA#49#"},
       350},
      {demoInput, {"A3", "100", "", "0", "200", "60", "0", "100", "0", "!120", "AA#26#"}, 200},
      // A fixed part 10 ms past the used stretch (150 ms after the offset), and one covering it exactly.
      {demoInput, {"C4", "100", "", "200", "235", "160", "-150", "100", "100"}, 235},
      {demoInput, {"C4", "100", "", "200", "235", "150", "-150", "100", "100"}, 235},
      // A required length within a fixed part (170 ms) that reaches past the used stretch (140 ms): below
      // the used stretch, and between it and the fixed part, where the note plays on past the end blank.
      {demoInput, {"C4", "100", "P0", "0", "100", "170", "-140"}, 100},
      {demoInput, {"C4", "100", "P0", "0", "150", "170", "-140"}, 150},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "note" << index << ", flags " << c.arguments[2]);
    const std::string output = path("note" + std::to_string(index++) + ".wav");
    std::vector<std::string> arguments = {c.input, output};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = runProgram(MORVANE_EXE, arguments);
    EXPECT_EQ(run.status, 0);
    // The closing message with the output path has to be the last thing on the console.
    EXPECT_TRUE(endsWith(run.console, formatText(TEXT_DONE, output.c_str())));
    const int length = printedOutputLength(run.console);
    // Two truncations separate the printed length from the required one.
    const double required = (c.lengthRequireMs + 1.0) * 44.1;
    EXPECT_NEAR(length, required, 2.0);
    const WaveHeader header = readHeader(output);
    EXPECT_EQ(header.channels, 1);
    EXPECT_EQ(header.sampleWidth, 2);
    EXPECT_EQ(header.frameRate, 44100);
    EXPECT_EQ(header.frames, length);
    // 44 bytes are the RIFF header (12), "fmt " with 16 bytes of content (24) and the header of
    // "data" (8). Mono 16-bit frames add 2 bytes each, so 26504 frames make 53052 bytes, and any
    // further chunk would show up here.
    EXPECT_EQ(fileSize(output), 44 + 2L * length);
  }
  expectFolderHolds({"long.wav", "demo.wav", "note0.wav", "note1.wav", "note2.wav", "note3.wav", "note4.wav",
                     "note5.wav", "note6.wav"});
}

TEST_F(MorvaneRun, OffsetPastTheEndWritesAnEmptyNote) {
  WaveLayout stereo48k;
  stereo48k.channels = 2;
  stereo48k.sampleRate = 48000;
  stereo48k.blockAlign = 4;
  // One second of sound against an offset of 1205.5 ms. Unlike the 2-second input of the previous
  // test, nothing remains after the offset.
  const std::string input = writeFile("short.wav", makeWave(stereo48k, littleEndian(voice(1.0, 48000, 2))));
  const std::string output = path("note.wav");
  const RunResult run = runProgram(MORVANE_EXE, {input, output, "A4", "100", "g0B0H0P86", "1205.5", "600",
                                                 "150", "-250", "100", "0", "!120", "AA#103#"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(endsWith(run.console, formatText(TEXT_DONE, output.c_str())));
  EXPECT_EQ(printedOutputLength(run.console), 0);
  // 0 and not -1: the header has to be complete and readable, with an empty "data" chunk.
  EXPECT_EQ(readHeader(output).frames, 0);
  EXPECT_EQ(fileSize(output), 44);
}

TEST_F(MorvaneRun, FiveArgumentsKeepTheSampleDuration) {
  const std::string input = demoVoice("voice.wav", 48000, 2, 1.0);
  const std::string output = path("note.wav");
  // No required length is passed, so the length has to come from the sample itself.
  const RunResult run = runProgram(MORVANE_EXE, {input, output, "100", "100"});
  EXPECT_EQ(run.status, 0);
  const WaveHeader header = readHeader(output);
  EXPECT_EQ(header.channels, 1);
  EXPECT_EQ(header.frameRate, 44100);
  EXPECT_EQ(header.frames, 44100);  // 48000 frames at 48 kHz
}

TEST_F(MorvaneRun, SamplesOtherThan16BitAreRefusedBeforeAnalysis) {
  struct Case {
    const char* what;
    uint16_t formatTag;
    uint16_t bitsPerSample;
    uint16_t blockAlign;
  };
  // The block align matches the bit depth in each case (8, 24 and 32 bits are 1, 3 and 4 bytes),
  // so only the sample format is a reason to refuse the file.
  const Case cases[] = {{"8-bit", 1, 8, 1}, {"24-bit", 1, 24, 3}, {"float", 3, 32, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveLayout layout;
    layout.formatTag = c.formatTag;
    layout.bitsPerSample = c.bitsPerSample;
    layout.blockAlign = c.blockAlign;
    const std::string input =
        writeFile("input.wav", makeWave(layout, std::vector<uint8_t>(c.blockAlign * 4410u, 0x40)));
    std::string errors;
    const RunResult run = runWithErrors({input, path("out.wav"), "A4", "100"}, errors);
    EXPECT_EQ(run.status, 255);
    // Only the end is compared, which leaves room for what the program prints before the refusal.
    EXPECT_TRUE(endsWith(run.console, std::string(TEXT_FORMAT_16BIT_ERROR) + "\n"));
    EXPECT_EQ(errors,
              formatText(TEXT_SAMPLE_NOT_16BIT, input.c_str(), static_cast<unsigned>(c.bitsPerSample)));
    EXPECT_EQ(listFolder(), std::set<std::string>{"input.wav"});  // no output, no frequency list
  }
}

TEST_F(MorvaneRun, UnusableFormatsAreLoadErrors) {
  struct Case {
    const char* what;
    uint16_t channels;
    uint16_t blockAlign;
    uint32_t sampleRate;
  };
  // With 16-bit samples the block align has to be twice the channel count, so 2 channels need 4
  // and 1 channel needs 2. The two rate cases have a matching block align and fail by the rate
  // alone.
  const Case cases[] = {{"no channels", 0, 0, 44100},
                        {"block align 0", 1, 0, 44100},
                        {"block align of one channel", 2, 2, 44100},
                        {"block align too large", 1, 4, 44100},
                        {"rate 1000 Hz", 1, 2, 1000},
                        {"rate 800 kHz", 1, 2, 800000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveLayout layout;
    layout.channels = c.channels;
    layout.blockAlign = c.blockAlign;
    layout.sampleRate = c.sampleRate;
    const std::string input = writeFile("input.wav", makeWave(layout, littleEndian(voice(0.2, 44100, 1))));
    std::string errors;
    const RunResult run = runWithErrors({input, path("out.wav"), "A4", "100"}, errors);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(endsWith(run.console, std::string(TEXT_LOAD_ERROR) + "\n"));
    // Cases with a rate other than 44100 expect the rate message, which also states the limits:
    // 1000 lies below 1102 and 800000 above 768000. The others expect the message with channels
    // and block align.
    const std::string reason =
        c.sampleRate != 44100
            ? formatText(TEXT_SAMPLE_RATE, input.c_str(), static_cast<unsigned>(c.sampleRate), 1102u, 768000u)
            : formatText(TEXT_SAMPLE_CHANNELS, input.c_str(), static_cast<unsigned>(c.channels),
                         static_cast<unsigned>(c.blockAlign));
    EXPECT_EQ(errors, reason);
    EXPECT_EQ(listFolder(), std::set<std::string>{"input.wav"});
  }
}

TEST_F(MorvaneRun, OutputIntoAMissingFolderFailsWithoutTrace) {
  const std::string input = demoVoice("voice.wav", 44100, 1, 0.5);
  const std::string output = path("missing/note.wav");
  const RunResult run = runProgram(MORVANE_EXE, {input, output, "A4", "100", "B30", "0", "300"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.console.find(formatText(TEXT_DONE, output.c_str())), std::string::npos);
  // Only the first 14 bytes, seven characters of two bytes each in code page 932. This catches the
  // success message with any other path too, which the check above would miss.
  EXPECT_EQ(run.console.find(std::string(TEXT_DONE, 14)), std::string::npos);  // "完了しました。"
  // Shows as well that the program has not created the missing folder.
  expectFolderHolds({"voice.wav"});
}

TEST_F(MorvaneRun, NoteLongerThanTwoMinutesIsRefused) {
  const std::string input = demoVoice("voice.wav", 44100, 1, 0.5);
  // The first case has no required length: its fourth argument alone makes the note too long, as
  // the same call with 100 is accepted elsewhere. The second is 1 ms over the limit of 120000. The
  // third has a length that fits no integer type and must be refused, not wrapped into a small
  // number.
  const std::vector<std::vector<std::string>> cases = {
      {input, path("out.wav"), "100", "100000"},
      {input, path("out.wav"), "100", "100", "", "0", "120001"},
      {input, path("out.wav"), "100", "100", "", "-1e300", "1e300"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments[3]);
    const RunResult run = runProgram(MORVANE_EXE, arguments);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(endsWith(run.console, std::string(TEXT_OUTPUT_TOO_LONG) + "\n"));
    expectFolderHolds({"voice.wav"});
  }
}

TEST_F(MorvaneRun, AbsurdNumbersStillGiveAValidNote) {
  const std::string input = demoVoice("voice.wav", 44100, 1, 0.5);
  const std::string output = path("note.wav");
  // The offset lies past the end and the fixed part covers more than the sample: nothing is left to play.
  const RunResult run =
      runProgram(MORVANE_EXE, {input, output, "n99999", "1e300", "P1e300t-99999999999", "1e300", "1e300",
                               "1e300", "-1e300", "1e300", "-1e300", "Q1e-300", "1e300"});
  // The required length of 1e300 is not refused here as in NoteLongerThanTwoMinutesIsRefused,
  // because with nothing left to play the output is empty.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(printedOutputLength(run.console), 0);
  EXPECT_EQ(readHeader(output).frames, 0);
}

TEST_F(MorvaneRun, AiffInputIsReadByItsName) {
  const std::vector<int16_t> samples = voice(0.5, 44100, 1);
  const std::string input = writeFile("voice.aiff", makeAiff(samples, 1));
  {
    WaveFormat format;
    uint32_t dataBytes = 0;
    std::vector<int16_t> loaded;
    // Tries the reader within the test process first. GTEST_SKIP returns from the whole test, so
    // neither run below is made when the reader does not succeed.
    if (readAiff(input.c_str(), INPUT_MARGIN_FRAMES, format, dataBytes, loaded) != AIFF_OK) {
      GTEST_SKIP() << "this build has no AIFF reader to run with";
    }
  }
  const std::string output = path("note.wav");
  const RunResult run = runProgram(MORVANE_EXE, {input, output, "100", "100"});
  EXPECT_EQ(run.status, 0);
  // Half a second at 44100 Hz, with no required length passed.
  EXPECT_EQ(readHeader(output).frames, 22050);

  // A WAV file under an AIFF name goes to the AIFF reader, which refuses it with its own message.
  const std::string disguised = writeFile("wave.aiff", makeWave(WaveLayout(), littleEndian(samples)));
  const RunResult refused = runProgram(MORVANE_EXE, {disguised, path("other.wav"), "100", "100"});
  EXPECT_EQ(refused.status, 255);
  // The load error is the ending for a WAV that does not load, so its absence here shows that the
  // AIFF path was taken.
  EXPECT_FALSE(endsWith(refused.console, std::string(TEXT_LOAD_ERROR) + "\n"));
  EXPECT_EQ(fileSize(path("other.wav")), -1);
}

// Only the first channel is used: a sample of any channel count renders exactly as the mono file of its first
// channel (note, frequency list, console), up to a header declaring 32767 channels.
TEST_F(MorvaneRun, AnyChannelCountRendersLikeItsFirstChannel) {
  struct Case {
    uint16_t channels;
    double seconds;
  };
  // 32767 channels of 2 bytes make a block align of 65534, which still fits the 16-bit field. The
  // sound is only 0.002 s long because each frame is that large: about 88 frames take 5.8 MB,
  // where half a second would take over 1.4 GB.
  const Case cases[] = {{2, 0.5}, {3, 0.5}, {32767, 0.002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels");
    const std::vector<int16_t> mono = voice(c.seconds, 44100, 1);
    std::vector<int16_t> interleaved(mono.size() * c.channels);
    for (size_t frame = 0; frame < mono.size(); ++frame) {
      interleaved[frame * c.channels] = mono[frame];
      for (size_t k = 1; k < c.channels; ++k) {
        // A different value for each channel, constant over time: 12338 for the second, 12331 for
        // the third. High channel numbers wrap around in 16 bits, which does no harm, as the value
        // only has to differ from the voice.
        interleaved[frame * c.channels + k] = static_cast<int16_t>(12345 - 7 * k);  // never to be heard
      }
    }
    WaveLayout layout;
    layout.channels = c.channels;
    layout.blockAlign = static_cast<uint16_t>(2 * c.channels);
    const std::string wide = writeFile("wide.wav", makeWave(layout, littleEndian(interleaved)));
    const std::string single = writeFile("mono.wav", makeWave(WaveLayout(), littleEndian(mono)));
    std::string consoles[2];
    std::vector<uint8_t> notes[2];
    const std::string inputs[2] = {wide, single};
    for (int i = 0; i < 2; ++i) {
      // Both runs write to the same path, since the console names the output and would otherwise
      // differ. The note is therefore read into memory and removed before the second run.
      const std::string output = path("note.wav");
      const RunResult run = runProgram(MORVANE_EXE, {inputs[i], output, "A4", "100", "B30", "0", "300", "40",
                                                     "0", "100", "0", "!120", "AA#30#"});
      EXPECT_EQ(run.status, 0);
      const size_t read = run.console.find("read=");
      // The two inputs differ in size, so the line with the number of bytes read cannot be equal
      // and is cut off along with all before it.
      consoles[i] = run.console.substr(run.console.find('\n', read));  // all after the bytes read
      notes[i] = fileBytes(output);
      std::remove(output.c_str());
    }
    EXPECT_EQ(consoles[0], consoles[1]);
    // fileBytes gives an empty vector for a missing file, so two missing notes would compare equal
    // without this check.
    EXPECT_FALSE(notes[0].empty());
    EXPECT_EQ(notes[0], notes[1]);
    EXPECT_EQ(fileBytes(path("wide_wav.frq")), fileBytes(path("mono_wav.frq")));
    // The next channel count reuses the same file names, and no frequency list of this round may
    // lie beside its inputs.
    for (const std::string& name : listFolder()) {
      std::remove(path(name).c_str());
    }
  }
}

// A chunk ahead of COMM (as converters write) does not hide the format: a stereo file renders as its WAV
// twin does, and a 24-bit one is refused instead of rendered as noise.
TEST_F(MorvaneRun, AiffWithAChunkBeforeCommKeepsItsFormat) {
  const std::vector<int16_t> stereo = voice(0.5, 44100, 2);
  std::vector<uint8_t> aiff = makeAiff(stereo, 2);
  const uint8_t version[12] = {'F', 'V', 'E', 'R', 0, 0, 0, 4, 0xA2, 0x80, 0x51, 0x40};
  // Position 12 is right after "FORM", the size and "AIFF", so the new chunk becomes the first one
  // and pushes COMM back by 12 bytes.
  aiff.insert(aiff.begin() + 12, version, version + sizeof(version));
  // The FORM size has to include the inserted chunk. It counts all that follows the size field,
  // hence the 8 bytes less, and is written over the old value high byte first.
  const uint32_t formSize = static_cast<uint32_t>(aiff.size() - 8);
  for (int i = 0; i < 4; ++i) {
    aiff[4 + i] = static_cast<uint8_t>(formSize >> (8 * (3 - i)));
  }
  WaveLayout layout;
  layout.channels = 2;
  layout.blockAlign = 4;
  const std::string twin = writeFile("twin.wav", makeWave(layout, littleEndian(stereo)));
  const std::string input = writeFile("voice.aiff", aiff);
  // Shared by both runs, so that they differ only in their input and output paths.
  const std::vector<std::string> note = {"A4", "100", "B30", "0",    "300",   "40",
                                         "0",  "100", "0",   "!120", "AA#30#"};
  std::vector<std::string> arguments = {twin, path("twin-note.wav")};
  arguments.insert(arguments.end(), note.begin(), note.end());
  // ASSERT, because without the twin's note there is nothing to compare with.
  ASSERT_EQ(runProgram(MORVANE_EXE, arguments).status, 0);
  arguments[0] = input;
  arguments[1] = path("note.wav");
  EXPECT_EQ(runProgram(MORVANE_EXE, arguments).status, 0);
  EXPECT_EQ(fileBytes(path("note.wav")), fileBytes(path("twin-note.wav")));

  // Index 39: COMM now starts at 24, its content at 32, and the sample size takes bytes 38 and 39.
  // The high byte is already 0, so the low one is enough to turn 16 into 24.
  aiff[12 + 12 + 8 + 7] = 24;  // sampleSize of COMM, behind FVER and the COMM header
  const std::string deep = writeFile("deep.aiff", aiff);
  const RunResult refused = runProgram(MORVANE_EXE, {deep, path("deep.wav"), "A4", "100"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_TRUE(endsWith(refused.console, TEXT_AIFF_NOT_16BIT));
  EXPECT_EQ(fileSize(path("deep.wav")), -1);
}

}  // namespace
