// The remote page: one self-contained HTML document (its style and script inside) that a
// browser gets from the remote port, logs in with and operates the station through.
#pragma once
#include <string>

struct works;

// The page as served now: with this station's audio coding, chunk size and alarm names.
// It never holds the pass phrase.
std::string remotePageHtml(works* w);
