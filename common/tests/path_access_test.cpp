// Paths as the command line gives them, in UTF-8: folders and names in any script, paths longer than 260
// characters, and on Windows the sharing rules between a run and other processes holding its files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/file_access.h"
#include "common/unicode_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string readAll(const std::string& path) {
  FILE* file = openFile(path.c_str(), "rb");
  if (file == nullptr) {
    return "<missing>";
  }
  std::string bytes;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes.append(buffer, got);
  }
  std::fclose(file);
  return bytes;
}

bool writeThroughPending(const std::string& path, const std::string& bytes, FileFailure* failure = nullptr) {
  PendingFile pending;
  if (!beginPendingFile(pending, path.c_str())) {
    if (failure != nullptr) {
      *failure = pending.failure;
    }
    return false;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), pending.file);
  const bool committed = commitPendingFile(pending, path.c_str());
  if (failure != nullptr) {
    *failure = pending.failure;
  }
  return committed;
}

// Names in the folder (as UTF-8), so that a temporary file left behind shows. On Windows listed with the
// system's calls on the "\\?\" form: the library's folder listing does not take paths beyond 260 characters.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
#ifdef _WIN32
  const std::u16string units = utf16FromUtf8(folder.c_str());
  const std::wstring given(units.begin(), units.end());
  wchar_t full[32768];
  const DWORD length = GetFullPathNameW(given.c_str(), 32768, full, nullptr);
  if (length == 0 || length >= 32768) {
    return {"<folder not found>"};
  }
  const std::wstring pattern = L"\\\\?\\" + std::wstring(full, length) + L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return {"<folder not listed>"};
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      const std::u16string wide(name.begin(), name.end());
      names.push_back(utf8FromUtf16(wide.data(), wide.size()));
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
#else
  for (const fs::directory_entry& entry : fs::directory_iterator(pathOf(folder))) {
    names.push_back(utf8Of(entry.path().filename()));
  }
#endif
  return names;
}

class PathAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root = fs::temp_directory_path() / ("morvane_paths_" + std::to_string(seed()));
    ASSERT_TRUE(fs::create_directories(root));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string folder(const std::string& utf8Name) {
    const fs::path made = root / pathOf(utf8Name);
    fs::create_directories(made);
    return utf8Of(made);
  }
  fs::path root;
};

// A sample's folder and name in the scripts users have; the list name is made from the UTF-8 bytes.
TEST_F(PathAccess, FilesInFoldersOfAnyScriptAreWrittenReadAndIdentified) {
  const char* folders[] = {"\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86", "\xe5\xbc\xa0\xe4\xbc\x9f", "Zo\xc3\xab",
                           "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd1\x8b",
                           "my voice bank"};
  for (const char* name : folders) {
    const std::string base = folder(name);
    const std::string path = base + "/\xe3\x81\x82 a\xf0\x9d\x84\x9e.wav";
    ASSERT_TRUE(writeThroughPending(path, "first")) << name;
    ASSERT_TRUE(writeThroughPending(path, "second, replacing")) << name;
    EXPECT_EQ(readAll(path), "second, replacing") << name;
    EXPECT_TRUE(fileExists(path.c_str())) << name;
    EXPECT_TRUE(isSameFile(path.c_str(), (base + "/./\xe3\x81\x82 a\xf0\x9d\x84\x9e.wav").c_str())) << name;
    EXPECT_FALSE(isSameFile(path.c_str(), (base + "/other.wav").c_str())) << name;
    int64_t modified = 0;
    EXPECT_TRUE(fileModificationTime(path.c_str(), modified)) << name;
    EXPECT_EQ(folderEntries(base).size(), 1u) << name << ": a temporary file is left";
  }
}

// Far beyond the 260 characters of the old Windows limit, relative and absolute.
TEST_F(PathAccess, PathsLongerThan260CharactersWork) {
  std::string relative;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) {
      relative += '/';
    }
    relative += "folder_";
    relative += std::to_string(i);
    relative += "_\xe5\xbc\xa0\xe4\xbc\x9f_Zo\xc3\xab";
  }
  const std::string base = folder(relative);
  const std::string path = base + "/voice.wav";
  ASSERT_GT(utf16FromUtf8(path.c_str()).size(), 300u);
  ASSERT_TRUE(writeThroughPending(path, "long"));
  EXPECT_EQ(readAll(path), "long");
  EXPECT_TRUE(fileExists(path.c_str()));
  EXPECT_TRUE(isSameFile(path.c_str(), path.c_str()));
  EXPECT_EQ(folderEntries(base).size(), 1u) << ::testing::PrintToString(folderEntries(base));

  const fs::path current = fs::current_path();
  fs::current_path(root);
  const std::string relativePath = relative + "/voice.wav";
  EXPECT_EQ(readAll(relativePath), "long");
  EXPECT_TRUE(writeThroughPending(relativePath, "relative"));
  EXPECT_TRUE(isSameFile(relativePath.c_str(), path.c_str()));
  fs::current_path(current);
  EXPECT_EQ(readAll(path), "relative");
}

#ifdef _WIN32

std::wstring wideOf(const std::string& utf8) {
  const std::u16string units = utf16FromUtf8(utf8.c_str());
  return std::wstring(units.begin(), units.end());
}

// Windows names ignore case and take either separator.
TEST_F(PathAccess, WindowsSpellingsOfOneFileAreOneFile) {
  const std::string base = folder("Zo\xc3\xab");
  const std::string path = base + "\\Voice.wav";
  ASSERT_TRUE(writeThroughPending(path, "x"));
  EXPECT_TRUE(isSameFile(path.c_str(), (base + "/VOICE.WAV").c_str()));
  EXPECT_TRUE(isSameFile((base + "\\new.wav").c_str(), (base + "/NEW.wav").c_str()));  // neither exists
  EXPECT_FALSE(isSameFile((base + "\\new.wav").c_str(), (base + "/new2.wav").c_str()));
}

// A file opened for reading here can still be deleted or replaced by another process.
TEST_F(PathAccess, ReadersShareTheFileWithWritersAndDeleters) {
  const std::string path = folder("\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86") + "/list.frq";
  ASSERT_TRUE(writeThroughPending(path, "old"));
  FILE* reader = openFile(path.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  HANDLE writer = CreateFileW(wideOf(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
  }
  EXPECT_NE(DeleteFileW(wideOf(path).c_str()), 0) << GetLastError();
  std::fclose(reader);
  EXPECT_FALSE(fileExists(path.c_str()));
}

// Another process holding the final file without letting it be deleted: the replace is retried, and
// succeeds once the file is let go; held throughout, it fails with the old file intact and nothing left.
TEST_F(PathAccess, AFinalFileHeldOpenIsRetriedThenLeftAlone) {
  const std::string base = folder("\xe5\xbc\xa0\xe4\xbc\x9f");
  const std::string path = base + "/note.wav";
  for (bool released : {true, false}) {
    ASSERT_TRUE(writeThroughPending(path, "old"));
    HANDLE holder = CreateFileW(wideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread letGo;
    if (released) {
      letGo = std::thread([holder] {
        Sleep(150);
        CloseHandle(holder);
      });
    }
    FileFailure failure;
    const bool committed = writeThroughPending(path, "new", &failure);
    if (released) {
      letGo.join();
      EXPECT_TRUE(committed);
      EXPECT_EQ(readAll(path), "new");
    } else {
      CloseHandle(holder);
      EXPECT_FALSE(committed);
      EXPECT_EQ(failure.step, FILE_STEP_REPLACE);
      EXPECT_EQ(failure.errorNumber, EACCES);
      EXPECT_EQ(readAll(path), "old");
    }
    EXPECT_EQ(folderEntries(base).size(), 1u) << (released ? "released" : "held");
  }
}

// While it is written, the temporary file is marked for deletion: nobody can open it, and discarding or
// ending the process removes it.
TEST_F(PathAccess, TheTemporaryFileIsMarkedForDeletionWhileWritten) {
  const std::string base = folder("Zo\xc3\xab");
  const std::string path = base + "/note.wav";
  PendingFile pending;
  ASSERT_TRUE(beginPendingFile(pending, path.c_str()));
  EXPECT_TRUE(pending.deleteMarked);
  const std::string temporary = base + "/" + pending.temporaryName;
  HANDLE other = CreateFileW(wideOf(temporary).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) {
    CloseHandle(other);
  }
  discardPendingFile(pending);
  EXPECT_TRUE(folderEntries(base).empty());
  EXPECT_FALSE(fileExists(path.c_str()));
}

// Devices are written in place, a folder is refused at creation.
TEST_F(PathAccess, DevicesAreWrittenAndFoldersRefused) {
  EXPECT_TRUE(writeThroughPending("NUL", "into nothing"));
  FileFailure failure;
  EXPECT_FALSE(writeThroughPending(folder("a folder"), "x", &failure));
  EXPECT_EQ(failure.step, FILE_STEP_CREATE);
}

#endif

}  // namespace
