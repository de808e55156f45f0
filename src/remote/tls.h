// TLS on the remote port, as an option of the installation: a file naming a certificate
// and its key makes the port answer https:// and wss:// beside the plain requests of the
// maker's application (told apart by the connection's first byte).
#pragma once
#include <cstddef>
#include <string>

struct works;
struct ssl_st;
struct ssl_ctx_st;

// The installation file: a line "certificate PATH" and a line "key PATH" (paths of this
// installation, PEM files; the key readable by root only).
inline constexpr const char* kRemoteTlsFile = "/etc/hfamp/remote-tls";

// A TLS connection always begins with a handshake record.
inline constexpr unsigned char kTlsHandshakeByte = 0x16;

// Reads the installation file and makes the server's context: nullptr without the file,
// or when the certificate or key cannot be used (`why` says which).
ssl_ctx_st* remoteTlsContext(std::string& why);
void remoteTlsFree(ssl_ctx_st* ctx);

// Writes all `n` bytes through the TLS connection on the non-blocking socket `fd`,
// waiting at most `boundMs` in all. Returns the bytes written, or -1 when nothing could
// be. The caller holds the connection's lock: one TLS connection is never read and
// written at the same time.
long tlsSendBounded(ssl_st* ssl, int fd, const void* p, std::size_t n, int boundMs);
