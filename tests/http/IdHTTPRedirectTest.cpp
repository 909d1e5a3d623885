// Redirects, credentials challenges and the proxy route on the wire.

#include "HttpWireCase.h"

#include <map>

namespace {

using namespace wire;

std::string Redirect(int code, const std::string& location, const std::string& body = "") {
    static const std::map<int, std::string> reasons = {
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {307, "Temporary Redirect"}};
    return "HTTP/1.1 " + std::to_string(code) + " " + reasons.at(code) + "\r\nLocation: " + location +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string Challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                              "Content-Length: 6\r\n\r\ndenied";
const std::string UserPass = "Authorization: Basic dXNlcjpwYXNz\r\n"; // user:pass

TPeerScript Exchanges(const std::vector<std::string>& replies) {
    TPeerScript s;
    for (const auto& reply : replies) {
        s.push_back(S::ReadUntil(RequestEnd));
        s.push_back(S::Send(reply));
    }
    s.push_back(S::Stall(1500));
    return s;
}

void Follow(TIdHTTP& client, int) {
    client.HandleRedirects = true;
}

// The peer's replies are written before its port is known: "{port}" in a
// Location is filled in on the way into the client.
void FollowWithPort(TIdHTTP& client, int port) {
    client.HandleRedirects = true;
    client.OnRedirect = [port](TIdComponent*, std::string& dest, int&, bool&, TIdHTTPMethod&) {
        dest = Replace(dest, port);
    };
}

void AnswerWithUserPass(TIdHTTP& client, int) {
    client.HTTPOptions |= hoInProcessAuth;
    client.OnAuthorization = [](TIdComponent*, TIdAuthentication* auth, bool& handled) {
        auth->SetUserName("user");
        auth->SetPassword("pass");
        handled = true;
    };
}

void ThroughProxy(TIdHTTP& client, int port) {
    client.ProxyParams.SetProxyServer("127.0.0.1");
    client.ProxyParams.SetProxyPort(port);
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int k = 0; k < times; ++k)
        out += text;
    return out;
}

// One connection kept open, one request per reply.
TWireCase Keep(const char* name, const std::string& url, const std::vector<std::string>& replies,
               const std::string& requests, std::string body, std::string failure = "",
               TWireCase::TSetup setup = nullptr) {
    return TWireCase(name, url, {Exchanges(replies)}, {requests}, std::move(body), std::move(failure), false,
                     std::move(setup));
}

const std::string Site = "http://127.0.0.1:{port}";
const std::string Unauthorized = "EIdHTTPProtocolException: HTTP/1.1 401 Unauthorized";
const std::string ProxyChallenge = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                   "realm=\"p\"\r\nContent-Length: 2\r\n\r\nno";
const std::string ProxyBasic = "Proxy-Authorization: Basic cHU6cHA=\r\n"; // pu:pp

void AnswerProxyInProcess(TIdHTTP& client, int port) {
    ThroughProxy(client, port);
    client.HTTPOptions |= hoInProcessAuth;
    client.OnProxyAuthorization = [](TIdComponent*, TIdAuthentication* auth, bool& handled) {
        auth->SetUserName("pu");
        auth->SetPassword("pp");
        handled = true;
    };
}

// clang-format off
std::vector<TWireCase> Cases() {
    std::vector<TWireCase> c;
    c.push_back(Keep("DefaultClientRaisesOnRedirect", Site + "/a", {Redirect(302, "/b", "moved")}, Get("/a"), "",
                     "EIdHTTPProtocolException: HTTP/1.1 302 Found"));
    c.back().Check = [](TIdHTTP&, const Exception* e) {
        EXPECT_EQ(ProtocolError(e).ReplyCode, 302);
        EXPECT_EQ(ProtocolError(e).ReplyBody, "moved");
    };
    for (int code : {301, 302, 303, 307})
        c.push_back(Keep("FollowsOnTheSameConnection", Site + "/a", {Redirect(code, Site + "/b", "moved"), Ok},
                         Get("/a") + Get("/b"), "ok", "", FollowWithPort));
    c.push_back(Keep("RelativeLocationResolvesAgainstTheDirectory", Site + "/a/b.html", {Redirect(302, "x/y.html"), Ok},
                     Get("/a/b.html") + Get("/a/x/y.html"), "ok", "", Follow));
    // The fifteenth reply is still a redirect: the resource was never reached.
    c.push_back(Keep("FourteenFollowedFifteenthFails", Site + "/r",
                     std::vector<std::string>(15, Redirect(302, "/r", "xx")), Repeat(Get("/r"), 15), "",
                     "EIdHTTPProtocolException: Maximum (14) redirects followed", Follow));
    c.back().Check = [](TIdHTTP& client, const Exception* e) {
        EXPECT_EQ(ProtocolError(e).ReplyCode, 302);
        EXPECT_EQ(ProtocolError(e).ReplyBody, "xx");
        EXPECT_EQ(client.HopCount, 0);
    };
    c.push_back(Keep("HttpsLocationFails", Site + "/a", {Redirect(301, "https://127.0.0.1:{port}/a")}, Get("/a"), "",
                     "EIdIOHandlerPropInvalid: IOHandler value is not valid", FollowWithPort));
    c.push_back({"ClosedConnectionFollowsOnANewOne", Site + "/a",
                 {Reply("HTTP/1.1 302 Found\r\nLocation: /b\r\nConnection: close\r\n\r\n"), Reply(Ok)},
                 {Get("/a"), Get("/b")}, "ok", "", false, Follow});
    c.push_back(Keep("DefaultClientNeverAnswersAChallenge", "http://user:pass@127.0.0.1:{port}/", {Challenge}, Get("/"),
                     "", Unauthorized));
    c.back().Check = [](TIdHTTP&, const Exception* e) { EXPECT_EQ(ProtocolError(e).ReplyBody, "denied"); };
    c.push_back(Keep("CallbackAnswersInProcess", Site + "/p", {Challenge, Ok}, Get("/p") + Get("/p", UserPass), "ok", "",
                     AnswerWithUserPass));
    c.push_back(Keep("CredentialsOfTheUrlAnswerWhenACallbackIsSet", "http://user:pass@127.0.0.1:{port}/p",
                     {Challenge, Ok}, Get("/p") + Get("/p", UserPass), "ok", "", [](TIdHTTP& client, int) {
                         client.HTTPOptions |= hoInProcessAuth;
                         client.OnAuthorization = [](TIdComponent*, TIdAuthentication*, bool& handled) { handled = true; };
                     }));
    c.push_back(Keep("WithoutInProcessTheChallengeBodyIsTheResult", Site + "/p", {Challenge}, Get("/p"), "denied", "",
                     [](TIdHTTP& client, int port) {
                         AnswerWithUserPass(client, port);
                         client.HTTPOptions &= ~hoInProcessAuth;
                     }));
    c.push_back(Keep("RetriesStopAtAuthRetries", Site + "/p", std::vector<std::string>(4, Challenge),
                     Get("/p") + Repeat(Get("/p", UserPass), 3), "", Unauthorized, AnswerWithUserPass));
    c.push_back({"RetriesAreCountedAlsoWhenTheServerCloses", Site + "/p",
                 std::vector<TPeerScript>(4, Reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                                                   "Connection: close\r\n\r\n")),
                 {Get("/p"), Get("/p", UserPass), Get("/p", UserPass), Get("/p", UserPass)}, "", Unauthorized, false,
                 AnswerWithUserPass});
    c.push_back(Keep("ProxyGetsTheAbsoluteForm", "http://origin.test:8080/a/b.html?q=1#frag", {Ok},
                     Get("http://origin.test:8080/a/b.html?q=1", "", "origin.test:8080"), "ok", "", ThroughProxy));
    c.push_back(Keep("ProxyUnder10AsksForKeepAliveAndAlwaysWritesThePort", "http://origin.test/a", {Ok},
                     "GET http://origin.test:80/a HTTP/1.0\r\nContent-Type: text/html\r\nProxy-Connection: keep-alive\r\n"
                     "Host: origin.test\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Quillora Library)\r\n\r\n",
                     "ok", "", [](TIdHTTP& client, int port) {
                         ThroughProxy(client, port);
                         client.ProtocolVersion = pv1_0;
                     }));
    c.push_back(Keep("ProxyBasicCredentialsAreSentAhead", "http://origin.test/a", {Ok},
                     Get("http://origin.test:80/a", ProxyBasic, "origin.test"), "ok", "", [](TIdHTTP& client, int port) {
                         ThroughProxy(client, port);
                         client.ProxyParams.ProxyUsername = "pu";
                         client.ProxyParams.ProxyPassword = "pp";
                         client.ProxyParams.BasicAuthentication = true;
                     }));
    c.push_back(Keep("ProxyChallengeAnsweredInProcess", "http://origin.test/a", {ProxyChallenge, Ok},
                     Get("http://origin.test:80/a", "", "origin.test") + Get("http://origin.test:80/a", ProxyBasic, "origin.test"),
                     "ok", "", AnswerProxyInProcess));
    c.push_back(Keep("ProxyChallengeUnansweredRaises", "http://origin.test/a", {ProxyChallenge},
                     Get("http://origin.test:80/a", "", "origin.test"), "",
                     "EIdHTTPProtocolException: HTTP/1.1 407 Proxy Authentication Required", ThroughProxy));
    // Replies not followed or answered below ProtocolErrorFrom end the fetch
    // as a 2xx does, the whole body kept; from it up they are refused.
    const std::string gone = "HTTP/1.1 404 Not Found\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'g');
    c.push_back(Keep("BelowProtocolErrorFromARedirectIsTheResult", Site + "/a", {Redirect(302, "/b", "moved")},
                     Get("/a"), "moved", "", [](TIdHTTP& client, int) { client.ProtocolErrorFrom = 400; }));
    c.back().Check = [](TIdHTTP& client, const Exception*) { EXPECT_EQ(client.ResponseCode(), 302); };
    c.push_back(Keep("BelowProtocolErrorFromAnErrorBodyIsKeptWhole", Site + "/a", {gone, Ok}, Get("/a") + Get("/b"),
                     std::string(70000, 'g'), "", [](TIdHTTP& client, int) { client.ProtocolErrorFrom = 1000; }));
    c.back().Check = [](TIdHTTP& client, const Exception*) {
        EXPECT_EQ(client.ResponseCode(), 404);
        // Read by its framing: the connection carries the next request.
        TMemoryStream next;
        client.FetchToStream("/b", next);
        EXPECT_EQ(next.DataString(), "ok");
    };
    c.push_back(Keep("BelowProtocolErrorFromAnUnansweredChallengeIsTheResult", Site + "/p", {Challenge}, Get("/p"),
                     "denied", "", [](TIdHTTP& client, int) { client.ProtocolErrorFrom = 1000; }));
    c.push_back(Keep("FromProtocolErrorFromTheStatusIsRefused", Site + "/a", {gone}, Get("/a"), "",
                     "EIdHTTPProtocolException: HTTP/1.1 404 Not Found", [](TIdHTTP& client, int) { client.ProtocolErrorFrom = 400; }));
    c.push_back(Keep("TheLastRedirectIsRefusedWhateverProtocolErrorFrom", Site + "/r",
                     std::vector<std::string>(2, Redirect(302, "/r", "xx")), Repeat(Get("/r"), 2), "",
                     "EIdHTTPProtocolException: Maximum (1) redirects followed", [](TIdHTTP& client, int) {
                         client.HandleRedirects = true;
                         client.RedirectMaximum = 2;
                         client.ProtocolErrorFrom = 1000;
                     }));
    return c;
}
// clang-format on

class RedirectTest : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(RedirectTest, Case) {
    const auto cases = Cases();
    const TWireCase& wireCase = cases.at(GetParam());
    SCOPED_TRACE(wireCase.Name);
    RunCase(wireCase, false);
}

INSTANTIATE_TEST_SUITE_P(IdHTTP, RedirectTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const auto& info) {
                             return std::string(Cases().at(info.param).Name) + "_" +
                                    std::to_string(info.param);
                         });

TEST(IdHTTPRedirect, CallbackMayChangeTheDestinationAndFollowedBodiesAreCutBack) {
    TScriptedPeer peer(Exchanges({Redirect(302, "/old", "moved"), Ok}));
    TIdHTTP client;
    client.HandleRedirects = true;
    int calls = 0;
    client.OnRedirect = [&](TIdComponent*, std::string& dest, int& hops, bool& handled, TIdHTTPMethod&) {
        ++calls;
        EXPECT_EQ(hops, 1);
        EXPECT_TRUE(handled);
        dest = "/new";
    };
    TStringStream body("pre");
    body.SetPosition(3);
    client.FetchToStream("http://127.0.0.1:" + std::to_string(peer.Port()) + "/a", body);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(body.DataString(), "preok");
    peer.Stop();
    EXPECT_EQ(peer.Received(), Replace(Get("/a") + Get("/new"), peer.Port()));
}

namespace {

// A client that believes it has a TLS transport, so that the tunnel through
// a proxy can be watched up to the point where encryption would start.
class TTunnelProbe : public TIdHTTP {
  protected:
    bool HasTlsTransport() const override { return true; }
};

} // namespace

TEST(IdHTTPProxy, HttpsGoesThroughAConnectTunnel) {
    const std::string connect =
        "CONNECT origin.test:443 HTTP/1.1\r\nContent-Type: text/html\r\nPragma: no-cache\r\n"
        "Proxy-Connection: keep-alive\r\nHost: origin.test:443\r\nAccept: text/html, */*\r\n"
        "User-Agent: Mozilla/3.0 (compatible; Quillora Library)\r\n";
    TScriptedPeer proxy(Exchanges({ProxyChallenge, "HTTP/1.1 200 Connection established\r\n\r\n", Ok}));
    TTunnelProbe client;
    AnswerProxyInProcess(client, proxy.Port());
    EXPECT_EQ(client.FetchText("https://origin.test/a"), "ok");
    proxy.Stop();
    // The proxy's credentials go to the proxy only, never into the tunnel.
    EXPECT_EQ(proxy.Received(),
              connect + "\r\n" + connect + ProxyBasic + "\r\n" + Get("/a", "", "origin.test:443"));
}

TEST(IdHTTPProxy, TunnelRefusedByTheProxyFails) {
    TScriptedPeer proxy(Exchanges({"HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno"}));
    TTunnelProbe client;
    ThroughProxy(client, proxy.Port());
    try {
        client.FetchText("https://origin.test/a");
        FAIL();
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.Message(), "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(e.ReplyBody, "no");
    }
}

TEST(IdHTTPProxy, WithoutTlsHttpsFailsBeforeAnythingIsSent) {
    TScriptedPeer proxy(Exchanges({Ok}), 1000);
    TIdHTTP client;
    ThroughProxy(client, proxy.Port());
    EXPECT_THROW(client.FetchText("https://origin.test/a"), EIdIOHandlerPropInvalid);
    proxy.Stop();
    EXPECT_EQ(proxy.AcceptedCount(), 0u);
    EXPECT_EQ(proxy.Failures(), std::vector<std::string>{"connection 0: no connection arrived"});
}

TEST(IdHTTPRequest, HeadReadsNoBody) {
    TScriptedPeer peer(Exchanges({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", Ok}));
    TIdHTTP client;
    TMemoryStream body;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
    client.RunRequest(hmHead, base + "/h", nullptr, &body);
    EXPECT_EQ(body.Size(), 0);
    EXPECT_EQ(client.FetchText(base + "/g"), "ok");
    peer.Stop();
    EXPECT_EQ(peer.Received().substr(0, 13), "HEAD /h HTTP/");
}

TEST(IdHTTPRedirect, CookiesOfARedirectReachTheNextRequest) {
    TScriptedPeer peer(Exchanges({"HTTP/1.1 302 Found\r\nSet-Cookie: id=7; path=/\r\nLocation: /in\r\n"
                                  "Content-Length: 0\r\n\r\n",
                                  Ok}));
    TIdHTTP client;
    client.HandleRedirects = true;
    EXPECT_EQ(client.FetchText("http://127.0.0.1:" + std::to_string(peer.Port()) + "/login"), "ok");
    peer.Stop();
    EXPECT_EQ(peer.Received(), Replace(Get("/login") + Get("/in", "Cookie: id=7\r\n"), peer.Port()));
}

TEST(IdHTTPAuthentication, CredentialsThatWorkedGoToTheManagerWhenTheConnectionCloses) {
    TScriptedPeer peer(
        Exchanges({Challenge, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"}));
    TIdAuthenticationManager manager;
    TIdHTTP client;
    AnswerWithUserPass(client, 0);
    client.AuthenticationManager = &manager;
    EXPECT_EQ(client.FetchText("http://127.0.0.1:" + std::to_string(peer.Port()) + "/p"), "ok");
    ASSERT_EQ(manager.Count(), 1);
    EXPECT_EQ(manager.Item(0).URL.HostName, "127.0.0.1");
    EXPECT_EQ(manager.Item(0).URL.DocName, "p");
    EXPECT_EQ(client.Request().Authenticator, nullptr);
}
