#pragma once
// The one reader of the XML the daemon takes from its peers (request bodies and discovery
// datagrams): a strict XML 1.0 parser with namespaces that reads a document whole in one linear
// pass, enforces the shape limits of RequestLimits as it goes, and writes what it read in one
// canonical form, which is all the runtime then parses. So whatever the runtime's own, lenient
// parser makes of markup it never sees: no declaration, comment, CDATA section, processing
// instruction, document type or character reference reaches it, only elements, attributes and
// text that it cannot read two ways. Whatever the shape of a document, each byte costs a bounded
// amount of work: namespaces are compared by an identity given once per declaration, attributes
// are checked for duplicates through a hash, and text is scanned and copied in runs. Pure
// function; any thread.
//
// The canonical form: UTF-8 without a byte order mark; the root element alone, nothing before or
// after it; names, and the order of attributes, as sent; attribute values normalised as XML
// says, in double quotes; text with its line ends normalised and CDATA sections as text; in
// both, `&`, `<`, `>` (and `"` in values) written as the predefined entities and every other
// character, a referenced one too, as itself; comments dropped; an empty-element tag stays one.
// It is at most four times the document's size (a raw '>' becomes "&gt;").
#include <cstddef>
#include <string>
#include <string_view>

// A value of the service contract: the child named `field` of an element named `operation` that
// stands in the root's Body (local names, whatever their namespaces, as the runtime matches
// them). The first such child of each operation element is the one the runtime takes, and the
// reader holds it to text: no element inside it, no xsi:type but a string type. Only there is
// the one departure from XML taken: a raw ETB (0x17), which divides a "setconfig" command's line
// from its data, is read as a character of its text; anywhere else it is refused.
struct XmlField {
    std::string_view operation;
    std::string_view field;
};

struct XmlContract {
    const XmlField* fields = nullptr;
    std::size_t count = 0;  // at most 32
};

struct XmlReading {
    // Empty when the document is well-formed and namespace-well-formed XML within the limits
    // (and the contract, when one is given); otherwise a short text naming the first problem.
    std::string problem;
    // The problem is one of RequestLimits' caps, which well-formed XML may exceed.
    bool overLimit = false;
    // 2 when the root element is in a SOAP 1.2 envelope namespace (any year in its path, as the
    // runtime matches it), otherwise 1; known once the root's start tag was read, so that a
    // refusal can answer in the envelope the caller speaks.
    int envelopeVersion = 1;
    // The document in canonical form; empty when there is a problem.
    std::string canonical;
    // The length of the longest namespace URI the document declares, as decoded.
    std::size_t longestNamespaceUri = 0;
};

XmlReading ReadXml(std::string_view document, const XmlContract* contract = nullptr);

// Appends one byte of text as XML carries it: `&`, `<` and `>` as the predefined entities, and
// `"` too in an attribute value (`inValue`). Bytes of UTF-8 sequences pass unchanged.
void AppendXmlEscaped(std::string& out, char c, bool inValue = false);
