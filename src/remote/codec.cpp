// The Opus coder pair of remote audio, made at start-up and freed at shutdown.
#include "remote/codec.h"

#include "core/works.h"
#include "platform/log.h"

#include <opus.h>

// Makes the encoder and then the decoder and stores them in w->remote for the audio code, with
// opusBitrate as the shared switch that either failure sets to 0 so that audio travels raw.
void createOpusCoders(works* w)
{
    if (w->cfg.opusBitrate.load() <= 0)
        return;
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(w->remote.audioSampleRate.load(), 2, OPUS_APPLICATION_AUDIO, &err);
    if (err != OPUS_OK || !enc) {
        logSys(LOG_ERR, "failed to create an encoder: %s", opus_strerror(err));
        w->cfg.opusBitrate.store(0);
    } else {
        err = opus_encoder_ctl(enc, OPUS_SET_BITRATE(w->cfg.opusBitrate.load()));
        if (err != OPUS_OK) {
            logSys(LOG_ERR, "failed to set bitrate: %s", opus_strerror(err));
            opus_encoder_destroy(enc);
            // Cleared so that the store below does not publish the encoder just destroyed.
            enc = nullptr;
            w->cfg.opusBitrate.store(0);
        }
    }
    w->remote.opusEncoder = enc;
    // Made even when the encoder failed; destroyOpusCoders therefore checks each pointer
    // separately.
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    if (err != OPUS_OK || !dec) {
        logSys(LOG_ERR, "failed to create decoder: %s", opus_strerror(err));
        w->cfg.opusBitrate.store(0);
        dec = nullptr;
    }
    w->remote.opusDecoder = dec;
}

void destroyOpusCoders(works* w)
{
    if (w->remote.opusEncoder)
        opus_encoder_destroy(w->remote.opusEncoder);
    if (w->remote.opusDecoder)
        opus_decoder_destroy(w->remote.opusDecoder);
    // Null pointers make a second call harmless and let the audio code see that the coders are
    // gone.
    w->remote.opusEncoder = nullptr;
    w->remote.opusDecoder = nullptr;
}
