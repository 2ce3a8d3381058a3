#include "driver/pipeline.h"

int runMorvane(int, char**) {
  return -1;
}
