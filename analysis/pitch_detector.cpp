#include "analysis/pitch_detector.h"
