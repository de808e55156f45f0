#include "c/q.h"

#include "c/p.h"
