#include "synthesis/breath.h"
