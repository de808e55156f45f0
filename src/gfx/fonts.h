// The font slots the station loads at start-up.
#pragma once

// Loads every slot of the station's font table (slot 3 and 13-19 stay empty).
void loadStationFonts();
