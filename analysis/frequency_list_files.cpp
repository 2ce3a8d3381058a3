#include "analysis/frequency_list_files.h"

std::string frequencyFileName(const char* inputPath, const char* extension) {
  return std::string(inputPath) + extension;
}

int readFrequencyCache(const char*, std::vector<double>&, std::vector<double>&, double&) {
  return 0;
}

int writeFrequencyCache(const char*, const double*, const double*, int, double) {
  return 0;
}

int exportFrequencyText(const char*, const ScaleTable&, const double*, const double*, int, double) {
  return 0;
}

int importFrequencyText(const char*, std::vector<double>&, std::vector<double>&, double&) {
  return 0;
}
