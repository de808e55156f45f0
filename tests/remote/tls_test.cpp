// The remote port's TLS: the installation file and what it names, a connection that
// opens with TLS on a station without it, and the end of the operator's TLS connection.
#include "remote/tls.h"

#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "remote/wsocket.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A fresh self-signed certificate and its key in the root, and the installation file
// naming them.
bool writeSelfSigned(const TempRoot& root)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    bool ok = key && x;
    if (ok) {
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("station"), -1, -1, 0);
        X509_set_issuer_name(x, name);
        ok = X509_sign(x, key, EVP_sha256()) > 0;
    }
    std::filesystem::create_directories(root.at("/etc/hfamp"));
    FILE* c = ok ? std::fopen(root.at("/etc/hfamp/remote.crt").c_str(), "w") : nullptr;
    FILE* k = ok ? std::fopen(root.at("/etc/hfamp/remote.key").c_str(), "w") : nullptr;
    ok = c && k && PEM_write_X509(c, x) == 1 && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (c)
        std::fclose(c);
    if (k)
        std::fclose(k);
    ::chmod(root.at("/etc/hfamp/remote.key").c_str(), 0600);
    X509_free(x);
    EVP_PKEY_free(key);
    writeFile(root.at(kRemoteTlsFile), "certificate /etc/hfamp/remote.crt\nkey /etc/hfamp/remote.key\n");
    return ok;
}

// A frame as a standard client sends it, masked with a zero key (short payloads only).
std::string clientFrame(uint8_t b0, const std::string& payload)
{
    return std::string(1, static_cast<char>(b0)) + static_cast<char>(0x80 | payload.size()) + std::string(4, '\0') +
           payload;
}

} // namespace

TEST(RemoteTls, TheInstallationFileMustNameAUsableCertificateAndKey)
{
    struct Case {
        const char* file;  // the installation file's text, nullptr for none
        const char* why;   // what the station says, "" for nothing
    };
    const Case cases[] = {
        {nullptr, ""},
        {"# nothing here\n", "names no certificate or no key"},
        {"certificate /etc/hfamp/remote.crt\n", "names no certificate or no key"},
        {"certificate /etc/hfamp/none.crt\nkey /etc/hfamp/none.key\n", "the certificate /etc/hfamp/none.crt cannot be used"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file ? k.file : "(no file)");
        TempRoot root;
        if (k.file)
            writeFile(root.at(kRemoteTlsFile), k.file);
        std::string why;
        EXPECT_EQ(remoteTlsContext(why), nullptr);
        EXPECT_NE(why.find(k.why), std::string::npos) << why;
        EXPECT_EQ(why.empty(), std::string(k.why).empty());
    }
}

TEST(RemoteTls, AConnectionOpeningWithTlsOnAStationWithoutItIsRefused)
{
    TempRoot root;
    LogCapture log;
    std::mutex wsMutex;
    auto w = std::make_unique<works>();
    w->running.store(1);
    w->remote.wsMutex = &wsMutex;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::thread server([&] { wsServeClient(w.get(), sv[0]); });
    const unsigned char hello[] = {kTlsHandshakeByte, 0x03, 0x01, 0x00, 0x05, 0x01, 0x00, 0x00, 0x01, 0x00};
    ASSERT_EQ(::write(sv[1], hello, sizeof hello), static_cast<ssize_t>(sizeof hello));
    pollfd pfd{sv[1], POLLIN, 0};
    ASSERT_GT(::poll(&pfd, 1, 3000), 0);
    char b;
    EXPECT_LE(::read(sv[1], &b, 1), 0);  // closed, nothing said in plain text
    server.join();
    ::close(sv[1]);
    EXPECT_NE(log.stderrText().find("it opens with TLS, and this station has no /etc/hfamp/remote-tls"), std::string::npos);
}

// The operator's TLS connection ends with the station's close alert, sent before its socket
// closes: sent after, it would go to whatever the socket's number belongs to by then (the
// next client's connection, say) and this client would see its connection cut short.
TEST(RemoteTls, TheOperatorsConnectionEndsWithTheCloseAlertBeforeTheSocketCloses)
{
    // As in the station: a write to a socket whose other end has gone costs a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    TempRoot root;
    ASSERT_TRUE(writeSelfSigned(root));
    ShellRecorder rec{0};
    LogCapture log;
    Kovasetup setup{};
    std::mutex wsMutex;
    auto w = std::make_unique<works>();
    w->setup = &setup;
    InitGlobalVar(w.get());
    initSetup(w.get());
    initAlarmCatalogue(w.get());
    w->remote.wsMutex = &wsMutex;
    std::snprintf(w->remote.remotePassphrase, sizeof w->remote.remotePassphrase, "%s", "ham-shack-12");
    std::string why;
    SSL_CTX* serverCtx = remoteTlsContext(why);
    ASSERT_NE(serverCtx, nullptr) << why;
    w->remote.tlsContext.store(serverCtx);

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);  // as the listener hands it over
    const timeval patience{20, 0};  // a station that never answers fails the test, not hangs it
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::thread server([&] { wsServeClient(w.get(), sv[0], "127.0.0.1"); });

    SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
    SSL* tls = SSL_new(clientCtx);
    SSL_set_fd(tls, sv[1]);
    const auto write = [&](const std::string& s) { return SSL_write(tls, s.data(), static_cast<int>(s.size())) > 0; };
    // Everything the station sends until its end; `last` is how the connection ended.
    const auto readToEnd = [&](int& last) {
        std::string got;
        char b[4096];
        int r;
        while ((r = SSL_read(tls, b, sizeof b)) > 0)
            got.append(b, static_cast<std::size_t>(r));
        last = SSL_get_error(tls, r);
        return got;
    };
    if (SSL_connect(tls) == 1) {
        EXPECT_TRUE(write("GET / HTTP/1.1\r\nHost: station\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
        std::string answer;
        char ch;
        while (answer.find("\r\n\r\n") == std::string::npos && SSL_read(tls, &ch, 1) == 1)
            answer += ch;
        EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
        EXPECT_TRUE(write(clientFrame(0x81, "ham-shack-12")));
        for (int i = 0; i < 4000 && w->remote.wsAuthorized.load() != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(w->remote.wsAuthorized.load(), 1) << log.stderrText();
        EXPECT_TRUE(write(clientFrame(0x88, std::string("\x03\xe8", 2) + "bye")));
        // The close frame's answer, then the end.
        int last = 0;
        EXPECT_EQ(readToEnd(last), std::string("\x88\x02\x03\xe8", 4));
        EXPECT_EQ(last, SSL_ERROR_ZERO_RETURN) << "the connection ended without the station's close alert";
    } else {
        ADD_FAILURE() << "no TLS handshake: " << log.stderrText();
        ::shutdown(sv[1], SHUT_RDWR);
    }
    server.join();
    EXPECT_EQ(w->remote.wsAuthorized.load(), 0);
    SSL_free(tls);
    SSL_CTX_free(clientCtx);
    ::close(sv[1]);
    w->remote.tlsContext.store(nullptr);
    remoteTlsFree(serverCtx);
}
