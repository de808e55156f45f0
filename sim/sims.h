// The simulators of hfamp-sim, one entry per outside device, plus the simulated root.
#pragma once
#include <filesystem>

// Each takes the arguments after its own name (argv[0] is the device name).
int simRoot(int argc, char** argv);
int simScreen(int argc, char** argv);
int simDraw(int argc, char** argv);
int simFt817(int argc, char** argv);
int simAmp(int argc, char** argv);
int simPanel(int argc, char** argv);
int simPress(int argc, char** argv);
int simTrx(int argc, char** argv);
int simWeb(int argc, char** argv);

// Puts the display's artwork and fonts into a simulated root (part of `hfamp-sim root`).
int simRootDisplay(const std::filesystem::path& dir);
// Puts the simulated sound card's ALSA configuration and recording into it (sound_root.cpp).
int simRootSound(const std::filesystem::path& dir);
