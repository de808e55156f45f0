// The remote page's text, built into the program so that nothing is fetched elsewhere.
#include "remote/remotepage.h"

namespace {
#include "remote/remotepage.inc"
}

std::string_view remotePageHtml()
{
    return kRemotePage;
}
