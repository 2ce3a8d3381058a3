/*
 * Builds sample files in scratch folders, runs command-line programs on them and hands back what
 * they printed for the tests to compare. Paths come from a ScratchFolder, which must outlive each
 * use of the files under it. Every run goes through the shell with its arguments quoted, and its
 * output can then be cut into lines by prefix. Scratch folders and the error file carry the
 * process id, so test processes running side by side stay apart.
 */
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_io/wave_file.h"
#include "demo/voice_generator.h"

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct ScratchFolder {
  std::filesystem::path path;
  explicit ScratchFolder(const std::string& name) {
    path = std::filesystem::temp_directory_path() / ("morvane-frq-" + name + "-" + std::to_string(getpid()));
    // An ended process may have had the same id and left its folder behind; its files would
    // otherwise mix with this test's.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code error;
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the test process.
    std::filesystem::remove_all(path, error);
  }
  std::string operator/(const std::string& relative) const {
    return (path / relative).string();
  }
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Writes a generated voice sample at path (its folders created).
inline void writeVoice(const std::string& path, double f0, double seconds, int sampleRate = 44100,
                       int channels = 1, uint32_t seed = 1) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  VoiceParameters parameters;
  parameters.f0 = f0;
  parameters.seconds = seconds;
  parameters.sampleRate = sampleRate;
  parameters.channels = channels;
  parameters.seed = seed;
  const std::vector<int16_t> samples = generateVoice(parameters);
  // The size is in bytes, two for each 16-bit value.
  writeWave(path.c_str(), samples.data(), static_cast<uint32_t>(samples.size() * 2), 16, channels,
            static_cast<uint32_t>(sampleRate));
}

// Sets the modification time of path to seconds since 1970.
inline void setModified(const std::string& path, long seconds) {
  utimbuf times;
  times.actime = seconds;
  times.modtime = seconds;
  utime(path.c_str(), &times);
}

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: a'b becomes 'a'\''b'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

struct RunResult {
  int status = -1;  // the exit status, -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs program with arguments (each passed as it stands), standard error to a file beside the output.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  // One name serves every run of this process, so runs must not overlap.
  const std::string errorFile =
      (std::filesystem::temp_directory_path() / ("morvane-frq-err-" + std::to_string(getpid()))).string();
  std::string command = shellQuoted(program);
  for (const std::string& argument : arguments) {
    command.append(" ").append(shellQuoted(argument));
  }
  // With empty standard input, a program that reads it meets end of file and does not wait on the
  // terminal.
  command.append(" 2>").append(shellQuoted(errorFile)).append(" </dev/null");
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  size_t got = 0;
  // Reads to end of file before pclose, which would cut off a program still writing. Appending by
  // count keeps zero bytes.
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.out.append(buffer, got);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = fileBytes(errorFile);
  std::remove(errorFile.c_str());
  return result;
}

inline RunResult runFrqTool(const std::vector<std::string>& arguments) {
  return runProgram(MORVANE_FRQ_EXE, arguments);
}

// The lines of text that begin with prefix.
inline std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // A last line without a newline still counts: in "a\nb" the second line runs from 2 to 3, and
    // begin then becomes 4, which ends the loop.
    end = end == std::string::npos ? text.size() : end;
    if (text.compare(begin, prefix.size(), prefix) == 0) {
      lines.push_back(text.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  return lines;
}
