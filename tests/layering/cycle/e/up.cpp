#include "f/down.h"
