// The link failure shown on screen: its text behind a lock, and the error state that a
// link sets when its port fails to open and withdraws when the port works again.
#include "core/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void LinkErrorText::set(const char* text)
{
    std::lock_guard<std::mutex> g(lock_);
    std::snprintf(text_, sizeof text_, "%s", text ? text : "");
}

void LinkErrorText::copy(char* out, std::size_t n) const
{
    if (n == 0)
        return;
    std::lock_guard<std::mutex> g(lock_);
    std::snprintf(out, n, "%s", text_);
}

std::string LinkErrorText::str() const
{
    std::lock_guard<std::mutex> g(lock_);
    return text_;
}

void setLinkError(CommonGroup* w, int state, const char* fmt, ...)
{
    char text[100];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    w->errorText.set(text);
    w->errorState.store(state);
}

bool clearLinkError(CommonGroup* w, int state)
{
    int expected = state;
    return state > 0 && w->errorState.compare_exchange_strong(expected, ERROR_STATE_CLEARED);
}
