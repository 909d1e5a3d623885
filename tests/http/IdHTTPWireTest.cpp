// The client on the wire, case by case: what a scripted peer answers, the
// exact bytes the client must have written, and the body or the failure the
// caller must see. Every case that does not depend on how the reply is cut
// into segments runs twice: as sent in one piece, and one byte per segment.

#include "HttpWireCase.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace wire;

const std::string Ok200 = "HTTP/1.1 200 OK\r\n";
const std::string Chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// The common shape: one connection, one GET of path, one reply.
TWireCase One(const char* name, const std::string& path, const std::string& reply, std::string body,
              std::string failure = "", bool keepOpen = false) {
    return TWireCase(name, "http://127.0.0.1:{port}" + path, {Reply(reply, !keepOpen)}, {Get(path)},
                     std::move(body), std::move(failure));
}

TWireCase::TCheck Stays(bool connected) {
    return [connected](TIdHTTP& client, const Exception*) { EXPECT_EQ(client.Connected(), connected); };
}

TWireCase::TCheck ReplyIs(int code, const std::string& body) {
    return [code, body](TIdHTTP&, const Exception* e) {
        EXPECT_EQ(ProtocolError(e).ReplyCode, code);
        EXPECT_EQ(ProtocolError(e).ReplyBody, body);
    };
}

const std::string Closed = "EIdConnClosedGracefully: Connection Closed Gracefully.";

std::string Refusal(const std::string& why) {
    return "EIdHTTPProtocolException: Reply refused: " + why;
}

std::string Repeat(const std::string& text, int times) {
    std::string all;
    for (int k = 0; k < times; ++k)
        all += text;
    return all;
}

// A refused reply: its code, no body, and a connection that is gone.
TWireCase::TCheck Refused(int code) {
    return [code](TIdHTTP& client, const Exception* e) {
        EXPECT_EQ(ProtocolError(e).ReplyCode, code);
        EXPECT_EQ(ProtocolError(e).ReplyBody, "");
        EXPECT_FALSE(client.Connected());
    };
}

// Header blocks at and one past their limits: 1000 lines, 307200 bytes
// counting two line-end bytes per line.
std::vector<TWireCase> HeaderLimitCases() {
    const std::string length2 = "Content-Length: 2\r\n\r\nok";
    const std::string big = "X-Big: " + std::string(15993, 'h') + "\r\n"; // 16002 bytes counted
    const std::string pad = "X-Pad: " + std::string(3134, 'p') + "\r\n";  // 3143 bytes counted
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string trailerStart = Chunked + "2\r\nab\r\n0\r\n";
    const std::string refused = "EIdHTTPProtocolException: Reply refused: ";
    std::vector<TWireCase> c;
    c.push_back(One("ThousandHeaderLinesAreRead", "/", Ok200 + Repeat("X: 1\r\n", 999) + length2, "ok"));
    c.push_back(One("HeaderLineOverTheCountLimit", "/", Ok200 + Repeat("X: 1\r\n", 1000) + length2, "",
                    refused + "its header block has more than 1000 lines", true));
    c.back().Check = Refused(200);
    c.push_back(One("HeaderBlockOfTheByteLimitIsRead", "/", Ok200 + Repeat(big, 19) + pad + length2, "ok"));
    c.push_back(One("HeaderBlockOverTheByteLimit", "/", Ok200 + Repeat(big, 19) + "X" + pad + length2, "",
                    refused + "its header block is longer than 307200 bytes", true));
    c.back().Check = Refused(200);
    c.push_back(One("ThousandTrailerLinesAreRead", "/", trailerStart + Repeat("X-T: 1\r\n", 1000) + "\r\n",
                    "ab", "", true));
    c.back().Check = Stays(true);
    c.push_back(One("TrailerOverTheCountLimit", "/", trailerStart + Repeat("X-T: 1\r\n", 1001) + "\r\n", "ab",
                    refused + "its chunked body's trailer has more than 1000 lines", true));
    c.back().Check = Refused(200);
    c.push_back(One("TenInterimRepliesAreSkipped", "/", Repeat(interim, 10) + Ok200 + length2, "ok"));
    c.push_back(One("InterimRepliesOverTheLimit", "/", Repeat(interim, 11) + Ok200 + length2, "",
                    refused + "more than 10 interim replies in a row", true));
    c.back().Check = Refused(100);
    return c;
}

// A request for the bytes from start on, and the reply the peer gives it.
TWireCase Ranged(const char* name, int64_t start, const std::string& range, const std::string& bytes,
                 std::string failure = "") {
    const std::string reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range +
                              "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
    TWireCase c(name, "http://127.0.0.1:{port}/p", {Reply(reply, false)},
                {Get("/p", "Range: bytes=" + std::to_string(start) + "-\r\n")},
                failure.empty() ? bytes : std::string(), failure);
    c.Setup = [start](TIdHTTP& client, int) { client.Request().ContentRangeStart = start; };
    if (!failure.empty()) c.Check = Refused(206);
    return c;
}

// A 206 is taken only when it is the part that was asked for, and its
// Content-Range describes its body; positions are 64-bit.
std::vector<TWireCase> RangeCases() {
    const auto notAsked = [](const char* range) {
        return Refusal(std::string("its Content-Range \"") + range + "\" is not the range asked for");
    };
    const auto wrong = [](const char* range) {
        return Refusal(std::string("its Content-Range \"") + range + "\" does not describe its body");
    };
    std::vector<TWireCase> c;
    c.push_back(Ranged("RangeAsAskedIsRead", 5, "bytes 5-9/10", "world"));
    c.push_back(Ranged("RangeWithUnknownTotalIsRead", 5, "bytes 5-9/*", "world"));
    c.push_back(Ranged("RangePast4GiBIsRead", 5000000000, "bytes 5000000000-5000000004/5000000005", "world"));
    c.push_back(
        Ranged("RangeStartingElsewhereIsRefused", 5, "bytes 0-4/10", "hello", notAsked("bytes 0-4/10")));
    c.push_back(
        Ranged("RangeEndingPastTheTotalIsRefused", 5, "bytes 5-12/10", "world", wrong("bytes 5-12/10")));
    c.push_back(Ranged("RangeBackwardsIsRefused", 5, "bytes 9-5/10", "world", wrong("bytes 9-5/10")));
    c.push_back(
        Ranged("RangeLongerThanItsBodyIsRefused", 5, "bytes 5-20/30", "world", wrong("bytes 5-20/30")));
    c.push_back(Ranged("RangeWithoutNumbersIsRefused", 5, "bytes */10", "world", wrong("bytes */10")));
    return c;
}

// clang-format off
std::vector<TWireCase> Cases() {
    std::vector<TWireCase> c;
    c.push_back(One("DefaultGetWritesFiveLines", "/dir/pic.jpg", Ok200 + "Content-Length: 5\r\n\r\nhello", "hello", "", true));
    c.back().Check = Stays(true);
    c.push_back({"FragmentDroppedBackslashesBecomeSlashes", "http://127.0.0.1:{port}\\a\\b.jpg?x=1#top",
                 {Reply(Ok200 + "Content-Length: 0\r\n\r\n")}, {Get("/a/b.jpg?x=1")}, "", ""});
    c.push_back({"CredentialsInUrlSendNoAuthorization", "http://u:p@127.0.0.1:{port}/",
                 {Reply(Ok200 + "Content-Length: 1\r\n\r\nx")}, {Get("/")}, "x", ""});
    c.push_back(One("InterimContinueIsSkipped", "/", "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n" + Ok200 + "Content-Length: 2\r\n\r\nok", "ok"));
    // A line that is no status line is no reply: nothing after it is read.
    c.push_back(One("StatusLineWithoutSpaceIsNotAccepted", "/", "HTTP/1.1200OK\r\nContent-Length: 3\r\n\r\nbad", "",
                    Refusal("its status line \"HTTP/1.1200OK\" is not HTTP/1.x with a three-digit code"), true));
    c.back().Check = Refused(-1);
    c.push_back(One("ConnectionCloseInAnyCaseDisconnects", "/", Ok200 + "Connection:   cLoSe  \r\nContent-Length: 2\r\n\r\nok", "ok", "", true));
    c.back().Check = Stays(false);
    c.push_back(One("ShortBodyIsAFailure", "/", Ok200 + "Content-Length: 100\r\n\r\n" + std::string(60, 'b'), AnyBody, Closed));
    c.push_back({"ShortBodyArrivingLaterIsAFailure", "http://127.0.0.1:{port}/",
                 {{S::ReadUntil(RequestEnd), S::Send(Ok200 + "Content-Length: 100\r\n\r\n"), S::Drained(),
                   S::Send(std::string(60, 'b')), S::Close()}},
                 {Get("/")}, AnyBody, Closed});
    c.push_back(One("BodyUntilClose", "/", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n0123456789", "0123456789"));
    c.push_back(One("ContentLengthBeyond32BitsIsALength", "/", Ok200 + "Content-Length: 99999999999\r\n\r\nshort", AnyBody, Closed));
    c.push_back(One("ContentLengthOf2GiBIsALength", "/", Ok200 + "Content-Length: 2147483648\r\n\r\nshort", AnyBody, Closed));
    // Sizes from the peer are limits, not allocations: nothing near them is reserved ahead of the data.
    c.push_back(One("HugeContentLengthReservesNothing", "/", Ok200 + "Content-Length: 9223372036854775807\r\n\r\nshort", AnyBody, Closed));
    c.push_back(One("ContentLengthPast63BitsIsRefused", "/", Ok200 + "Content-Length: 9223372036854775808\r\n\r\nshort", "",
                    Refusal("its Content-Length \"9223372036854775808\" is not a length"), true));
    c.back().Check = Refused(200);
    c.push_back(One("ContentLengthThatIsNoNumberIsRefused", "/", Ok200 + "Content-Length: 5x\r\n\r\nhello", "",
                    Refusal("its Content-Length \"5x\" is not a length"), true));
    c.back().Check = Refused(200);
    c.push_back(One("NegativeContentLengthIsRefused", "/", Ok200 + "Content-Length: -1\r\n\r\nhello", "",
                    Refusal("its Content-Length \"-1\" is not a length"), true));
    c.push_back(One("TwoDifferentContentLengthsAreRefused", "/", Ok200 + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "",
                    Refusal("it names two different Content-Length values"), true));
    c.back().Check = Refused(200);
    c.push_back(One("ListOfDifferentContentLengthsIsRefused", "/", Ok200 + "Content-Length: 5, 6\r\n\r\nhello!", "",
                    Refusal("it names two different Content-Length values"), true));
    c.push_back(One("RepeatedEqualContentLengthsAreOneLength", "/", Ok200 + "Content-Length: 5\r\nContent-Length: 5 , 5\r\n\r\nhello", "hello", "", true));
    c.back().Check = Stays(true);
    c.push_back(One("HugeChunkCutByClose", "/", Chunked + "7fffffff\r\nabc", AnyBody, Closed));
    c.push_back(One("ContentLengthZeroOnOpenConnectionEndsAtOnce", "/", Ok200 + "Content-Length: 0\r\n\r\n", "", "", true));
    c.push_back(One("Chunked", "/", Chunked + "5\r\nhello\r\n1A\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n",
                    "hello" + std::string(26, 'z'), "", true));
    c.back().Check = Stays(true);
    // A size is hexadecimal digits; blanks may follow them, and extensions after a ";", nothing else.
    c.push_back(One("ChunkSizeWithWordsAfterASpace", "/", Chunked + "a some words\r\n0123456789\r\n0\r\n\r\n", "",
                    Refusal("its chunk size \"a some words\" is not a hexadecimal number"), true));
    c.back().Check = Refused(200);
    c.push_back(One("ChunkSizeWithBlanksBeforeItIsRefused", "/", Chunked + " a\r\n0123456789\r\n0\r\n\r\n", "",
                    Refusal("its chunk size \" a\" is not a hexadecimal number"), true));
    c.push_back(One("ChunkSizeWithSignIsRefused", "/", Chunked + "+a\r\n0123456789\r\n0\r\n\r\n", "",
                    Refusal("its chunk size \"+a\" is not a hexadecimal number"), true));
    c.push_back(One("ChunkSizeWithHexPrefixIsRefused", "/", Chunked + "0xa\r\n0123456789\r\n0\r\n\r\n", "",
                    Refusal("its chunk size \"0xa\" is not a hexadecimal number"), true));
    c.push_back(One("ChunkSizeWithBlanksAfterIt", "/", Chunked + "a \t\r\n0123456789\r\n0 \r\n\r\n", "0123456789", "", true));
    c.back().Check = Stays(true);
    c.push_back(One("ChunkSizeExtensionsAreIgnored", "/", Chunked + "5;ext=1\r\nhello\r\n3 ; a=\"b\"\r\nabc\r\n0;last\r\n\r\n", "helloabc"));
    c.push_back(One("ChunkSizeWithLeadingZeros", "/", Chunked + "0000000005\r\nhello\r\n0000000000000000000000\r\n\r\n", "hello"));
    c.push_back(One("ChunkSizeBeyond32BitsIsASize", "/", Chunked + "100000005\r\nhello\r\n\r\n", AnyBody, Closed));
    c.push_back(One("ChunkSizeThatIsNoNumberIsRefused", "/", Chunked + "zz\r\nhello\r\n0\r\n\r\n", "",
                    Refusal("its chunk size \"zz\" is not a hexadecimal number"), true));
    c.back().Check = Refused(200);
    c.push_back(One("EmptyChunkSizeIsRefused", "/", Chunked + "\r\nhello\r\n0\r\n\r\n", "",
                    Refusal("its chunk size \"\" is not a hexadecimal number"), true));
    c.push_back(One("ChunkSizePast63BitsIsRefused", "/", Chunked + "8000000000000000\r\nhello", "",
                    Refusal("its chunk size \"8000000000000000\" is not a hexadecimal number"), true));
    c.push_back(One("ChunkLongerThanItsSizeIsRefused", "/", Chunked + "3\r\nhello\r\n0\r\n\r\n", "hel",
                    Refusal("a chunk of its body does not end where its size says"), true));
    c.push_back(One("ChunkedEndsOnlyAtItsLastChunk", "/", Chunked + "5\r\nhello\r\n", "hello", Closed));
    c.push_back(One("ChunkedTrailersAreConsumed", "/", Chunked + "2\r\nab\r\n0\r\nX-T: 1\r\n\r\n", "ab"));
    c.push_back(One("ChunkedCutByClose", "/", Chunked + "10\r\nabc", AnyBody, Closed));
    // Framed both ways: the chunks are the body, and the connection is not trusted with another reply.
    c.push_back(One("ChunkedWinsOverContentLength", "/", Ok200 + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab", "", true));
    c.back().Check = Stays(false);
    c.push_back(One("IdentityBeforeChunkedIsChunked", "/", Ok200 + "Transfer-Encoding: identity, Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab", "", true));
    c.push_back(One("IdentityAloneIsReadToTheClose", "/", Ok200 + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nabcdef", "abcdef"));
    // Two Transfer-Encoding lines are one list: its last coding frames the body.
    c.push_back(One("TwoTransferEncodingLinesAreOneList", "/", Ok200 + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello", "", true));
    c.back().Check = Stays(true);
    c.push_back(One("EmptyListItemsAreNoCodings", "/", Ok200 + "Transfer-Encoding: ,identity ,, chunked,\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab"));
    // The client never asks for a transfer coding and takes off none but
    // chunked: a body that would keep one is refused, never saved coded.
    for (const auto& [codings, named] : std::vector<std::pair<std::string, std::string>>{
             {"identityx", "identityx"}, {"gzip", "gzip"}, {"gzip, chunked", "gzip"}, {"chunked, x", "x"},
             {"chunked\r\nTransfer-Encoding: deflate", "deflate"}, {"GZIP, identity, chunked", "GZIP"}}) {
        c.push_back(One("CodingTheClientCannotRemoveIsRefused", "/", Ok200 + "Transfer-Encoding: " + codings + "\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "",
                        "EIdHTTPProtocolException: Transfer coding " + named + " is not supported", true));
        c.back().Check = Refused(200);
    }
    c.push_back(One("CodingAfterChunkedIsRefused", "/", Ok200 + "Transfer-Encoding: chunked, identity\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "",
                    Refusal("its Transfer-Encoding names a coding after chunked"), true));
    c.back().Check = Refused(200);
    // A content coding is the resource's own: saved as sent.
    c.push_back(One("ContentEncodingIsKeptAsSent", "/", Ok200 + "Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x08", "\x1f\x8b\x08\x08", "", true));
    c.back().Check = Stays(true);
    // RFC 9112 section 2.2, RFC 9110 section 5.5: a bare CR or a NUL in a head
    // is read differently by different readers; a line without a colon is no field.
    c.push_back(One("BareCrInTheStatusLineIsRefused", "/", "HTTP/1.1 200 OK\rContent-Length: 0\r\nContent-Length: 2\r\n\r\nok", "",
                    Refusal("its status line \"HTTP/1.1 200 OK\\rContent-Length: 0\" holds a bare CR"), true));
    c.back().Check = Refused(200);
    c.push_back(One("BareCrInAHeaderValueIsRefused", "/", Ok200 + "X-A: 1\rContent-Length: 0\r\nContent-Length: 2\r\n\r\nok", "",
                    Refusal("its header line \"X-A: 1\\rContent-Length: 0\" holds a bare CR"), true));
    c.back().Check = Refused(200);
    c.push_back(One("NulInAHeaderValueIsRefused", "/", Ok200 + std::string("X-A: 1\0\r\nContent-Length: 2\r\n\r\nok", 32), "",
                    Refusal("its header line \"X-A: 1\\x00\" holds a NUL byte"), true));
    c.back().Check = Refused(200);
    c.push_back(One("NulInTheStatusLineIsRefused", "/", std::string("HTTP/1.1 200 O\0K\r\nContent-Length: 2\r\n\r\nok", 41), "",
                    Refusal("its status line \"HTTP/1.1 200 O\\x00K\" holds a NUL byte"), true));
    c.back().Check = Refused(200);
    c.push_back(One("HeaderLineWithoutColonIsRefused", "/", Ok200 + "Content-Length 2\r\n\r\nok", "",
                    Refusal("its header line \"Content-Length 2\" has no colon"), true));
    c.back().Check = Refused(200);
    c.push_back(One("FoldedLineContinuesTheOneBefore", "/", Ok200 + "X-A: 1\r\n\t2\r\nContent-Length: 2\r\n\r\nok", "ok", "", true));
    c.back().Check = Stays(true);
    c.push_back(One("ChunkedReplyOfHttp10IsNeverAKeptConnection", "/", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab", "", true));
    c.back().Check = Stays(false);
    c.push_back(One("ChunkedTwiceIsRefused", "/", Ok200 + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "",
                    Refusal("its Transfer-Encoding names chunked twice"), true));
    c.back().Check = Refused(200);
    // A framing header with blanks before its colon is refused, whichever of the two it is.
    c.push_back(One("BlankBeforeTheColonOfTransferEncodingIsRefused", "/", Ok200 + "Transfer-Encoding : chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "",
                    Refusal("its header line \"Transfer-Encoding : chunked\" has blanks around its name"), true));
    c.back().Check = Refused(200);
    c.push_back(One("BlankBeforeTheColonOfContentLengthIsRefused", "/", Ok200 + "Content-Length\t: 5\r\n\r\nhello", "",
                    Refusal("its header line \"Content-Length\t: 5\" has blanks around its name"), true));
    c.back().Check = Refused(200);
    c.push_back(One("FoldedLineLikeAFramingHeaderIsRefused", "/", Ok200 + "X-A: 1\r\n Content-Length: 5\r\n\r\nhello", "",
                    Refusal("its header line \" Content-Length: 5\" has blanks around its name"), true));
    c.push_back(One("BlankBeforeTheColonOfAnotherHeaderIsNoHeaderOfThatName", "/", Ok200 + "Content-Length: 5\r\nConnection : close\r\n\r\nhello", "hello", "", true));
    c.back().Check = Stays(true);
    c.push_back(One("FramingHeaderNamesInAnyCase", "/", Ok200 + "transfer-encoding: CHUNKED\r\ncontent-length: 9\r\n\r\n2\r\nab\r\n0\r\n\r\n", "ab", "", true));
    c.back().Check = Stays(false);
    c.push_back(One("EarlyHintsAreSkipped", "/", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + Ok200 + "Content-Length: 2\r\n\r\nok", "ok"));
    // Refused, and its connection, which now speaks something else, closed.
    c.push_back(One("SwitchingProtocolsIsRefused", "/", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", "",
                    "EIdHTTPProtocolException: HTTP/1.1 101 Switching Protocols", true));
    c.back().Check = Refused(101);
    // Nobody asked with a date: no body is waited for, the connection stays as it is.
    c.push_back(One("UnaskedNotModifiedFailsAtOnce", "/", "HTTP/1.1 304 Not Modified\r\n\r\n", "",
                    "EIdHTTPProtocolException: HTTP/1.1 304 Not Modified", true));
    c.back().Check = [](TIdHTTP& client, const Exception* e) {
        EXPECT_EQ(ProtocolError(e).ReplyCode, 304);
        EXPECT_TRUE(client.Connected());
    };
    c.push_back(One("PartNobodyAskedForIsRefused", "/", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/10\r\nContent-Length: 5\r\n\r\nhello", "",
                    Refusal("a part (206) of a resource that was asked for whole"), true));
    c.back().Check = Refused(206);
    c.push_back(One("NoContentReadsNothing", "/", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nabcde", "", "", true));
    for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
        const std::string line = std::string("HTTP/1.1 ") + status;
        c.push_back(One("ErrorReplyCarriesBody", "/", line + "\r\nContent-Length: 7\r\n\r\nthe why", "",
                        "EIdHTTPProtocolException: " + line));
        c.back().Check = ReplyIs(std::atoi(status), "the why");
    }
    c.push_back(One("StrayLocationOnSuccessIsNoRedirect", "/", Ok200 + "Location: /x\r\nContent-Length: 2\r\n\r\nok", "ok"));
    // What an exception keeps of an error's body is bounded; the rest is not read.
    c.push_back(One("LongErrorBodyIsKeptIn64KiB", "/", "HTTP/1.1 404 Not Found\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'e'), "",
                    "EIdHTTPProtocolException: HTTP/1.1 404 Not Found", true));
    c.back().Check = [](TIdHTTP& client, const Exception* e) {
        EXPECT_EQ(ProtocolError(e).ReplyBody, std::string(65536, 'e'));
        EXPECT_FALSE(client.Connected());
    };
    c.back().SegmentSensitive = true; // 70000 one-byte segments take too long, nothing more
    c.push_back(One("LongChunkedErrorBodyIsKeptIn64KiB", "/", "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" + std::string(70000, 'e'), "",
                    "EIdHTTPProtocolException: HTTP/1.1 500 Oops", true));
    c.back().Check = [](TIdHTTP& client, const Exception* e) {
        EXPECT_EQ(ProtocolError(e).ReplyBody, std::string(65536, 'e'));
        EXPECT_FALSE(client.Connected());
    };
    c.back().SegmentSensitive = true;
    c.push_back(One("HeaderLineOverTheLimit", "/", Ok200 + "X-Big: " + std::string(16384, 'h') + "\r\n\r\n", "",
                    "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."));
    c.push_back(One("CloseRightAfterStatusLine", "/", Ok200, "", Closed));
    c.push_back({"CloseBeforeStatusLine", "http://127.0.0.1:{port}/", {{S::ReadUntil(RequestEnd), S::Close()}},
                 {Get("/")}, "", Closed});
    // A head is whole only with its empty line: cut short, it may lack the line that frames its body.
    c.push_back(One("CloseInsideHeaderBlockOfSuccess", "/", Ok200 + "Server: x\r\n", "", Closed));
    c.push_back(One("CloseInsideAHeaderLine", "/", Ok200 + "Content-Length: 2\r\nTransfer-Enc", "", Closed));
    c.push_back(One("CloseInsideHeaderBlockOfAnError", "/", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", "", Closed));
    c.push_back(One("CloseInsideHeaderBlockOfAnInterimReply", "/", "HTTP/1.1 100 Continue\r\nX: 1\r\n", "", Closed));
    c.push_back(One("StatusLineWithoutReasonIsRead", "/", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "ok"));
    c.push_back(One("StatusLineWithEmptyReasonIsRead", "/", "HTTP/1.0 200 \r\nContent-Length: 2\r\n\r\nok", "ok"));
    for (const char* line : {"HTTP/1.1 +200 OK", "HTTP/1.1 20 OK", "HTTP/1.1 2000 OK", "HTTP/1.1  200 OK", "HTTP/1.1 200\tOK",
                             "HTTP/2 200 OK", "HTTP/1.10 200 OK", "http/1.1 200 OK", "ICY 200 OK", "HTTP/1.1 099 Low", "HTTP/1.1 600 High",
                             " HTTP/1.1 200 OK", "HTTP/1.1 -20 OK", ""}) {
        c.push_back(One("BadStatusLineIsRefused", "/", std::string(line) + "\r\nContent-Length: 2\r\n\r\nok", "",
                        Refusal("its status line \"" + std::string(line) + "\" is not HTTP/1.x with a three-digit code"), true));
        c.back().Check = Refused(-1);
    }
    for (TWireCase& limit : HeaderLimitCases())
        c.push_back(std::move(limit));
    for (TWireCase& range : RangeCases())
        c.push_back(std::move(range));
    return c;
}
// clang-format on

// Built once: the table is asked for by every case and every case's name.
const std::vector<TWireCase>& AllCases() {
    static const std::vector<TWireCase> cases = Cases();
    return cases;
}

using TWireParam = std::tuple<size_t, bool>;

class WireTest : public ::testing::TestWithParam<TWireParam> {};
// The same table fed to the reply parser directly, without a socket: the
// parser must read each reply the same whole and one byte at a time.
class ParserWireTest : public ::testing::TestWithParam<TWireParam> {};

// Every case, whole and cut into one-byte pieces.
auto AllParams() {
    return ::testing::Combine(::testing::Range<size_t>(0, AllCases().size()), ::testing::Bool());
}

std::string CaseName(const ::testing::TestParamInfo<TWireParam>& info, const char* whole,
                     const char* pieces) {
    const size_t index = std::get<0>(info.param);
    return std::string(AllCases().at(index).Name) + "_" + std::to_string(index) +
           (std::get<1>(info.param) ? pieces : whole);
}

} // namespace

TEST_P(WireTest, Case) {
    const auto [index, oneByte] = GetParam();
    const TWireCase& wireCase = AllCases().at(index);
    if (oneByte && wireCase.SegmentSensitive) GTEST_SKIP() << "depends on segmentation";
    SCOPED_TRACE(wireCase.Name);
    RunCase(wireCase, oneByte);
}

INSTANTIATE_TEST_SUITE_P(IdHTTP, WireTest, AllParams(),
                         [](const auto& info) { return CaseName(info, "_OnePiece", "_OneByteSegments"); });

TEST_P(ParserWireTest, Case) {
    const auto [index, oneByte] = GetParam();
    const TWireCase& wireCase = AllCases().at(index);
    SCOPED_TRACE(wireCase.Name);
    RunParserCase(wireCase, oneByte);
}

INSTANTIATE_TEST_SUITE_P(HttpReplyParser, ParserWireTest, AllParams(),
                         [](const auto& info) { return CaseName(info, "_Whole", "_OneByteAtATime"); });

namespace {

// Exposes the target resolution, which needs no peer and resolves no name.
class TTargetProbe : public TIdHTTP {
  public:
    std::string HostFor(const std::string& url) {
        Request().Target = url;
        ResolveTarget();
        return Request().Host;
    }
};

} // namespace

TEST(IdHTTPRequest, HostHeaderCarriesThePortUnless80) {
    TTargetProbe probe;
    EXPECT_EQ(probe.HostFor("http://server/x"), "server");
    EXPECT_EQ(probe.HostFor("http://server:80/x"), "server");
    EXPECT_EQ(probe.HostFor("http://server:8080/x"), "server:8080");
    // Another host without a port is that scheme's port, not the last one used.
    EXPECT_EQ(probe.HostFor("http://other/y"), "other");
    EXPECT_EQ(probe.Request().Target, "/y");
    EXPECT_EQ(probe.HostFor("https://server/x"), "server:443");
    // A relative URL continues on the scheme it came from: after https it
    // never falls back to clear text.
    EXPECT_EQ(probe.HostFor("z.html"), "server:443");
    EXPECT_EQ(probe.CurrentUrl().Scheme, "https");
    EXPECT_EQ(probe.HostFor("http://server/x"), "server");
    EXPECT_EQ(probe.HostFor("z.html"), "server");
    EXPECT_EQ(probe.CurrentUrl().Scheme, "http");
    try {
        probe.HostFor("ftp://server/x");
        FAIL();
    } catch (const EIdUnknownProtocol& e) {
        EXPECT_EQ(e.Message(), "Protocol ftp is not supported");
    }
    // An IPv6 literal is written back in brackets, the port after them.
    EXPECT_EQ(probe.HostFor("http://[::1]:9/x"), "[::1]:9");
    EXPECT_EQ(probe.CurrentUrl().HostName, "::1");
    EXPECT_EQ(probe.HostFor("http://[2001:db8::1]/x"), "[2001:db8::1]");
    EXPECT_EQ(probe.HostFor("https://[2001:db8::1]/x"), "[2001:db8::1]:443");
    // The authority ends at "?": the query's "@" names no host.
    EXPECT_EQ(probe.HostFor("http://127.0.0.1:8080?email=name@example.com/x"), "127.0.0.1:8080");
    EXPECT_EQ(probe.Request().Target, "/?email=name@example.com/x");
}

TEST(IdHTTPRequest, UrlWithLineBreakOrNulIsNeverSent) {
    TScriptedPeer peer({Reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")}, 1500);
    for (const std::string& bad :
         {std::string("/x\r\nX-Injected: 1"), std::string("/x\nY: 2"), std::string("/x\0y", 4)}) {
        TIdHTTP client;
        TMemoryStream body;
        const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + bad;
        EXPECT_THROW(client.FetchToStream(url, body), EIdURIException);
    }
    peer.Stop();
    EXPECT_EQ(peer.AcceptedCount(), 0u);
    EXPECT_EQ(peer.Failures(), std::vector<std::string>{"connection 0: no connection arrived"});
}

TEST(IdHTTPRequest, FailuresBeforeConnecting) {
    TIdHTTP client;
    TMemoryStream body;
    auto failure = [&](const std::string& url) {
        try {
            client.FetchToStream(url, body);
        } catch (const Exception& e) {
            return std::string(e.ClassName()) + ": " + e.Message();
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure("https://127.0.0.1/x"), "EIdIOHandlerPropInvalid: IOHandler value is not valid");
    const auto badPort = [](const std::string& port) {
        return "EIdURIException: URL refused: its port \"" + port + "\" is not a number from 1 to 65535";
    };
    EXPECT_EQ(failure("http://127.0.0.1:abc/x"), badPort("abc"));
    EXPECT_EQ(failure("gopher://127.0.0.1/x"), "EIdUnknownProtocol: Protocol gopher is not supported");
    // A scheme with a port of its own is not asked in http either.
    EXPECT_EQ(failure("ftp://127.0.0.1:21/x"), "EIdUnknownProtocol: Protocol ftp is not supported");
    // The scheme is named first: a URL of another scheme has no fault of its own to say.
    EXPECT_EQ(failure("file:///etc/passwd"), "EIdUnknownProtocol: Protocol file is not supported");
    EXPECT_EQ(failure("ftp://127.0.0.1:99999/x"), "EIdUnknownProtocol: Protocol ftp is not supported");
    EXPECT_EQ(failure("http://127.0.0.1:65616/x"), badPort("65616"));
    EXPECT_EQ(failure("http://127.0.0.1:65536/x"), badPort("65536"));
    EXPECT_EQ(failure("http://127.0.0.1:-1/x"), badPort("-1"));
    EXPECT_EQ(failure("http://127.0.0.1:0/x"), badPort("0"));
    EXPECT_EQ(failure("http://127.0.0.1: 80/x"), badPort(" 80"));
    EXPECT_EQ(failure("http://127.0.0.1:99999999999/x"), badPort("99999999999"));
    EXPECT_EQ(failure("http://[::1/x"), "EIdURIException: URL refused: the \"[\" of its host has no \"]\"");
    EXPECT_EQ(failure("http:///x"), "EIdURIException: URL refused: it names no host");
    EXPECT_EQ(failure("http:x"), "EIdURIException: URL refused: it names no host");
    client.ProtocolVersion = pv1_0;
    try {
        client.RunRequest(hmPut, "http://127.0.0.1:1/x", nullptr, nullptr);
        FAIL();
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "This request method is supported in HTTP 1.1");
    }
}

TEST(IdHTTPRequest, ReusedClientKeepsConnectionAndCookies) {
    TScriptedPeer peer(
        TPeerScript{S::ReadUntil(RequestEnd),
                    S::Send("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nContent-Length: 3\r\n\r\none"),
                    S::ReadUntil(RequestEnd), S::Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"),
                    S::Stall(1500)});
    TIdHTTP client;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(client.FetchText(base + "/first"), "one");
    EXPECT_TRUE(client.OwnsCookieManager());
    EXPECT_EQ(client.FetchText(base + "/second"), "two");
    peer.Stop();
    EXPECT_EQ(peer.AcceptedCount(), 1u);
    EXPECT_EQ(peer.Received(0), Replace(Get("/first") + Get("/second", "Cookie: a=1\r\n"), peer.Port()));
}

TEST(IdHTTPRequest, ServerCloseBetweenRequestsIsNoticedBeforeReuse) {
    TScriptedPeer peer(std::vector<TPeerScript>{Reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"),
                                                Reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb")});
    TIdHTTP client;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_EQ(client.FetchText(base + "/1"), "a");
    // Once the peer has closed the first connection, the client must notice before writing.
    ASSERT_TRUE(peer.WaitReached(0, 3));
    EXPECT_EQ(client.FetchText(base + "/2"), "b");
    EXPECT_EQ(peer.AcceptedCount(), 2u);
}

TEST(IdHTTPRequest, ConnectionLeftMidReplyIsNeverReused) {
    // The first reply breaks off inside its head; whatever else the peer sends
    // on that connection must not become the second reply.
    TScriptedPeer peer(std::vector<TPeerScript>{
        {S::ReadUntil(RequestEnd),
         S::Send(Ok200 + "X-Big: " + std::string(20000, 'h') + "\r\n\r\nHTTP/1.1 200 OK\r\n"),
         S::Stall(3000)},
        Reply(Ok200 + "Content-Length: 6\r\n\r\nsecond")});
    TIdHTTP client;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
    EXPECT_THROW(client.FetchText(base + "/1"), EIdReadLnMaxLineLengthExceeded);
    EXPECT_EQ(client.FetchText(base + "/2"), "second");
    EXPECT_EQ(peer.AcceptedCount(), 2u);
}

// A bare CR inside a Set-Cookie would let a server (or whoever wrote into
// its header) smuggle a line of its own: the whole reply is refused, and
// none of its cookies are kept.
TEST(IdHTTPRequest, CookieWithALineBreakRefusesItsReply) {
    TScriptedPeer peer(std::vector<TPeerScript>{
        Reply("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\rX-Injected: 1; Path=/\r\nSet-Cookie: b=2; Path=/\r\n"
              "Content-Length: 3\r\n\r\none"),
        Reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo")});
    TIdHTTP client;
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
    try {
        client.FetchText(base + "/first");
        ADD_FAILURE() << "taken";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(
            e.Message(),
            "Reply refused: its header line \"Set-Cookie: a=1\\rX-Injected: 1; Path=/\" holds a bare CR");
    }
    EXPECT_EQ(client.FetchText(base + "/second"), "two");
    peer.Stop();
    EXPECT_EQ(peer.Received(1), Replace(Get("/second"), peer.Port()));
}

TEST(IdHTTPRequest, HeaderLineWithALineBreakIsNeverSent) {
    TScriptedPeer peer(std::vector<TPeerScript>(3, {S::ReadToClose()}), 1500);
    for (const std::string& bad :
         {std::string("X-A: 1\nX-B: 2"), std::string("X-A: 1\rX-B: 2"), std::string("X-A: 1\0", 7)}) {
        TIdHTTP client;
        client.Request().CustomHeaders.Add(bad);
        TMemoryStream body;
        try {
            client.FetchToStream("http://127.0.0.1:" + std::to_string(peer.Port()) + "/", body);
            ADD_FAILURE() << "sent";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), "Header line refused: it contains a line break or NUL character");
        }
    }
    peer.Stop();
    for (size_t k = 0; k < peer.AcceptedCount(); ++k)
        EXPECT_EQ(peer.Received(k), "");
    // Whether the client connects before it refuses is not the point here.
    for (const std::string& failure : peer.Failures())
        EXPECT_NE(failure.find("no connection arrived"), std::string::npos) << failure;
}
