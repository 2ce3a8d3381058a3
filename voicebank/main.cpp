#include "voicebank/frq_run.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it uses
#include <shellapi.h>

#include <string>
#include <vector>

// The arguments as UTF-8 byte strings, the form the file access takes on Windows.
int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), bytes, nullptr, nullptr);
    }
    argument.resize(argument.size() - 1);
    arguments.push_back(argument);
  }
  LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  SetConsoleOutputCP(CP_UTF8);
  return runFrq(static_cast<int>(arguments.size()), argv.data());
}
#else
int main(int argc, char** argv) {
  return runFrq(argc, argv);  // 0, 1 (failures or findings), 2 (usage)
}
#endif
