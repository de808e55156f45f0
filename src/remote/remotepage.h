// The remote page: one self-contained HTML document (its style and script inside) that a
// browser gets from the remote port, logs in with and operates the station through.
#pragma once
#include <string_view>

std::string_view remotePageHtml();
