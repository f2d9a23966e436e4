// The request reader's speed against two well-kept parsers, expat (with namespaces) and
// libxml2 (SAX2, no tree), on the body classes a daemon meets, and the reader's cost on the
// costliest shapes under the size cap as a multiple of its cost on plain text.
//   xml_reader_bench            times every body (about a minute) and prints two tables
//   xml_reader_bench --check    only checks that every parser reads every body as expected
// Each figure is the best of several rounds of repeated reads, in MB of body per second.
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "soap/RequestLimits.h"
#include "soap/ServiceContract.h"
#include "soap/XmlReader.h"

namespace {

// Declares four namespace prefixes; Shapes subtracts these four from the attribute names a shape
// may use.
const std::string kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:wex=\"http://corvane.example.org/schemas/wex-types/2013/07\"><SOAP-ENV:Body>";
const std::string kEnvelopeTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// `unit` repeated inside `open`..`close` as often as fits under the size cap; an '@' in it
// becomes the count so far.
std::string Filled(const std::string& open, const std::string& unit, const std::string& close)
{
    // Room for `close` and the envelope tail is kept back on every turn, so they always fit. The
    // loop stops before the first unit that would pass RequestLimits::kMaxBytes. Because '@' grows
    // with the count, later units can be a few bytes longer than earlier ones.
    std::string body = kEnvelopeHead + open;
    const std::size_t rest = close.size() + kEnvelopeTail.size();
    for (std::size_t i = 0;; ++i) {
        std::string next = unit;
        // Every '@' in the unit gets the same count. The digits contain no '@', so the loop ends.
        for (std::size_t at; (at = next.find('@')) != std::string::npos;)
            next.replace(at, 1, std::to_string(i));
        if (body.size() + next.size() + rest > RequestLimits::kMaxBytes)
            break;
        body += next;
    }
    return body + close + kEnvelopeTail;
}

// Gives n empty attributes named by prefix and index, e.g. Attributes(2, "a") is " a0='' a1=''".
std::string Attributes(std::size_t n, const std::string& prefix)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += " " + prefix + std::to_string(i) + "=''";
    return out;
}

// Binds p0, p1, … to `uri` followed by the same index, so the URIs differ only at their end, e.g.
// Declarations(2, "u") is " xmlns:p0='u0' xmlns:p1='u1'".
std::string Declarations(std::size_t n, const std::string& uri)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += " xmlns:p" + std::to_string(i) + "='" + uri + std::to_string(i) + "'";
    return out;
}

// A named body and whether the reader is expected to accept it. main expects expat and libxml2 to
// accept every class, whatever this says.
struct Body {
    const char* name;
    std::string xml;
    bool accepted;  // by the reader (the shapes beyond a cap are refused)
};

// The bodies timed against all three parsers.
std::vector<Body> Classes()
{
    return {
        {"typical envelope",
         kEnvelopeHead +
             "<wex:command><plugin>thermo</plugin><command>set</command>"
             "<parameters>mode=auto label=&quot;Gr\xC3\xBC\xC3\x9F" "e&quot; speed=3</parameters></wex:command>" +
             kEnvelopeTail,
         true},
        {"1 MiB of small elements with attributes",
         Filled("<wex:auth-user>", "<item id='@' kind=\"sensor\" xsi:type='xsd:string'>v@</item>\n", "</wex:auth-user>"), true},
        {"1 MiB of text with references and UTF-8",
         Filled("<wex:command><plugin>demo</plugin><command>set</command><parameters>",
                "label=Gr\xC3\xBC\xC3\x9F" "e &amp; \xE2\x82\xAC 5 &lt; 6, caf\xC3\xA9 &#x1F600; \xF0\x9F\x98\x80 "
                "plain ASCII words that make up most of a long value, line @\n",
                "</parameters></wex:command>"),
         true},
    };
}

// The bodies timed with the reader alone. The first must stay the plain text, because main
// measures every other shape against it.
std::vector<Body> Shapes()
{
    const std::size_t ns = RequestLimits::kMaxNamespacesInScope;
    const std::string longUri(512 * 1024, 'u');
    // The envelope declares four namespaces already, and a document may carry
    // kMaxAttributeNames attribute names, declarations included.
    const std::size_t names = std::min(ns, RequestLimits::kMaxAttributeNames) - 4;
    // names - 1 attributes, all using the one prefix p that the enclosing h declares.
    std::string prefixed;
    for (std::size_t i = 0; i + 1 < names; ++i)
        prefixed += " p:a" + std::to_string(i) + "=''";
    // names / 2 attributes, one per prefix p0, p1, …, which match the names / 2 declarations on h
    // below.
    std::string spread;
    for (std::size_t i = 0; i < names / 2; ++i)
        spread += " p" + std::to_string(i) + ":a=''";
    // kMaxNesting - 4 levels of d per unit. With Envelope, Body and wex:auth-user around them,
    // that is kMaxNesting - 1 levels in all.
    std::string deep;
    for (unsigned i = 0; i + 4 < RequestLimits::kMaxNesting; ++i)
        deep += "<d>";
    for (unsigned i = 0; i + 4 < RequestLimits::kMaxNesting; ++i)
        deep += "</d>";
    return {
        {"plain ASCII text", Filled("<wex:auth-user><x>", "plain text of a long value @ ", "</x></wex:auth-user>"), true},
        {"one prefix bound to a 512 KiB URI, 59 prefixed attributes an element",
         Filled("<wex:auth-user><h xmlns:p='" + longUri + "'>", "<x" + prefixed + "/>", "</h></wex:auth-user>"), true},
        {"30 URIs of 8 KiB differing at their end, 30 prefixed attributes an element",
         Filled("<wex:auth-user><h" + Declarations(names / 2, std::string(8 * 1024, 'u')) + ">", "<x" + spread + "/>",
                "</h></wex:auth-user>"),
         true},
        {"prefixes of 1000 bytes looked up through 59 declarations",
         [&] {
             // Declares names - 1 prefixes of 1000 'p' bytes plus an index. Each unit uses only
             // the first of them, on both the element and one attribute.
             std::string decls, use;
             for (std::size_t i = 0; i + 1 < names; ++i) {
                 const std::string prefix = std::string(1000, 'p') + std::to_string(i);
                 decls += " xmlns:" + prefix + "='urn:" + std::to_string(i) + "'";
                 if (i == 0)
                     use = "<" + prefix + ":x " + prefix + ":a=''/>";
             }
             return Filled("<wex:auth-user><h" + decls + ">", use, "</h></wex:auth-user>");
         }(),
         true},
        {"60 attributes an element", Filled("<wex:auth-user>", "<x" + Attributes(names, "a") + "/>", "</wex:auth-user>"), true},
        {"60 namespace declarations an element", Filled("<wex:auth-user>", "<x" + Declarations(names, "urn:a:long:enough:name:") + "/>", "</wex:auth-user>"),
         true},
        {"a namespace of 8 KiB declared on every element",
         Filled("<wex:auth-user>", "<x xmlns='" + std::string(8 * 1024, 'u') + "'/>", "</wex:auth-user>"), true},
        {"60 attributes of 1000-byte names", Filled("<wex:auth-user>", "<x" + Attributes(names, std::string(1000, 'a')) + "/>", "</wex:auth-user>"),
         true},
        {"elements nested the deepest", Filled("<wex:auth-user>", deep, "</wex:auth-user>"), true},
        {"the longest names", Filled("<wex:auth-user>", "<" + std::string(RequestLimits::kMaxNameBytes, 'n') + "/>", "</wex:auth-user>"), true},
        {"character references", Filled("<wex:auth-user><x>", "&#x0000041;", "</x></wex:auth-user>"), true},
        {"empty elements", Filled("<wex:auth-user>", "<a/>", "</wex:auth-user>"), true},
        {"comments", Filled("<wex:auth-user>", "<!-- - -->", "</wex:auth-user>"), true},
    };
}

// A body counts as accepted when ReadXml, checked against kServiceContract, reports no problem.
bool ReadByUs(const std::string& xml) { return ReadXml(xml, &kServiceContract).problem.empty(); }

bool ReadByExpat(const std::string& xml)
{
    // Namespace processing is on, with a space joining URI and local name, matching the reader's
    // namespace work.
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    // The handlers count events so that each callback does some work; the count is never read.
    long events = 0;
    XML_SetUserData(parser, &events);
    XML_SetElementHandler(
        parser, [](void* d, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(d); },
        [](void* d, const XML_Char*) { ++*static_cast<long*>(d); });
    XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char*, int) { ++*static_cast<long*>(d); });
    // The whole body goes in one call, marked as final, so the result tells whether the document
    // was complete and well-formed.
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

bool ReadByLibxml2(const std::string& xml)
{
    // Zeroed first, so xmlSAXVersion's SAX2 defaults are the only callbacks before they are
    // replaced below.
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    xmlSAXVersion(&handler, 2);
    handler.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                                const xmlChar**) {};
    handler.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    handler.characters = [](void*, const xmlChar*, int) {};
    // Without the default document callbacks and element handlers, libxml2 builds no tree, so only
    // parsing is timed.
    handler.startDocument = nullptr;
    handler.endDocument = nullptr;
    handler.warning = nullptr;
    handler.error = nullptr;
    // A do-nothing structured error handler keeps refused bodies from printing libxml2 errors
    // during --check.
    handler.serror = [](void*, xmlErrorPtr) {};
    // xmlSAXUserParseMemory returns 0 only when the body parsed without error.
    return xmlSAXUserParseMemory(&handler, nullptr, xml.data(), static_cast<int>(xml.size())) == 0;
}

// MB of body per second: the best of `rounds` rounds, each reading the body for at least
// 50 ms, so that a round is long against the clock and the best one is the least disturbed.
double Rate(const std::string& xml, const std::function<bool(const std::string&)>& read, int rounds)
{
    using Clock = std::chrono::steady_clock;
    // The read result is ignored here; --check has already shown each parser reads each body as
    // expected.
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        long reads = 0;
        const Clock::time_point start = Clock::now();
        Clock::duration spent{};
        do {
            read(xml);
            ++reads;
            spent = Clock::now() - start;
        } while (spent < std::chrono::milliseconds(50));
        const double seconds = std::chrono::duration<double>(spent).count();
        // e.g. a 1,000,000-byte body read 80 times in 0.05 s gives 1e6 × 80 / 0.05 / 1e6 = 1600
        // MB/s. Keeping the maximum discards rounds slowed by other load.
        best = std::max(best, static_cast<double>(xml.size()) * reads / seconds / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    // Only the first argument is looked at; anything other than --check times the bodies.
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    // libxml2 is initialised once, before any of its parses.
    xmlInitParser();
    int failures = 0;
    // Prints one line per mismatch and counts it, so every disagreement is reported before the
    // program decides its exit code.
    auto expect = [&](const Body& b, const char* reader, bool got, bool want) {
        if (got != want) {
            std::printf("FAILED: %s %s the body \"%s\"\n", reader, got ? "accepts" : "refuses", b.name);
            ++failures;
        }
    };
    const std::vector<Body> classes = Classes(), shapes = Shapes();
    for (const Body& b : classes) {
        expect(b, "the reader", ReadByUs(b.xml), b.accepted);
        expect(b, "expat", ReadByExpat(b.xml), true);
        expect(b, "libxml2", ReadByLibxml2(b.xml), true);
    }
    // Shapes are checked against the reader alone, since only the reader applies these limits.
    for (const Body& b : shapes)
        expect(b, "the reader", ReadByUs(b.xml), b.accepted);
    // A mismatch always stops before timing, with exit code 1, so a wrong parser is never timed.
    // --check exits 0 when all bodies match.
    if (check || failures) {
        std::printf("%s\n", failures ? "xml_reader_bench: bodies not read as expected" : "xml_reader_bench: bodies read as expected");
        return failures ? 1 : 0;
    }

    // Every parse is at least 7 rounds of 50 ms per body and parser, which puts the run at about a
    // minute.
    const int rounds = 7;
    std::printf("| body | bytes | reader MB/s | expat MB/s | libxml2 SAX2 MB/s | reader/expat | reader/libxml2 |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Body& b : classes) {
        const double us = Rate(b.xml, ReadByUs, rounds), expat = Rate(b.xml, ReadByExpat, rounds),
                     libxml2 = Rate(b.xml, ReadByLibxml2, rounds);
        // A ratio above 1 means the reader is faster than that parser on the body.
        std::printf("| %s | %zu | %.0f | %.0f | %.0f | %.2f | %.2f |\n", b.name, b.xml.size(), us, expat, libxml2,
                    us / expat, us / libxml2);
    }
    std::printf("\n| shape under the size cap | bytes | reader MB/s | cost per MiB against plain text |\n");
    std::printf("|---|---|---|---|\n");
    // The rate of the first shape, the plain text, is set on the first pass and used as the
    // baseline for all later rows.
    double plain = 0;
    for (const Body& b : shapes) {
        const double us = Rate(b.xml, ReadByUs, rounds);
        if (plain == 0)
            plain = us;
        // plain / us is the cost per MiB relative to plain text: plain at 400 MB/s and a shape at
        // 100 MB/s prints 4.00. The plain row itself prints 1.00.
        std::printf("| %s | %zu | %.0f | %.2f |\n", b.name, b.xml.size(), us, plain / us);
    }
    return 0;
}
