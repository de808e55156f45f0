// The remote port's TLS: the installation file and what it names, and a connection that
// opens with TLS on a station without it.
#include "remote/tls.h"

#include "core/works.h"
#include "platform/log.h"
#include "remote/wsocket.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
