#include "driver/pitch_bend.h"
