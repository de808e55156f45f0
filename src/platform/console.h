// The board's text console, kept off the display while the station draws on it.
//
// On the board (empty installation root) the active virtual terminal, as /dev/tty0 tells
// it, is switched to graphics mode (KDSETMODE KD_GRAPHICS): the kernel then draws neither
// its text nor its cursor on the framebuffer, so nothing needs painting over. The text
// mode comes back at consoleRestore, and on a signal that ends the process otherwise
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGHUP; not one that is ignored)
// before that signal's own action, so a station that dies leaves a console an engineer
// can use.
//
// Under an installation root the terminal is the regular file <root>/dev/tty0 (created
// when absent), which holds the name of the mode set, "KD_GRAPHICS" or "KD_TEXT", on one
// line. A link or a device there is refused: a host's own terminals are never touched.
#pragma once

// Returns false, after logging why, when the console stays as it was.
bool consoleToGraphics();
// Text mode again; nothing when consoleToGraphics did not succeed. Idempotent.
void consoleRestore();
