#include "f/down.h"

#include "e/state.h"
