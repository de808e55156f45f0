// serMut held for one copy or one decode. A mutex that cannot be taken (or a record
// without one) is logged with the station's message and the caller leaves the block
// alone; the guard never throws.
#pragma once
#include "core/works.h"
#include "platform/log.h"

#include <mutex>
#include <system_error>

class SerMutGuard {
public:
    explicit SerMutGuard(works* w) : m_(w->trx.serMut)
    {
        if (m_) {
            try {
                m_->lock();
                locked_ = true;
            } catch (const std::system_error&) {
            }
        }
        if (!locked_)
            logSys(LOG_ERR, "serMut mutex cannot be locked");
    }
    ~SerMutGuard()
    {
        if (locked_)
            m_->unlock();
    }
    SerMutGuard(const SerMutGuard&) = delete;
    SerMutGuard& operator=(const SerMutGuard&) = delete;
    bool locked() const { return locked_; }

private:
    std::mutex* m_;
    bool locked_ = false;
};
