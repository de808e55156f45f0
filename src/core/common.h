// The fields of the record that nearly every subsystem reads: run control, the link failure
// shown on screen, the setup block and the operating frequency.
#pragma once
#include "platform/clock.h"
#include "platform/eventfd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct Kovasetup;

// errorState: which link failed to open (its message is on screen until a retry), or
// that a retry has just cleared it and the screen goes back to the main menu.
enum ErrorStateCode : int {
    ERROR_STATE_CLEARED = -1,
    ERROR_STATE_NONE = 0,
    ERROR_STATE_LINEAR = 1,    // amplifier link
    ERROR_STATE_CAT = 2,       // CAT serial link
    ERROR_STATE_DATALINK = 3,  // transceiver data link
    ERROR_STATE_USBRX = 5,     // USB receiver
};

// The text of the link failure on screen. A link thread writes it while the supervisory
// loop draws it, so it changes hands under its own lock, never as a bare buffer.
class LinkErrorText {
public:
    void set(const char* text);
    // Copies the text into `out` (at most n - 1 characters, always NUL-terminated).
    void copy(char* out, std::size_t n) const;
    std::string str() const;

private:
    mutable std::mutex lock_;
    char text_[100]{};
};

struct CommonGroup {
    std::atomic<int> running{};       // 1 while the program runs; 0 asks every loop to end
    std::atomic<bool> runStarted{};   // running has been set once; it never goes back to 1
    std::atomic<int> startupDone{};   // set by the loading thread when the countdown ends
    std::atomic<int> errorState{};    // ErrorStateCode
    LinkErrorText errorText;          // shown with errorState (see setLinkError)
    Kovasetup* setup{};               // the setup block, owned by the entry point
    std::atomic<int32_t> frequency{}; // operating frequency, Hz
    // Mailbox of one command byte for the auxiliary front-panel controller; 0 = empty.
    std::atomic<uint8_t> auxCmdPending{};
    // Wakes the supervisory loop out of its pause between passes: a link thread that
    // stored a new frequency or the end of a transmission, a new bank to apply.
    clk::Wake loopWake;
    // Raised with `running` going to 0 (requestShutdown): threads blocked on their own
    // descriptors poll this one as well.
    EventFd stopEvent;
};

// A link that failed to open: its text first, then its error state, so the loop never
// shows the state with another link's text. The text is formatted as printf does.
void setLinkError(CommonGroup* w, int state, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The link whose failure is `state` works again: its own failure is withdrawn (the state
// becomes ERROR_STATE_CLEARED, and the loop takes the screen back to the main menu),
// while another link's failure shown meanwhile stays. True when it was withdrawn.
bool clearLinkError(CommonGroup* w, int state);
