/*
 * Tests the interface decisions on hand-made lists, the live interface list, the override, name
 * resolution and the loopback check. It also adds one end-to-end TLS test: TlsServer starts an
 * openssl s_server with a freshly made self-signed certificate, so HttpFetch can be shown to
 * reject it by default and accept it once caFile names it.
 */
#include "platform/net/network.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/net/http.h"

namespace {

using namespace win;
namespace fs = std::filesystem;

TEST(Network, ConnectedNeedsARunningInterfaceOtherThanLoopback) {
    // Fields in order: name, up, running, loopback, hasAddress. ethNoCarrier is up with an address
    // but not running, so only AliveFrom accepts it; ethNoAddress is running without an address,
    // so only ConnectedFrom does.
    InterfaceState lo{"lo", true, true, true, true};
    InterfaceState ethUp{"eth0", true, true, false, true};
    InterfaceState ethDown{"eth0", false, false, false, true};
    InterfaceState ethNoCarrier{"eth0", true, false, false, true};
    InterfaceState ethNoAddress{"eth0", true, true, false, false};
    struct Case {
        std::vector<InterfaceState> list;
        bool connected, alive;
    } cases[] = {
        {{}, false, false},
        {{lo}, false, false},
        {{lo, ethDown}, false, false},
        {{lo, ethNoCarrier}, false, true},
        {{lo, ethNoAddress}, true, false},
        {{lo, ethUp}, true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ConnectedFrom(cases[i].list), cases[i].connected) << i;
        EXPECT_EQ(AliveFrom(cases[i].list), cases[i].alive) << i;
    }
}

TEST(Network, TheMachinesInterfacesIncludeLoopback) {
    bool sawLoopback = false;
    for (const auto& i : ListInterfaces()) sawLoopback = sawLoopback || i.loopback;
    EXPECT_TRUE(sawLoopback);
    // With no override set, the public test must agree with ConnectedFrom over the live list.
    EXPECT_EQ(InternetGetConnectedState(), ConnectedFrom(ListInterfaces()));
}

TEST(Network, TheOverrideDecidesBothTestsUntilCleared) {
    SetNetworkStateOverride(false);
    EXPECT_FALSE(InternetGetConnectedState());
    EXPECT_FALSE(IsNetworkAlive());
    SetNetworkStateOverride(true);
    EXPECT_TRUE(InternetGetConnectedState());
    EXPECT_TRUE(IsNetworkAlive());
    SetNetworkStateOverride(std::nullopt);
    EXPECT_EQ(InternetGetConnectedState(), ConnectedFrom(ListInterfaces()));
}

TEST(Network, NameResolution) {
    EXPECT_EQ(ResolveHostIPv4("127.0.0.1"), "127.0.0.1");
    auto local = ResolveHost("localhost", true);
    ASSERT_FALSE(local.empty());
    EXPECT_TRUE(IsLoopbackHost(local.front())) << local.front();
    EXPECT_TRUE(ResolveHost("no-such-host.invalid").empty());
    EXPECT_EQ(ResolveHostIPv4(""), "");
}

TEST(Network, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {{"localhost", true}, {"LocalHost", true}, {"127.0.0.1", true}, {"127.8.9.10", true},
                 {"::1", true},       {"[::1]", true},     {"10.0.0.1", false}, {"example.com", false},
                 {"", false},         {"128.0.0.1", false}};
    for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

// A TLS server with a certificate nobody trusts: the exchange fails on the certificate;
// trusting that certificate explicitly lets it pass.
class TlsServer {
public:
    explicit TlsServer(const fs::path& dir) {
        cert_ = dir / "cert.pem";
        const fs::path key = dir / "key.pem";
        const std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                                key.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
        if (std::system(gen.c_str()) != 0) return;
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            // Port 0 lets the system pick a free port. -www makes s_server answer each GET with a
            // status page, which gives the 200 checked below.
            execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert_.c_str(), "-key",
                   key.c_str(), "-www", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256];
        while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
            std::string s(line);
            const size_t at = s.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos) {
                port_ = std::atoi(s.c_str() + at + 17);
                break;
            }
        }
        // The read end stays open for the server's life, so the child's later writes to stdout do
        // not hit a closed pipe.
        out_ = f;
    }
    ~TlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ != nullptr) fclose(out_);
    }
    int Port() const { return port_; }
    const fs::path& Cert() const { return cert_; }

private:
    fs::path cert_;
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

TEST(HttpTls, CertificatesAreVerified) {
    // The pid in the directory name keeps concurrent test processes from sharing key files.
    const fs::path dir = fs::temp_directory_path() / ("nvnet_tls_" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        TlsServer server(dir);
        ASSERT_GT(server.Port(), 0) << "the TLS test needs the openssl command (Debian package openssl)";
        HttpRequestSpec spec;
        spec.url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
        std::string body;
        HttpResult r = HttpFetch(spec, body);
        EXPECT_EQ(r.error, HttpError::Connect) << r.errorText;
        EXPECT_NE(r.errorText.find("certificate"), std::string::npos) << r.errorText;

        spec.caFile = server.Cert().string();
        r = HttpFetch(spec, body);
        EXPECT_TRUE(r.ok()) << r.errorText;
        EXPECT_EQ(r.status, 200);
    }
    fs::remove_all(dir);
}

}  // namespace
