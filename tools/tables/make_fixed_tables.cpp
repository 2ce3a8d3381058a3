// Writes dsp/fixed_tables.cpp: every table of dsp/fixed_tables.h as exact hexadecimal doubles, computed here
// by the portable functions with the formulas the header gives.
// Usage: make_fixed_tables OUTPUT        writes the source to OUTPUT
//        make_fixed_tables --check FILE  exits 0 when FILE holds exactly what would be written, else 1
// The digits are formed here from the bits (not by printf's %a, whose spelling differs between C libraries),
// so the file is the same wherever it is made.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/fast_math.h"
#include "dsp/fixed_tables.h"

namespace {

constexpr double PI = 3.141592653589793;                   // as the formant filter writes it
constexpr double TRANSITION_ANGLE = 0.012319971190548196;  // as the engine writes it
constexpr double TWO_PI = 6.283185307179586;               // as the transforms write it

// The literal of x: "0.0" / "-0.0", or [-]0x1.<13 hex digits>p<exponent> for a normal double. Returns ""
// for subnormals, infinities and not a number, which no table holds.
std::string hexLiteral(double x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  std::string text = negative ? "-" : "";
  if (exponent == 0 && fraction == 0) {
    return text + "0.0";
  }
  if (exponent == 0 || exponent == 0x7FF) {
    return "";
  }
  text += "0x1.";
  for (int shift = 48; shift >= 0; shift -= 4) {
    text += "0123456789abcdef"[(fraction >> shift) & 0xF];
  }
  return text + "p" + std::to_string(exponent - 1023);
}

// One table's definition, three values a line. Returns false when a value has no literal.
bool appendTable(std::string& out, const char* declaration, const std::vector<double>& values) {
  out += "const double ";
  out += declaration;
  out += " = {\n";
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string literal = hexLiteral(values[i]);
    if (literal.empty()) {
      return false;
    }
    out += i % 3 == 0 ? "    " : " ";
    out += literal + ",";
    if (i % 3 == 2 || i + 1 == values.size()) {
      out += "\n";
    }
  }
  out += "};\n\n";
  return true;
}

// The whole source, or "" when a value has no literal.
std::string fixedTablesSource() {
  std::vector<double> analysisCosine(FIXED_WINDOW_SIZE);
  std::vector<double> sineWindow(FIXED_WINDOW_SIZE);
  for (int i = 0; i < FIXED_WINDOW_SIZE; ++i) {
    analysisCosine[i] = portableCos((i + 0.5) * 2.0 * PI / FIXED_WINDOW_SIZE);
    sineWindow[i] = portableSin((i + 0.5) * PI / FIXED_WINDOW_SIZE);
  }
  std::vector<double> crossfade(FIXED_CROSSFADE_RISE);
  for (int i = 0; i < FIXED_CROSSFADE_RISE; ++i) {
    crossfade[i] = 0.5 - 0.5 * portableCos(i * 2.0 * PI / 256.0);
  }
  std::vector<double> transitionSine(FIXED_TRANSITION_SIZE);
  std::vector<double> transitionCosine(FIXED_TRANSITION_SIZE);
  for (int k = 0; k < FIXED_TRANSITION_SIZE; ++k) {
    transitionSine[k] = portableSin(k * TRANSITION_ANGLE);
    transitionCosine[k] = portableCos(k * TRANSITION_ANGLE);
  }
  static_assert(QUARTER_PI * 8.0 == TWO_PI, "the pitch detector's 2 pi is the transform's");
  std::vector<double> circleCosine(FIXED_CIRCLE_SIZE);
  std::vector<double> circleSine(FIXED_CIRCLE_SIZE);
  for (int k = 0; k < FIXED_CIRCLE_SIZE; ++k) {
    const double angle = TWO_PI * k / FIXED_CIRCLE_POINTS;
    circleCosine[k] = portableCos(angle);
    circleSine[k] = portableSin(angle);
  }
  std::vector<double> correlationWeight(FIXED_CORRELATION_SIZE);
  for (int j = 0; j < FIXED_CORRELATION_SIZE; ++j) {
    correlationWeight[j] = 0.5 * portableCos(j * TWO_PI / FIXED_CORRELATION_SIZE) + 0.5;
  }
  std::vector<double> pitchGrid(FIXED_PITCH_GRID_SIZE);
  const double gridStep = LOG_OF_TWO / 120.0;
  for (int i = 0; i < FIXED_PITCH_GRID_SIZE; ++i) {
    pitchGrid[i] = portableExp(i * gridStep) * 55.0;
  }

  std::string out =
      "// Made by tools/tables/make_fixed_tables (do not edit): the tables of dsp/fixed_tables.h as exact\n"
      "// hexadecimal doubles.\n\n"
      "#include \"dsp/fixed_tables.h\"\n\n"
      "// clang-format off\n";
  const bool complete =
      appendTable(out, "FIXED_ANALYSIS_COSINE[FIXED_WINDOW_SIZE]", analysisCosine) &&
      appendTable(out, "FIXED_SINE_WINDOW[FIXED_WINDOW_SIZE]", sineWindow) &&
      appendTable(out, "FIXED_CROSSFADE[FIXED_CROSSFADE_RISE]", crossfade) &&
      appendTable(out, "FIXED_TRANSITION_SINE[FIXED_TRANSITION_SIZE]", transitionSine) &&
      appendTable(out, "FIXED_TRANSITION_COSINE[FIXED_TRANSITION_SIZE]", transitionCosine) &&
      appendTable(out, "FIXED_CIRCLE_COSINE[FIXED_CIRCLE_SIZE]", circleCosine) &&
      appendTable(out, "FIXED_CIRCLE_SINE[FIXED_CIRCLE_SIZE]", circleSine) &&
      appendTable(out, "FIXED_CORRELATION_WEIGHT[FIXED_CORRELATION_SIZE]", correlationWeight) &&
      appendTable(out, "FIXED_PITCH_GRID[FIXED_PITCH_GRID_SIZE]", pitchGrid);
  if (!complete) {
    return "";
  }
  out.pop_back();  // one newline at the end
  return out + "// clang-format on\n";
}

// The bytes of path, or false when it cannot be read.
bool readWhole(const char* path, std::string& text) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  char buffer[65536];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, count);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: make_fixed_tables OUTPUT | make_fixed_tables --check FILE\n");
    return 1;
  }
  const std::string source = fixedTablesSource();
  if (source.empty()) {
    std::fprintf(stderr, "make_fixed_tables: a value has no exact literal\n");
    return 1;
  }
  if (check) {
    std::string stored;
    if (!readWhole(argv[2], stored)) {
      std::fprintf(stderr, "make_fixed_tables: cannot read %s\n", argv[2]);
      return 1;
    }
    if (stored != source) {
      std::fprintf(stderr, "make_fixed_tables: %s differs from what the generator writes\n", argv[2]);
      return 1;
    }
    return 0;
  }
  FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(source.data(), 1, source.size(), file) != source.size()) {
    std::fprintf(stderr, "make_fixed_tables: cannot write %s\n", argv[1]);
    return 1;
  }
  return std::fclose(file) == 0 ? 0 : 1;
}
