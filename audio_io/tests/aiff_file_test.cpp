#include "audio_io/aiff_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "audio_io/tests/audio_file_fixture.h"
#include "audio_io/wave_file.h"
#include "common/console_texts.h"

namespace {

constexpr int MARGIN = INPUT_MARGIN_FRAMES;

// The 80-bit extended form of a whole rate: exponent 16383 + the index of its top bit, mantissa with the
// leading bit explicit.
Bytes extendedRate(uint32_t rate) {
  Bytes bytes;
  if (rate == 0) {
    return Bytes(10, 0);
  }
  int top = 31;
  while ((rate >> top) == 0) {
    --top;
  }
  appendBig16(bytes, static_cast<uint32_t>(16383 + top));
  appendBig32(bytes, rate << (31 - top));
  appendBig32(bytes, 0);
  return bytes;
}

Bytes commonBody(int channels, uint32_t frames, int bits, const Bytes& rate) {
  Bytes body;
  appendBig16(body, static_cast<uint32_t>(channels));
  appendBig32(body, frames);
  appendBig16(body, static_cast<uint32_t>(bits));
  body.insert(body.end(), rate.begin(), rate.end());
  return body;
}

// SSND body: offset and blockSize (0), then sampleBytes bytes of pattern data.
Bytes soundBody(size_t sampleBytes) {
  Bytes body(8, 0);
  const Bytes data = patternBytes(sampleBytes);
  body.insert(body.end(), data.begin(), data.end());
  return body;
}

ChunkFile makeAiff(int bitsPerSample, int channels, uint32_t sampleRate, uint32_t frames) {
  ChunkFile file;
  file.outerId = "FORM";
  file.formType = "AIFF";
  file.bigEndian = true;
  file.chunks.push_back({"COMM", commonBody(channels, frames, bitsPerSample, extendedRate(sampleRate))});
  file.chunks.push_back({"SSND", soundBody(static_cast<size_t>(frames) * channels * bitsPerSample / 8)});
  return file;
}

// The first-channel values of the first count frames of the pattern data of soundBody: big-endian samples,
// channels interleaved.
std::vector<int16_t> expectedSamples(size_t count, int channels = 1) {
  const size_t stride = 2 * static_cast<size_t>(channels);
  const Bytes data = patternBytes(stride * count);
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>((data[stride * i] << 8) | data[stride * i + 1]);
  }
  return samples;
}

std::string printed(const char* text, unsigned value) {
  char line[256];
  std::snprintf(line, sizeof(line), text, value);
  return line;
}

class AiffFileTest : public AudioFileTest {
 protected:
  int load(const Bytes& bytes, int marginFrames = MARGIN) {
    return readAiff(writeFile("in.aiff", bytes).c_str(), marginFrames, format, dataBytes, samples);
  }

  // samples holds the first channel of converted frames of the pattern, then zeros: one value per frame
  // begun in the declared data, then the margin.
  void expectBuffer(size_t converted, uint32_t declared, int channels = 1) {
    EXPECT_EQ(dataBytes, declared);
    const size_t blockAlign = 2 * static_cast<size_t>(channels);
    ASSERT_EQ(samples.size(), (declared + blockAlign - 1) / blockAlign + MARGIN);
    const std::vector<int16_t> expected = expectedSamples(converted, channels);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), samples.begin()));
    for (size_t i = converted; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i], 0) << "sample " << i;
    }
  }

  // 16-bit PCM of the given layout.
  void expectAiffFormat(uint16_t channels, uint32_t sampleRate) const {
    const uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
    expectFormat({1, channels, sampleRate, sampleRate * blockAlign, blockAlign, 16});
  }
};

TEST_F(AiffFileTest, MonoFileLoadsAsLittleEndianSamplesWithMargin) {
  ASSERT_EQ(load(toBytes(makeAiff(16, 1, 44100, 1000))), AIFF_OK);
  EXPECT_EQ(takeConsole(), "");
  expectAiffFormat(1, 44100);
  expectBuffer(1000, 2000);
  EXPECT_EQ(samples.size() * 2, 2000u + 6144u);
}

// Only the first channel is kept, and the margin counts kept frames: the buffer follows the SSND data, not
// the channel count COMM claims.
TEST_F(AiffFileTest, FirstChannelIsKeptWhateverTheChannelCount) {
  struct Case {
    int channels;
    uint32_t frames;
  };
  const Case cases[] = {{2, 700}, {5, 301}, {AIFF_MAX_CHANNELS, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels");
    ASSERT_EQ(load(toBytes(makeAiff(16, c.channels, 48000, c.frames))), AIFF_OK);
    expectAiffFormat(static_cast<uint16_t>(c.channels), 48000);
    EXPECT_EQ(samples.size(), c.frames + MARGIN);
    expectBuffer(c.frames, c.frames * 2 * c.channels, c.channels);
  }
  // A last frame cut short by the end of the data: its first sample is kept when it is whole.
  ChunkFile file = makeAiff(16, 3, 48000, 0);
  file.chunks[0].body = commonBody(3, 100, 16, extendedRate(48000));
  for (size_t lastBytes : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "last frame of " << lastBytes << " bytes");
    file.chunks[1].body = soundBody(99 * 6 + lastBytes);
    ASSERT_EQ(load(toBytes(file)), AIFF_OK);
    expectBuffer(lastBytes == 2 ? 100 : 99, static_cast<uint32_t>(99 * 6 + lastBytes), 3);
  }
  // The file ends inside the first sample of the last frame: that byte is not taken for a sample.
  file.chunks[1].body = soundBody(100 * 6);
  Bytes bytes = toBytes(file);
  bytes.resize(bytes.size() - 5);
  ASSERT_EQ(load(bytes), AIFF_OK);
  expectBuffer(99, 600, 3);
}

TEST_F(AiffFileTest, RateIsTheIntegerPartOfTheExtendedNumber) {
  const Bytes rate44100 = extendedRate(44100);
  EXPECT_EQ(rate44100, (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  struct Case {
    const char* name;
    uint32_t exponentWord;
    uint32_t mantissaTop;
    uint32_t mantissaLow;
    uint32_t rate;
  };
  const Case cases[] = {
      {"44100", 0x400E, 0xAC440000u, 0, 44100},
      {"8000", 0x400B, 0xFA000000u, 0, 8000},
      {"44100.5 drops the fraction", 0x400E, 0xAC448000u, 0, 44100},
      {"fraction below the top 32 bits", 0x401E, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"1 Hz (exponent 0)", 0x3FFF, 0x80000000u, 0, 1},
      {"0.5 Hz (exponent -1)", 0x3FFE, 0x80000000u, 0, 0},
      {"2^32 Hz (exponent 32)", 0x401F, 0x80000000u, 0, 0},
      {"zero", 0, 0, 0, 0},
      {"infinity", 0x7FFF, 0x80000000u, 0, 0},
      {"negative: sign ignored", 0xC00E, 0xAC440000u, 0, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rate;
    appendBig16(rate, c.exponentWord);
    appendBig32(rate, c.mantissaTop);
    appendBig32(rate, c.mantissaLow);
    ChunkFile file = makeAiff(16, 1, 44100, 10);
    file.chunks[0].body = commonBody(1, 10, 16, rate);
    ASSERT_EQ(load(toBytes(file)), AIFF_OK);
    EXPECT_EQ(format.sampleRate, c.rate);
    EXPECT_EQ(format.byteRate, static_cast<uint32_t>(uint64_t{c.rate} * 2));
  }
}

// Each unusable file prints its message as it stands and fails; the caller adds nothing.
TEST_F(AiffFileTest, UnusableFilesPrintTheirMessageAndFail) {
  const Bytes plain = toBytes(makeAiff(16, 1, 44100, 10));
  ChunkFile wave;  // the header of a RIFF WAVE file
  wave.chunks.push_back({"fmt ", Bytes(16, 0)});
  ChunkFile compressed = makeAiff(16, 1, 44100, 10);
  compressed.formType = "AIFC";
  ChunkFile shortComm = makeAiff(16, 1, 44100, 10);
  shortComm.chunks[0].body.resize(6);  // ends before sampleSize
  ChunkFile cutComm = makeAiff(16, 1, 44100, 10);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string console;
  };
  const Case cases[] = {
      {"WAV named .aiff", toBytes(wave), printed(TEXT_AIFF_NOT_FORM, 0x46464952u)},
      {"empty file", {}, printed(TEXT_AIFF_NOT_FORM, 0)},
      {"FORM only", Bytes(plain.begin(), plain.begin() + 4), printed(TEXT_AIFF_NOT_AIFF, 0)},
      {"compressed AIFC", toBytes(compressed), printed(TEXT_AIFF_NOT_AIFF, 0x43464941u)},
      {"24-bit", toBytes(makeAiff(24, 1, 44100, 10)), TEXT_AIFF_NOT_16BIT},
      {"8-bit", toBytes(makeAiff(8, 2, 44100, 10)), TEXT_AIFF_NOT_16BIT},
      {"COMM too short for sampleSize", toBytes(shortComm), TEXT_AIFF_NOT_16BIT},
      {"COMM cut by the end of the file", Bytes(plain.begin(), plain.begin() + 26), TEXT_AIFF_NOT_16BIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(c.bytes), AIFF_FAILED);
    EXPECT_EQ(takeConsole(), c.console);
    EXPECT_TRUE(samples.empty());
  }
  const std::string riff = printed(TEXT_AIFF_NOT_FORM, 0x46464952u);
  EXPECT_EQ(riff.substr(riff.size() - 10), "46464952 \n");
  EXPECT_EQ(readAiff(pathOf("absent.aiff").c_str(), MARGIN, format, dataBytes, samples), AIFF_FAILED);
  EXPECT_EQ(takeConsole(), TEXT_AIFF_OPEN_ERROR);
}

// Editors and converters often write a chunk (FVER, a name, markers) ahead of COMM: the COMM found anywhere
// before SSND gives the format, whatever stands in front of it.
TEST_F(AiffFileTest, CommIsFoundBehindOtherChunks) {
  const std::vector<Chunk> leading[] = {
      {{"FVER", Bytes(4, 0)}},
      {{"NAME", patternBytes(5)}, {"MARK", patternBytes(2)}, {"ANNO", patternBytes(9)}},
  };
  for (const std::vector<Chunk>& chunks : leading) {
    SCOPED_TRACE(chunks[0].id + " and " + std::to_string(chunks.size() - 1) + " more");
    auto withLeading = [&](ChunkFile file) {
      file.chunks.insert(file.chunks.begin(), chunks.begin(), chunks.end());
      return toBytes(file);
    };
    EXPECT_EQ(load(withLeading(makeAiff(24, 1, 44100, 10))), AIFF_FAILED);
    EXPECT_EQ(takeConsole(), TEXT_AIFF_NOT_16BIT);
    EXPECT_TRUE(samples.empty());

    ASSERT_EQ(load(withLeading(makeAiff(16, 1, 22050, 300))), AIFF_OK);
    EXPECT_EQ(takeConsole(), "");
    expectAiffFormat(1, 22050);
    expectBuffer(300, 600);

    ASSERT_EQ(load(withLeading(makeAiff(16, 2, 48000, 300))), AIFF_OK);
    expectAiffFormat(2, 48000);
    expectBuffer(300, 1200, 2);
  }
}

// Without a COMM ahead of SSND, 44100 Hz mono 16-bit stands and, with no frame count known, every sample of
// SSND is converted; a second COMM does not replace the first.
TEST_F(AiffFileTest, OnlyTheFirstCommBeforeSoundCounts) {
  struct Case {
    const char* name;
    std::function<void(ChunkFile&)> change;
    uint16_t channels;
    uint32_t sampleRate;
    size_t frames;  // converted
  };
  const Case cases[] = {
      {"no COMM at all", [](ChunkFile& f) { f.chunks.erase(f.chunks.begin()); }, 1, 44100, 600},
      {"SSND first, COMM after", [](ChunkFile& f) { std::swap(f.chunks[0], f.chunks[1]); }, 1, 44100, 600},
      {"a second COMM before SSND",
       [](ChunkFile& f) {
         f.chunks.insert(f.chunks.begin() + 1, {"COMM", commonBody(1, 10, 24, extendedRate(8000))});
       },
       2, 22050, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkFile file = makeAiff(16, 2, 22050, 300);
    c.change(file);
    ASSERT_EQ(load(toBytes(file)), AIFF_OK);
    EXPECT_EQ(takeConsole(), "");
    expectAiffFormat(c.channels, c.sampleRate);
    expectBuffer(c.frames, 1200, c.channels);
  }
}

// The buffer covers dataBytes (from the SSND size) plus the margin; converted are the COMM frames that the
// SSND body really holds, the rest is zero.
TEST_F(AiffFileTest, CommFramesAndSoundSizeAreReconciled) {
  struct Case {
    const char* name;
    uint32_t commFrames;
    size_t presentBytes;  // sample bytes in the SSND body
    uint32_t bodySize;    // the SSND size field
    size_t droppedBytes;  // cut from the end of the file
    size_t converted;     // samples
    uint32_t dataBytes;
  };
  const uint32_t slack = static_cast<uint32_t>(DATA_SIZE_SLACK_BYTES);
  const Case cases[] = {
      {"agreeing", 1000, 2000, 2008, 0, 1000, 2000},
      {"COMM claims more frames", 5000, 2000, 2008, 0, 1000, 2000},
      {"COMM claims fewer frames", 300, 2000, 2008, 0, 300, 2000},
      {"COMM claims 2^32 - 1 frames", 0xFFFFFFFFu, 2000, 2008, 0, 1000, 2000},
      {"SSND cut by the end of the file", 1000, 2000, 2008, 1000, 500, 2000},
      {"SSND cut inside a sample", 1000, 2000, 2008, 999, 500, 2000},
      {"odd SSND size", 2000, 2001, 2009, 0, 1000, 2001},
      {"SSND shorter than its fields", 1000, 0, 4, 4, 0, 0},
      {"SSND of fields only", 1000, 0, 8, 0, 0, 0},
      {"size exactly the slack beyond the file", 1000, 2000, 2008 + slack, 0, 1000, 2000 + slack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkFile file = makeAiff(16, 1, 44100, 0);
    file.chunks[0].body = commonBody(1, c.commFrames, 16, extendedRate(44100));
    file.chunks[1].body = soundBody(c.presentBytes);
    file.chunks[1].declaredSize = c.bodySize;
    Bytes bytes = toBytes(file);
    bytes.resize(bytes.size() - c.droppedBytes);
    ASSERT_EQ(load(bytes), AIFF_OK);
    expectBuffer(c.converted, c.dataBytes);
  }
}

TEST_F(AiffFileTest, ChunkLayoutsLoad) {
  struct Case {
    const char* name;
    std::function<void(ChunkFile&)> change;
    uint32_t sampleRate;
  };
  const Case cases[] = {
      {"odd-sized chunk (pad byte) before SSND",
       [](ChunkFile& f) {
         f.chunks.insert(f.chunks.begin() + 1, {"NAME", patternBytes(5)});
       },
       44100},
      {"several chunks before SSND",
       [](ChunkFile& f) {
         f.chunks.insert(f.chunks.begin() + 1, {"ANNO", patternBytes(9)});
         f.chunks.insert(f.chunks.begin() + 1, {"MARK", patternBytes(2)});
       },
       44100},
      {"COMM longer than 18 bytes", [](ChunkFile& f) { appendBig32(f.chunks[0].body, 0x12345678u); }, 44100},
      {"COMM of odd size", [](ChunkFile& f) { f.chunks[0].body.push_back(1); }, 44100},
      {"COMM ending inside the rate mantissa", [](ChunkFile& f) { f.chunks[0].body.resize(14); }, 44100},
      {"COMM ending before the rate", [](ChunkFile& f) { f.chunks[0].body.resize(8); }, 0},
      {"chunks after SSND",
       [](ChunkFile& f) {
         f.chunks.push_back({"COMM", Bytes(3, 0xFF)});
       },
       44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkFile file = makeAiff(16, 1, 44100, 400);
    c.change(file);
    ASSERT_EQ(load(toBytes(file)), AIFF_OK);
    expectAiffFormat(1, c.sampleRate);
    expectBuffer(400, 800);
  }
}

// No SSND that can be held: nothing printed (the caller reports the load error), nothing sized.
TEST_F(AiffFileTest, MissingOrUnholdableSoundGivesNoSamples) {
  const Bytes plain = toBytes(makeAiff(16, 1, 44100, 100));
  auto changed = [](const std::function<void(ChunkFile&)>& change) {
    ChunkFile file = makeAiff(16, 1, 44100, 100);
    change(file);
    return toBytes(file);
  };
  struct Case {
    const char* name;
    Bytes bytes;
    int marginFrames = MARGIN;
  };
  const Case cases[] = {
      {"header only", Bytes(plain.begin(), plain.begin() + 12)},
      {"COMM only", Bytes(plain.begin(), plain.begin() + 38)},
      {"SSND header cut", Bytes(plain.begin(), plain.begin() + 44)},
      {"chunk size beyond the file before SSND", changed([](ChunkFile& f) {
         f.chunks.insert(f.chunks.begin() + 1, {"ANNO", Bytes(4), 0xFFFFFFF0u});
       })},
      {"2 GiB SSND in a small file", changed([](ChunkFile& f) { f.chunks[1].declaredSize = 0x80000000u; })},
      {"largest SSND size", changed([](ChunkFile& f) { f.chunks[1].declaredSize = 0xFFFFFFFFu; })},
      {"SSND one byte beyond the slack", changed([](ChunkFile& f) {
         f.chunks[1].declaredSize =
             static_cast<uint32_t>(f.chunks[1].body.size() + DATA_SIZE_SLACK_BYTES + 1);
       })},
      {"zero channels",
       changed([](ChunkFile& f) { f.chunks[0].body = commonBody(0, 100, 16, extendedRate(44100)); })},
      {"channels beyond a 16-bit blockAlign",
       changed([](ChunkFile& f) { f.chunks[0].body = commonBody(40000, 100, 16, extendedRate(44100)); })},
      {"margin beyond the data limit", plain, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    format.channels = 9;  // reset by the reader
    EXPECT_EQ(load(c.bytes, c.marginFrames), AIFF_NO_SAMPLES);
    EXPECT_EQ(takeConsole(), "");
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(dataBytes, 0u);
    EXPECT_EQ(format.channels, 0);
  }
}

}  // namespace
