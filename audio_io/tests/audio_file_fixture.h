#pragma once

// Test support for the audio_io readers and writer: chunk files built in code (so that a test changes the
// one field that shows a fault), a temporary folder per test and the console captured in memory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio_io/wave_format.h"
#include "common/console.h"
#include "common/tests/test_platform.h"

using Bytes = std::vector<uint8_t>;

inline void appendId(Bytes& bytes, const std::string& id) {
  bytes.insert(bytes.end(), id.begin(), id.end());
}

inline void appendLittle16(Bytes& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

inline void appendLittle32(Bytes& bytes, uint32_t value) {
  appendLittle16(bytes, value & 0xFFFF);
  appendLittle16(bytes, value >> 16);
}

inline void appendBig16(Bytes& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  bytes.push_back(static_cast<uint8_t>(value & 0xFF));
}

inline void appendBig32(Bytes& bytes, uint32_t value) {
  appendBig16(bytes, value >> 16);
  appendBig16(bytes, value & 0xFFFF);
}

inline uint32_t readLittle32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Sample data that is not symmetric in any way a byte-order or offset mistake could hide: byte k.
inline Bytes patternBytes(size_t count) {
  Bytes bytes(count);
  for (size_t k = 0; k < count; ++k) {
    bytes[k] = static_cast<uint8_t>(k * 37 + 11);
  }
  return bytes;
}

// What a reader keeps of frame data: the first KEPT_FRAME_BYTES of every blockAlign-byte frame (the last
// frame possibly cut short), or everything when blockAlign <= KEPT_FRAME_BYTES.
inline Bytes firstChannel(const Bytes& data, size_t blockAlign) {
  if (blockAlign <= KEPT_FRAME_BYTES) {
    return data;
  }
  Bytes kept;
  for (size_t frame = 0; frame < data.size(); frame += blockAlign) {
    for (size_t k = frame; k < frame + KEPT_FRAME_BYTES && k < data.size(); ++k) {
      kept.push_back(data[k]);
    }
  }
  return kept;
}

struct Chunk {
  std::string id;  // written as is (a shorter id makes a truncated file)
  Bytes body;
  std::optional<uint32_t> declaredSize = std::nullopt;  // the size field, when not body.size()
};

// A RIFF (little-endian) or IFF (big-endian) file: outer id, size, form type, then the chunks, each body of
// odd size followed by a pad byte.
struct ChunkFile {
  std::string outerId = "RIFF";
  std::string formType = "WAVE";
  bool bigEndian = false;
  std::vector<Chunk> chunks;
  std::optional<uint32_t> declaredSize;  // the outer size field, when it is not to be the true size

  Chunk* find(const std::string& id) {
    for (Chunk& chunk : chunks) {
      if (chunk.id == id) {
        return &chunk;
      }
    }
    return nullptr;
  }
};

inline Bytes toBytes(const ChunkFile& file) {
  Bytes body;
  appendId(body, file.formType);
  for (const Chunk& chunk : file.chunks) {
    appendId(body, chunk.id);
    const uint32_t size = chunk.declaredSize.value_or(static_cast<uint32_t>(chunk.body.size()));
    file.bigEndian ? appendBig32(body, size) : appendLittle32(body, size);
    body.insert(body.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.body.size() % 2 != 0) {
      body.push_back(0);
    }
  }
  Bytes bytes;
  appendId(bytes, file.outerId);
  const uint32_t size = file.declaredSize.value_or(static_cast<uint32_t>(body.size()));
  file.bigEndian ? appendBig32(bytes, size) : appendLittle32(bytes, size);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// A temporary folder for each test, removed with all it holds afterwards, the console in memory, and the
// results of one read.
class AudioFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = makeTemporaryFolder(testing::TempDir() + "audio_io_");
    ASSERT_NE(folder, "");
    console_ = std::make_unique<MemoryStream>();
    ASSERT_NE(console_->stream(), nullptr);
    consoleOut = console_->stream();
  }

  void TearDown() override {
    consoleOut = stdout;
    console_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string pathOf(const std::string& name) const {
    return folder + "/" + name;
  }

  std::string writeFile(const std::string& name, const Bytes& bytes) const {
    const std::string path = pathOf(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
      }
      std::fclose(file);
    }
    return path;
  }

  static Bytes readFile(const std::string& path) {
    Bytes bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      return bytes;
    }
    unsigned char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0) {
      bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
    return bytes;
  }

  // Names of everything in the folder (a leftover temporary file shows here).
  std::set<std::string> folderEntries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Everything written to the console so far; the capture starts empty again.
  std::string takeConsole() {
    std::string text = console_->text();
    console_->clear();
    consoleOut = console_->stream();
    return text;
  }

  void expectFormat(const WaveFormat& expected) const {
    EXPECT_EQ(format.formatTag, expected.formatTag);
    EXPECT_EQ(format.channels, expected.channels);
    EXPECT_EQ(format.sampleRate, expected.sampleRate);
    EXPECT_EQ(format.byteRate, expected.byteRate);
    EXPECT_EQ(format.blockAlign, expected.blockAlign);
    EXPECT_EQ(format.bitsPerSample, expected.bitsPerSample);
  }

  std::string folder;
  // What a reader returns.
  WaveFormat format;
  uint32_t dataBytes = 0;
  std::vector<int16_t> samples;

 private:
  std::unique_ptr<MemoryStream> console_;
};

// The bytes of a sample buffer, for comparing with file bytes.
inline Bytes bufferBytes(const std::vector<int16_t>& samples) {
  const uint8_t* first = reinterpret_cast<const uint8_t*>(samples.data());
  return Bytes(first, first + samples.size() * 2);
}
