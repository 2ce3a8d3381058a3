// Test tool: writes one file through PendingFile, so that a script can stop it with a signal at any system
// call (strace's fault injection) on either way of creating the file.
//
//   pending_file_tool <unnamed|named> <final path> <bytes>
//
// Writes <bytes> bytes (a pattern of the position, in 4096-byte writes, each flushed so that every write is
// a system call of its own) and commits. Exit status 0 when committed, 1 on a failure (the failed step and
// the system's reason on stderr), 2 on a bad command line. With "-" as the final path the same bytes go to
// standard output, so a script can make the expected file to compare with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_access.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "unnamed") != 0 && std::strcmp(argv[1], "named") != 0)) {
    std::fprintf(stderr, "usage: pending_file_tool <unnamed|named> <final path|-> <bytes>\n");
    return 2;
  }
  const int method = std::strcmp(argv[1], "named") == 0 ? PENDING_NAMED_ONLY : PENDING_UNNAMED_FIRST;
  const long total = std::strtol(argv[3], nullptr, 10);
  const bool toStandardOutput = std::strcmp(argv[2], "-") == 0;
  PendingFile pending;
  FILE* out = stdout;
  if (!toStandardOutput) {
    if (!beginPendingFile(pending, argv[2], method)) {
      std::fprintf(stderr, "create failed: %s\n", std::strerror(pending.failure.errorNumber));
      return 1;
    }
    out = pending.file;
  }
  char block[4096];
  for (long done = 0; done < total;) {
    const long count = total - done < 4096 ? total - done : 4096;
    for (long i = 0; i < count; ++i) {
      block[i] = static_cast<char>(((done + i) * 7 + (done + i) / 251) & 0xFF);
    }
    std::fwrite(block, 1, static_cast<size_t>(count), out);
    std::fflush(out);
    done += count;
  }
  if (toStandardOutput) {
    return 0;
  }
  if (!commitPendingFile(pending, argv[2])) {
    std::fprintf(stderr, "step %d failed: %s\n", pending.failure.step,
                 std::strerror(pending.failure.errorNumber));
    return 1;
  }
  return 0;
}
