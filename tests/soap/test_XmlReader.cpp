// The one reader of a request body: what it accepts and the canonical form it writes for the
// runtime, what it refuses and why, and, for every body here and every seed of its fuzz
// target, the same verdict and reading as libxml2.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "common/TestSupport.h"
#include "common/XmlOracle.h"
#include "soap/RequestLimits.h"
#include "soap/ServiceContract.h"
#include "soap/XmlReader.h"

namespace {

using corvane_test::ReadFile;
using corvane_test::Repeat;

// n attributes prefix0='v' ...; `canonical`: as the reader writes them.
std::string Attributes(size_t n, const std::string& prefix, bool canonical = false)
{
    // Canonical form writes every value in double quotes. Bodies use single quotes, so each table
    // row also checks that the reader rewrites the quoting. For example, Attributes(2, "b") gives
    // " b0='v' b1='v'".
    const char* quote = canonical ? "\"" : "'";
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += " " + prefix + std::to_string(i) + "=" + quote + "v" + quote;
    return out;
}

// Short names for RequestLimits' caps, so the tables can build bodies exactly at each cap and one
// past it.
const size_t kAttrs = RequestLimits::kMaxAttributesPerElement;
const size_t kNs = RequestLimits::kMaxNamespacesInScope;
const size_t kDepth = RequestLimits::kMaxNesting;
const size_t kNames = RequestLimits::kMaxAttributeNames;

// n sibling elements, each with an attribute of a name of its own.
std::string NamedSiblings(size_t n, bool canonical = false)
{
    // NamedSiblings(2) gives "<b a0=''/><b a1=''/>". Each element has one attribute with a name of
    // its own, so the document-wide count of attribute names grows while no single element nears
    // the per-element cap.
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += "<b a" + std::to_string(i) + (canonical ? "=\"\"/>" : "=''/>");
    return out;
}

// One accepted body: ReadXml must report no problem and write exactly `canonical`.
struct Accepted {
    const char* what;
    std::string body;
    std::string canonical;
};

// The limit rows are built to land exactly on a cap. The two nested levels declare kNs/2 and kNs -
// kNs/2 namespaces, kNs in scope together. Siblings each declare kNs, which is accepted because a
// sibling's declarations leave scope with it. Nesting opens kDepth - 1 elements and closes with an
// empty one, kDepth deep in all. A 1023-byte name plus its NUL fills 1024 bytes.
const Accepted kAccepted[] = {
    {"an envelope after a declaration", "<?xml version=\"1.0\" encoding='utf-8' standalone='yes'?>\n<s:E xmlns:s=\"urn:s\"><s:B/></s:E>\n",
     "<s:E xmlns:s=\"urn:s\"><s:B/></s:E>"},
    {"a byte order mark", "\xEF\xBB\xBF<a/>", "<a/>"},
    {"any version 1.x", "<?xml version='1.10'?><a/>", "<a/>"},
    {"comments anywhere are dropped", "<!-- c --><a><!-- <b> -->x<!---->y</a><!-- end -->", "<a>xy</a>"},
    {"character data becomes text", "<a><![CDATA[<c></d>&#0; &amp;]]]]></a>", "<a>&lt;c&gt;&lt;/d&gt;&amp;#0; &amp;amp;]]</a>"},
    {"quotes: the other quote and '>' in values", "<a x=\"'1>2\" y='\"/>'/>", "<a x=\"'1&gt;2\" y=\"&quot;/&gt;\"/>"},
    {"white space inside tags", "<a\n\tx = \"1\"\n></a >", "<a x=\"1\"></a>"},
    {"the predefined entities", "<a x='&apos;&quot;'>&lt;&gt;&amp;&apos;&quot;</a>", "<a x=\"'&quot;\">&lt;&gt;&amp;'\"</a>"},
    {"'>' in text", "<a>1 > 0 ]></a>", "<a>1 &gt; 0 ]&gt;</a>"},
    // Every reference arrives as its character, however it is written.
    {"long character references", "<a x='&#x1F600;'>&#128512;&#x10FFFF;&#x0000041;&#00000065;&#x00000410;</a>",
     "<a x=\"\xF0\x9F\x98\x80\">\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF" "AA\xD0\x90</a>"},
    // libxml2 2.9 refuses these; the oracle hands it them without their leading zeros.
    {"eleven hexadecimal digits ending in a letter", "<a p='&#x0000004141A;'>&#x0000000000A;</a>",
     "<a p=\"\xF1\x81\x90\x9A\">\n</a>"},
    {"references to markup characters stay text", "<a x='&#60;&#x22;'>&#38;lt;&#x3C;b/></a>",
     "<a x=\"&lt;&quot;\">&amp;lt;&lt;b/&gt;</a>"},
    {"references at the edges of XML's characters", "<a>&#9;&#xD7FF;&#xE000;&#xFFFD;&#x10000;</a>",
     "<a>\t\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80</a>"},
    // Line ends: CR LF and a lone CR read as LF; in a value, white space as a space, except
    // what a reference wrote.
    {"line ends in text", "<a>1\r\n2\r3\n\r</a>", "<a>1\n2\n3\n\n</a>"},
    {"line ends in character data", "<a><![CDATA[x\r\ny\rz]]></a>", "<a>x\ny\nz</a>"},
    {"line ends and tabs in a value", "<a x='1\r\n2\t3\n4&#10;&#13;&#9;'/>", "<a x=\"1 2 3 4\n\r\t\"/>"},
    {"UTF-8 text and names", "<\xC3\xA9l \xE2\x82\xACx='\xF0\x9F\x98\x80'>\xE2\x82\xAC</\xC3\xA9l>",
     "<\xC3\xA9l \xE2\x82\xACx=\"\xF0\x9F\x98\x80\">\xE2\x82\xAC</\xC3\xA9l>"},
    {"names with every punctuation XML allows", "<_a.b-c\xC2\xB7 d-1.e_='1'/>", "<_a.b-c\xC2\xB7 d-1.e_=\"1\"/>"},
    {"the xml prefix, declared or not", "<a xml:lang='en' xmlns:xml='http://www.w3.org/XML/1998/namespace'><xml:b/></a>",
     "<a xml:lang=\"en\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"><xml:b/></a>"},
    {"a default namespace undeclared", "<a xmlns='u'><b xmlns=''/></a>", "<a xmlns=\"u\"><b xmlns=\"\"/></a>"},
    {"one local name in two namespaces", "<a p:x='1' q:x='2' x='3' xmlns:p='u' xmlns:q='v'/>",
     "<a p:x=\"1\" q:x=\"2\" x=\"3\" xmlns:p=\"u\" xmlns:q=\"v\"/>"},
    {"a prefix bound again inside", "<p:a xmlns:p='u'><p:b xmlns:p='v'/></p:a>",
     "<p:a xmlns:p=\"u\"><p:b xmlns:p=\"v\"/></p:a>"},
    // Namespaces are told apart by their whole URI, wherever each was declared.
    {"URIs that differ in their last byte only", "<a xmlns:p='urn:xy' xmlns:q='urn:xz' p:x='1' q:x='2'/>",
     "<a xmlns:p=\"urn:xy\" xmlns:q=\"urn:xz\" p:x=\"1\" q:x=\"2\"/>"},
    {"one URI declared again after its element ended", "<a><b xmlns:p='u' p:x='1'/><c xmlns:q='u' q:x='1'/></a>",
     "<a><b xmlns:p=\"u\" p:x=\"1\"/><c xmlns:q=\"u\" q:x=\"1\"/></a>"},
    {"a prefix that hid another in scope again", "<a xmlns:p='u'><b xmlns:p='v'/><p:c xmlns:q='v' p:x='' q:x=''/></a>",
     "<a xmlns:p=\"u\"><b xmlns:p=\"v\"/><p:c xmlns:q=\"v\" p:x=\"\" q:x=\"\"/></a>"},
    {"white space after the root", "<a/>\n \r\n\t", "<a/>"},
    {"attributes at the limit", "<a" + Attributes(kAttrs, "b") + "/>", "<a" + Attributes(kAttrs, "b", true) + "/>"},
    {"namespaces at the limit in two levels",
     "<a" + Attributes(kNs / 2, "xmlns:p") + "><b" + Attributes(kNs - kNs / 2, "xmlns:q") + "/></a>",
     "<a" + Attributes(kNs / 2, "xmlns:p", true) + "><b" + Attributes(kNs - kNs / 2, "xmlns:q", true) + "/></a>"},
    {"the declarations of siblings do not add up", "<a>" + Repeat("<b" + Attributes(kNs, "xmlns:p") + "/>", 3) + "</a>",
     "<a>" + Repeat("<b" + Attributes(kNs, "xmlns:p", true) + "/>", 3) + "</a>"},
    {"attribute names at the limit, one an element", "<a>" + NamedSiblings(kNames) + "</a>",
     "<a>" + NamedSiblings(kNames, true) + "</a>"},
    {"names used again do not add up", "<a>" + Repeat(NamedSiblings(kNames), 3) + "</a>",
     "<a>" + Repeat(NamedSiblings(kNames, true), 3) + "</a>"},
    {"nesting at the limit, an empty element included", Repeat("<a>", kDepth - 1) + "<a/>" + Repeat("</a>", kDepth - 1),
     Repeat("<a>", kDepth - 1) + "<a/>" + Repeat("</a>", kDepth - 1)},
    // The runtime keeps a name in 1024 bytes with its terminating NUL.
    {"a name of 1023 bytes", "<" + std::string(1023, 'n') + "/>", "<" + std::string(1023, 'n') + "/>"},
};

// One refused body: `problem` is the exact text ReadXml must report.
struct Refused {
    const char* what;
    std::string body;
    const char* problem;
};

// Malformed bodies, each expected to be refused with overLimit false. Several hide markup
// ("HIDDEN", a stray '&' before a comment) that a looser reader would take another way, so the
// refusal, not a reading, is what keeps them out.
const Refused kRefused[] = {
    // Markup the runtime would read otherwise than a strict reader.
    {"an instruction with '?' before its end", "<a><?p ? >HIDDEN?></a>", "processing instructions are not accepted"},
    {"an instruction before the root", "<?p x?><a/>", "processing instructions are not accepted"},
    {"an instruction named xml in the root", "<a><?xml-stylesheet x?></a>", "processing instructions are not accepted"},
    {"a declaration not first", " <?xml version='1.0'?><a/>", "an XML declaration that is not at the start"},
    {"a declaration inside", "<a><?xml version='1.0'?></a>", "an XML declaration that is not at the start"},
    {"a bare '&' before a comment", "<a>demo&<!--xyz</a>HIDDEN<a>e--></a>", "an '&' that begins no reference"},
    {"a bare '&' before character data", "<a>x&<![CDATA[y]]></a>", "an '&' that begins no reference"},
    {"a bare '&' before the end tag", "<a>x&</a>", "an '&' that begins no reference"},
    {"a bare '&' in a value", "<a x='&'/>", "an '&' that begins no reference"},
    {"'--' then '>' inside a comment", "<a><!-- -- >HIDDEN--></a>", "'--' inside a comment"},
    {"'--' inside a comment", "<a><!-- a--b --></a>", "'--' inside a comment"},
    {"a comment ending '--->'", "<a><!-- a ---></a>", "'--' inside a comment"},
    {"an unterminated comment", "<a><!---></a>", "the document ends early"},
    {"a document type", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "document type declarations are not accepted"},
    {"a document type inside", "<a><!DOCTYPE a></a>", "document type declarations are not accepted"},
    {"other markup declarations", "<a><!ELEMENT a ANY></a>", "malformed markup"},
    // Bytes that are not UTF-8, or characters XML does not allow.
    {"an incomplete sequence before '<'", "<a>\xE2\x82<![CDATA[<b/>]]></a>", "bytes that are not UTF-8"},
    {"an incomplete sequence at the end of a name", "<a\xC3></a>", "bytes that are not UTF-8"},
    {"an overlong '<'", "<a>\xC0\xBC</a>", "bytes that are not UTF-8"},
    {"an overlong 'o'", "<a>ech\xC1\xAF</a>", "bytes that are not UTF-8"},
    {"an overlong NUL", "<a>\xC0\x80</a>", "bytes that are not UTF-8"},
    {"an encoded surrogate", "<a>\xED\xA0\x80</a>", "bytes that are not UTF-8"},
    {"beyond U+10FFFF", "<a>\xF4\x90\x80\x80</a>", "bytes that are not UTF-8"},
    {"Latin-1", "<a>caf\xE9</a>", "bytes that are not UTF-8"},
    {"a raw NUL", std::string("<a>echo\0x</a>", 12), "a character XML does not allow"},
    {"a raw control character in a value", "<a x='\x01'/>", "a character XML does not allow"},
    {"a raw U+FFFE", "<a>\xEF\xBF\xBE</a>", "a character XML does not allow"},
    {"the setconfig separator in a name", "<a\x17/>", "a character XML does not allow"},
    {"the setconfig separator in text without a contract", "<a>c\x17</a>", "a character XML does not allow"},
    {"the setconfig separator as a reference", "<a>&#x17;</a>", "character reference to a character XML does not allow"},
    {"an encoding other than UTF-8", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>", "an encoding other than UTF-8"},
    {"UTF-16 named", "<?xml version='1.0' encoding='UTF-16'?><a/>", "an encoding other than UTF-8"},
    // References.
    {"undefined entities", "<a>&foo;</a>", "an entity XML does not define"},
    {"an entity in the wrong case", "<a>&LT;</a>", "an entity XML does not define"},
    {"an HTML entity in a value", "<a x='&nbsp;'/>", "an entity XML does not define"},
    {"a reference to NUL", "<a>a&#0;b</a>", "character reference to a character XML does not allow"},
    {"a long reference to NUL", "<a>A&#x0000000;B</a>", "character reference to a character XML does not allow"},
    {"a reference to a control character", "<a>&#x1F;</a>", "character reference to a character XML does not allow"},
    {"a reference to a surrogate", "<a>&#xD800;</a>", "character reference to a character XML does not allow"},
    {"a reference to U+FFFF", "<a>&#65535;</a>", "character reference to a character XML does not allow"},
    {"a reference beyond Unicode", "<a>&#x110000;</a>", "character reference to a character XML does not allow"},
    {"a reference beyond any integer", "<a>&#x" + Repeat("F", 40) + ";</a>",
     "character reference to a character XML does not allow"},
    {"a decimal reference beyond any integer", "<a x='&#" + Repeat("9", 40) + ";'/>",
     "character reference to a character XML does not allow"},
    {"a reference without digits", "<a>&#;</a>", "malformed character reference"},
    {"an upper-case X", "<a>&#X41;</a>", "malformed character reference"},
    {"hexadecimal digits without x", "<a>&#4A;</a>", "malformed character reference"},
    {"a reference without its semicolon", "<a>&#65 b</a>", "malformed character reference"},
    {"a reference cut by the end tag", "<a x='&#x41'/>", "malformed character reference"},
    // Declarations.
    {"a declaration without version", "<?xml encoding='UTF-8'?><a/>", "malformed XML declaration"},
    {"version 2.0", "<?xml version='2.0'?><a/>", "malformed XML declaration"},
    {"version 1. without digits", "<?xml version='1.'?><a/>", "malformed XML declaration"},
    {"standalone maybe", "<?xml version='1.0' standalone='maybe'?><a/>", "malformed XML declaration"},
    {"an encoding name that is none", "<?xml version='1.0' encoding='8bit'?><a/>", "malformed XML declaration"},
    {"the parts out of order", "<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>", "malformed XML declaration"},
    {"a declaration cut short", "<?xml version='1.0'", "malformed XML declaration"},
    // Names and namespaces.
    {"a name that begins with a digit", "<1a/>", "a markup character where a name must be"},
    {"an attribute name that begins with '-'", "<a -x='1'/>", "a markup character where a name must be"},
    {"a character that cannot stand in a name", "<a\"b/>", "a character that cannot stand in a name"},
    {"an empty element name", "< a/>", "a name is missing"},
    {"a name with two colons", "<a:b:c xmlns:a='u'/>", "a name that is not a qualified name"},
    {"a name ending in a colon", "<a: xmlns:a='u'/>", "a name that is not a qualified name"},
    {"a name beginning with a colon", "<:a/>", "a name that is not a qualified name"},
    {"an undeclared element prefix", "<w:a/>", "a namespace prefix that is not declared"},
    {"an undeclared attribute prefix", "<a w:p='1'/>", "a namespace prefix that is not declared"},
    {"a prefix used outside its element", "<a><b xmlns:w='u'/><w:c/></a>", "a namespace prefix that is not declared"},
    {"a prefix used after its element ended", "<a><b xmlns:w='u'></b><w:c/></a>", "a namespace prefix that is not declared"},
    {"a prefix declared on a sibling, in an attribute", "<a><b xmlns:w='u'></b><c w:x=''/></a>",
     "a namespace prefix that is not declared"},
    {"an element in xmlns", "<xmlns:a/>", "a namespace prefix that is not declared"},
    {"a prefix bound to nothing", "<a xmlns:w=''/>", "a prefix declared with an empty namespace"},
    {"xml bound to another namespace", "<a xmlns:xml='urn:x'/>", "the prefix xml bound to another namespace, or its namespace to another prefix"},
    {"the xml namespace under another prefix", "<a xmlns:x='http://www.w3.org/XML/1998/namespace'/>",
     "the prefix xml bound to another namespace, or its namespace to another prefix"},
    {"xmlns declared", "<a xmlns:xmlns='urn:x'/>", "the prefix xmlns declared"},
    {"the xmlns namespace declared", "<a xmlns:x='http://www.w3.org/2000/xmlns/'/>", "the xmlns namespace declared"},
    {"a repeated attribute", "<a x='1' x='2'></a>", "repeated attribute"},
    {"a repeated namespace declaration", "<a xmlns:q='u' xmlns:q='v'/>", "repeated attribute"},
    {"one expanded name under two prefixes", "<a p:x='1' q:x='2' xmlns:p='u' xmlns:q='u'/>", "repeated attribute"},
    {"one expanded name, its URI declared on two elements", "<a xmlns:p='urn:x'><b xmlns:q='urn:x' p:x='1' q:x='2'/></a>",
     "repeated attribute"},
    {"one expanded name, one URI written with a reference", "<a xmlns:p='u&#114;n' xmlns:q='urn' p:x='1' q:x='2'/>",
     "repeated attribute"},
    {"one expanded name, the prefix bound again to the same URI", "<a xmlns:p='u'><b xmlns:q='u' xmlns:p='u' p:x='' q:x=''/></a>",
     "repeated attribute"},
    {"the last attribute repeats the first", "<a" + Attributes(kAttrs - 1, "b") + " b0='v'/>", "repeated attribute"},
    // Structure.
    {"a mismatched end tag", "<a><b></c></a>", "end tag does not match its start tag"},
    {"an end tag with another prefix", "<s:a xmlns:s='u' xmlns:t='u'></t:a>", "end tag does not match its start tag"},
    {"an end tag first", "</a>", "a name is missing"},
    {"truncated", "<a><b>", "the document ends early"},
    {"truncated in a value", "<a x='1", "the document ends early"},
    {"plain text", "hello", "text outside the root element"},
    {"text after the root", "<a/>x", "text outside the root element"},
    {"empty", "", "no root element"},
    {"only a declaration", "<?xml version='1.0'?>", "no root element"},
    {"two roots", "<a/><b/>", "more than one root element"},
    {"character data outside the root", "<![CDATA[x]]><a/>", "character data outside the root element"},
    {"']]>' in text", "<a>x]]>y</a>", "']]>' in text"},
    {"an attribute without a value", "<a x></a>", "malformed attribute"},
    {"an unquoted value", "<a x=1></a>", "malformed attribute"},
    {"no space between attributes", "<a x='1'y='2'/>", "malformed attribute"},
    {"'<' in a value", "<a x='<'/>", "'<' in an attribute value"},
    {"'/' without '>'", "<a/ >", "malformed start tag"},
    {"a malformed end tag", "<a></a x>", "malformed end tag"},
};

// Well-formed XML beyond one of RequestLimits' caps.
const Refused kOverLimit[] = {
    {"too many attributes", "<a" + Attributes(kAttrs + 1, "b") + "/>", "too many attributes on one element"},
    {"too many namespaces in scope",
     "<a" + Attributes(kNs / 2, "xmlns:p") + "><b" + Attributes(kNs - kNs / 2 + 1, "xmlns:q") + "/></a>",
     "too many namespace declarations in scope"},
    {"too many namespaces, the default one counting", "<a xmlns='u'><b" + Attributes(kNs, "xmlns:p") + "/></a>",
     "too many namespace declarations in scope"},
    {"nested too deeply, by an empty element", Repeat("<a>", kDepth) + "<a/>" + Repeat("</a>", kDepth),
     "elements nested too deeply"},
    {"a name of 1024 bytes", "<a " + std::string(1024, 'n') + "='1'/>", "a name too long"},
    {"one attribute name more than the limit", "<a>" + NamedSiblings(kNames + 1) + "</a>",
     "too many attribute names in one document"},
    // The runtime's work at every element grows with the names; the cap holds at its value.
    {"65 attribute names", "<a>" + NamedSiblings(65) + "</a>", "too many attribute names in one document"},
    {"declarations count as names", "<a xmlns:p='u'>" + NamedSiblings(kNames) + "</a>",
     "too many attribute names in one document"},
    {"a prefixed name of 1024 bytes", "<p:" + std::string(1022, 'n') + " xmlns:p='u'/>", "a name too long"},
};

// Rows are read without a service contract, so each body is judged as plain XML. Success is an
// empty problem string, compared with "" rather than checked for null.
TEST(XmlReader, AcceptedBodiesInCanonicalForm)
{
    for (const Accepted& c : kAccepted) {
        const XmlReading reading = ReadXml(c.body);
        EXPECT_EQ(reading.problem, "") << c.what;
        EXPECT_EQ(reading.canonical, c.canonical) << c.what;
    }
}

// Refused rows in both tables must name their problem and write no canonical text. overLimit then
// separates well-formed bodies past a cap from malformed ones.
TEST(XmlReader, RefusedBodiesAreNamed)
{
    auto expect = [](const Refused& c, bool overLimit) {
        const XmlReading reading = ReadXml(c.body);
        EXPECT_EQ(reading.problem, c.problem) << c.what;
        EXPECT_EQ(reading.canonical, "") << c.what;
        EXPECT_EQ(reading.overLimit, overLimit) << c.what;
    };
    for (const Refused& c : kRefused)
        expect(c, false);
    // The over-limit rows go one past each cap. kAttrs + 1 attributes on one element; kNs/2 + (kNs
    // - kNs/2 + 1) = kNs + 1 namespaces in scope; a default namespace plus kNs prefixes; kDepth
    // opens plus an empty element, kDepth + 1 deep; a 1024-byte name; "p:" plus 1022 bytes, also
    // 1024; kNames + 1 attribute names. One declaration plus kNames names also passes the cap,
    // because declarations count as names.
    for (const Refused& c : kOverLimit)
        expect(c, true);
}

// The canonical form is a fixed point: read again, it reads the same. (A tab, line feed or
// carriage return that a reference put into a value stands in it as itself, which the runtime
// keeps but XML would read as a space: those rows are the oracle's to check.)
TEST(XmlReader, CanonicalFormReadsAsItself)
{
    // Rows whose canonical form holds a tab or CR are skipped, because a reference put that
    // character into a value and a second read would turn it into a space. A line feed alone is
    // not searched for, since "line ends in text" keeps "\n" in text, which reads back as itself.
    for (const Accepted& c : kAccepted) {
        if (c.canonical.find_first_of("\t\r") != std::string::npos)
            continue;
        // Reading the canonical form again must succeed and reproduce the same bytes.
        const XmlReading again = ReadXml(c.canonical);
        EXPECT_EQ(again.problem, "") << c.what;
        EXPECT_EQ(again.canonical, c.canonical) << c.what;
    }
}

// A refusal answers in the envelope the root's prefix is bound to: SOAP 1.2 for any year of
// the W3C namespace (as the runtime takes it), SOAP 1.1 for everything else.
TEST(XmlReader, EnvelopeVersionTable)
{
    // `version` is the expected envelopeVersion: 2 for SOAP 1.2, and 1 otherwise.
    const struct {
        const char* what;
        std::string body;
        int version;
    } cases[] = {
        {"SOAP 1.1", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>", 1},
        {"SOAP 1.2, refused later", "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body></x>", 2},
        {"SOAP 1.2 as the default namespace, after a declaration and a comment",
         "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- c -->\n<Envelope a='1' xmlns = 'http://www.w3.org/2001/12/soap-envelope'>", 2},
        {"SOAP 1.2 accepted", "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'/>", 2},
        {"SOAP 1.2 below a SOAP 1.1 root, refused later",
         "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><e:Body xmlns:e='http://www.w3.org/2003/05/soap-envelope'></x>",
         1},
        {"SOAP 1.2 bound to another prefix", "<s:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope' xmlns:s='u'>", 1},
        {"SOAP 1.2 in the text only", "<s:E xmlns:s='u'>http://www.w3.org/2003/05/soap-envelope</s:E>", 1},
        {"a truncated root tag", "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-", 1},
        {"no root at all", "just text", 1},
        {"empty", "", 1},
    };
    // envelopeVersion is checked even for bodies that are refused or cut short. It follows only
    // the namespace bound to the root's own prefix. "SOAP 1.2 bound to another prefix" gives 1
    // because the root's s is bound to 'u'. A root tag cut inside its declaration, no root, and an
    // empty body all give 1.
    for (const auto& c : cases)
        EXPECT_EQ(ReadXml(c.body).envelopeVersion, c.version) << c.what;
}

// A SOAP 1.1 request of the operation `operation` holding `inside`; `declarations` go on the
// envelope, beside those of SOAP, XML Schema and the service (prefix w).
std::string Request(const std::string& operation, const std::string& inside, const std::string& declarations = "")
{
    // `declarations` is appended directly after the closing quote of xsd's value, so it must begin
    // with a blank, as every caller's " xmlns:x='...'" does. Request("command",
    // "<plugin>p</plugin>") puts the field, unprefixed, inside <w:command> within s:Body.
    return "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/' xmlns:w='urn:w' "
           "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema'" +
           declarations + "><s:Body><w:" + operation + ">" + inside + "</w:" + operation + "></s:Body></s:Envelope>";
}

// The contract's fields hold text alone, and only their text may hold the setconfig separator;
// what the runtime skips (a field's second occurrence, children it does not know) is not
// looked at, and without the contract a document is just XML.
TEST(XmlReader, ContractFieldsAreText)
{
    // `written` is searched for as a substring of the canonical form. An empty `written` is found
    // at position 0 in any string, so such rows check only acceptance.
    const struct {
        const char* what;
        std::string body;
        const char* problem;  // "" when accepted
        std::string written;  // a part of the canonical form, when accepted
    } cases[] = {
        {"the separator in a field's text", Request("command", "<parameters>a\x17" "b</parameters>"), "",
         "<parameters>a\x17" "b</parameters>"},
        {"the separator in a field's character data", Request("command", "<parameters><![CDATA[a\x17<]]></parameters>"), "",
         "<parameters>a\x17&lt;</parameters>"},
        {"fields typed as strings", Request("command", "<plugin xsi:type='xsd:string'>p</plugin><command xsi:type=' x:string '>get</command>",
                                            " xmlns:x='http://schemas.xmlsoap.org/soap/encoding/'"),
         "", "<command xsi:type=\" x:string \">get</command>"},
        {"a string type in an older schema", Request("get-plugin-config", "<plugin xsi:type='o:string' xmlns:o='http://www.w3.org/1999/XMLSchema'>p</plugin>"),
         "", ""},
        {"a field's second occurrence, which the runtime skips",
         Request("command", "<plugin>p</plugin><plugin><b/>\x17</plugin>"), "a character XML does not allow", ""},
        {"an element in a field's second occurrence", Request("command", "<plugin>p</plugin><plugin><b/></plugin>"), "", ""},
        {"an element in a child the operation does not know", Request("command", "<plugins><b/></plugins><x:plugin/>", " xmlns:x='u'"), "", ""},
        {"a field's name in an operation that has no such field", Request("list-plugins", "<plugin><b/></plugin>"), "", ""},
        {"an operation's name outside the Body", "<s:Envelope xmlns:s='u'><s:Header><command><plugin><b/></plugin></command></s:Header></s:Envelope>",
         "", ""},
        {"another type named string", Request("command", "<command xsi:type='x:string' xmlns:x='urn:other'>c</command>"),
         "the field 'command' is typed as something other than a string", ""},
        // The runtime takes a field by its local name, in whatever namespace.
        {"an element in a field", Request("command", "<plugin>p</plugin><parameters>a<b/>c</parameters>"),
         "an element inside the field 'parameters'", ""},
        {"an element in a field in another namespace", Request("get-plugin-config", "<x:plugin xmlns:x='urn:x'>p<x:q/></x:plugin>"),
         "an element inside the field 'plugin'", ""},
        {"an empty element in a field", Request("command", "<command><b/></command>"), "an element inside the field 'command'", ""},
        {"a field typed base64Binary", Request("command", "<command xsi:type='xsd:base64Binary'>Z2V0</command>"),
         "the field 'command' is typed as something other than a string", ""},
        {"a field typed int", Request("get-plugin-config", "<plugin xsi:type='xsd:int'>1</plugin>"),
         "the field 'plugin' is typed as something other than a string", ""},
        {"a field typed with an undeclared prefix", Request("command", "<parameters xsi:type='q:string'/>"),
         "the field 'parameters' is typed as something other than a string", ""},
        {"a field typed in no namespace", Request("command", "<parameters xsi:type='string'/>"),
         "the field 'parameters' is typed as something other than a string", ""},
        // The separator anywhere but in a field's text.
        {"the separator in a field's attribute", Request("command", "<parameters a='\x17'/>"), "a character XML does not allow", ""},
        {"the separator in a comment in a field", Request("command", "<parameters><!--\x17--></parameters>"),
         "a character XML does not allow", ""},
        {"the separator in a namespace URI", Request("command", "<parameters/>", " xmlns:x='u\x17'"), "a character XML does not allow", ""},
        {"the separator directly in the Envelope",
         "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'>\x17<s:Body/></s:Envelope>", "a character XML does not allow", ""},
        {"the separator in the operation's text", Request("command", "\x17"), "a character XML does not allow", ""},
    };
    for (const auto& c : cases) {
        // With the contract, the reader checks the operation's fields in s:Body: text only, string
        // types only, and the separator allowed only in a field's text.
        const XmlReading reading = ReadXml(c.body, &kServiceContract);
        EXPECT_EQ(reading.problem, c.problem) << c.what;
        // An empty `problem` marks an accepted row; only those are checked for `written`.
        if (*c.problem == '\0') {
            EXPECT_NE(reading.canonical.find(c.written), std::string::npos) << c.what << ": " << reading.canonical;
        }
        // Without the contract the separator is refused everywhere, and elements and types are
        // what XML makes them.
        const XmlReading plain = ReadXml(c.body);
        // Without the contract, any 0x17 byte in the body is refused wherever it stands. Every
        // other row is accepted, including the elements and non-string types the contract refuses.
        const bool separator = c.body.find('\x17') != std::string::npos;
        EXPECT_EQ(plain.problem, separator ? "a character XML does not allow" : "") << c.what;
        // Disagreement compares this reader with libxml2 on the same body without a contract, and
        // returns "" when both reach the same verdict and reading.
        EXPECT_EQ(corvane_test::Disagreement(c.body), "") << c.what;
    }
}

// Every body above, and every seed of the fuzz target, read alike by libxml2.
TEST(XmlReader, AgreesWithLibxml2)
{
    // Every table row, accepted, refused or over a cap, must read the same under libxml2.
    for (const Accepted& c : kAccepted)
        EXPECT_EQ(corvane_test::Disagreement(c.body), "") << c.what;
    for (const Refused& c : kRefused)
        EXPECT_EQ(corvane_test::Disagreement(c.body), "") << c.what;
    for (const Refused& c : kOverLimit)
        EXPECT_EQ(corvane_test::Disagreement(c.body), "") << c.what;
    // CORVANE_SOURCE_DIR is joined to the literal path, so the corpus is found relative to the
    // source tree rather than the working directory.
    const std::string dir = CORVANE_SOURCE_DIR "/fuzz/corpus/fuzz_xml_reader";
    DIR* seeds = ::opendir(dir.c_str());
    // ASSERT ends the test if the directory cannot be opened, so readdir is never handed a null
    // DIR.
    ASSERT_NE(seeds, nullptr) << dir;
    int read = 0;
    while (const dirent* entry = ::readdir(seeds)) {
        // Names beginning with '.' are skipped, which covers "." and ".." and any hidden file.
        if (entry->d_name[0] == '.')
            continue;
        // Each seed's whole file content is compared, and a failure is labelled with its file
        // name.
        EXPECT_EQ(corvane_test::Disagreement(ReadFile(dir + "/" + entry->d_name)), "") << entry->d_name;
        ++read;
    }
    ::closedir(seeds);
    // Requires at least one seed, so a missing or empty corpus cannot let the loop pass with
    // nothing checked.
    EXPECT_GT(read, 0) << "no seeds in " << dir;
}

}  // namespace
