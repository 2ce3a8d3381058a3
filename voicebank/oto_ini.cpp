/*
 * Turns a sample's path into the aliases listed for it in the ini file of its folder. The path is
 * split into folder and file name; the folder's file is read and parsed once under the cache's
 * lock, and later samples of that folder share the parsed result. Parsing first brings the whole
 * text to UTF-8, then cuts it into lines and fields, so separators are searched only in decoded
 * text. Malformed lines are counted and skipped, and a file that cannot be read leaves an empty
 * result with its found flag unset, so callers get no error to handle. File names are lowered in
 * ASCII both when stored and when looked up, and the two must stay alike.
 */
#include "voicebank/oto_ini.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/file_access.h"
#include "common/number_text.h"
#include "common/unicode_text.h"
#include "voicebank/cp932_table.h"

namespace {

constexpr int OTO_FIELDS = 6;               // alias and five times
// The limit is 67108864 bytes; a file that reaches it counts as failed as a whole, it is not cut
// short and parsed.
constexpr size_t OTO_MAX_BYTES = 64 << 20;  // a larger file is not read: no oto.ini comes near this

// Length of the well-formed UTF-8 sequence at text[i] (no overlong forms, no surrogates, at most U+10FFFF),
// or 0.
size_t utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80u) {
    return 1;
  }
  // The lead byte's top bits give the length: 110 means 2, 1110 means 3, 11110 means 4. A stray
  // continuation byte (10) matches none and gives 0.
  const size_t length = (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    return 0;
  }
  // The shift leaves the lead's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For E3 81
  // 82 the value goes 0x3, 0xC1, 0x3042.
  uint32_t value = lead & (0x7fu >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) >> 6) != 2) {
      return 0;
    }
    value = (value << 6) | (byte(i + k) & 0x3fu);
  }
  // The smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  const uint32_t smallest = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
  if (value < smallest || value > 0x10ffffu || (value >= 0xd800u && value < 0xe000u)) {
    return 0;
  }
  return length;
}

bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// Row of the table for lead byte lead, or -1 when lead starts no pair.
int leadRow(unsigned char lead) {
  if (lead >= 0x81u && lead <= 0x9fu) {
    return lead - 0x81;
  }
  if (lead >= 0xe0u && lead <= 0xfcu) {
    // The first range fills rows 0 to 30, so 0xe0 goes on at row 31 and 0xfc ends at row 59.
    return lead - 0xe0 + 31;
  }
  return -1;
}

// Column within a row for a trail byte, or -1. The gap at 0x7f is closed up: 0x7e is column 62,
// 0x80 is column 63 and 0xfc is column 187.
int trailColumn(unsigned char trail) {
  if (trail >= 0x40u && trail <= 0x7eu) {
    return trail - 0x40;
  }
  if (trail >= 0x80u && trail <= 0xfcu) {
    return trail - 0x80 + 63;
  }
  return -1;
}

// Each row of CP932_ROWS cut into its characters' UTF-8 sequences, once.
struct Cp932Characters {
  // Indexed by leadRow, then trailColumn. The characters differ in UTF-8 length, so a column could
  // not be turned into a byte offset in the uncut row.
  std::vector<std::string> rows[CP932_LEAD_COUNT];
};

// Built on the first call; the initialisation of a local static is thread-safe, and the table is
// only read afterwards.
const Cp932Characters& cp932Characters() {
  static const Cp932Characters characters = [] {
    Cp932Characters built;
    for (int row = 0; row < CP932_LEAD_COUNT; ++row) {
      const std::string text = CP932_ROWS[row];
      for (size_t i = 0; i < text.size();) {
        // At least one byte is taken even where the sequence is not well formed; a length of 0
        // would keep this loop from ending.
        const size_t length = std::max<size_t>(1, utf8SequenceLength(text, i));
        built.rows[row].push_back(text.substr(i, length));
        i += length;
      }
    }
    return built;
  }();
  return characters;
}

// text[begin, end) without the spaces and tabs around it.
std::string trimmed(const std::string& text, size_t begin, size_t end) {
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
    ++begin;
  }
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// A time field: empty (0), or a decimal number with an optional sign and nothing after it (no exponent, and
// nothing that is not finite). The form is checked here and read by the locale-independent reader.
bool readTime(const std::string& field, double& value) {
  value = 0.0;
  if (field.empty()) {
    return true;
  }
  size_t i = field[0] == '+' || field[0] == '-' ? 1 : 0;
  size_t digits = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    ++digits;
  }
  if (i < field.size() && field[i] == '.') {
    for (++i; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
      ++digits;
    }
  }
  // The scan must have used up the whole field: "1e3" stops at the e and fails, "-." has no digit
  // and fails, while "-.5" and "5." pass on to the reader.
  return digits > 0 && i == field.size() && readFlagNumber(field.c_str(), value);
}

// Bytes from 0x80 up are left alone, so multi-byte UTF-8 characters in a name stay intact.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// One line without its line end; false when it is malformed.
bool readLine(const std::string& line, std::string& fileName, OtoEntry& entry) {
  // The first '=' ends the file name; a later one becomes part of the alias.
  const size_t equals = line.find('=');
  if (equals == std::string::npos) {
    return false;
  }
  fileName = trimmed(line, 0, equals);
  std::vector<std::string> fields;
  size_t begin = equals + 1;
  // Commas separate, so n of them give n + 1 fields and a trailing comma gives an empty last one.
  // "a.wav=,,,,," has six empty fields and is a valid entry with all times 0.
  for (;;) {
    const size_t comma = line.find(',', begin);
    fields.push_back(trimmed(line, begin, comma == std::string::npos ? line.size() : comma));
    if (comma == std::string::npos) {
      break;
    }
    begin = comma + 1;
  }
  if (fileName.empty() || fields.size() != OTO_FIELDS) {
    return false;
  }
  entry.alias = fields[0];
  // Reading stops at the first bad time and leaves entry partly filled, so the caller must drop it
  // on false.
  return readTime(fields[1], entry.offsetMs) && readTime(fields[2], entry.consonantMs) &&
         readTime(fields[3], entry.cutoffMs) && readTime(fields[4], entry.preutteranceMs) &&
         readTime(fields[5], entry.overlapMs);
}

}  // namespace

std::string utf8FromCp932(const std::string& bytes) {
  const Cp932Characters& characters = cp932Characters();
  std::string out;
  // A two-byte pair commonly becomes three UTF-8 bytes; this is only a first guess, and the string
  // grows when half-width katakana need more.
  out.reserve(bytes.size() * 3 / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    const int row = leadRow(byte);
    if (byte < 0x80u) {
      out += static_cast<char>(byte);
    } else if (byte >= 0xa1u && byte <= 0xdfu) {
      appendUtf8(out, 0xff61u + (byte - 0xa1u));  // half-width katakana
    } else if (row >= 0 && i + 1 < bytes.size() &&
               trailColumn(static_cast<unsigned char>(bytes[i + 1])) >= 0) {
      const std::vector<std::string>& characterRow = characters.rows[row];
      const size_t column = static_cast<size_t>(trailColumn(static_cast<unsigned char>(bytes[i + 1])));
      // A row may hold fewer characters than there are columns; a pair beyond its end becomes one
      // U+FFFD and still uses up both bytes.
      if (column < characterRow.size()) {
        out += characterRow[column];
      } else {
        appendUtf8(out, 0xfffdu);
      }
      ++i;
    } else {
      // Only this one byte is consumed. After a lone 0x81 before a line feed, the line feed is
      // read on its own and still ends the line.
      appendUtf8(out, 0xfffdu);  // a byte that is no character, or a lead byte without its trail
    }
  }
  return out;
}

std::string otoTextAsUtf8(const std::string& bytes) {
  if (bytes.compare(0, 3, "\xef\xbb\xbf") == 0) {
    return isUtf8(bytes.substr(3)) ? bytes.substr(3) : utf8FromCp932(bytes.substr(3));
  }
  // The choice is made for the whole text: one malformed sequence anywhere has everything read as
  // code page 932.
  return isUtf8(bytes) ? bytes : utf8FromCp932(bytes);
}

void readOtoIni(const std::string& bytes, OtoIni& oto) {
  oto.found = true;
  const std::string text = otoTextAsUtf8(bytes);
  std::string fileName;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    // A last line without a line feed ends at the text's end; next is then one past it, which ends
    // the loop.
    end = end == std::string::npos ? text.size() : end;
    const size_t next = end + 1;
    if (end > begin && text[end - 1] == '\r') {
      --end;
    }
    const std::string line = text.substr(begin, end - begin);
    begin = next;
    if (trimmed(line, 0, line.size()).empty()) {
      continue;
    }
    OtoEntry entry;
    if (!readLine(line, fileName, entry)) {
      ++oto.malformed;
      continue;
    }
    oto.files[lowerAscii(fileName)].push_back(std::move(entry));
  }
}

const std::vector<OtoEntry>& otoEntriesOf(const OtoIni& oto, const std::string& fileName) {
  // Gives the not-found case something lasting to refer to. A found reference points into oto and
  // is valid only as long as oto is.
  static const std::vector<OtoEntry> none;
  const auto found = oto.files.find(lowerAscii(fileName));
  return found == oto.files.end() ? none : found->second;
}

std::shared_ptr<const OtoIni> otoIniOf(OtoCache& cache, const std::string& folder) {
  // Held during the file access too, so threads asking for the same folder at once cause one read,
  // and the others wait for it.
  const std::lock_guard<std::mutex> guard(cache.lock);
  const auto known = cache.folders.find(folder);
  if (known != cache.folders.end()) {
    return known->second;
  }
  auto oto = std::make_shared<OtoIni>();
  const std::string path =
      folder.empty() ? std::string("oto.ini") : folder + (folder.back() == '/' ? "oto.ini" : "/oto.ini");
  FILE* file = openFile(path.c_str(), "rb");
  if (file != nullptr) {
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() < OTO_MAX_BYTES) {
      bytes.append(buffer, got);
    }
    // A read error drops what was read so far, so a partial file is never parsed.
    const bool failed = std::ferror(file) != 0 || bytes.size() >= OTO_MAX_BYTES;
    std::fclose(file);
    if (!failed) {
      readOtoIni(bytes, *oto);
    }
  }
  // Stored after a failure as well: a folder without the file is not tried again for each of its
  // samples.
  cache.folders.emplace(folder, oto);
  return oto;
}

SampleAliases sampleAliasesOf(OtoCache* cache, const std::string& samplePath) {
  SampleAliases aliases;
  if (cache == nullptr) {
    return aliases;
  }
  const size_t slash = samplePath.rfind('/');
  // "a.wav" gives "", "/a.wav" gives "/" and "x/y/a.wav" gives "x/y"; without the middle case a
  // file in the root would be looked up in the current folder.
  const std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : samplePath.substr(0, slash);
  const std::shared_ptr<const OtoIni> oto = otoIniOf(*cache, folder);
  aliases.otoFound = oto->found;
  aliases.otoMalformed = oto->malformed;
  // The entries are copied, so the result does not depend on the cache's lifetime.
  aliases.entries =
      otoEntriesOf(*oto, slash == std::string::npos ? samplePath : samplePath.substr(slash + 1));
  return aliases;
}
