#include "http/IdURI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

std::string Dash(const std::string& s) {
    return s.empty() ? "-" : s;
}

std::string Parts(const TIdURI& u) {
    return Dash(u.Scheme) + "|" + Dash(u.AuthUser) + "|" + Dash(u.AuthPassword) + "|" + Dash(u.HostName) +
           "|" + Dash(u.PortText) + "|" + Dash(u.DirPath) + "|" + Dash(u.DocName) + "|" + Dash(u.QueryPart) +
           "|" + Dash(u.Fragment);
}

struct TUrlCase {
    const char* Input;
    const char* Expected;
};

const TUrlCase UrlCases[] = {
    {"http://server", "http|-|-|server|-|/|-|-|-"},
    {"http://server/a/b.jpg", "http|-|-|server|-|/a/|b.jpg|-|-"},
    {"http://server/list.php?u=x&p=1", "http|-|-|server|-|/|list.php|?u=x&p=1|-"},
    {"http://server/a/b=c/d", "http|-|-|server|-|/a/|b|=c/d|-"},
    {"http://u@server:81/x#f", "http|u|-|server|81|/|x|-|f"},
    {"/a/b.html", "-|-|-|-|-|/a/|b.html|-|-"},
    {"http://user@server:8080/a/b/pic.jpg?x=1#top", "http|user|-|server|8080|/a/b/|pic.jpg|?x=1|top"},
    {"http://u:p:q@server/", "http|u|p:q|server|-|/|-|-|-"},
    {"http://@server/x", "http|-|-|server|-|/|x|-|-"},
    {"http://:pw@server/x", "http|-|-|server|-|/|x|-|-"},
    {"http://server\\a\\b.jpg", "http|-|-|server|-|/a/|b.jpg|-|-"},
    {"x/y.html", "-|-|-|-|-|x/|y.html|-|-"},
    {"../c.html?q#frag", "-|-|-|-|-|../|c.html|?q|frag"},
    {"HTTP://Server/A/", "HTTP|-|-|Server|-|/A/|-|-|-"},
};

// URLs as RFC 3986 reads them: the record, or "refused: " and the
// problem. Every row is also read by Python's urllib.parse.urlsplit (after
// the backslash rule, which is this program's), and must agree with it field
// by field; a row where Python's reading is not the RFC's, or not what a
// connection can use, says why in PythonDiffers.
struct TRfcCase {
    const char* Input;
    const char* Expected;
    const char* PythonDiffers = nullptr;
};

const TRfcCase RfcCases[] = {
    {"http://server", "http|-|-|server|-|/|-|-|-"},
    {"http://server/a/b.jpg", "http|-|-|server|-|/a/|b.jpg|-|-"},
    {"http://server/list.php?u=x&p=1", "http|-|-|server|-|/|list.php|?u=x&p=1|-"},
    {"http://server/a/b=c/d", "http|-|-|server|-|/a/|b|=c/d|-"},
    {"http://u@server:81/x#f", "http|u|-|server|81|/|x|-|f"},
    {"http://user@server:8080/a/b/pic.jpg?x=1#top", "http|user|-|server|8080|/a/b/|pic.jpg|?x=1|top"},
    {"http://u:p:q@server/", "http|u|p:q|server|-|/|-|-|-"},
    {"http://@server/x", "http|-|-|server|-|/|x|-|-"},
    {"http://:pw@server/x", "http|-|-|server|-|/|x|-|-",
     "Python keeps a password without a user name; no credentials can be sent without one"},
    {"HTTP://Server/A/", "HTTP|-|-|Server|-|/A/|-|-|-"},
    {"http://server\\a\\b.jpg", "http|-|-|server|-|/a/|b.jpg|-|-"},
    // The authority ends at the first "/", "?" or "#" (RFC 3986 3.2).
    {"http://127.0.0.1:8080?email=name@example.com/x",
     "http|-|-|127.0.0.1|8080|/|-|?email=name@example.com/x|-"},
    {"http://127.0.0.1:8080?x", "http|-|-|127.0.0.1|8080|/|-|?x|-"},
    {"http://127.0.0.1:8080#frag@evil.example/", "http|-|-|127.0.0.1|8080|/|-|-|frag@evil.example/"},
    {"http://127.0.0.1#x:80", "http|-|-|127.0.0.1|-|/|-|-|x:80"},
    {"http://server?a=b#c?d", "http|-|-|server|-|/|-|?a=b|c?d"},
    {"http://server/a#b/c?d", "http|-|-|server|-|/|a|-|b/c?d"},
    // User information only before an "@" inside the authority; the last one.
    {"http://a@b@host:1/x", "http|a@b|-|host|1|/|x|-|-"},
    {"http://u:p@host/x@y", "http|u|p|host|-|/|x@y|-|-"},
    // Bracketed IPv6 literals: the host without its brackets.
    {"http://[::1]:9/", "http|-|-|::1|9|/|-|-|-"},
    {"http://[::1]/x", "http|-|-|::1|-|/|x|-|-"},
    {"http://u:p@[2001:db8::7]:8080/a?b#c", "http|u|p|2001:db8::7|8080|/|a|?b|c"},
    {"https://[::ffff:127.0.0.1]/", "https|-|-|::ffff:127.0.0.1|-|/|-|-|-"},
    {"http://[::1]?x", "http|-|-|::1|-|/|-|?x|-"},
    // Ports: 1 to 5 digits naming 1 to 65535; empty is the scheme's own.
    {"http://server:/x", "http|-|-|server|-|/|x|-|-"},
    {"http://server:1/", "http|-|-|server|1|/|-|-|-"},
    {"http://server:65535/", "http|-|-|server|65535|/|-|-|-"},
    {"http://server:00080/", "http|-|-|server|00080|/|-|-|-"},
    {"http://server:abc/x", "refused: URL refused: its port \"abc\" is not a number from 1 to 65535"},
    {"http://server:65536/", "refused: URL refused: its port \"65536\" is not a number from 1 to 65535"},
    {"http://server:+80/", "refused: URL refused: its port \"+80\" is not a number from 1 to 65535"},
    {"http://server: 80/", "refused: URL refused: its port \" 80\" is not a number from 1 to 65535"},
    {"http://server:-1/", "refused: URL refused: its port \"-1\" is not a number from 1 to 65535"},
    {"http://server:80:90/", "refused: URL refused: its port \"80:90\" is not a number from 1 to 65535"},
    {"http://server:0/", "refused: URL refused: its port \"0\" is not a number from 1 to 65535",
     "Python reads port 0, which no connection can go to"},
    {"http://server:000080/", "refused: URL refused: its port \"000080\" is not a number from 1 to 65535",
     "Python reads any number of digits; an address writes a port in at most 5"},
    {"http://[::1]:99999/", "refused: URL refused: its port \"99999\" is not a number from 1 to 65535"},
    // Brackets that are no IPv6 literal.
    {"http://[::1/x", "refused: URL refused: the \"[\" of its host has no \"]\""},
    {"http://[zz]/", "refused: URL refused: its host [zz] is no IPv6 address"},
    {"http://[127.0.0.1]/", "refused: URL refused: its host [127.0.0.1] is no IPv6 address"},
    {"http://ho[st/",
     "refused: URL refused: its host \"ho[st\" has a bracket but is no bracketed IPv6 address"},
    {"http://[::1]x/", "refused: URL refused: text after the \"]\" of its host",
     "Python drops text after the \"]\" silently"},
    // An authority without a host.
    {"http://:80/", "refused: URL refused: it names no host", "Python reads no host and no failure"},
    {"http:///x", "refused: URL refused: it names no host", "Python reads no host and no failure"},
    // References without a scheme, and schemes of their own.
    {"//host:81/p?q#f", "-|-|-|host|81|/|p|?q|f"},
    {"/a/b.html", "-|-|-|-|-|/a/|b.html|-|-"},
    {"x/y.html", "-|-|-|-|-|x/|y.html|-|-"},
    {"../c.html?q#frag", "-|-|-|-|-|../|c.html|?q|frag"},
    {"/redirect?to=http://other.example/x", "-|-|-|-|-|/|redirect|?to=http://other.example/x|-"},
    {"ftp://files.example/pub/a.txt", "ftp|-|-|files.example|-|/pub/|a.txt|-|-"},
    {"mailto:someone@example.com", "mailto|-|-|-|-|-|someone@example.com|-|-"},
    {"a+b.c-d://h/", "a+b.c-d|-|-|h|-|/|-|-|-"},
};

std::string Reading(const TIdURI& u) {
    return u.Problem.empty() ? Parts(u) : "refused: " + u.Problem;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What Python's urlsplit reads of each URL, one line each: "ERR" when it
// refuses it (also for a port its .port refuses), else the fields
// scheme, user, password, host, port, path with query, fragment, split by tabs.
std::vector<std::string> PythonReadings(const std::vector<std::string>& urls) {
    char folder[] = "/tmp/quillora-uri-XXXXXX";
    if (mkdtemp(folder) == nullptr) return {};
    const std::string dir = folder;
    {
        std::ofstream table(dir + "/urls.txt", std::ios::binary);
        for (const std::string& url : urls)
            table << url << "\n";
        std::ofstream(dir + "/read.py") << R"(import sys
from urllib.parse import urlsplit
for line in open(sys.argv[1], encoding="ascii").read().split("\n")[:-1]:
    try:
        p = urlsplit(line)
        port = p.port
        path = p.path if (p.path or not p.netloc) else "/"
        if p.query:
            path += "?" + p.query
        print("\t".join([p.scheme, p.username or "", p.password or "", p.hostname or "",
                         "" if port is None else str(port), path, p.fragment]))
    except ValueError:
        print("ERR")
)";
    }
    std::vector<std::string> lines;
    if (FILE* pipe = ::popen(("python3 " + dir + "/read.py " + dir + "/urls.txt").c_str(), "r")) {
        char buffer[4096];
        std::string out;
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
        for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(out.substr(start, end - start));
    }
    std::remove((dir + "/urls.txt").c_str());
    std::remove((dir + "/read.py").c_str());
    ::rmdir(dir.c_str());
    return lines;
}

// The same fields of our reading, as the script writes them (hosts and
// schemes lower-cased, as Python gives them; the port as a number).
std::string AsPython(const TIdURI& u) {
    if (!u.Problem.empty()) return "ERR";
    const std::optional<int> port = ReadPort(u.PortText);
    std::string user = u.AuthUser, password = u.AuthPassword;
    return Lower(u.Scheme) + "\t" + user + "\t" + password + "\t" + Lower(u.HostName) + "\t" +
           (port ? std::to_string(*port) : "") + "\t" + u.DirPath + u.DocName + u.QueryPart + "\t" +
           u.Fragment;
}

} // namespace

TEST(IdURI, SplitsTheExampleTable) {
    for (const auto& c : UrlCases)
        EXPECT_EQ(Parts(TIdURI(c.Input)), c.Expected) << c.Input;
}

TEST(IdURI, ReadsUrlsAsRfc3986AndAsPythonsUrlsplit) {
    std::vector<std::string> urls;
    for (const TRfcCase& c : RfcCases) {
        const TIdURI u(c.Input);
        EXPECT_EQ(Reading(u), c.Expected) << c.Input;
        urls.push_back(u.UrlText); // after the backslash rule
    }
    const std::vector<std::string> python = PythonReadings(urls);
    ASSERT_EQ(python.size(), urls.size()) << "python3 did not read the table";
    for (size_t k = 0; k < urls.size(); ++k) {
        const TRfcCase& c = RfcCases[k];
        const std::string ours = AsPython(TIdURI(c.Input));
        if (c.PythonDiffers)
            EXPECT_NE(ours, python[k]) << c.Input << ": marked as read otherwise by Python, but it agrees";
        else
            EXPECT_EQ(ours, python[k]) << c.Input;
    }
}

TEST(IdURI, IPv6LiteralsAreWrittenBackInBrackets) {
    TIdURI u("http://u:p@[2001:db8::7]:8080/a?b#c");
    EXPECT_EQ(u.HostName, "2001:db8::7");
    EXPECT_EQ(u.HostText(), "[2001:db8::7]");
    EXPECT_EQ(u.ComposeUrl(IncludeAuthInfo | IncludeFragment), "http://u:p@[2001:db8::7]:8080/a?b#c");
    EXPECT_EQ(u.PlainUrl(), "http://[2001:db8::7]:8080/a?b");
    EXPECT_EQ(TIdURI("http://[::1]/").ComposeUrl(0), "http://[::1]/");
    EXPECT_EQ(UrlHostText("::1"), "[::1]");
    EXPECT_EQ(UrlHostText("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(UrlHostText("server"), "server");
    EXPECT_EQ(u.Origin(), "HTTP://[2001:DB8::7]:8080");
}

TEST(IdURI, CheckRaisesTheProblem) {
    EXPECT_NO_THROW(TIdURI("http://server:8080/").Check());
    try {
        TIdURI("http://server:8o/").Check();
        FAIL();
    } catch (const EIdURIException& e) {
        EXPECT_EQ(e.Message(), "URL refused: its port \"8o\" is not a number from 1 to 65535");
    }
}

TEST(IdURI, SetUrlReplacesEveryPartAndKeepsRewrittenText) {
    TIdURI u("http://a:b@host:1/d/e?f#g");
    u.SetUrl("http://server\\x");
    EXPECT_EQ(Parts(u), "http|-|-|server|-|/|x|-|-");
    EXPECT_EQ(u.UrlText, "http://server/x");
}

TEST(IdURI, BackslashThatIsASecondByteStays) {
    // 0x81 0x5C is one double-byte character whose second byte is "\".
    const std::string url = std::string("http://server/a\x81\\b.jpg");
    TIdURI u(url);
    EXPECT_EQ(u.DirPath, "/");
    EXPECT_EQ(u.DocName, std::string("a\x81\\b.jpg"));
    EXPECT_EQ(NormalizeSlashes("\\\x81\\\\"), std::string("/\x81\\/"));
}

TEST(IdURI, SearchesNeverMatchOnASecondByte) {
    // The "?" after the lead byte 0x81 is the second half of a character, not the parameters.
    const std::string path = std::string("http://s/a\x81?b/c");
    TIdURI u(path);
    EXPECT_EQ(u.DirPath, std::string("/a\x81?b/"));
    EXPECT_EQ(u.DocName, "c");
    EXPECT_EQ(u.QueryPart, "");
    EXPECT_EQ(MbPos("?", std::string("\x81?x?")), 4);
}

// The host is no GBK text: a high byte at its end must not swallow the "/"
// or "@" after it, or the address composed from the parts reads back as
// another host.
TEST(IdURI, TheAuthorityIsReadByteByByte) {
    const struct {
        std::string Url, User, Host, Dir, Doc;
    } rows[] = {
        {"http://a\xb2/b", "", "a\xb2", "/", "b"},
        {"http://a\xb2?q", "", "a\xb2", "/", ""},
        {"http://f\xfd\xc1@Q\xb2/x", "f\xfd\xc1", "Q\xb2", "/", "x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Url);
        const TIdURI u(row.Url);
        EXPECT_EQ(u.Problem, "");
        EXPECT_EQ(u.AuthUser, row.User);
        EXPECT_EQ(u.HostName, row.Host);
        EXPECT_EQ(u.DirPath, row.Dir);
        EXPECT_EQ(u.DocName, row.Doc);
        EXPECT_EQ(TIdURI(u.ComposeUrl(0)).HostName, row.Host);
    }
}

TEST(IdURI, ComposeUrlOptionsAndFailures) {
    TIdURI u("http://u:p@server:80/a/b.jpg?x=1#top");
    EXPECT_EQ(u.ComposeUrl(0), "http://server:80/a/b.jpg?x=1");
    EXPECT_EQ(u.ComposeUrl(IncludeAuthInfo | IncludeFragment), "http://u:p@server:80/a/b.jpg?x=1#top");
    EXPECT_EQ(u.PlainUrl(), "http://server:80/a/b.jpg?x=1");
    EXPECT_EQ(u.UrlText, "http://u:p@server:80/a/b.jpg?x=1#top");

    TIdURI empty;
    try {
        empty.ComposeUrl(0);
        FAIL();
    } catch (const EIdURIException& e) {
        EXPECT_STREQ(e.Message().c_str(), "Protocol field is empty");
    }
    TIdURI noHost("/a/b");
    noHost.Scheme = "http";
    try {
        noHost.ComposeUrl(0);
        FAIL();
    } catch (const EIdURIException& e) {
        EXPECT_EQ(e.Message(), "Host field is empty");
    }
}

TEST(IdURI, ResolvePathTable) {
    EXPECT_EQ(ResolvePath("/a/b/", "../c.html"), "/a/c.html");
    EXPECT_EQ(ResolvePath("/a/b/", "c/"), "/a/b/c/");
    EXPECT_EQ(ResolvePath("/a/b/", ""), "/a/b/");
    EXPECT_EQ(ResolvePath("", "x"), "x");
    EXPECT_EQ(ResolvePath("/a/", "/z/"), "/z/");
    EXPECT_EQ(ResolvePath("/a", "x/"), "/a/x/");
    EXPECT_EQ(ResolvePath("/a//b/", "./c"), "/a/b/./c");
    EXPECT_EQ(ResolvePath("/a/b/", "../../../x"), "/x");
    EXPECT_EQ(ResolvePath("/", "x/.."), "/");
}

TEST(IdURI, SplitAtAndLastPos) {
    std::string s = "a:b:c";
    EXPECT_EQ(SplitAt(s, ":"), "a");
    EXPECT_EQ(s, "b:c");
    EXPECT_EQ(SplitAt(s, ";"), "b:c");
    EXPECT_EQ(s, "");
    s = "keepAB";
    EXPECT_EQ(SplitAt(s, "ab", false, false), "keep");
    EXPECT_EQ(s, "keepAB");

    EXPECT_EQ(LastPos("/", "/a/b/c", -1), 5);
    EXPECT_EQ(LastPos("/", "/a/b/c", 4), 3);
    EXPECT_EQ(LastPos("B", "abab", 100), 4);
    EXPECT_EQ(LastPos("xyz", "ab", -1), 0);
    EXPECT_EQ(LastPos("/", "abc", -1), 0);
}

TEST(IdURI, ReadPortBoundaries) {
    struct Case {
        const char* Text;
        int Expected; // 0: refused
    };
    const Case cases[] = {
        {"1", 1},     {"80", 80},   {"65535", 65535}, {"00080", 80}, {"0", 0},
        {"00000", 0}, {"65536", 0}, {"99999", 0},     {"000080", 0}, {"99999999999", 0},
        {"", 0},      {"+80", 0},   {"-80", 0},       {" 80", 0},    {"80 ", 0},
        {"8 0", 0},   {"80a", 0},   {"0x50", 0},      {"abc", 0},    {"\t80", 0},
    };
    for (const Case& c : cases) {
        const std::optional<int> port = ReadPort(c.Text);
        EXPECT_EQ(port.value_or(0), c.Expected) << "\"" << c.Text << "\"";
    }
    EXPECT_FALSE(IsPortNumber(0));
    EXPECT_TRUE(IsPortNumber(1));
    EXPECT_TRUE(IsPortNumber(65535));
    EXPECT_FALSE(IsPortNumber(65536));
    EXPECT_FALSE(IsPortNumber(-1));
}
