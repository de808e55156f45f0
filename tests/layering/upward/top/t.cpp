#include "high/y.h"
#include "low/x.h"
