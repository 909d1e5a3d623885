#include "http/ClientSettings.h"
#include "http/IdHTTP.h"
#include "http/IdURI.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets (or, with nullptr, removes) an environment variable for one test.
class TEnvVar {
  public:
    TEnvVar(const char* name, const char* value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old, FHad = true;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~TEnvVar() {
        if (FHad)
            setenv(FName, FOld.c_str(), 1);
        else
            unsetenv(FName);
    }

  private:
    const char* FName;
    std::string FOld;
    bool FHad = false;
};

std::string Describe(const TProxySetting& s) {
    return s.Host + "|" + std::to_string(s.Port) + "|" + s.User + "|" + s.Password;
}

} // namespace

TEST(ClientSettings, ParsesProxySettings) {
    struct Case {
        const char* Text;
        const char* Expected;
    };
    const Case cases[] = {
        {"proxy", "proxy|1080||"},
        {"proxy:3128", "proxy|3128||"},
        {"http://proxy:3128/", "proxy|3128||"},
        {"HTTP://proxy.corp.example:8080", "proxy.corp.example|8080||"},
        {"  http://127.0.0.1:8888  ", "127.0.0.1|8888||"},
        {"http://user@proxy", "proxy|1080|user|"},
        {"http://user:pass@proxy:81", "proxy|81|user|pass"},
        {"user:p%40ss%3a@proxy:81", "proxy|81|user|p@ss:"},
        {"http://u:p@ss@proxy:81", "proxy|81|u|p@ss"},
        {"http://:only@proxy", "proxy|1080||only"},
        {"http://proxy:", "proxy|1080||"},
        {"http://[::1]:3128", "::1|3128||"},
        {"http://proxy:65535?x#y", "proxy|65535||"},
        {"http://u:%zz@proxy", "proxy|1080|u|%zz"},
        {"proxy:1", "proxy|1||"},
        {"proxy:00080", "proxy|80||"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(ParseProxySetting(c.Text)), c.Expected) << c.Text;
}

TEST(ClientSettings, RejectsBadProxySettingsWithoutShowingThePassword) {
    struct Case {
        const char* Text;
        const char* Message;
    };
    const Case cases[] = {
        {"", "Invalid proxy setting \"\": no host"},
        {"http://", "Invalid proxy setting \"http://\": no host"},
        {"http://u:secret@:8080", "Invalid proxy setting \"http://u:***@:8080\": no host"},
        {"socks5://proxy:1080",
         "Invalid proxy setting \"socks5://proxy:1080\": only http:// proxies can be used"},
        {"https://proxy", "Invalid proxy setting \"https://proxy\": only http:// proxies can be used"},
        {"proxy:0", "Invalid proxy setting \"proxy:0\": the port is not a number from 1 to 65535"},
        {"proxy:65536", "Invalid proxy setting \"proxy:65536\": the port is not a number from 1 to 65535"},
        {"proxy:80a", "Invalid proxy setting \"proxy:80a\": the port is not a number from 1 to 65535"},
        {"proxy:+80", "Invalid proxy setting \"proxy:+80\": the port is not a number from 1 to 65535"},
        {"proxy:-1", "Invalid proxy setting \"proxy:-1\": the port is not a number from 1 to 65535"},
        {"proxy:000080", "Invalid proxy setting \"proxy:000080\": the port is not a number from 1 to 65535"},
        {"proxy: 80", "Invalid proxy setting \"proxy: 80\": the port is not a number from 1 to 65535"},
        {"u:pw@proxy:99999999999",
         "Invalid proxy setting \"u:***@proxy:99999999999\": the port is not a number "
         "from 1 to 65535"},
        {"http://[::1", "Invalid proxy setting \"http://[::1\": the host has no closing \"]\""},
    };
    for (const Case& c : cases) {
        try {
            ParseProxySetting(c.Text);
            ADD_FAILURE() << "no exception for " << c.Text;
        } catch (const EProxySettingError& e) {
            EXPECT_EQ(e.Message(), c.Message);
            EXPECT_STREQ(e.ClassName(), "EProxySettingError");
        }
    }
}

TEST(ClientSettings, NoProxyList) {
    struct Case {
        const char* Host;
        const char* List;
        bool Bypassed;
    };
    const Case cases[] = {
        {"server", "", false},
        {"server", "*", true},
        {"server", "other, *", true},
        {"server", "server", true},
        {"SERVER", "server", true},
        {"server.", "server", true},
        {"a.example.com", "example.com", true},
        {"a.example.com", ".example.com", true},
        {"example.com", ".example.com", true},
        {"badexample.com", "example.com", false},
        {"example.com.evil", "example.com", false},
        {"localhost", "127.0.0.1,localhost", true},
        {"127.0.0.1", " 127.0.0.1 ", true},
        {"127.0.0.10", "127.0.0.1", false},
        {"server", ",,, ,", false},
        {"", "*", false},
        // Addresses match only the same address, however written; never as a suffix.
        {"127.0.0.1", "0.0.1", false},
        {"127.0.0.1", ".0.0.1", false},
        {"10.1.2.3", "2.3", false},
        {"::1", "::1", true},
        {"::1", "[::1]", true},
        {"::1", "0:0:0:0:0:0:0:1", true},
        {"2001:db8::7", "[2001:DB8:0::7]", true},
        {"2001:db8::7", "db8::7", false},
        {"::1", "127.0.0.1", false},
        {"::1", "localhost", false},
        {"::1", "*", true},
        {"[::1]", "::1", true},
        {"a.example", "[::1], .example", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProxyBypassed(c.Host, c.List), c.Bypassed) << c.Host << " / " << c.List;
}

TEST(ClientSettings, ProxyForAUrl) {
    EXPECT_FALSE(ProxyForUrl("http://server/a", "", "").has_value());
    EXPECT_FALSE(ProxyForUrl("http://server/a", "   ", "").has_value());
    EXPECT_FALSE(ProxyForUrl("http://server/a", "proxy:3128", "server").has_value());
    EXPECT_FALSE(ProxyForUrl("http://u:p@Server:8080/a", "proxy:3128", "server").has_value());
    auto used = ProxyForUrl("http://server/a", "http://u:p@proxy:3128", "other");
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(Describe(*used), "proxy|3128|u|p");
    // A bypassed host never reads the setting, so a bad one does not stop it.
    EXPECT_FALSE(ProxyForUrl("http://server/a", "socks5://x", "*").has_value());
    EXPECT_THROW(ProxyForUrl("http://server/a", "socks5://x", ""), EProxySettingError);
}

TEST(ClientSettings, ProxyFromTheEnvironment) {
    {
        TEnvVar a("http_proxy", nullptr), b("HTTP_PROXY", nullptr), c("no_proxy", nullptr),
            d("NO_PROXY", nullptr);
        EXPECT_FALSE(ProxyFromEnvironment("http://server/").has_value());
    }
    {
        TEnvVar a("http_proxy", nullptr), b("HTTP_PROXY", "upper:1"), c("no_proxy", nullptr),
            d("NO_PROXY", nullptr);
        EXPECT_EQ(Describe(*ProxyFromEnvironment("http://server/")), "upper|1||");
    }
    {
        TEnvVar a("http_proxy", "lower:2"), b("HTTP_PROXY", "upper:1"), c("no_proxy", nullptr),
            d("NO_PROXY", "server");
        EXPECT_FALSE(ProxyFromEnvironment("http://server/").has_value());
        EXPECT_EQ(Describe(*ProxyFromEnvironment("http://other/")), "lower|2||");
    }
    {
        TEnvVar a("http_proxy", "lower:2"), b("HTTP_PROXY", nullptr), c("no_proxy", "elsewhere"),
            d("NO_PROXY", "server");
        EXPECT_TRUE(ProxyFromEnvironment("http://server/").has_value());
    }
}

TEST(ClientSettings, HttpsUrlsTakeHttpsProxy) {
    struct TCase {
        const char* HttpsLower;
        const char* HttpsUpper;
        const char* Url;
        const char* Expected; // "" for no proxy
    };
    const TCase cases[] = {
        {nullptr, nullptr, "https://server/", ""},
        {nullptr, nullptr, "http://server/", "plain|3||"},
        {"secure:4", nullptr, "https://server/", "secure|4||"},
        {"secure:4", nullptr, "HTTPS://server/", "secure|4||"},
        {"secure:4", nullptr, "http://server/", "plain|3||"},
        {nullptr, "SECURE:5", "https://server/", "SECURE|5||"},
        {"secure:4", "SECURE:5", "https://server/", "secure|4||"},
        {"secure:4", nullptr, "https://bypassed/", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url);
        TEnvVar a("http_proxy", "plain:3"), b("HTTP_PROXY", nullptr), e("https_proxy", c.HttpsLower),
            f("HTTPS_PROXY", c.HttpsUpper), g("no_proxy", "bypassed"), h("NO_PROXY", nullptr);
        const auto proxy = ProxyFromEnvironment(c.Url);
        EXPECT_EQ(proxy ? Describe(*proxy) : "", c.Expected);
    }
}

TEST(ClientSettings, TheOneRule) {
    TProxyRule rule;
    rule.HttpProxy = "http://hu:hp@hp:1";
    rule.HttpsProxy = "sp:2";
    rule.NoProxy = "direct.example";
    auto describe = [&](const char* scheme, const char* host) {
        const auto proxy = ProxyFor(rule, scheme, host);
        return proxy ? Describe(*proxy) : std::string("direct");
    };
    EXPECT_EQ(describe("http", "a.example"), "hp|1|hu|hp");
    EXPECT_EQ(describe("HTTP", "a.example"), "hp|1|hu|hp");
    EXPECT_EQ(describe("https", "a.example"), "sp|2||");
    EXPECT_EQ(describe("https", "x.direct.example"), "direct");
    EXPECT_EQ(describe("ftp", "a.example"), "direct");
    EXPECT_EQ(describe("", "a.example"), "direct");
    // -U: the credentials of whichever proxy is chosen.
    rule.OwnCredentials = true;
    rule.User = "me";
    rule.Password = "pw";
    EXPECT_EQ(describe("http", "a.example"), "hp|1|me|pw");
    EXPECT_EQ(describe("https", "a.example"), "sp|2|me|pw");
    // A setting that cannot be read fails when it is asked for, not before.
    rule.HttpsProxy = "socks5://s";
    EXPECT_EQ(describe("http", "a.example"), "hp|1|me|pw");
    EXPECT_THROW(describe("https", "a.example"), EProxySettingError);
    EXPECT_EQ(describe("https", "direct.example"), "direct");
}

namespace {

// A client that routes without connecting: every target is resolved and
// routed as a redirect hop would be, and the proxy it chose is read.
class TRouteProbe : public TIdHTTP {
  public:
    char ProxyFor(const std::string& url) {
        Request().Target = url;
        ResolveTarget();
        SelectRoute();
        const std::string& server = ProxyParams.ProxyServer();
        return server.empty() ? '-' : server == "hp" ? 'H' : server == "sp" ? 'S' : '?';
    }

  protected:
    bool HasTlsTransport() const override { return true; }
};

} // namespace

// Every combination of http_proxy, https_proxy and no_proxy, asked for each
// hop of one chain of redirects on one client: H is http_proxy's proxy, S
// https_proxy's, - none.
TEST(ClientSettings, ProxyChoicePerHop) {
    const char* const hops[] = {"http://a.example/1",        "https://a.example/2",
                                "http://bypassed.example/3", "https://sub.bypassed.example/4",
                                "http://[::1]:8080/5",       "https://127.0.0.1/6"};
    struct TCase {
        const char* HttpProxy;
        const char* HttpsProxy;
        const char* NoProxy;
        const char* Chosen; // per hop
    };
    const TCase cases[] = {
        {"", "", "", "------"},
        {"", "", "bypassed.example", "------"},
        {"", "", ".example", "------"},
        {"", "", "*", "------"},
        {"", "", "::1", "------"},
        {"", "", "[::1]", "------"},
        {"", "", "127.0.0.1", "------"},
        {"", "", "0.0.1", "------"},
        {"hp:1", "", "", "H-H-H-"},
        {"hp:1", "", "bypassed.example", "H---H-"},
        {"hp:1", "", ".example", "----H-"},
        {"hp:1", "", "*", "------"},
        {"hp:1", "", "::1", "H-H---"},
        {"hp:1", "", "[::1]", "H-H---"},
        {"hp:1", "", "127.0.0.1", "H-H-H-"},
        {"hp:1", "", "0.0.1", "H-H-H-"},
        {"", "sp:2", "", "-S-S-S"},
        {"", "sp:2", "bypassed.example", "-S---S"},
        {"", "sp:2", ".example", "-----S"},
        {"", "sp:2", "*", "------"},
        {"", "sp:2", "::1", "-S-S-S"},
        {"", "sp:2", "[::1]", "-S-S-S"},
        {"", "sp:2", "127.0.0.1", "-S-S--"},
        {"", "sp:2", "0.0.1", "-S-S-S"},
        {"hp:1", "sp:2", "", "HSHSHS"},
        {"hp:1", "sp:2", "bypassed.example", "HS--HS"},
        {"hp:1", "sp:2", ".example", "----HS"},
        {"hp:1", "sp:2", "*", "------"},
        {"hp:1", "sp:2", "::1", "HSHS-S"},
        {"hp:1", "sp:2", "[::1]", "HSHS-S"},
        {"hp:1", "sp:2", "127.0.0.1", "HSHSH-"},
        {"hp:1", "sp:2", "0.0.1", "HSHSHS"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("http_proxy=") + c.HttpProxy + " https_proxy=" + c.HttpsProxy +
                     " no_proxy=" + c.NoProxy);
        TEnvVar a("http_proxy", c.HttpProxy), b("HTTP_PROXY", nullptr), e("https_proxy", c.HttpsProxy),
            f("HTTPS_PROXY", nullptr), g("no_proxy", c.NoProxy), h("NO_PROXY", nullptr);
        TRouteProbe probe;
        ApplyClientSettings(probe, hops[0]);
        std::string chosen;
        for (const char* hop : hops)
            chosen += probe.ProxyFor(hop);
        EXPECT_EQ(chosen, c.Chosen);
        // And each address on its own, as a first request.
        for (size_t k = 0; k < std::size(hops); ++k) {
            const auto proxy = ProxyFromEnvironment(hops[k]);
            EXPECT_EQ(!proxy ? '-' : proxy->Host == "hp" ? 'H' : 'S', c.Chosen[k]) << hops[k];
        }
    }
}

// A front end's rule (quillora-get --proxy) replaces the environment's for
// every fetch of the program, until it is taken back.
TEST(ClientSettings, AFrontEndsRuleReplacesTheEnvironments) {
    TEnvVar a("http_proxy", "hp:1"), b("https_proxy", nullptr), c("HTTPS_PROXY", nullptr),
        d("no_proxy", "skip.example"), e("NO_PROXY", nullptr);
    TProxyRule rule = ProxyRuleFromEnvironment();
    EXPECT_EQ(rule.HttpProxy, "hp:1");
    EXPECT_EQ(rule.HttpsProxy, "");
    EXPECT_EQ(rule.NoProxy, "skip.example");
    rule.HttpProxy = rule.HttpsProxy = "cli:3";
    SetClientProxyRule(rule);
    EXPECT_EQ(Describe(*ProxyFromEnvironment("https://a.example/")), "cli|3||");
    EXPECT_FALSE(ProxyFromEnvironment("https://skip.example/").has_value());
    SetClientProxyRule(std::nullopt);
    EXPECT_FALSE(ProxyFromEnvironment("https://a.example/").has_value());
    EXPECT_EQ(Describe(*ProxyFromEnvironment("http://a.example/")), "hp|1||");
}

TEST(ClientSettings, RedirectsStayWithinTheDomainAndTheirNumber) {
    const TRedirectPolicy policy{5, "photo.quillora.example"};
    struct TCase {
        const char* From;
        const char* Location;
        int Count;
        const char* Failure; // "" when followed
    };
    const char* const https = "https://photo.quillora.example/start";
    const char* const http = "http://imgb1.photo.quillora.example/a.jpg";
    const TCase cases[] = {
        {https, "https://photo.quillora.example/a", 1, ""},
        {https, "https://imgb1.photo.quillora.example/a.jpg", 5, ""},
        {https, "HTTPS://IMGB1.PHOTO.QUILLORA.EXAMPLE./a.jpg", 2, ""},
        {https, "https://imgb1.photo.quillora.example:443/a.jpg", 1, ""},
        {https, "/relative/path", 3, ""},
        {https, "https://photo.quillora.example/a", 6,
         "Too many redirects: more than 5, the last to https://photo.quillora.example/a"},
        {https, "https://evil.example/a", 1,
         "Redirect to https://evil.example/a refused: it leaves photo.quillora.example"},
        {https, "http://notphoto.quillora.example/a", 1,
         "Redirect to http://notphoto.quillora.example/a refused: it leaves photo.quillora.example"},
        {https, "http://photo.quillora.example.evil.example/a", 1,
         "Redirect to http://photo.quillora.example.evil.example/a refused: it leaves "
         "photo.quillora.example"},
        // Never down to plain HTTP, whatever the host, nor to another port.
        {https, "http://photo.quillora.example/a", 1,
         "Redirect to http://photo.quillora.example/a refused: it leaves https"},
        {https, "HTTP://photo.quillora.example:443/a", 1,
         "Redirect to HTTP://photo.quillora.example:443/a refused: it leaves https"},
        {https, "http:///a", 1, "Redirect to http:///a refused: it leaves https"},
        {https, "https://photo.quillora.example:8443/a", 1,
         "Redirect to https://photo.quillora.example:8443/a refused: it changes the port"},
        {https, "https://photo.quillora.example:x/a", 1,
         "Redirect to https://photo.quillora.example:x/a refused: it changes the port"},
        {http, "http://imgb1.photo.quillora.example:8080/a.jpg", 1,
         "Redirect to http://imgb1.photo.quillora.example:8080/a.jpg refused: it changes the port"},
        {"http://imgb1.photo.quillora.example:8080/a.jpg", "http://imgb1.photo.quillora.example/a.jpg", 1,
         "Redirect to http://imgb1.photo.quillora.example/a.jpg refused: it changes the port"},
        {"http://imgb1.photo.quillora.example:8080/a.jpg", "/b.jpg", 1, ""},
        // Up to https is fine, from the default port to the default port.
        {http, "https://imgb1.photo.quillora.example/a.jpg", 1, ""},
        {http, "/a.jpg", 1, ""},
        {http, "https://imgb1.photo.quillora.example:8443/a.jpg", 1,
         "Redirect to https://imgb1.photo.quillora.example:8443/a.jpg refused: it changes the port"},
        {"http://imgb1.photo.quillora.example:8080/a.jpg", "https://imgb1.photo.quillora.example/a.jpg", 1,
         "Redirect to https://imgb1.photo.quillora.example/a.jpg refused: it changes the port"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.From) + " -> " + c.Location);
        try {
            CheckRedirect(policy, TIdURI(c.From), c.Location, c.Count);
            EXPECT_STREQ(c.Failure, "");
        } catch (const EIdRedirectRefused& e) {
            EXPECT_EQ(e.Message(), c.Failure);
        }
    }
}

TEST(ClientSettings, ReadTimeout) {
    SetClientReadTimeout(0);
    {
        TEnvVar t("QUILLORA_READ_TIMEOUT_MS", nullptr);
        EXPECT_EQ(ClientReadTimeout(), 60000);
    }
    for (const char* bad :
         {"", "abc", "-5", "+5", "0", "000000000", "12x", "1 5", "0x10", "1234567890", "99999999999"}) {
        TEnvVar t("QUILLORA_READ_TIMEOUT_MS", bad);
        EXPECT_EQ(ClientReadTimeout(), 60000) << bad;
    }
    {
        TEnvVar t("QUILLORA_READ_TIMEOUT_MS", "999999999");
        EXPECT_EQ(ClientReadTimeout(), 999999999);
    }
    {
        TEnvVar t("QUILLORA_READ_TIMEOUT_MS", "1");
        EXPECT_EQ(ClientReadTimeout(), 1);
    }
    {
        TEnvVar t("QUILLORA_READ_TIMEOUT_MS", " 1500 ");
        EXPECT_EQ(ClientReadTimeout(), 1500);
        SetClientReadTimeout(250);
        EXPECT_EQ(ClientReadTimeout(), 250);
        SetClientReadTimeout(-1);
        EXPECT_EQ(ClientReadTimeout(), 1500);
    }
}
