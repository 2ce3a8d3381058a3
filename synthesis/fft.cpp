#include "synthesis/fft.h"
