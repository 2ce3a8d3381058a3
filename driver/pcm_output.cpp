#include "driver/pcm_output.h"
