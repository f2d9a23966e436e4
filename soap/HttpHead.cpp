/*
 * Reads a request head strictly and decides how its body is framed and coded. The head is first
 * split into CR LF lines and the request line's exact shape is checked. The header lines are then
 * walked once, counting and remembering Content-Length, Transfer-Encoding and Content-Encoding and
 * collecting Authorization values. Only after that walk are framing and coding decided, so lines
 * that conflict are found whatever their order. Each refusal returns the head as filled so far,
 * with the first problem met. DecodeBasicCredentials turns one Authorization value into a user and
 * a password, with strict base64.
 */
#include "soap/HttpHead.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "soap/RequestLimits.h"

namespace {

bool IsTokenChar(unsigned char c)
{
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs, at both ends; an all-blank string gives an empty one.
std::string Trimmed(const std::string& s)
{
    std::size_t begin = 0, end = s.size();
    while (begin < end && IsBlank(s[begin]))
        ++begin;
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The head is taken by value, so a refusal keeps the method or credentials already filled in.
HttpHead Refused(HttpHead head, int status, const char* problem)
{
    head.refusal = status;
    head.problem = problem;
    return head;
}

// The lines of the head without their CR LF; false when a line ends otherwise or holds a
// control character other than tab.
bool SplitLines(const std::string& head, std::vector<std::string>& lines)
{
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = at;
        while (end < head.size() && head[end] != '\r' && head[end] != '\n') {
            const unsigned char c = static_cast<unsigned char>(head[end]);
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return false;
            ++end;
        }
        // A bare LF, a bare CR or a last line with nothing after it all fail here: "A\n" has '\n'
        // where CR LF must start. The closing empty line becomes an empty entry.
        if (head.compare(end, 2, "\r\n") != 0)
            return false;
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    return true;
}

// The request line is METHOD SP target SP HTTP/d.d, exactly: one blank between the parts,
// none inside the target, nothing after the version. 0 when it is, 505 for a well-formed line
// of another major version than 1, 400 for anything else.
int CheckRequestLine(const std::string& line)
{
    const std::size_t methodEnd = line.find(' ');
    // Example "GET / HTTP/1.1": methodEnd is 3, targetEnd is 5 and version is "HTTP/1.1". "GET  /
    // HTTP/1.1" has targetEnd equal to methodEnd + 1 and gets 400.
    if (methodEnd == 0 || methodEnd == std::string::npos)
        return 400;
    for (std::size_t k = 0; k < methodEnd; ++k) {
        if (!IsTokenChar(static_cast<unsigned char>(line[k])))
            return 400;
    }
    const std::size_t targetEnd = line.find(' ', methodEnd + 1);
    if (targetEnd == methodEnd + 1 || targetEnd == std::string::npos)
        return 400;
    if (line.find('\t', methodEnd + 1) < targetEnd)
        return 400;
    const std::string version = line.substr(targetEnd + 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Anything after the version makes it longer than 8 bytes, so a third blank-separated part or
    // a trailing blank gets 400.
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || !digit(version[5]) || version[6] != '.' ||
        !digit(version[7]))
        return 400;
    // "HTTP/1.9" passes and "HTTP/2.0" gets 505.
    return version[5] == '1' ? 0 : 505;
}

}  // namespace

HttpHead ParseHttpHead(const std::string& text)
{
    HttpHead head;
    std::vector<std::string> lines;
    if (!SplitLines(text, lines))
        return Refused(head, 400, "a head line not ended by CR LF or holding a control character");
    // At least the request line and the empty line. An empty line earlier on reaches the header
    // loop, where line[0] is the string's NUL and it is refused for having no name.
    if (lines.size() < 2 || !lines.back().empty())
        return Refused(head, 400, "a head without its empty line");
    lines.pop_back();
    switch (CheckRequestLine(lines[0])) {
    case 0:
        break;
    case 505:
        return Refused(head, 505, "an HTTP version other than 1.x");
    default:
        return Refused(head, 400, "a malformed request line");
    }
    head.method = lines[0].substr(0, lines[0].find(' '));

    int lengths = 0, transferCodings = 0, contentCodings = 0;
    std::string lengthText;
    std::vector<std::string> codings;
    std::string contentCoding;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() > RequestLimits::kMaxHeaderLineBytes)
            return Refused(head, 431, "a header line too long");
        if (IsBlank(line[0]))
            return Refused(head, 400, "a folded header line");
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return Refused(head, 400, "a header line without a name");
        for (std::size_t k = 0; k < colon; ++k) {
            if (!IsTokenChar(static_cast<unsigned char>(line[k])))
                return Refused(head, 400, "a malformed header name");
        }
        const std::string name = Lower(line.substr(0, colon));
        // Names compare in any case; values lose their surrounding blanks.
        const std::string value = Trimmed(line.substr(colon + 1));
        if (name == "content-length") {
            ++lengths;
            lengthText = value;
        } else if (name == "transfer-encoding") {
            ++transferCodings;
            for (std::size_t from = 0;;) {
                const std::size_t comma = value.find(',', from);
                // "chunked, gzip" gives "chunked" and "gzip"; an empty value or a trailing comma
                // adds an empty entry. At the last part comma is npos, and substr takes the rest.
                codings.push_back(Lower(Trimmed(value.substr(from, comma - from))));
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        } else if (name == "content-encoding") {
            ++contentCodings;
            contentCoding = Lower(value);
        } else if (name == "authorization") {
            // Proxy-Authorization is meant for a proxy on the way, not for this server.
            head.credentials.push_back(value);
        }
    }

    // Framing is judged after the whole walk, so a length next to chunks is refused whichever line
    // came first.
    if (lengths > 0 && transferCodings > 0)
        return Refused(head, 400, "Content-Length beside Transfer-Encoding");
    if (lengths > 1)
        return Refused(head, 400, "a repeated Content-Length");
    if (contentCodings > 1)
        return Refused(head, 400, "a repeated Content-Encoding");
    if (lengths == 1) {
        if (lengthText.empty() || lengthText.find_first_not_of("0123456789") != std::string::npos)
            return Refused(head, 400, "a malformed Content-Length");
        head.framing = HttpHead::Framing::kLength;
        const unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
        for (char digit : lengthText) {
            const unsigned d = static_cast<unsigned>(digit - '0');
            // The value saturates instead of wrapping: once it would pass kMax it stays there, and
            // the size cap refuses it.
            head.length = head.length > (kMax - d) / 10 ? kMax : head.length * 10 + d;
        }
    }
    if (transferCodings > 0) {
        bool other = false, empty = false;
        for (const std::string& coding : codings) {
            empty = empty || coding.empty();
            other = other || (!coding.empty() && coding != "chunked");
        }
        // The checks run in this order, so "chunked, gzip" gets 501 while "chunked, chunked" or
        // "chunked," gets 400.
        if (other)
            return Refused(head, 501, "a transfer coding other than chunked");
        if (empty || codings.size() != 1)
            return Refused(head, 400, "a malformed Transfer-Encoding");
        head.framing = HttpHead::Framing::kChunked;
    }
    if (contentCoding == "gzip" || contentCoding == "x-gzip")
        head.coding = HttpHead::Coding::kGzip;
    else if (contentCoding == "deflate")
        head.coding = HttpHead::Coding::kDeflate;
    else if (!contentCoding.empty() && contentCoding != "identity")
        return Refused(head, 415, "a content coding other than gzip or deflate");
    return head;
}

bool DecodeBasicCredentials(const std::string& value, std::string& user, std::string& password)
{
    // The scheme may be in any case but must be followed by a blank; further blanks are skipped.
    if (value.size() < 6 || Lower(value.substr(0, 5)) != "basic" || value[5] != ' ')
        return false;
    std::size_t at = 5;
    while (at < value.size() && value[at] == ' ')
        ++at;
    const std::string code = value.substr(at);
    if (code.empty() || code.size() % 4 != 0)
        return false;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t padding = 0;
    // At most two '=' count as padding; a third is then read as a digit and refused.
    while (padding < 2 && code[code.size() - 1 - padding] == '=')
        ++padding;
    std::string decoded;
    unsigned long bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < code.size() - padding; ++i) {
        // The NUL check comes first because strchr would find the alphabet's own terminator for
        // it.
        const char* digit = code[i] ? std::strchr(kAlphabet, code[i]) : nullptr;
        if (digit == nullptr)
            return false;
        // Example "dTpw": the digits 29, 19, 41 and 48 make 24 bits, which give the bytes 'u', ':'
        // and 'p'. With "dQ==", one byte 'u' is decoded and the 4 bits left over are 0.
        bits = (bits << 6) | static_cast<unsigned long>(digit - kAlphabet);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // The bits the last digit carries beyond the last byte must be 0 in the one spelling.
    if ((bits & ((1ul << count) - 1)) != 0)
        return false;
    const std::size_t colon = decoded.find(':');
    // A value without a colon, or with any NUL, is refused; the user may be empty, and the
    // password runs to the end.
    if (colon == std::string::npos || decoded.find('\0') != std::string::npos)
        return false;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}
