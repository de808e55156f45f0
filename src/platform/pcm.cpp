// Asynchronous PCM handlers, or a waiting thread where ALSA has none.
#include "platform/pcm.h"

#include <cerrno>

namespace {

std::atomic<bool> waiterOnly{false};

void asyncTrampoline(snd_async_handler_t* ah)
{
    auto* h = static_cast<PcmHandler*>(snd_async_handler_get_callback_private(ah));
    if (h && !h->stop.load())
        h->callback(h->w);
}

void waitLoop(PcmHandler* h)
{
    while (!h->stop.load()) {
        int r = snd_pcm_wait(h->pcm, 50);
        if (h->stop.load())
            break;
        // A device in error (an overrun, an underrun) is handed to the callback too: it
        // knows how to recover. A timeout asks again.
        if (r != 0 || snd_pcm_state(h->pcm) == SND_PCM_STATE_XRUN)
            h->callback(h->w);
    }
}

} // namespace

void pcmUseWaiterOnly(bool on)
{
    waiterOnly.store(on);
}

int pcmAddHandler(PcmHandler& h, snd_pcm_t* pcm, void (*callback)(works*), works* w)
{
    pcmRemoveHandler(h);
    h.callback = callback;
    h.w = w;
    h.pcm = pcm;
    h.stop.store(false);
    if (!waiterOnly.load()) {
        int r = snd_async_add_pcm_handler(&h.async, pcm, asyncTrampoline, &h);
        if (r == 0)
            return 0;
        h.async = nullptr;
        if (r != -ENOSYS)
            return r;
    }
    try {
        h.waiter = std::thread(waitLoop, &h);
    } catch (const std::system_error&) {
        return -EAGAIN;
    }
    return 0;
}

void pcmRemoveHandler(PcmHandler& h)
{
    h.stop.store(true);
    if (h.async) {
        snd_async_del_handler(h.async);
        h.async = nullptr;
    }
    if (h.waiter.joinable())
        h.waiter.join();
}
