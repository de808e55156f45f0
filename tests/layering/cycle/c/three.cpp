#include "c/three.h"

#include "a/one.h"
#include "missing/elsewhere.h"
