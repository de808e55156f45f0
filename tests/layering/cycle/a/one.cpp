#include "a/one.h"

#include "b/two.h"
