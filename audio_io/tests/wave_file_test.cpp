/*
 * Checks readWave and writeWave through real files in a temporary folder. For reading, a ChunkFile
 * is built in memory, altered in one respect, serialised and written to disk; the reader then
 * fills the fixture's format, dataBytes and samples, which are compared with values worked out
 * from the same chunks, along with the captured console text. For writing, the output file is read
 * back as bytes, and the folder listing shows whether anything else was left in it. One test joins
 * both directions.
 */
#include "audio_io/wave_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <climits>
#include <cstring>
#include <functional>

#include "audio_io/tests/audio_file_fixture.h"
#include "common/console_texts.h"

namespace {

// Some expectations spell out sizes that follow from 3072 margin frames, such as 6144 bytes for
// 16-bit mono and 1538 values for three 8-bit samples, so they must change together with
// INPUT_MARGIN_FRAMES.
constexpr int MARGIN = INPUT_MARGIN_FRAMES;

// Lays out the 16 bytes of a "fmt " body: tag at offset 0, channels at 2, sample rate at 4, byte
// rate at 8, blockAlign at 12, bits at 14. Tests patch bytes by these offsets. blockAlign comes
// from the other fields, so 2 channels of 24 bits give 6; a header whose fields disagree has to be
// patched afterwards.
Bytes formatBody(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample) {
  const uint16_t blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
  Bytes body;
  appendLittle16(body, formatTag);
  appendLittle16(body, channels);
  appendLittle32(body, sampleRate);
  appendLittle32(body, sampleRate * blockAlign);
  appendLittle16(body, blockAlign);
  appendLittle16(body, bitsPerSample);
  return body;
}

// A PCM file with a 16-byte "fmt " chunk and frames frames of pattern data.
ChunkFile makeWave(int bitsPerSample, int channels, uint32_t sampleRate, int frames) {
  // The product is formed before the division by 8, so sample sizes below a byte lose nothing
  // until the end. "fmt " goes in at index 0 and "data" at index 1, and the tests reach the chunks
  // by those positions unless they have inserted others.
  const size_t dataBytes = static_cast<size_t>(frames) * channels * bitsPerSample / 8;
  ChunkFile file;
  file.chunks.push_back({"fmt ", formatBody(1, static_cast<uint16_t>(channels), sampleRate,
                                            static_cast<uint16_t>(bitsPerSample))});
  file.chunks.push_back({"data", patternBytes(dataBytes)});
  return file;
}

// declaredSize stays unset, so the size field tells the true length; with an odd bodyBytes,
// toBytes adds the pad byte that the reader has to step over.
Chunk chunkNamed(const std::string& id, size_t bodyBytes) {
  return {id, patternBytes(bodyBytes)};
}

// The console line expected after a successful load. The number in it is the count of data bytes
// actually read, which for a truncated file is smaller than the size the chunk declares.
std::string readLine(int bytes) {
  char line[32];
  std::snprintf(line, sizeof(line), TEXT_WAVE_READ, bytes);
  return line;
}

class WaveFileTest : public AudioFileTest {
 protected:
  // Each call overwrites the same in.wav and reuses the fixture's result members, so in a loop of
  // cases the reader starts with the previous case's results still in them.
  bool load(const Bytes& bytes, int marginFrames = MARGIN) {
    return readWave(writeFile("in.wav", bytes).c_str(), marginFrames, format, dataBytes, samples);
  }

  // The loaded buffer holds kept (what it keeps of the bytes the file has) and zeros up to totalBytes.
  void expectBuffer(const Bytes& kept, uint32_t declared, uint64_t totalBytes) {
    EXPECT_EQ(dataBytes, declared);
    // The byte total is rounded up to whole 16-bit values. This must be asserted before the
    // comparison below, because std::equal reads kept.size() bytes from the loaded buffer without
    // knowing its end.
    ASSERT_EQ(samples.size(), (totalBytes + 1) / 2);
    const Bytes loaded = bufferBytes(samples);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), loaded.begin()));
    // Covers both the part of the declared data that the file did not hold and the margin behind
    // it.
    for (size_t k = kept.size(); k < loaded.size(); ++k) {
      ASSERT_EQ(loaded[k], 0) << "byte " << k;
    }
  }
};

TEST_F(WaveFileTest, MonoFileLoadsWithZeroMarginBehindItsData) {
  const ChunkFile file = makeWave(16, 1, 44100, 1000);
  ASSERT_TRUE(load(toBytes(file)));
  EXPECT_EQ(takeConsole(), "read=2000\n");
  expectFormat({1, 1, 44100, 88200, 2, 16});
  // 1000 frames of 2 bytes give 2000 data bytes, and 3072 margin frames of 2 bytes give 6144 more.
  expectBuffer(file.chunks[1].body, 2000, 2000 + 6144);
}

// Layouts met in real files: each loads with the format and data of the plain file.
TEST_F(WaveFileTest, ChunkLayoutsLoad) {
  struct Case {
    const char* name;
    std::function<void(ChunkFile&)> change;
    uint16_t formatTag;
  };
  const Case cases[] = {
      {"LIST of odd size (pad byte) before fmt",
       [](ChunkFile& f) { f.chunks.insert(f.chunks.begin(), chunkNamed("LIST", 13)); }, 1},
      {"LIST of odd size between fmt and data",
       [](ChunkFile& f) { f.chunks.insert(f.chunks.begin() + 1, chunkNamed("LIST", 27)); }, 1},
      {"18-byte fmt", [](ChunkFile& f) { appendLittle16(f.chunks[0].body, 0); }, 1},
      {"40-byte extensible fmt",
       [](ChunkFile& f) {
         // Turns the plain body into the extensible form: the tag becomes 0xFFFE in little-endian
         // order, then a length field of 22 and 22 further bytes bring the body to 16 + 2 + 22 =
         // 40. The fields in between stay as they were, so only the tag differs in the result.
         Bytes& body = f.chunks[0].body;
         body[0] = 0xFE;
         body[1] = 0xFF;
         appendLittle16(body, 22);
         const Bytes extension = patternBytes(22);
         body.insert(body.end(), extension.begin(), extension.end());
       },
       0xFFFE},
      {"odd-sized fmt (pad byte)", [](ChunkFile& f) { f.chunks[0].body.push_back(7); }, 1},
      {"chunks after data", [](ChunkFile& f) { f.chunks.push_back(chunkNamed("LIST", 0x40)); }, 1},
      {"wrong RIFF size", [](ChunkFile& f) { f.declaredSize = 0xFFFFFFFFu; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkFile file = makeWave(16, 2, 48000, 500);
    c.change(file);
    ASSERT_TRUE(load(toBytes(file)));
    EXPECT_EQ(takeConsole(), "read=2000\n");
    expectFormat({c.formatTag, 2, 48000, 192000, 4, 16});
    // The data chunk is looked up by name since some cases insert a chunk in front of it. Of its
    // 500 four-byte frames, 2 bytes each are kept, so 1000 bytes precede the margin, while
    // dataBytes still reports the 2000 bytes declared.
    expectBuffer(firstChannel(file.find("data")->body, 4), 2000, 500 * 2 + MARGIN * 2);
  }
}

// The reader returns whatever format it finds; refusing it is the caller's. It keeps the first two bytes of
// each frame and a margin of as many frames, so a zero blockAlign gives the data as stored and an empty
// margin rather than a fault.
TEST_F(WaveFileTest, UnusualFormatsAreReturnedAsFound) {
  struct Case {
    const char* name;
    Bytes fmtBody;
    uint16_t channels;
    uint32_t sampleRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint64_t bufferBytes;  // of 600 data bytes
  };
  const Case cases[] = {
      {"8-bit", formatBody(1, 1, 22050, 8), 1, 22050, 1, 8, 600 + MARGIN},
      {"24-bit stereo", formatBody(1, 2, 96000, 24), 2, 96000, 6, 24, 100 * 2 + MARGIN * 2},
      {"32-bit float", formatBody(3, 1, 44100, 32), 1, 44100, 4, 32, 150 * 2 + MARGIN * 2},
      {"zero channels, zero blockAlign", formatBody(1, 0, 44100, 16), 0, 44100, 0, 16, 600},
      {"zero sample rate", formatBody(1, 1, 0, 16), 1, 0, 2, 16, 600 + MARGIN * 2},
      // A body shorter than 16 bytes: the fields it lacks read as 0 and the walk continues right after it.
      {"4-byte fmt", Bytes{1, 0, 2, 0}, 2, 0, 0, 0, 600},
      {"3-byte fmt (pad byte)", Bytes{1, 0, 2}, 2, 0, 0, 0, 600},
      {"empty fmt", Bytes{}, 0, 0, 0, 0, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 300 mono 16-bit frames supply the 600 data bytes for every case; only the format body is
    // exchanged. With 24-bit stereo they are read as 100 frames of 6 bytes, which leaves 200 kept
    // bytes.
    ChunkFile file = makeWave(16, 1, 44100, 300);
    file.chunks[0].body = c.fmtBody;
    ASSERT_TRUE(load(toBytes(file)));
    EXPECT_EQ(takeConsole(), "read=600\n");
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.sampleRate, c.sampleRate);
    EXPECT_EQ(format.blockAlign, c.blockAlign);
    EXPECT_EQ(format.bitsPerSample, c.bitsPerSample);
    expectBuffer(firstChannel(file.chunks[1].body, c.blockAlign), 600, c.bufferBytes);
  }
}

// The walk ends at the data chunk, so a "fmt " behind it is not seen and the format fields stay 0.
// A blockAlign of 0 then means that the data is kept as stored and no margin is added.
TEST_F(WaveFileTest, DataBeforeFormatLoadsWithoutMargin) {
  ChunkFile file = makeWave(16, 1, 44100, 1000);
  // After the swap the data chunk is at index 0, which is where the expected bytes are taken from
  // below.
  std::swap(file.chunks[0], file.chunks[1]);
  ASSERT_TRUE(load(toBytes(file)));
  EXPECT_EQ(takeConsole(), "read=2000\n");
  EXPECT_EQ(format.blockAlign, 0);
  EXPECT_EQ(format.bitsPerSample, 0);
  EXPECT_EQ(format.sampleRate, 0u);
  expectBuffer(file.chunks[0].body, 2000, 2000);
}

TEST_F(WaveFileTest, OddDataSizeRoundsTheBufferUp) {
  ChunkFile file = makeWave(8, 1, 8000, 3);
  ASSERT_TRUE(load(toBytes(file)));
  // Three data bytes are followed by a pad byte in the file; the count shows that the pad is not
  // taken for data.
  EXPECT_EQ(takeConsole(), "read=3\n");
  expectBuffer(file.chunks[1].body, 3, 3 + MARGIN);
  EXPECT_EQ(samples.size(), 1538u);  // (3 + 3072 bytes) / 2, rounded up
}

// Only the first channel is kept and the margin counts kept frames, so the buffer follows the bytes the file
// holds, not the channel count its header claims: a 131 KB file declaring 32767 or 65535 channels holds two
// frames and gets 2 + 3072 values, not 100 million. Frames wider than the reader's block, frames that
// straddle its edge and a last frame cut short are kept alike.
TEST_F(WaveFileTest, ChannelCountDoesNotSizeTheBuffer) {
  struct Case {
    const char* name;
    uint16_t channels;
    uint16_t blockAlign;
    size_t dataBytes;
    size_t elements;  // frames begun + margin
  };
  const Case cases[] = {
      {"32767 channels, two frames", 32767, 65534, 2 * 65534, 2 + MARGIN},
      {"65535 channels (odd blockAlign), two frames", 65535, 65535, 2 * 65535, 2 + MARGIN},
      {"65535 channels, second frame of one byte", 65535, 65535, 65535 + 1, 2 + MARGIN},
      {"3 channels across several read blocks", 3, 6, 20000 * 6, 20000 + MARGIN},
      {"stereo, last frame of one sample", 2, 4, 999 * 4 + 2, 1000 + MARGIN},
      {"stereo, last frame of one byte", 2, 4, 999 * 4 + 1, 1000 + MARGIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts without frames and overwrites only channels and blockAlign, because 65535 channels of
    // 16 bits would need a blockAlign of 131070, more than the 16-bit field can hold.
    ChunkFile file = makeWave(16, 1, 44100, 0);
    Bytes& body = file.chunks[0].body;
    body[2] = static_cast<uint8_t>(c.channels & 0xFF);
    body[3] = static_cast<uint8_t>(c.channels >> 8);
    body[12] = static_cast<uint8_t>(c.blockAlign & 0xFF);
    body[13] = static_cast<uint8_t>(c.blockAlign >> 8);
    file.chunks[1].body = patternBytes(c.dataBytes);
    ASSERT_TRUE(load(toBytes(file)));
    EXPECT_EQ(takeConsole(), readLine(static_cast<int>(c.dataBytes)));
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.blockAlign, c.blockAlign);
    EXPECT_EQ(samples.size(), c.elements);
    // When the last frame has a single byte, that byte is still kept: 999 * 4 + 1 data bytes give
    // 999 * 2 + 1 = 1999 kept bytes, and the upper half of the thousandth value is zero.
    expectBuffer(firstChannel(file.chunks[1].body, c.blockAlign), static_cast<uint32_t>(c.dataBytes),
                 2 * c.elements);
  }
}

// A data chunk cut short loads, zero after the bytes read; a size far beyond the bytes the file holds is a
// failed allocation (nothing printed, nothing sized).
TEST_F(WaveFileTest, DeclaredDataSizeIsBoundedByTheFile) {
  struct Case {
    const char* name;
    size_t present;     // data bytes the file holds
    uint32_t declared;  // the data chunk's size field
    bool loads;
  };
  // The slack is how far a declared size may exceed the bytes left in the file; the two cases on
  // either side of it fix the limit to the byte.
  const uint32_t slack = static_cast<uint32_t>(DATA_SIZE_SLACK_BYTES);
  const Case cases[] = {
      {"half of the data missing", 1000, 2000, true},
      {"no data bytes at all", 0, 2000, true},
      {"exactly the slack beyond the file", 1000, 1000 + slack, true},
      {"one byte beyond the slack", 1000, 1000 + slack + 1, false},
      {"2 GiB in a small file", 56, 0x80000000u, false},
      {"largest size field", 56, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkFile file = makeWave(16, 1, 44100, 0);
    file.chunks[1].body = patternBytes(c.present);
    file.chunks[1].declaredSize = c.declared;
    ASSERT_EQ(load(toBytes(file)), c.loads);
    if (c.loads) {
      // With 1000 bytes present and 2000 declared, the console reports 1000, while dataBytes and
      // the buffer size follow the declared 2000.
      EXPECT_EQ(takeConsole(), readLine(static_cast<int>(c.present)));
      expectBuffer(file.chunks[1].body, c.declared, c.declared + MARGIN * 2);
    } else {
      EXPECT_EQ(takeConsole(), "");
      EXPECT_TRUE(samples.empty());
      // The loading cases run first, so the vector arrives here with storage from an earlier file.
      // Clearing it would leave that capacity in place; the reader has to give the memory back.
      EXPECT_EQ(samples.capacity(), 0u);
    }
  }
}

// Broken files: none loads, none reads out of bounds (the sanitizer build checks), each prints what it must.
TEST_F(WaveFileTest, BrokenFilesLoadNothing) {
  const Bytes plain = toBytes(makeWave(16, 1, 44100, 100));
  const std::string notRiff = std::string(TEXT_WAVE_NOT_RIFF) + "\n";
  const std::string notWave = std::string(TEXT_WAVE_NOT_WAVE) + "\n";
  // Offsets in the plain file: form type at 8, "fmt " id at 12, its size at 16, its body at 20,
  // "data" id at 36, its size at 40, samples from 44. A cut at 27 therefore ends inside the format
  // body, and one at 42 inside the data size.
  auto cut = [&](size_t length) { return Bytes(plain.begin(), plain.begin() + length); };
  // Alters only the size field and leaves the body alone. The id must exist in the plain file,
  // since the result of find is used unchecked.
  auto withSize = [](const std::string& id, uint32_t size) {
    ChunkFile file = makeWave(16, 1, 44100, 100);
    file.find(id)->declaredSize = size;
    return toBytes(file);
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string console;
    int marginFrames = MARGIN;
  };
  ChunkFile listFirst = makeWave(16, 1, 44100, 100);
  // The declared size is near the 32-bit maximum while the body has 8 bytes, so a position
  // computed by adding it must neither wrap round nor land on a later chunk.
  listFirst.chunks.insert(listFirst.chunks.begin(), {"LIST", Bytes(8), 0xFFFFFFF0u});
  ChunkFile riffx = makeWave(16, 1, 44100, 100);
  riffx.outerId = "RIFX";
  ChunkFile avi = makeWave(16, 1, 44100, 100);
  avi.formType = "AVI ";
  ChunkFile noData = makeWave(16, 1, 44100, 100);
  // Differs from "data" in the last letter only, so a comparison of fewer than four characters
  // would accept it.
  noData.chunks[1].id = "date";
  const Case cases[] = {
      {"empty file", {}, notRiff},
      {"RIFF only", cut(4), notWave},
      {"form type cut", cut(10), notWave},
      {"big-endian RIFX", toBytes(riffx), notRiff},
      {"not WAVE", toBytes(avi), notWave},
      {"header only", cut(12), ""},
      {"chunk id cut", cut(14), ""},
      {"fmt size cut", cut(18), ""},
      {"fmt body cut", cut(27), ""},
      {"data size cut", cut(42), ""},
      {"no data chunk", toBytes(noData), ""},
      {"fmt size beyond the file", withSize("fmt ", 0xFFFFFFFFu), ""},
      {"LIST size beyond the file", toBytes(listFirst), ""},
      {"margin beyond the data limit", plain, "", INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    format.channels = 9;  // reset by the reader
    EXPECT_FALSE(load(c.bytes, c.marginFrames));
    EXPECT_EQ(takeConsole(), c.console);
    EXPECT_TRUE(samples.empty());
  }
}

TEST_F(WaveFileTest, MissingFileLoadsNothingSilently) {
  EXPECT_FALSE(readWave(pathOf("absent.wav").c_str(), MARGIN, format, dataBytes, samples));
  // A null path is treated like a file that cannot be opened: false, with nothing printed.
  EXPECT_FALSE(readWave(nullptr, MARGIN, format, dataBytes, samples));
  EXPECT_EQ(takeConsole(), "");
  EXPECT_TRUE(samples.empty());
}

// Steps by 613 and wraps within the 16-bit range: -32768, -32155 and so on, with index 107 falling
// back to -32713. As 613 is odd, no value repeats within 65536 samples, so shifted or swapped
// samples show up.
std::vector<int16_t> rampSamples(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(static_cast<int>(i * 613 % 65536) - 32768);
  }
  return samples;
}

TEST_F(WaveFileTest, WriterProducesTheFixedHeaderAndTheSamples) {
  const std::vector<int16_t> output = rampSamples(1000);
  const std::string path = pathOf("out.wav");
  ASSERT_TRUE(writeWave(path.c_str(), output.data(), 2000, 16, 1, 44100));
  // The header is spelled out field by field instead of coming from makeWave, so a mistake in the
  // shared builder cannot hide one in the writer. The RIFF size of 2036 is the 2000 sample bytes
  // plus the 36 header bytes that follow the size field.
  Bytes expected;
  appendId(expected, "RIFF");
  appendLittle32(expected, 2036);
  appendId(expected, "WAVEfmt ");
  appendLittle32(expected, 16);
  appendLittle16(expected, 1);
  appendLittle16(expected, 1);
  appendLittle32(expected, 44100);
  appendLittle32(expected, 88200);
  appendLittle16(expected, 2);
  appendLittle16(expected, 16);
  appendId(expected, "data");
  appendLittle32(expected, 2000);
  const Bytes sampleBytes = bufferBytes(output);
  expected.insert(expected.end(), sampleBytes.begin(), sampleBytes.end());
  const Bytes written = readFile(path);
  ASSERT_EQ(written.size(), 2044u);
  EXPECT_EQ(readLittle32(written, 4), 2036u);
  EXPECT_EQ(readLittle32(written, 40), 2000u);
  EXPECT_EQ(written, expected);
  // The output is the only entry, so a temporary file used on the way would be noticed here.
  EXPECT_EQ(folderEntries(), std::set<std::string>{"out.wav"});
}

TEST_F(WaveFileTest, WriterDerivesBlockAlignAndByteRateByIntegerDivision) {
  struct Case {
    int bits;
    int channels;
    uint32_t rate;
    uint32_t blockAlign;
    uint32_t byteRate;
  };
  // The byte rate is built on the already truncated blockAlign: 12 bits times 3 channels is 36
  // bits, or 4 whole bytes, and 1000 * 4 gives 4000, not the 4500 of an exact division. Four-bit
  // mono comes to 0 for both fields and is still written.
  const Case cases[] = {{16, 1, 44100, 2, 88200},
                        {8, 1, 8000, 1, 8000},
                        {24, 2, 48000, 6, 288000},
                        {12, 3, 1000, 4, 4000},
                        {4, 1, 1000, 0, 0}};
  const std::string path = pathOf("out.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
    // Null samples are accepted when the byte count is 0, and the file is then the bare 44-byte
    // header. With a nonzero count the same pointer is a failure, as tested further down.
    ASSERT_TRUE(writeWave(path.c_str(), nullptr, 0, c.bits, c.channels, c.rate));
    const Bytes written = readFile(path);
    ASSERT_EQ(written.size(), 44u);
    EXPECT_EQ(written[22] | (written[23] << 8), c.channels);
    EXPECT_EQ(readLittle32(written, 24), c.rate);
    EXPECT_EQ(readLittle32(written, 28), c.byteRate);
    EXPECT_EQ(static_cast<uint32_t>(written[32] | (written[33] << 8)), c.blockAlign);
    EXPECT_EQ(written[34] | (written[35] << 8), c.bits);
  }
}

TEST_F(WaveFileTest, WriteReadRoundTripKeepsFormatAndTheFirstChannel) {
  const std::vector<int16_t> output = rampSamples(2 * 750);
  const std::string path = pathOf("round.wav");
  ASSERT_TRUE(writeWave(path.c_str(), output.data(), 3000, 16, 2, 22050));
  ASSERT_TRUE(readWave(path.c_str(), MARGIN, format, dataBytes, samples));
  EXPECT_EQ(takeConsole(), "read=3000\n");
  expectFormat({1, 2, 22050, 88200, 4, 16});
  // The 1500 samples form 750 stereo frames, so every second sample returns, 1500 bytes in all,
  // ahead of the margin.
  expectBuffer(firstChannel(bufferBytes(output), 4), 3000, 750 * 2 + MARGIN * 2);
}

TEST_F(WaveFileTest, WriterReplacesAnExistingFileWhole) {
  const std::string path = writeFile("out.wav", patternBytes(100000));
  const std::vector<int16_t> output = rampSamples(10);
  ASSERT_TRUE(writeWave(path.c_str(), output.data(), 20, 16, 1, 44100));
  // 44 header bytes plus 20 sample bytes. Writing over the old content without truncating it would
  // leave the length at 100000.
  EXPECT_EQ(readFile(path).size(), 64u);
  EXPECT_EQ(folderEntries(), std::set<std::string>{"out.wav"});
}

// Every failure gives -1 and leaves the folder as it was: no output, no temporary file.
TEST_F(WaveFileTest, FailedWritesLeaveNothingBehind) {
  const std::vector<int16_t> output = rampSamples(1000);
  // This folder has to exist before the cases run: one of them uses it as the output path, and the
  // listing after each case expects it as the sole entry.
  std::filesystem::create_directory(pathOf("taken"));
  struct Case {
    const char* name;
    std::string path;
    const int16_t* samples;
    uint32_t byteCount;
    int bits;
    int channels;
  };
  // The last two rows overflow by derivation: 65535 channels of 2 bytes need a blockAlign of
  // 131070, and 0xFFFFFFF0 + 36 passes 2^32. The buffer holds just 2000 bytes, so the size must be
  // refused before any sample is read.
  const Case cases[] = {
      {"missing folder", pathOf("missing/out.wav"), output.data(), 2000, 16, 1},
      {"path is a folder", pathOf("taken"), output.data(), 2000, 16, 1},
      {"empty path", "", output.data(), 2000, 16, 1},
      {"no samples", pathOf("out.wav"), nullptr, 2000, 16, 1},
      {"negative channels", pathOf("out.wav"), output.data(), 2000, 16, -1},
      {"bits beyond 16 bits", pathOf("out.wav"), output.data(), 2000, 70000, 1},
      {"blockAlign beyond 16 bits", pathOf("out.wav"), output.data(), 2000, 16, 65535},
      {"RIFF size beyond 32 bits", pathOf("out.wav"), output.data(), 0xFFFFFFF0u, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(writeWave(c.path.c_str(), c.samples, c.byteCount, c.bits, c.channels, 44100));
    EXPECT_EQ(folderEntries(), std::set<std::string>{"taken"});
    EXPECT_TRUE(std::filesystem::is_empty(pathOf("taken")));
  }
  // Tested apart from the table because its path is a std::string, which cannot represent a null
  // pointer.
  EXPECT_FALSE(writeWave(nullptr, output.data(), 2000, 16, 1, 44100));
  EXPECT_EQ(takeConsole(), "");
}

// A write that fails part-way (here: the file size limit, which Windows does not have) is not passed off
// as a finished file.
#ifndef _WIN32
TEST_F(WaveFileTest, WriteErrorFailsAndLeavesNothing) {
  const std::vector<int16_t> output = rampSamples(200000);
  const std::string path = pathOf("out.wav");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Lowers only the soft limit, so an unprivileged process can raise it again. The file would need
  // 400044 bytes and is stopped at 10000.
  small.rlim_cur = 10000;
  // By default SIGXFSZ ends the process; when it is ignored, the write that crosses the limit
  // returns an error, which the writer can then report.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = writeWave(path.c_str(), output.data(), 400000, 16, 1, 44100);
  // The limit applies to the whole process, so it is lifted before the expectations, whose own
  // output could otherwise be cut when it goes to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_TRUE(folderEntries().empty());
}
#endif

}  // namespace
