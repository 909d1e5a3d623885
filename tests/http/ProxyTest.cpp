// Cookies, credentials and proxies on the wire: a scripted peer for the exact
// bytes, and a real forward proxy (tinyproxy) in front of a real web server
// (Python's http.server) for whole fetches.

#include "core/Classes.h"
#include "http/ClientSettings.h"
#include "http/IdHTTP.h"
#include "support/RealServers.h"
#include "support/ScriptedPeer.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

const std::string Agent = "User-Agent: Mozilla/3.0 (compatible; Quillora Library)\r\n";

std::string Head(const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + host +
           "\r\nAccept: text/html, */*\r\n" + Agent;
}

std::string Port(int port) {
    return std::to_string(port);
}

// ---------------------------------------------------------------- scripted peer

TEST(CredentialsOnTheWire, DefaultClientNeverAnswersA401) {
    TScriptedPeer peer({TPeerStep::ReadUntil("\r\n\r\n"),
                        TPeerStep::Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                                        "Content-Length: 4\r\n\r\nnope"),
                        TPeerStep::ReadToClose()});
    const std::string host = "127.0.0.1:" + Port(peer.Port());
    try {
        TIdHTTP client;
        client.FetchText("http://u:p@" + host + "/x");
        FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode, 401);
        EXPECT_EQ(e.Message(), "HTTP/1.1 401 Unauthorized");
        EXPECT_EQ(e.ReplyBody, "nope");
    }
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received(), Head("/x", host) + "\r\n");
}

TEST(CredentialsOnTheWire, A401IsAnsweredInProcessWithTheProgramsCredentials) {
    TScriptedPeer peer({TPeerStep::ReadUntil("\r\n\r\n"),
                        TPeerStep::Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                                        "Content-Length: 4\r\n\r\nnope"),
                        TPeerStep::ReadUntil("\r\n\r\n"),
                        TPeerStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret"),
                        TPeerStep::ReadToClose()});
    const std::string host = "127.0.0.1:" + Port(peer.Port());
    int asked = 0;
    {
        TIdHTTP client;
        client.HTTPOptions |= hoInProcessAuth;
        client.OnAuthorization = [&](TIdComponent*, TIdAuthentication* auth, bool& handled) {
            ++asked;
            auth->SetUserName("Aladdin");
            auth->SetPassword("open sesame");
            handled = true;
        };
        EXPECT_EQ(client.FetchText("http://" + host + "/x"), "secret");
    }
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received(), Head("/x", host) + "\r\n" + Head("/x", host) +
                                   "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

TEST(ProxyOnTheWire, AbsoluteTargetAndPreemptiveBasicCredentials) {
    TScriptedPeer peer(
        {TPeerStep::ReadUntil("\r\n\r\n"),
         TPeerStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nvp"),
         TPeerStep::Close()});
    {
        TIdHTTP client;
        client.ProxyParams.SetProxyServer("127.0.0.1");
        client.ProxyParams.SetProxyPort(peer.Port());
        client.ProxyParams.ProxyUsername = "u";
        client.ProxyParams.ProxyPassword = "p";
        client.ProxyParams.BasicAuthentication = true;
        EXPECT_EQ(client.FetchText("http://127.0.0.1:9/a/b.jpg#frag"), "vp");
    }
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received(),
              Head("http://127.0.0.1:9/a/b.jpg", "127.0.0.1:9") + "Proxy-Authorization: Basic dTpw\r\n\r\n");
}

TEST(ProxyOnTheWire, A407WithoutACallbackFails) {
    TScriptedPeer peer(
        {TPeerStep::ReadUntil("\r\n\r\n"),
         TPeerStep::Send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 4\r\n\r\ndeny"),
         TPeerStep::ReadToClose()});
    TIdHTTP client;
    client.ProxyParams.SetProxyServer("127.0.0.1");
    client.ProxyParams.SetProxyPort(peer.Port());
    client.ProxyParams.ProxyUsername = "u";
    client.ProxyParams.ProxyPassword = "wrong";
    client.ProxyParams.BasicAuthentication = true;
    try {
        client.FetchText("http://127.0.0.1:9/");
        FAIL() << "no exception";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode, 407);
        EXPECT_EQ(e.Message(), "HTTP/1.1 407 Proxy Authentication Required");
        EXPECT_EQ(e.ReplyBody, "deny");
    }
    // The rejected password is not kept for the next request.
    EXPECT_EQ(client.ProxyParams.ProxyPassword, "");
    client.Disconnect();
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.AcceptedCount(), 1u);
}

TEST(ProxyOnTheWire, A407IsAnsweredWithTheProgramsProxyCredentials) {
    TScriptedPeer peer(
        {TPeerStep::ReadUntil("\r\n\r\n"),
         TPeerStep::Send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 4\r\n\r\ndeny"),
         TPeerStep::ReadUntil("\r\n\r\n"),
         TPeerStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nthru"), TPeerStep::ReadToClose()});
    {
        TIdHTTP client;
        client.HTTPOptions |= hoInProcessAuth;
        client.ProxyParams.SetProxyServer("127.0.0.1");
        client.ProxyParams.SetProxyPort(peer.Port());
        client.OnProxyAuthorization = [](TIdComponent*, TIdAuthentication* auth, bool& handled) {
            EXPECT_EQ(static_cast<TIdBasicAuthentication*>(auth)->RealmText, "proxy");
            auth->SetUserName("alice");
            auth->SetPassword("wonder");
            handled = true;
        };
        EXPECT_EQ(client.FetchText("http://127.0.0.1:9/x"), "thru");
        EXPECT_EQ(client.ProxyParams.ProxyUsername, "alice");
    }
    ASSERT_TRUE(peer.WaitDone());
    const std::string head = Head("http://127.0.0.1:9/x", "127.0.0.1:9");
    EXPECT_EQ(peer.Received(), head + "\r\n" + head + "Proxy-Authorization: Basic YWxpY2U6d29uZGVy\r\n\r\n");
}

// ---------------------------------------------------------------- real peers

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary folder with a web server serving files from it and tinyproxy
// forwarding to anything on 127.0.0.1.
class ProxyChain : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillora-proxy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        std::filesystem::create_directory(FDir / "www");
        std::mt19937 random(7);
        std::string bytes(300000, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        std::ofstream(FDir / "www" / "pic.bin", std::ios::binary) << bytes;
        std::ofstream(FDir / "www" / "index.txt", std::ios::binary) << "plain text\r\nline 2\n";
        FPicture = bytes;

        // Port 0: the server names the port it bound in its first line.
        FWeb = std::make_unique<TChildProcess>(
            std::vector<std::string>{"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                     "--directory", (FDir / "www").string()},
            (FDir / "web.log").string());
        WebPort = WaitForReportedPort(FDir / "web.log", " port ");
        ASSERT_NE(WebPort, 0) << ReadFile(FDir / "web.log");
    }

    void StartProxy(const std::string& extraConfig = "") {
        // tinyproxy binds only the port its configuration names.
        ProxyPort = StartOnSomePort([&](int port) {
            std::ofstream(FDir / "tinyproxy.conf") << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                                                   << "Allow 127.0.0.1\nMaxClients 10\nLogLevel Info\n"
                                                   << extraConfig;
            FProxy = std::make_unique<TChildProcess>(
                std::vector<std::string>{"tinyproxy", "-d", "-c", (FDir / "tinyproxy.conf").string()},
                (FDir / "proxy.log").string());
            return FProxy->Pid();
        });
        ASSERT_NE(ProxyPort, 0) << ReadFile(FDir / "proxy.log");
    }

    void TearDown() override {
        FProxy.reset();
        FWeb.reset();
        std::error_code ignored;
        if (!FDir.empty()) std::filesystem::remove_all(FDir, ignored);
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + Port(WebPort) + path; }

    std::string Fetch(TIdHTTP& client, const std::string& url) {
        TMemoryStream stream;
        client.FetchToStream(url, stream);
        return stream.DataString();
    }

    std::filesystem::path FDir;
    std::string FPicture;
    int WebPort = 0;
    int ProxyPort = 0;
    std::unique_ptr<TChildProcess> FWeb;
    std::unique_ptr<TChildProcess> FProxy;
};

TEST_F(ProxyChain, FetchesThroughTheProxyAreByteIdenticalToDirectOnes) {
    StartProxy();
    if (HasFatalFailure()) return;
    std::string direct, proxied, text;
    {
        TIdHTTP client;
        direct = Fetch(client, Url("/pic.bin"));
    }
    {
        TIdHTTP client;
        client.ProxyParams.SetProxyServer("127.0.0.1");
        client.ProxyParams.SetProxyPort(ProxyPort);
        proxied = Fetch(client, Url("/pic.bin"));
        EXPECT_NE(client.Response().HeaderLines.ValueOf("Via").find("tinyproxy"), std::string::npos);
    }
    {
        TIdHTTP client;
        client.ProxyParams.SetProxyServer("127.0.0.1");
        client.ProxyParams.SetProxyPort(ProxyPort);
        text = client.FetchText(Url("/index.txt"));
    }
    EXPECT_EQ(direct.size(), FPicture.size());
    EXPECT_TRUE(direct == FPicture);
    EXPECT_TRUE(proxied == FPicture);
    EXPECT_EQ(text, "plain text\r\nline 2\n");
}

TEST_F(ProxyChain, TheEnvironmentsProxyIsUsedWithItsCredentials) {
    StartProxy("BasicAuth quillora pa55w0rd\n");
    if (HasFatalFailure()) return;
    const std::string proxy = "http://127.0.0.1:" + Port(ProxyPort);
    setenv("no_proxy", "", 1);
    setenv("NO_PROXY", "", 1);
    SetClientReadTimeout(0);
    {
        setenv("http_proxy", proxy.c_str(), 1);
        TIdHTTP client;
        ApplyClientSettings(client, Url("/pic.bin"));
        EXPECT_EQ(client.ReadTimeout, 60000);
        try {
            Fetch(client, Url("/pic.bin"));
            ADD_FAILURE() << "the proxy let a request without credentials through";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ReplyCode, 407);
        }
    }
    {
        setenv("http_proxy", ("http://quillora:pa%355w0rd@127.0.0.1:" + Port(ProxyPort)).c_str(), 1);
        TIdHTTP client;
        ApplyClientSettings(client, Url("/pic.bin"));
        EXPECT_TRUE(Fetch(client, Url("/pic.bin")) == FPicture);
        EXPECT_NE(client.Response().HeaderLines.ValueOf("Via").find("tinyproxy"), std::string::npos);
    }
    {
        // A bypassed host goes direct: no Via header.
        setenv("no_proxy", "127.0.0.1", 1);
        TIdHTTP client;
        ApplyClientSettings(client, Url("/pic.bin"));
        EXPECT_TRUE(Fetch(client, Url("/pic.bin")) == FPicture);
        EXPECT_EQ(client.Response().HeaderLines.FindName("Via"), -1);
    }
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
}

} // namespace
