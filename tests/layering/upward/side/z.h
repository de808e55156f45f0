#pragma once
#include "low/state.h"
