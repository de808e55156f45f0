// The background pictures: the meter face of each view page and the pictures of the pages
// over the main screen, loaded into the framebuffer's restore image.
#pragma once

struct works;

// Loads the background of the current view page and makes it the restore image; views
// 4 and 5 also set the spectrum plot's divisions, span and width. Outside the maker's
// transceiver use mode the data-link run flag is cleared.
void SetWorkImg(works* w);
// Leaves the information page: returns 1 (the key is used up) when it was open.
int EscFromStatus(works* w);

// Sets backImageName, loads that picture into the background and makes it the restore
// image (the pages' "status" and "statusB", the views' meter faces).
void loadBackground(works* w, const char* name);
