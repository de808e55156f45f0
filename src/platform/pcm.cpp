// Asynchronous PCM handlers, or a waiting thread where ALSA has none.
#include "platform/pcm.h"

#include "platform/root.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace {

// Read only when a handler is added; changing it leaves handlers already registered as they are.
std::atomic<bool> waiterOnly{false};

void asyncTrampoline(snd_async_handler_t* ah)
{
    // The private pointer is the PcmHandler given at registration, so that object must stay at its
    // address until pcmRemoveHandler has run.
    auto* h = static_cast<PcmHandler*>(snd_async_handler_get_callback_private(ah));
    if (h && !h->stop.load())
        h->callback(h->w);
}

void waitLoop(PcmHandler* h)
{
    while (!h->stop.load()) {
        // The 50 ms limit bounds how long a silent device can delay the stop check, and so the
        // join in pcmRemoveHandler. The flag is tested again after the wait because it may have
        // been set meanwhile.
        int r = snd_pcm_wait(h->pcm, 50);
        if (h->stop.load())
            break;
        // A device in error (an overrun, an underrun) is handed to the callback too: it
        // knows how to recover. A timeout asks again.
        if (r != 0 || snd_pcm_state(h->pcm) == SND_PCM_STATE_XRUN)
            h->callback(h->w);
    }
}

// The host's configuration with the root's file loaded over it, made once per file.
snd_config_t* rootConfig(const std::string& file)
{
    // The cache is keyed by path alone: a later change to the same file's content is not picked
    // up. The tree stays owned here, so callers must not delete it.
    static std::mutex lock;
    static std::string madeFor;
    static snd_config_t* made = nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (made && madeFor == file)
        return made;
    snd_config_t* top = nullptr;
    snd_config_t* mine = nullptr;
    snd_input_t* in = nullptr;
    // The file is loaded into a copy, which leaves ALSA's shared global tree unchanged.
    bool ok = snd_config_update_ref(&top) >= 0 && snd_config_copy(&mine, top) >= 0 &&
              snd_input_stdio_open(&in, file.c_str(), "r") >= 0 && snd_config_load(mine, in) >= 0;
    if (in)
        snd_input_close(in);
    if (top)
        snd_config_unref(top);
    if (!ok) {
        if (mine)
            snd_config_delete(mine);
        return nullptr;
    }
    // The previous tree is dropped only once the new one has loaded completely.
    if (made)
        snd_config_delete(made);
    made = mine;
    madeFor = file;
    return made;
}

} // namespace

int pcmOpen(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode)
{
    if (!installRoot().empty()) {
        const std::string file = rootPath("/etc/asound.conf");
        struct stat st{};
        if (::stat(file.c_str(), &st) == 0) {
            // A root file that exists but can't be loaded is an error; it does not fall back to
            // the host's configuration.
            snd_config_t* conf = rootConfig(file);
            if (!conf)
                return -EINVAL;
            return snd_pcm_open_lconf(pcm, name, stream, mode, conf);
        }
    }
    return snd_pcm_open(pcm, name, stream, mode);
}

void pcmUseWaiterOnly(bool on)
{
    waiterOnly.store(on);
}

int pcmAddHandler(PcmHandler& h, snd_pcm_t* pcm, void (*callback)(works*), works* w)
{
    // Ends an earlier registration first, since a joinable thread must not be assigned over. It
    // also sets stop, which is why stop is cleared again below, before a callback can run.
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
        // Only -ENOSYS, no asynchronous handlers for this PCM, leads on to the waiting thread;
        // other errors go back to the caller.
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
    // Stop is set first so that the waiting thread leaves its loop and the join can finish. Must
    // not be called from the callback on that thread, which would then join itself.
    h.stop.store(true);
    if (h.async) {
        snd_async_del_handler(h.async);
        h.async = nullptr;
    }
    if (h.waiter.joinable())
        h.waiter.join();
}
