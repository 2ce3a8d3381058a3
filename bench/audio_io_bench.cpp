// Loading and writing a sample of 10 s at 44100 Hz, mono 16-bit: the file work of one note.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_io/aiff_file.h"
#include "audio_io/wave_file.h"
#include "common/console.h"

namespace {

constexpr int BENCH_FRAMES = 441000;  // 10 s at 44100 Hz

std::vector<int16_t> benchSamples() {
  std::vector<int16_t> samples(BENCH_FRAMES);
  for (int i = 0; i < BENCH_FRAMES; ++i) {
    // The product stays below 2^31 (440999 * 613 = 270332387). The remainder 0 ... 65535 is
    // shifted to the full 16-bit range: i = 0 gives -32768, i = 107 gives 55 - 32768 = -32713.
    samples[i] = static_cast<int16_t>((i * 613) % 65536 - 32768);
  }
  return samples;
}

// A folder with the sample as WAV and AIFF, removed at exit.
struct BenchFolder {
  std::string path;
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "audio_io_bench_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of pattern, which then
    // holds the real folder name. path must be set before wavePath() and aiffPath() are used
    // below.
    path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    const std::vector<int16_t> samples = benchSamples();
    writeWave(wavePath().c_str(), samples.data(), BENCH_FRAMES * 2, 16, 1, 44100);
    std::vector<unsigned char> aiff;
    // Takes an explicit count because some of the strings contain zero bytes.
    auto put = [&aiff](const char* bytes, size_t count) { aiff.insert(aiff.end(), bytes, bytes + count); };
    auto big32 = [&aiff](uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8)
        aiff.push_back(static_cast<unsigned char>(v >> shift));
    };
    put("FORM", 4);
    // Form type (4), the whole COMM chunk (8 + 18 = 26), the SSND header with its two leading
    // fields (8 + 8 = 16) and the samples: 46 + 882000 = 882046.
    big32(4 + 26 + 16 + BENCH_FRAMES * 2);
    put("AIFFCOMM", 8);
    // Channels (2), frame count (4), sample size (2) and the 80-bit sample rate (10) make 18
    // bytes.
    big32(18);
    put("\x00\x01", 2);
    big32(BENCH_FRAMES);
    put("\x00\x10\x40\x0e\xac\x44\x00\x00\x00\x00\x00\x00", 12);
    put("SSND", 4);
    // The 8 covers the offset and block size written next, both 0, so the samples follow directly.
    big32(8 + BENCH_FRAMES * 2);
    big32(0);
    big32(0);
    // AIFF stores the high byte first, unlike the buffer on a little-endian host.
    for (int16_t sample : samples) {
      aiff.push_back(static_cast<unsigned char>(static_cast<uint16_t>(sample) >> 8));
      aiff.push_back(static_cast<unsigned char>(sample & 0xFF));
    }
    FILE* file = std::fopen(aiffPath().c_str(), "wb");
    if (file != nullptr) {
      std::fwrite(aiff.data(), 1, aiff.size(), file);
      std::fclose(file);
    }
    // Each successful readWave prints a line, which would otherwise reach the terminal on every
    // iteration.
    consoleOut = std::fopen("/dev/null", "w");
  }
  ~BenchFolder() {
    if (consoleOut != stdout && consoleOut != nullptr) {
      std::fclose(consoleOut);
      consoleOut = stdout;
    }
    // With an error code, remove_all reports file system errors there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string wavePath() const {
    return path + "/voice.wav";
  }
  std::string aiffPath() const {
    return path + "/voice.aiff";
  }
};

// The folder is built on the first call and shared by the benchmarks. They call this before their
// timed loops, so making the files is not measured.
const BenchFolder& benchFolder() {
  static const BenchFolder folder;
  return folder;
}

void BM_ReadWave(benchmark::State& state) {
  const std::string path = benchFolder().wavePath();
  WaveFormat format;
  uint32_t dataBytes = 0;
  std::vector<int16_t> samples;
  for (auto _ : state) {
    benchmark::DoNotOptimize(readWave(path.c_str(), INPUT_MARGIN_FRAMES, format, dataBytes, samples));
  }
  // Counts the 882000 sample bytes of each pass, without header or margin; int64_t keeps the
  // product from overflowing an int.
  state.SetBytesProcessed(state.iterations() * int64_t{BENCH_FRAMES} * 2);
}
BENCHMARK(BM_ReadWave)->Unit(benchmark::kMillisecond);

void BM_ReadAiff(benchmark::State& state) {
  const std::string path = benchFolder().aiffPath();
  WaveFormat format;
  uint32_t dataBytes = 0;
  std::vector<int16_t> samples;
  for (auto _ : state) {
    benchmark::DoNotOptimize(readAiff(path.c_str(), INPUT_MARGIN_FRAMES, format, dataBytes, samples));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{BENCH_FRAMES} * 2);
}
BENCHMARK(BM_ReadAiff)->Unit(benchmark::kMillisecond);

void BM_WriteWave(benchmark::State& state) {
  // A name of its own leaves voice.wav, the input of BM_ReadWave, untouched. After the first pass,
  // each write replaces an existing file.
  const std::string path = benchFolder().path + "/note.wav";
  const std::vector<int16_t> samples = benchSamples();
  for (auto _ : state) {
    benchmark::DoNotOptimize(writeWave(path.c_str(), samples.data(), BENCH_FRAMES * 2, 16, 1, 44100));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{BENCH_FRAMES} * 2);
}
BENCHMARK(BM_WriteWave)->Unit(benchmark::kMillisecond);

}  // namespace
