#include "driver/pipeline.h"

int main(int argc, char** argv) {
  return runMorvane(argc, argv);  // 0, or -1 on any failure
}
