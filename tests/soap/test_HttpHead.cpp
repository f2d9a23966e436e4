// How a request's head frames and codes its body and which credentials it carries, read
// strictly: every head a client sends passes, every ambiguous one is refused with its status.
#include <gtest/gtest.h>

#include <string>

#include "soap/HttpHead.h"
#include "soap/RequestLimits.h"

namespace {

using Framing = HttpHead::Framing;
using Coding = HttpHead::Coding;

// Wraps `fields` in a POST request line and a Host field and ends the head with the blank line's
// CR LF, so each field passed in must carry its own CR LF. For example, Head("") yields "POST /
// HTTP/1.1\r\nHost: x\r\n\r\n", a head with no framing field at all.
std::string Head(const std::string& fields) { return "POST / HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n"; }

// Each row gives ParseHttpHead one whole head and expects either acceptance (refusal 0) with a
// framing and length, or one HTTP status: 400 for an ambiguous or malformed head, 501 for a
// transfer coding other than chunked, 431 for an overlong header line.
TEST(HttpHead, FramingTable)
{
    // The row type. `what` labels the case in failure output, and `refusal` is the expected
    // status, or 0 when the head is accepted. For refused rows the framing and length columns are
    // never compared.
    const struct {
        const char* what;
        std::string head;
        int refusal;
        // The two bound rows differ by one byte. "X: " is 3 bytes, so kMaxHeaderLineBytes - 3 'x's
        // make a line of exactly kMaxHeaderLineBytes bytes before its CR LF, which is accepted.
        // One more byte is refused with 431.
        Framing framing;
        // unsigned long long, so a value too large for it can be told apart. The table expects
        // such a length to come back as ~0ull, the largest value, rather than being refused or
        // wrapped.
        unsigned long long length;
    } cases[] = {
        {"length", Head("Content-Length: 42\r\n"), 0, Framing::kLength, 42},
        {"length, any case, blanks around", Head("content-LENGTH:\t 7 \r\n"), 0, Framing::kLength, 7},
        {"length zero", Head("Content-Length: 0\r\n"), 0, Framing::kLength, 0},
        {"length beyond any number", Head("Content-Length: 99999999999999999999999\r\n"), 0, Framing::kLength,
         ~0ull},
        {"chunked", Head("Transfer-Encoding: chunked\r\n"), 0, Framing::kChunked, 0},
        {"chunked, any case", Head("transfer-encoding: Chunked\r\n"), 0, Framing::kChunked, 0},
        {"neither", Head(""), 0, Framing::kNone, 0},
        {"GET without a body", "GET /downloads/x HTTP/1.1\r\n\r\n", 0, Framing::kNone, 0},
        {"two lengths", Head("Content-Length: 5\r\nContent-Length: 6\r\n"), 400, Framing::kNone, 0},
        {"the same length twice", Head("Content-Length: 5\r\nContent-Length: 5\r\n"), 400, Framing::kNone, 0},
        {"a list of lengths", Head("Content-Length: 5, 5\r\n"), 400, Framing::kNone, 0},
        {"a signed length", Head("Content-Length: +5\r\n"), 400, Framing::kNone, 0},
        {"a negative length", Head("Content-Length: -1\r\n"), 400, Framing::kNone, 0},
        {"a hexadecimal length", Head("Content-Length: 0x10\r\n"), 400, Framing::kNone, 0},
        {"a blank inside the length", Head("Content-Length: 1 0\r\n"), 400, Framing::kNone, 0},
        {"an empty length", Head("Content-Length:\r\n"), 400, Framing::kNone, 0},
        {"length beside chunks", Head("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"), 400, Framing::kNone, 0},
        {"chunks beside length", Head("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"), 400, Framing::kNone, 0},
        {"gzip, chunked", Head("Transfer-Encoding: gzip, chunked\r\n"), 501, Framing::kNone, 0},
        {"gzip alone", Head("Transfer-Encoding: gzip\r\n"), 501, Framing::kNone, 0},
        {"identity", Head("Transfer-Encoding: identity\r\n"), 501, Framing::kNone, 0},
        {"chunked twice in one line", Head("Transfer-Encoding: chunked, chunked\r\n"), 400, Framing::kNone, 0},
        {"chunked in two lines", Head("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400,
         Framing::kNone, 0},
        {"an empty coding", Head("Transfer-Encoding: chunked,\r\n"), 400, Framing::kNone, 0},
        {"an empty Transfer-Encoding", Head("Transfer-Encoding:\r\n"), 400, Framing::kNone, 0},
        {"a folded line", Head("Content-Length: 5\r\n 6\r\n"), 400, Framing::kNone, 0},
        {"a folded credentials line", Head("Authorization: Basic\r\n\tdGVjaDpwdzE=\r\n"), 400, Framing::kNone, 0},
        {"a line ended by LF alone", "POST / HTTP/1.1\nContent-Length: 5\r\n\r\n", 400, Framing::kNone, 0},
        {"a head ended by LF alone", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\n", 400, Framing::kNone, 0},
        {"a CR alone", Head("Content-Length: 5\rX: y\r\n"), 400, Framing::kNone, 0},
        {"a NUL in a value", Head(std::string("Content-Length: 5\0 9\r\n", 22)), 400, Framing::kNone, 0},
        {"a blank before the colon", Head("Content-Length : 5\r\n"), 400, Framing::kNone, 0},
        {"a line without a colon", Head("Content-Length 5\r\n"), 400, Framing::kNone, 0},
        {"a line without a name", Head(": 5\r\n"), 400, Framing::kNone, 0},
        {"a header line at its bound", Head("X: " + std::string(RequestLimits::kMaxHeaderLineBytes - 3, 'x') + "\r\n"), 0,
         Framing::kNone, 0},
        {"a header line beyond its bound",
         Head("X: " + std::string(RequestLimits::kMaxHeaderLineBytes - 2, 'x') + "\r\n"), 431, Framing::kNone, 0},
    };
    // SCOPED_TRACE attaches the row's label to every failure inside this iteration, since several
    // rows share the same expected values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpHead head = ParseHttpHead(c.head);
        // The problem text is printed on a mismatch. The null check is needed because an accepted
        // head carries no problem.
        EXPECT_EQ(head.refusal, c.refusal) << (head.problem ? head.problem : "");
        // The invariant under test is that a refusal always names its problem and an accepted head
        // never has one.
        EXPECT_EQ(head.refusal == 0, head.problem == nullptr);
        // Framing and length are only meaningful once the head was accepted.
        if (c.refusal == 0) {
            EXPECT_EQ(head.framing, c.framing);
            EXPECT_EQ(head.length, c.length);
        }
    }
}

// The request line is METHOD SP target SP HTTP/1.x and nothing else: whatever the runtime
// would read some other way, or not at all, is refused with 400, another major version with 505.
TEST(HttpHead, RequestLineTable)
{
    // `line` is the request line without its CR LF, and `refusal` is 0, 400 or 505.
    const struct {
        std::string line;
        int refusal;
    } cases[] = {
        {"POST / HTTP/1.1", 0},
        {"POST /service HTTP/1.0", 0},
        {"GET /downloads/Gr\xc3\xbc\xc3\x9f" "e.txt HTTP/1.1", 0},
        {"GET http://host:8083/downloads/x HTTP/1.1", 0},
        {"OPTIONS * HTTP/1.1", 0},
        {"HEAD /downloads/x HTTP/1.9", 0},
        {"post / HTTP/1.1", 0},  // a method the service does not have is for the runtime to answer
        {"GARBAGE", 400},
        {"Host: x", 400},
        {"POST /", 400},
        {"POST / ", 400},
        {"POST  / HTTP/1.1", 400},
        {"POST /  HTTP/1.1", 400},
        {" POST / HTTP/1.1", 400},
        {"POST\t/ HTTP/1.1", 400},
        {"POST /a\tb HTTP/1.1", 400},
        {"POST / HTTP/1.1 ", 400},
        {"POST / HTTP/1.1 extra", 400},
        {"POST / http/1.1", 400},
        {"POST / HTTP/1", 400},
        {"POST / HTTP/1.", 400},
        {"POST / HTTP/1.10", 400},
        {"POST / HTTP/11.0", 400},
        {"POST / HTTP/1,1", 400},
        {"PO(ST / HTTP/1.1", 400},
        {"POST / HTTP/2.0", 505},
        {"POST / HTTP/0.9", 505},
        {"POST / HTTP/3.0", 505},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Every line gets the same valid remainder, "Content-Length: 0" and the blank line, so the
        // request line is the only thing that can cause a refusal.
        const HttpHead head = ParseHttpHead(c.line + "\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(head.refusal, c.refusal) << (head.problem ? head.problem : "");
        // Each refusal status maps to one fixed problem string: 400 always reads "a malformed
        // request line" and 505 always reads "an HTTP version other than 1.x".
        if (c.refusal == 400) {
            EXPECT_STREQ(head.problem, "a malformed request line");
        } else if (c.refusal == 505) {
            EXPECT_STREQ(head.problem, "an HTTP version other than 1.x");
        } else {
            // An accepted line's method is the text before the first space, exactly as written, so
            // "post / HTTP/1.1" yields "post" with its case kept.
            EXPECT_EQ(head.method, c.line.substr(0, c.line.find(' ')));
        }
    }
}

// One head mixes an upper-case coding name, an Authorization value padded with blanks, and a
// Proxy-Authorization field, then checks method, coding and credentials together.
TEST(HttpHead, MethodCodingAndCredentials)
{
    const HttpHead head = ParseHttpHead(Head("Content-Encoding: GZIP\r\nAuthorization:  Basic eDp5 \r\n"
                                             "Proxy-Authorization: Basic YTpi\r\nContent-Length: 3\r\n"));
    // Credentials keep only Authorization values, trimmed of the blanks around them. "  Basic eDp5
    // " becomes "Basic eDp5", and the Proxy-Authorization value is left out of the vector.
    EXPECT_EQ(head.refusal, 0);
    EXPECT_EQ(head.method, "POST");
    // Content-Encoding names compare without regard to case, so "GZIP" maps to kGzip.
    EXPECT_EQ(head.coding, Coding::kGzip);
    // Proxy credentials are not the caller's.
    EXPECT_EQ(head.credentials, (std::vector<std::string>{"Basic eDp5"}));

    EXPECT_EQ(ParseHttpHead(Head("Content-Encoding: deflate\r\n")).coding, Coding::kDeflate);
    // "x-gzip" is taken as another name for gzip, and "Identity" matches kIdentity despite its
    // case.
    EXPECT_EQ(ParseHttpHead(Head("Content-Encoding: x-gzip\r\n")).coding, Coding::kGzip);
    EXPECT_EQ(ParseHttpHead(Head("Content-Encoding: Identity\r\n")).coding, Coding::kIdentity);
    // A body in a coding the daemon cannot undo is not parsed as if it had none.
    for (const char* other : {"br", "compress", "gzip, br", "zstd"}) {
        SCOPED_TRACE(other);
        // Each of these values is refused with 415. This includes "gzip, br", where one listed
        // coding is known, so a list is never partly applied.
        EXPECT_EQ(ParseHttpHead(Head("Content-Encoding: " + std::string(other) + "\r\n")).refusal, 415);
    }
    // A second Content-Encoding field is refused with 400 even when it repeats the first, just as
    // a repeated Content-Length is.
    EXPECT_EQ(ParseHttpHead(Head("Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n")).refusal, 400);
}

// Only the one spelling of "user:password" is read; anything else is refused, never cut or
// skipped.
TEST(HttpHead, BasicCredentialsTable)
{
    // `read` is the expected return of DecodeBasicCredentials. `user` and `password` are compared
    // only when it is true.
    const struct {
        const char* value;
        bool read;
        const char* user;
        const char* password;
    } cases[] = {
        {"Basic dGVjaDpwdzE=", true, "tech", "pw1"},
        {"basic dGVjaDpwdzE=", true, "tech", "pw1"},
        {"BASIC   dGVjaDpwdzE=", true, "tech", "pw1"},
        {"Basic dGVjaDo=", true, "tech", ""},
        {"Basic OnB3", true, "", "pw"},
        {"Basic dTpwOnc=", true, "u", "p:w"},  // the first colon ends the user id
        {"Basic R3LDvMOfZTrigqw=", true, "Grüße", "€"},
        {"Basic !!!!", false, "", ""},
        {"Basic ", false, "", ""},
        {"Basic", false, "", ""},
        {"Basic dXNlcm9ubHk=", false, "", ""},      // "useronly": no colon
        {"Basic dGVjaDpwdzEAanVuaw==", false, "", ""},  // "tech:pw1\0junk"
        {"Basic dGVjaDpwdzE", false, "", ""},       // padding missing
        {"Basic dGVjaDpwdzE==", false, "", ""},     // padding too long
        {"Basic dGVj aDpwdzE=", false, "", ""},     // a blank inside
        {"Basic dGVjaDpwdzF=", false, "", ""},      // bits after the last byte
        {"Basic dGVjaDpw=dzE", false, "", ""},      // padding inside
        {"Bearer abc.def", false, "", ""},
        {"Digest username=\"tech\"", false, "", ""},
        {"Basicx dGVjaDpwdzE=", false, "", ""},
        {"Basic\tdGVjaDpwdzE=", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Both outputs start as "unset". They are checked only after a successful decode, so what
        // a refused value leaves in them is not tested here.
        std::string user = "unset", password = "unset";
        // The return value alone tells acceptance from refusal. Scheme case and the run of spaces
        // after "Basic" vary between rows, while a tab there or any fault in the encoded part
        // refuses.
        EXPECT_EQ(DecodeBasicCredentials(c.value, user, password), c.read);
        if (c.read) {
            EXPECT_EQ(user, c.user);
            EXPECT_EQ(password, c.password);
        }
    }
}

}  // namespace
