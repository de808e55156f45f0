#pragma once
#include "c/three.h"
#include <vector>
