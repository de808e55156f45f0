// The remote port's TLS context and its bounded writes.
#include "remote/tls.h"

#include "platform/persist.h"
#include "platform/root.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

std::string sslError()
{
    char text[256] = "unknown";
    if (unsigned long e = ERR_get_error())
        ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

ssl_ctx_st* remoteTlsContext(std::string& why)
{
    why.clear();
    FILE* f = std::fopen(rootPath(kRemoteTlsFile).c_str(), "r");
    if (!f)
        return nullptr;
    std::string cert, key, line;
    while (readFileLine(f, line, 1023)) {
        std::string_view l = trim(line);
        if (l.empty() || l[0] == '#')
            continue;
        const std::size_t sp = l.find_first_of(" \t");
        const std::string_view name = l.substr(0, sp);
        const std::string_view value = sp == std::string_view::npos ? std::string_view{} : trim(l.substr(sp));
        if (name == "certificate")
            cert = std::string(value);
        else if (name == "key")
            key = std::string(value);
    }
    std::fclose(f);
    if (cert.empty() || key.empty()) {
        why = std::string(kRemoteTlsFile) + " names no certificate or no key";
        return nullptr;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        why = "no TLS context: " + sslError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, rootPath(cert).c_str()) != 1) {
        why = "the certificate " + cert + " cannot be used: " + sslError();
    } else if (SSL_CTX_use_PrivateKey_file(ctx, rootPath(key).c_str(), SSL_FILETYPE_PEM) != 1) {
        why = "the key " + key + " cannot be used: " + sslError();
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        why = "the key " + key + " does not belong to the certificate " + cert;
    } else {
        return ctx;
    }
    SSL_CTX_free(ctx);
    return nullptr;
}

void remoteTlsFree(ssl_ctx_st* ctx)
{
    SSL_CTX_free(ctx);
}

long tlsSendBounded(ssl_st* ssl, int fd, const void* data, std::size_t n, int boundMs)
{
    using Clock = std::chrono::steady_clock;
    const auto* p = static_cast<const unsigned char*>(data);
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    std::size_t done = 0;
    while (done < n) {
        const int r = SSL_write(ssl, p + done, static_cast<int>(n - done));
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        const int e = SSL_get_error(ssl, r);
        short events;
        if (e == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else if (e == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else {
            ERR_clear_error();
            return done > 0 ? static_cast<long>(done) : -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd{fd, events, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
    return static_cast<long>(done);
}
