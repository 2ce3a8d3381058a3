#include "synthesis/formant_filter.h"
