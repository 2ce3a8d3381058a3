#include "analysis/scale_table.h"

void buildScaleTable(ScaleTable&, int, int) {}

int nearestScaleIndex(const ScaleTable&, double) {
  return 0;
}

double parseNoteName(const ScaleTable&, const char*, int) {
  return 0.0;
}

void formatNoteName(const ScaleTable&, double, char* text) {
  text[0] = '\0';
}
