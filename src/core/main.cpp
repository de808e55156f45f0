// Entry point of the station program.
#include "core/station.h"

int main()
{
    return stationMain();
}
