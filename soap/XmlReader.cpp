#include "soap/XmlReader.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/Utf8.h"
#include "soap/RequestLimits.h"

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// The one character outside XML's that a request carries: a "setconfig" command's parameters
// divide its command line from its configuration data with ETB, sent as it is (XML 1.0 has no
// reference for it either). It stands only in the text of a contract's field.
constexpr unsigned char kSetconfigSeparator = 0x17;

// Namespace identities: two bindings in scope have one identity exactly when their URIs are
// equal, so that names are compared by number, never by the URIs' bytes.
constexpr std::uint32_t kNoNamespace = 0;
constexpr std::uint32_t kXmlId = 1;
// The key of a namespace declaration among the attributes of its element.
constexpr std::uint32_t kDeclarationId = 2;
constexpr std::uint32_t kFirstFreeId = 3;

// Thrown inside the reader only, caught by ReadXml.
struct Refusal {
    std::string problem;
    bool overLimit;
};

[[noreturn]] void Refuse(std::string problem) { throw Refusal{std::move(problem), false}; }
[[noreturn]] void RefuseOverLimit(const char* problem) { throw Refusal{problem, true}; }

// What an ASCII byte is to the scanners, which pass runs of bytes that need no look of their own
// (and, among them, well-formed UTF-8 of characters XML allows) in one go.
enum : std::uint8_t {
    kTextRun = 1,     // copied as it is in text and CDATA sections
    kValueRun = 2,    // copied as it is in an attribute value
    kCommentRun = 4,  // passes in a comment
    kNameStart = 8,   // may begin a part of a name
    kNameRun = 16,    // may continue one
};

struct ByteClasses {
    std::uint8_t of[256] = {};
    constexpr ByteClasses()
    {
        for (int b = 0x20; b < 0x80; ++b) {
            if (b != '<' && b != '&' && b != ']' && b != '>')
                of[b] |= kTextRun;
            if (b != '<' && b != '&' && b != '"' && b != '\'' && b != '>')
                of[b] |= kValueRun;
            if (b != '-')
                of[b] |= kCommentRun;
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_')
                of[b] |= kNameStart | kNameRun;
            if ((b >= '0' && b <= '9') || b == '-' || b == '.')
                of[b] |= kNameRun;
        }
        of[static_cast<int>('\t')] |= kTextRun | kCommentRun;
        of[static_cast<int>('\n')] |= kTextRun | kCommentRun;
        of[static_cast<int>('\r')] |= kCommentRun;
    }
};
constexpr ByteClasses kBytes;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A hash of names and URIs, keyed at random once per process, so that no peer can choose names
// that collide: each table below compares whole hashes before it compares any text, and a
// collision could otherwise make it compare long names over and over.
inline std::uint64_t Mix(std::uint64_t a, std::uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Odd constants of the mix: every hash below, and each pair of hashes combined, goes through them.
constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kOtherOdd = 0xA0761D6478BD642Full;

// Drawn once, at start-up.
const std::uint64_t kHashKey = [] {
    std::random_device device;
    return static_cast<std::uint64_t>(device()) << 32 | device();
}();

inline std::uint64_t Hash(std::string_view text)
{
    std::uint64_t h = kHashKey ^ (text.size() * kOdd);
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n > 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = Mix(h ^ word, kOdd);
    }
    // The last one to eight bytes, read as two overlapping halves (or three bytes), which
    // together cover them all.
    std::uint64_t last = 0;
    if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        last = static_cast<std::uint64_t>(low) << 32 | high;
    } else if (n > 0) {
        last = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
               static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
               static_cast<unsigned char>(p[n - 1]);
    }
    return Mix(h ^ last, kOdd ^ kOtherOdd);
}

// The predefined entity that a character of text (or of a value, `inValue`) is written as, or
// null for one written as itself.
const char* XmlEntity(char c, bool inValue)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return inValue ? "&quot;" : nullptr;
    default: return nullptr;
    }
}

// Whether two texts are equal; the names compared are mostly a few bytes, for which a call to
// memcmp costs more than the comparison.
inline bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (a.size() > 16)
        return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Slots for a hash table that holds at most `entries`: a power of two, at least twice as many,
// so that every probe ends at an empty slot.
constexpr std::size_t SlotsFor(std::size_t entries)
{
    std::size_t slots = 1;
    while (slots < 2 * entries)
        slots *= 2;
    return slots;
}

// The prefixes in scope, each with its innermost binding, by open addressing; a prefix that
// leaves scope is taken out by shifting its followers back, so no tombstones pile up.
class PrefixTable {
public:
    static constexpr int kAbsent = -1;

    int Find(std::string_view prefix) const { return Find(prefix, Hash(prefix)); }
    int Find(std::string_view prefix, std::uint64_t hash) const
    {
        for (std::size_t i = hash & kMask; slots_[i].used; i = (i + 1) & kMask) {
            if (slots_[i].hash == hash && SameText(slots_[i].prefix, prefix))
                return slots_[i].binding;
        }
        return kAbsent;
    }

    // Binds the prefix to `binding`; the binding it had before, or kAbsent.
    int Set(std::string_view prefix, int binding)
    {
        const std::uint64_t hash = Hash(prefix);
        std::size_t i = hash & kMask;
        for (; slots_[i].used; i = (i + 1) & kMask) {
            if (slots_[i].hash == hash && SameText(slots_[i].prefix, prefix)) {
                const int before = slots_[i].binding;
                slots_[i].binding = binding;
                return before;
            }
        }
        slots_[i] = Slot{hash, prefix, binding, true};
        return kAbsent;
    }

    void Erase(std::string_view prefix)
    {
        const std::uint64_t hash = Hash(prefix);
        std::size_t i = hash & kMask;
        while (!(slots_[i].used && slots_[i].hash == hash && SameText(slots_[i].prefix, prefix)))
            i = (i + 1) & kMask;
        for (std::size_t j = (i + 1) & kMask; slots_[j].used; j = (j + 1) & kMask) {
            // The follower at j stays unless its home lies outside (i, j], cyclically.
            const std::size_t home = slots_[j].hash & kMask;
            if (i <= j ? (i < home && home <= j) : (i < home || home <= j))
                continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i].used = false;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::string_view prefix;
        int binding = kAbsent;
        bool used = false;
    };
    static constexpr std::size_t kMask = SlotsFor(RequestLimits::kMaxNamespacesInScope) - 1;

    std::vector<Slot> slots_ = std::vector<Slot>(kMask + 1);
};

// XML 1.0 (fifth edition) NameStartChar beyond ASCII.
bool IsNameStart(std::uint32_t c)
{
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(std::uint32_t c)
{
    return IsNameStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

void AppendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool StartsNoCase(std::string_view s, std::string_view head)
{
    return s.size() >= head.size() && strncasecmp(s.data(), head.data(), head.size()) == 0;
}

bool EndsNoCase(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && strncasecmp(s.data() + s.size() - tail.size(), tail.data(), tail.size()) == 0;
}

// The namespaces the reader gives a meaning, each classified once, when it is declared.
enum class Known : std::uint8_t { kOther, kSoap12Envelope, kSchemaInstance, kSchema, kSoapEncoding };

Known Classify(std::string_view uri)
{
    // The runtime's pattern for a SOAP 1.2 envelope: any segment in place of the year path.
    static constexpr std::string_view kW3 = "http://www.w3.org/", kEnvelope12 = "/soap-envelope";
    if (uri.size() > kW3.size() + kEnvelope12.size() && uri.substr(0, kW3.size()) == kW3 &&
        uri.substr(uri.size() - kEnvelope12.size()) == kEnvelope12)
        return Known::kSoap12Envelope;
    // The runtime reads the schema namespaces of every year, and without regard to case.
    if (StartsNoCase(uri, kW3)) {
        if (EndsNoCase(uri, "/XMLSchema-instance"))
            return Known::kSchemaInstance;
        if (EndsNoCase(uri, "/XMLSchema"))
            return Known::kSchema;
        if (EndsNoCase(uri, "/soap-encoding"))
            return Known::kSoapEncoding;
    }
    static constexpr std::string_view kEncoding11 = "http://schemas.xmlsoap.org/soap/encoding/";
    if (uri.size() == kEncoding11.size() && StartsNoCase(uri, kEncoding11))
        return Known::kSoapEncoding;
    return Known::kOther;
}

// A set of names, each with a number that tells apart names of one text (a namespace's
// identity, say), by open addressing; a new generation empties it at once.
class NameSet {
public:
    explicit NameSet(std::size_t entries) : slots_(SlotsFor(entries)), mask_(slots_.size() - 1) {}

    // Enters the name, which must leave the set within its `entries`; false when it was there.
    bool Insert(std::string_view name, std::uint32_t number, std::uint64_t hash)
    {
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.generation != generation_) {
                slot = Slot{hash, name, number, generation_};
                ++size_;
                return true;
            }
            if (slot.hash == hash && slot.number == number && SameText(slot.name, name))
                return false;
        }
    }
    std::size_t Size() const { return size_; }
    void Clear()
    {
        ++generation_;
        size_ = 0;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::string_view name;
        std::uint32_t number = 0;
        std::uint32_t generation = 0;
    };
    std::vector<Slot> slots_;
    std::size_t mask_;
    std::size_t size_ = 0;
    std::uint32_t generation_ = 1;
};

class Reader {
public:
    Reader(std::string_view in, const XmlContract* contract) : in_(in), contract_(contract)
    {
        out_.reserve(in.size() + in.size() / 8);
    }

    std::string Run()
    {
        if (in_.substr(0, 3) == "\xEF\xBB\xBF")
            p_ = 3;
        if (DeclarationHere())
            Declaration();
        Misc(false);
        copied_ = p_;
        Element();
        CopyUpTo(p_);
        Misc(true);
        return std::move(out_);
    }

    int EnvelopeVersion() const { return envelopeVersion_; }
    std::size_t LongestNamespaceUri() const { return longestUri_; }

private:
    static constexpr std::size_t kNone = std::string_view::npos;

    // What an element is to the contract.
    enum class Role : std::uint8_t { kOther, kBody, kOperation, kField };

    struct Attribute {
        std::string_view name;
        std::size_t colon;  // in name, kNone for an unprefixed name
        bool declaration;
        bool inPlace;                    // the value is in the document, not in values_
        std::size_t valueAt, valueSize;  // of the document or of values_
    };
    struct Open {
        std::string_view name;
        std::string_view local;
        std::size_t bindings;  // of bindings_ before this element's declarations
        Role role;
        std::uint32_t fieldsSeen;  // an operation's: bit i for the contract's field i
        std::size_t field;         // a field's: its index in the contract
    };
    struct Binding {
        std::string_view prefix;  // empty: the default namespace
        std::string_view uri;  // in the document, or in uris_
        std::uint64_t hash;
        std::uint32_t id;
        int shadows;  // the binding of the same prefix this one hides, or PrefixTable::kAbsent
        Known known;
    };
    // Where a name's namespace is found: a binding's index, or one of these.
    static constexpr int kUnbound = -1;
    static constexpr int kXmlBinding = -2;
    static constexpr int kUndeclared = -3;

    // The canonical form is mostly the document's own bytes: spans that need no change are
    // copied whole, when the next change comes or at the end, and only what changes is written.
    void CopyUpTo(std::size_t to)
    {
        out_.append(in_.data() + copied_, to - copied_);
        copied_ = to;
    }
    // The document's bytes [from, to) become `with` in the canonical form.
    void Replace(std::size_t from, std::size_t to, std::string_view with)
    {
        CopyUpTo(from);
        out_ += with;
        copied_ = to;
    }

    bool AtEnd() const { return p_ >= in_.size(); }
    // "<?xml" and then no more of a name: the XML declaration, or an attempt at one.
    bool DeclarationHere() const
    {
        return Starts("<?xml") && p_ + 5 < in_.size() && (IsSpace(in_[p_ + 5]) || in_[p_ + 5] == '?');
    }
    bool Starts(std::string_view s) const { return in_.substr(p_, s.size()) == s; }
    char Byte() const
    {
        if (AtEnd())
            Refuse("the document ends early");
        return in_[p_];
    }
    void Expect(char c, const char* problem)
    {
        if (Byte() != c)
            Refuse(problem);
        ++p_;
    }
    bool SkipSpace()
    {
        const std::size_t from = p_;
        while (!AtEnd() && IsSpace(in_[p_]))
            ++p_;
        return p_ != from;
    }

    // Passes the bytes of class `run` and the characters beyond ASCII from p_ on; refuses bytes
    // that are not UTF-8 and characters XML does not allow. Stops at the first other byte.
    void Scan(std::uint8_t run)
    {
        const std::size_t n = in_.size();
        for (;;) {
            while (p_ < n && (kBytes.of[static_cast<unsigned char>(in_[p_])] & run))
                ++p_;
            if (p_ >= n || static_cast<unsigned char>(in_[p_]) < 0x80)
                return;
            std::uint32_t c = 0;
            const std::size_t length = Utf8::Sequence(in_, p_, c);
            if (length == 0)
                Refuse("bytes that are not UTF-8");
            if (!Utf8::IsXmlChar(c))
                Refuse("a character XML does not allow");
            p_ += length;
        }
    }

    // The setconfig separator, where the innermost element is a field; anything else there is
    // a control character XML does not allow.
    void SeparatorOrRefuse()
    {
        if (static_cast<unsigned char>(in_[p_]) != kSetconfigSeparator || open_.back().role != Role::kField)
            Refuse("a character XML does not allow");
        ++p_;
    }

    // A name, then whether it is a qualified name as namespaces allow: one colon at most,
    // between two non-empty parts that each begin with a name start character. `colon` is its
    // place in the name, kNone for none.
    std::string_view QName(std::size_t& colon)
    {
        const std::size_t from = p_, n = in_.size();
        colon = kNone;
        for (;;) {
            // The first character of a part, then the rest of it as a run.
            if (p_ >= n)
                Refuse("the document ends early");
            const unsigned char first = static_cast<unsigned char>(in_[p_]);
            if (first >= 0x80) {
                NameChar(from, true);
            } else if (kBytes.of[first] & kNameStart) {
                ++p_;
            } else if (IsNameEnd(first)) {
                // Nothing, or a colon, before the end.
                Refuse(p_ == from ? "a name is missing" : "a name that is not a qualified name");
            } else if (first == ':' || first < 0x20) {
                NotAName(first);
            } else {
                Refuse(p_ == from ? "a markup character where a name must be" : "a character that cannot stand in a name");
            }
            for (;;) {
                while (p_ < n && (kBytes.of[static_cast<unsigned char>(in_[p_])] & kNameRun))
                    ++p_;
                if (p_ < n && static_cast<unsigned char>(in_[p_]) >= 0x80)
                    NameChar(from, false);
                else
                    break;
            }
            if (p_ - from > RequestLimits::kMaxNameBytes)
                RefuseOverLimit("a name too long");
            if (p_ >= n)
                Refuse("the document ends early");
            const unsigned char b = static_cast<unsigned char>(in_[p_]);
            if (b == ':') {
                if (colon != kNone)
                    NotAName(b);
                colon = p_ - from;
                ++p_;
                continue;
            }
            if (!IsNameEnd(b))
                NotAName(b);
            return in_.substr(from, p_ - from);
        }
    }

    // The bytes that end a name: white space and the markup that may follow one.
    static bool IsNameEnd(unsigned char b)
    {
        return IsSpace(static_cast<char>(b)) || b == '>' || b == '/' || b == '=' || b == '?';
    }

    // A character beyond ASCII in a name, at the start of a part or inside one.
    void NameChar(std::size_t from, bool partStart)
    {
        std::uint32_t c = 0;
        const std::size_t length = Utf8::Sequence(in_, p_, c);
        if (length == 0)
            Refuse("bytes that are not UTF-8");
        if (!Utf8::IsXmlChar(c))
            Refuse("a character XML does not allow");
        if (partStart ? !IsNameStart(c) : !IsNameChar(c))
            Refuse(p_ == from ? "a markup character where a name must be" : "a character that cannot stand in a name");
        p_ += length;
    }

    // Refuses the byte that stopped a name inside it.
    [[noreturn]] static void NotAName(unsigned char b)
    {
        if (b == ':')
            Refuse("a name that is not a qualified name");
        if (b < 0x20)
            Refuse("a character XML does not allow");
        Refuse("a character that cannot stand in a name");
    }

    // After '&': a character reference or one of the five predefined entities, decoded.
    std::uint32_t Reference()
    {
        if (Byte() == '#') {
            ++p_;
            const bool hex = Byte() == 'x';
            if (hex)
                ++p_;
            std::uint32_t value = 0;
            std::size_t digits = 0;
            for (;; ++p_, ++digits) {
                const char d = Byte();
                int v = -1;
                if (d >= '0' && d <= '9')
                    v = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    v = d - 'A' + 10;
                if (v < 0)
                    break;
                // Past the last character the value only needs to stay too large.
                if (value <= 0x10FFFF)
                    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            }
            if (digits == 0 || Byte() != ';')
                Refuse("malformed character reference");
            ++p_;
            if (!Utf8::IsXmlChar(value))
                Refuse("character reference to a character XML does not allow");
            return value;
        }
        static const struct {
            std::string_view name;
            char c;
        } kPredefined[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
        for (const auto& e : kPredefined) {
            if (Starts(e.name)) {
                p_ += e.name.size();
                return static_cast<unsigned char>(e.c);
            }
        }
        // An entity of any other name would need a document type, which is refused.
        const std::size_t from = p_;
        while (!AtEnd() && in_[p_] != ';' && p_ - from <= RequestLimits::kMaxNameBytes && !IsSpace(in_[p_]) &&
               in_[p_] != '<' && in_[p_] != '&')
            ++p_;
        if (p_ > from && !AtEnd() && in_[p_] == ';')
            Refuse("an entity XML does not define");
        Refuse("an '&' that begins no reference");
    }

    // <?xml version="1.x" encoding="UTF-8" standalone="yes"?>, the encoding and standalone
    // parts optional; the declaration itself is not written.
    void Declaration()
    {
        p_ += 5;
        const char* malformed = "malformed XML declaration";
        auto value = [&](std::string_view name) -> std::string_view {
            if (!Starts(name))
                Refuse(malformed);
            p_ += name.size();
            SkipSpace();
            Expect('=', malformed);
            SkipSpace();
            const char quote = Byte();
            if (quote != '"' && quote != '\'')
                Refuse(malformed);
            const std::size_t from = ++p_;
            while (Byte() != quote)
                ++p_;
            return in_.substr(from, p_++ - from);
        };
        if (!SkipSpace())
            Refuse(malformed);
        const std::string_view version = value("version");
        if (version.size() < 3 || version.substr(0, 2) != "1." ||
            version.find_first_not_of("0123456789", 2) != std::string_view::npos)
            Refuse(malformed);
        bool space = SkipSpace();
        if (space && Starts("encoding")) {
            const std::string_view name = value("encoding");
            bool valid = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0]));
            for (const char c : name)
                valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
            if (!valid)
                Refuse(malformed);
            if (name.size() != 5 || strncasecmp(name.data(), "UTF-8", 5) != 0)
                Refuse("an encoding other than UTF-8");
            space = SkipSpace();
        }
        if (space && Starts("standalone")) {
            const std::string_view standalone = value("standalone");
            if (standalone != "yes" && standalone != "no")
                Refuse(malformed);
            SkipSpace();
        }
        if (!Starts("?>"))
            Refuse(malformed);
        p_ += 2;
    }

    // White space and comments before the root (`after`: behind it), up to the root's '<'.
    void Misc(bool after)
    {
        for (;;) {
            SkipSpace();
            if (AtEnd()) {
                if (!after)
                    Refuse("no root element");
                return;
            }
            if (Starts("<!--")) {
                Comment();
            } else if (Starts("<![CDATA[")) {
                Refuse("character data outside the root element");
            } else if (Starts("<?") || Starts("<!")) {
                RefuseDeclarations();
            } else if (in_[p_] == '<') {
                if (!after)
                    return;
                Refuse("more than one root element");
            } else {
                Refuse("text outside the root element");
            }
        }
    }

    // At "<?" or "<!" (neither a comment nor a CDATA section), anywhere after the start:
    // whatever stands there is refused.
    [[noreturn]] void RefuseDeclarations() const
    {
        if (Starts("<?"))
            Refuse(DeclarationHere() ? "an XML declaration that is not at the start"
                                     : "processing instructions are not accepted");
        Refuse(Starts("<!DOCTYPE") ? "document type declarations are not accepted" : "malformed markup");
    }

    // After its "<!--": through the end "-->"; "--" may not stand inside.
    void Comment()
    {
        p_ += 4;
        for (;;) {
            Scan(kCommentRun);
            if (Byte() != '-')
                Refuse("a character XML does not allow");
            if (p_ + 1 < in_.size() && in_[p_ + 1] == '-') {
                if (p_ + 2 >= in_.size() || in_[p_ + 2] != '>')
                    Refuse("'--' inside a comment");
                p_ += 3;
                return;
            }
            ++p_;
        }
    }

    // The root element and everything in it; iterative, so depth costs no stack.
    void Element()
    {
        StartTag();
        while (!open_.empty()) {
            const char b = Byte();
            if (b == '<') {
                const char next = p_ + 1 < in_.size() ? in_[p_ + 1] : '\0';
                if (next == '/') {
                    EndTag();
                } else if (next != '!' && next != '?') {
                    StartTag();
                } else if (Starts("<!--")) {
                    const std::size_t from = p_;
                    Comment();
                    Replace(from, p_, std::string_view());
                } else if (Starts("<![CDATA["))
                    CData();
                else
                    RefuseDeclarations();
            } else if (b == '&') {
                const std::size_t from = p_++;
                const std::uint32_t c = Reference();
                std::string written;
                if (c < 0x80)
                    AppendXmlEscaped(written, static_cast<char>(c));
                else
                    AppendUtf8(written, c);
                Replace(from, p_, written);
            } else {
                Text();
            }
        }
    }

    // Character data up to the next '<' or '&'.
    void Text()
    {
        for (;;) {
            Scan(kTextRun);
            if (AtEnd())
                return;
            switch (in_[p_]) {
            case '<':
            case '&':
                return;
            case ']':
                if (Starts("]]>"))
                    Refuse("']]>' in text");
                ++p_;
                break;
            default:
                CharacterDataByte();
            }
        }
    }

    // A byte that stopped a run of text or of a CDATA section and that both read alike.
    void CharacterDataByte()
    {
        switch (in_[p_]) {
        case '>':
            Escape("&gt;");
            break;
        case '\r':
            LineEnd();
            break;
        default:
            SeparatorOrRefuse();
        }
    }

    // The byte at p_, which it passes, becomes the entity in the canonical form.
    void Escape(std::string_view entity)
    {
        Replace(p_, p_ + 1, entity);
        ++p_;
    }

    // A CR LF pair or a lone CR, read as LF.
    void LineEnd()
    {
        const std::size_t from = p_;
        if (++p_ < in_.size() && in_[p_] == '\n')
            ++p_;
        Replace(from, p_, "\n");
    }

    void CData()
    {
        Replace(p_, p_ + 9, std::string_view());
        p_ += 9;
        for (;;) {
            Scan(kTextRun);
            const char b = Byte();
            switch (b) {
            case ']':
                if (Starts("]]>")) {
                    Replace(p_, p_ + 3, std::string_view());
                    p_ += 3;
                    return;
                }
                ++p_;
                break;
            case '<':
                Escape("&lt;");
                break;
            case '&':
                Escape("&amp;");
                break;
            default:
                CharacterDataByte();
            }
        }
    }

    // The role of an element named `local`, by where it stands. Without a contract every element
    // is just an element.
    Role RoleOf(std::string_view local, std::size_t& field)
    {
        if (!contract_ || open_.empty())
            return Role::kOther;
        Open& parent = open_.back();
        switch (parent.role) {
        case Role::kField:
            return Role::kOther;
        case Role::kBody:
            for (std::size_t i = 0; i < contract_->count; ++i) {
                if (contract_->fields[i].operation == local)
                    return Role::kOperation;
            }
            return Role::kOther;
        case Role::kOperation:
            for (std::size_t i = 0; i < contract_->count && i < 32; ++i) {
                const XmlField& f = contract_->fields[i];
                if (f.operation != parent.local || f.field != local)
                    continue;
                // Only the first is the runtime's; it skips the others.
                if (parent.fieldsSeen & (1u << i))
                    return Role::kOther;
                parent.fieldsSeen |= 1u << i;
                field = i;
                return Role::kField;
            }
            return Role::kOther;
        case Role::kOther:
            return open_.size() == 1 && local == "Body" ? Role::kBody : Role::kOther;
        }
        return Role::kOther;
    }

    void StartTag()
    {
        const std::size_t from = p_++;
        if (open_.size() >= RequestLimits::kMaxNesting)
            RefuseOverLimit("elements nested too deeply");
        std::size_t colon = kNone;
        const std::string_view name = QName(colon);
        const std::string_view local = colon == kNone ? name : name.substr(colon + 1);
        std::size_t field = 0;
        const Role role = RoleOf(local, field);
        attributeCount_ = 0;
        values_.clear();
        // Whether the tag is already in canonical form: each attribute after one blank, written
        // name="value" with a value that needs no change, nothing before the tag's end.
        bool canonical = true;
        bool empty = false;
        std::size_t declarations = 0;
        for (;;) {
            const std::size_t blanks = p_;
            const bool space = SkipSpace();
            const char b = Byte();
            if (b == '>' || b == '/') {
                canonical = canonical && !space;
                ++p_;
                if (b == '/') {
                    Expect('>', "malformed start tag");
                    empty = true;
                }
                break;
            }
            if (!space)
                Refuse("malformed attribute");
            if (attributeCount_ >= RequestLimits::kMaxAttributesPerElement)
                RefuseOverLimit("too many attributes on one element");
            canonical = canonical && p_ == blanks + 1 && in_[blanks] == ' ';
            Attribute& a = attributes_[attributeCount_++];
            a.name = QName(a.colon);
            a.declaration = a.colon == kNone ? a.name == "xmlns" : a.name.substr(0, a.colon) == "xmlns";
            declarations += a.declaration;
            canonical = canonical && in_[p_] == '=';
            SkipSpace();
            Expect('=', "malformed attribute");
            canonical = canonical && !AtEnd() && in_[p_] == '"';
            SkipSpace();
            canonical = Value(a) && canonical;
        }

        const std::size_t before = bindings_.size();
        if (declarations > 0)
            Declare();
        // An unprefixed element below the root is in whatever default namespace there is.
        if (colon != kNone || open_.empty()) {
            const int binding = Resolve(name, colon, true);
            if (open_.empty() && binding >= 0 && bindings_[binding].known == Known::kSoap12Envelope)
                envelopeVersion_ = 2;
        }
        CheckAttributes(role == Role::kField ? &contract_->fields[field] : nullptr);
        // Refused once the tag itself is known to be XML, so that a document that is not is
        // refused as such.
        if (!open_.empty() && open_.back().role == Role::kField)
            Refuse("an element inside the field '" + std::string(contract_->fields[open_.back().field].field) + "'");

        if (!canonical)
            WriteStartTag(from, name, empty);
        if (empty) {
            if (bindings_.size() > before)
                Unbind(before);
        } else {
            open_.push_back(Open{name, local, before, role, 0, field});
        }
    }

    // The start tag that began at `from` in canonical form, written whole.
    void WriteStartTag(std::size_t from, std::string_view name, bool empty)
    {
        CopyUpTo(from);
        // An escaped value is at most six times as long ("&quot;" for '"').
        std::size_t bound = name.size() + 3;
        for (std::size_t i = 0; i < attributeCount_; ++i)
            bound += attributes_[i].name.size() + 4 + 6 * attributes_[i].valueSize;
        const std::size_t at = out_.size();
        out_.resize(at + bound);
        char* w = &out_[at];
        // Most pieces are a few bytes, for which a call to memcpy costs more than the copy.
        auto put = [&w](std::string_view text) {
            if (text.size() > 16) {
                std::memcpy(w, text.data(), text.size());
                w += text.size();
            } else {
                for (const char c : text)
                    *w++ = c;
            }
        };
        *w++ = '<';
        put(name);
        for (std::size_t i = 0; i < attributeCount_; ++i) {
            const Attribute& a = attributes_[i];
            *w++ = ' ';
            put(a.name);
            put("=\"");
            const std::string_view value = ValueOf(a);
            std::size_t run = 0;
            for (std::size_t j = 0; j < value.size(); ++j) {
                const char* entity = XmlEntity(value[j], true);
                if (!entity)
                    continue;
                put(value.substr(run, j - run));
                put(entity);
                run = j + 1;
            }
            put(value.substr(run));
            *w++ = '"';
        }
        if (empty)
            *w++ = '/';
        *w++ = '>';
        out_.resize(static_cast<std::size_t>(w - out_.data()));
        copied_ = p_;
    }

    // A value that must outlive its element (a namespace URI): one in place already does; any
    // other is copied into uris_. A decoded value is never longer than its text, so uris_ never
    // outgrows the document and, reserved once, never moves what it holds.
    std::string_view Keep(const Attribute& a)
    {
        if (a.inPlace)
            return ValueOf(a);
        if (uris_.capacity() < in_.size())
            uris_.reserve(in_.size());
        const std::size_t at = uris_.size();
        uris_ += ValueOf(a);
        return std::string_view(uris_).substr(at);
    }

    std::string_view ValueOf(const Attribute& a) const
    {
        return a.inPlace ? in_.substr(a.valueAt, a.valueSize) : std::string_view(values_).substr(a.valueAt, a.valueSize);
    }

    // A quoted value, normalised: references decoded, white space read as a space. A value
    // that needs none of that is left where it stands; any other is written into values_.
    // Whether the value's canonical form is its text as it stands.
    bool Value(Attribute& a)
    {
        const char quote = Byte();
        if (quote != '"' && quote != '\'')
            Refuse("malformed attribute");
        const std::size_t from = ++p_;
        Scan(kValueRun);
        if (!AtEnd() && in_[p_] == quote) {
            a.inPlace = true;
            a.valueAt = from;
            a.valueSize = p_++ - from;
            return true;
        }
        a.inPlace = false;
        a.valueAt = values_.size();
        values_.append(in_.data() + from, p_ - from);
        bool unchanged = true;
        for (;;) {
            const std::size_t run = p_;
            Scan(kValueRun);
            values_.append(in_.data() + run, p_ - run);
            const char b = Byte();
            if (b == quote) {
                ++p_;
                a.valueSize = values_.size() - a.valueAt;
                return unchanged;
            }
            switch (b) {
            case '\'':
                values_ += b;
                ++p_;
                break;
            case '"':
            case '>':
                values_ += b;
                ++p_;
                unchanged = false;
                break;
            case '<':
                Refuse("'<' in an attribute value");
            case '&':
                ++p_;
                AppendUtf8(values_, Reference());
                unchanged = false;
                break;
            case '\t':
            case '\n':
                values_ += ' ';
                ++p_;
                unchanged = false;
                break;
            case '\r':
                values_ += ' ';
                if (++p_ < in_.size() && in_[p_] == '\n')
                    ++p_;
                unchanged = false;
                break;
            default:
                Refuse("a character XML does not allow");
            }
        }
    }

    // The namespace declarations among the attributes, checked and put in scope.
    void Declare()
    {
        for (std::size_t i = 0; i < attributeCount_; ++i) {
            const Attribute& a = attributes_[i];
            if (!a.declaration)
                continue;
            const std::string_view prefix = a.colon == kNone ? std::string_view() : a.name.substr(a.colon + 1);
            const std::string_view uri = Keep(a);
            if (prefix == "xmlns")
                Refuse("the prefix xmlns declared");
            if (prefix == "xml" ? uri != kXmlNamespace : uri == kXmlNamespace)
                Refuse("the prefix xml bound to another namespace, or its namespace to another prefix");
            if (uri == kXmlnsNamespace)
                Refuse("the xmlns namespace declared");
            if (!prefix.empty() && uri.empty())
                Refuse("a prefix declared with an empty namespace");
            if (bindings_.size() >= RequestLimits::kMaxNamespacesInScope)
                RefuseOverLimit("too many namespace declarations in scope");
            Bind(prefix, uri);
        }
    }

    // Puts a binding in scope. Its identity is that of a binding in scope with the same URI, if
    // there is one, found by hash and compared once; otherwise a new one.
    void Bind(std::string_view prefix, std::string_view uri)
    {
        Binding b{prefix, uri, Hash(uri), kNoNamespace, PrefixTable::kAbsent, Classify(uri)};
        longestUri_ = std::max(longestUri_, uri.size());
        if (uri == kXmlNamespace) {
            b.id = kXmlId;
        } else if (!uri.empty()) {
            b.id = nextId_;
            for (const Binding& other : bindings_) {
                if (other.hash == b.hash && other.uri == b.uri) {
                    b.id = other.id;
                    break;
                }
            }
            if (b.id == nextId_)
                ++nextId_;
        }
        b.shadows = prefixes_.Set(prefix, static_cast<int>(bindings_.size()));
        bindings_.push_back(std::move(b));
    }

    // Takes the bindings from `before` on out of scope.
    void Unbind(std::size_t before)
    {
        for (std::size_t i = bindings_.size(); i-- > before;) {
            const Binding& b = bindings_[i];
            if (b.shadows == PrefixTable::kAbsent)
                prefixes_.Erase(b.prefix);
            else
                prefixes_.Set(b.prefix, b.shadows);
        }
        bindings_.resize(before);
    }

    // The binding of a prefix (empty: the default namespace); kUnbound for no namespace,
    // kUndeclared for a prefix that is not declared.
    int BindingOf(std::string_view prefix, std::uint64_t hash) const
    {
        if (prefix == "xml")
            return kXmlBinding;
        const int binding = prefixes_.Find(prefix, hash);
        if (binding != PrefixTable::kAbsent)
            return binding;
        return prefix.empty() ? kUnbound : kUndeclared;
    }
    // The same, refusing a prefix that is not declared.
    int Lookup(std::string_view prefix) const { return Lookup(prefix, Hash(prefix)); }
    int Lookup(std::string_view prefix, std::uint64_t hash) const
    {
        const int binding = BindingOf(prefix, hash);
        if (binding == kUndeclared)
            Refuse("a namespace prefix that is not declared");
        return binding;
    }

    // The binding of a qualified name: an unprefixed attribute is in no namespace, an
    // unprefixed element in the default one.
    int Resolve(std::string_view name, std::size_t colon, bool element) const
    {
        if (colon == kNone)
            return element ? Lookup(std::string_view()) : kUnbound;
        return Lookup(name.substr(0, colon));
    }

    std::uint32_t IdOf(int binding) const
    {
        if (binding == kUnbound)
            return kNoNamespace;
        if (binding == kXmlBinding)
            return kXmlId;
        return bindings_[binding].id;
    }

    // No two attributes may have one namespace and local name, whatever their prefixes (nor
    // one name twice). Each is entered once in a table keyed by its expanded name. On a field,
    // an xsi:type must name a string type.
    void CheckAttributes(const XmlField* field)
    {
        expandedNames_.Clear();
        for (std::size_t i = 0; i < attributeCount_; ++i) {
            const Attribute& a = attributes_[i];
            // A declaration's local name is its prefix, or "xmlns" for the default namespace.
            const std::string_view local = a.colon == kNone ? a.name : a.name.substr(a.colon + 1);
            const std::uint64_t localHash = Hash(local);
            // The name's hash for the set of names: an unprefixed name is its own local name,
            // and a prefixed one is told by its prefix and local name, each hashed once.
            std::uint64_t nameHash = localHash;
            int binding = kUnbound;
            if (a.colon != kNone) {
                const std::uint64_t prefixHash = Hash(a.name.substr(0, a.colon));
                nameHash = Mix(prefixHash ^ Mix(localHash, kOtherOdd), kOdd);
                if (!a.declaration)
                    binding = Lookup(a.name.substr(0, a.colon), prefixHash);
            }
            // One attribute alone cannot repeat a name.
            const std::uint32_t ns = a.declaration ? kDeclarationId : IdOf(binding);
            if (attributeCount_ > 1 && !expandedNames_.Insert(local, ns, Mix(localHash ^ ns, kOdd)))
                Refuse("repeated attribute");
            if (attributeNames_.Insert(a.name, 0, nameHash) && attributeNames_.Size() > RequestLimits::kMaxAttributeNames)
                RefuseOverLimit("too many attribute names in one document");
            if (field && binding >= 0 && local == "type" && bindings_[binding].known == Known::kSchemaInstance)
                CheckFieldType(ValueOf(a), *field);
        }
    }

    // An xsi:type on a field: the value is a qualified name, resolved where it stands, that must
    // be the string type of XML Schema or of SOAP's encoding; any other type (base64Binary, say)
    // would make the text something else than the value.
    void CheckFieldType(std::string_view type, const XmlField& field)
    {
        const std::size_t first = type.find_first_not_of(" \t\r\n");
        const std::size_t last = type.find_last_not_of(" \t\r\n");
        type = first == kNone ? std::string_view() : type.substr(first, last - first + 1);
        const std::size_t colon = type.find(':');
        const std::string_view prefix = colon == kNone ? std::string_view() : type.substr(0, colon);
        const std::string_view local = colon == kNone ? type : type.substr(colon + 1);
        const int binding = BindingOf(prefix, Hash(prefix));
        const Known known = binding >= 0 ? bindings_[binding].known : Known::kOther;
        if (local != "string" || (known != Known::kSchema && known != Known::kSoapEncoding))
            Refuse("the field '" + std::string(field.field) + "' is typed as something other than a string");
    }

    void EndTag()
    {
        const std::size_t from = p_;
        p_ += 2;
        std::size_t colon = kNone;
        const std::string_view name = QName(colon);
        const bool space = SkipSpace();
        Expect('>', "malformed end tag");
        if (name != open_.back().name)
            Refuse("end tag does not match its start tag");
        if (bindings_.size() > open_.back().bindings)
            Unbind(open_.back().bindings);
        open_.pop_back();
        if (space) {
            CopyUpTo(from);
            out_ += "</";
            out_ += name;
            out_ += '>';
            copied_ = p_;
        }
    }

    const std::string_view in_;
    const XmlContract* const contract_;
    std::size_t p_ = 0;
    std::string out_;
    int envelopeVersion_ = 1;
    std::size_t longestUri_ = 0;
    std::vector<Open> open_;
    std::vector<Binding> bindings_;
    // Each prefix in scope and its innermost binding; keys point into the document.
    PrefixTable prefixes_;
    std::uint32_t nextId_ = kFirstFreeId;
    std::vector<Attribute> attributes_ = std::vector<Attribute>(RequestLimits::kMaxAttributesPerElement);
    std::size_t attributeCount_ = 0;
    // The decoded values of the attributes of the element being read that are not in place.
    std::string values_;
    // The namespace URIs that are not in the document as they are.
    std::string uris_;
    // How much of the document the canonical form has taken, copied or replaced.
    std::size_t copied_ = 0;
    // The expanded names of the attributes of the element being read.
    NameSet expandedNames_{RequestLimits::kMaxAttributesPerElement};
    // Every attribute name of the document, as written; one more than the cap, to see it passed.
    NameSet attributeNames_{RequestLimits::kMaxAttributeNames + 1};
};

}  // namespace

void AppendXmlEscaped(std::string& out, char c, bool inValue)
{
    if (const char* entity = XmlEntity(c, inValue))
        out += entity;
    else
        out += c;
}

XmlReading ReadXml(std::string_view document, const XmlContract* contract)
{
    XmlReading reading;
    Reader reader(document, contract);
    try {
        reading.canonical = reader.Run();
    } catch (Refusal& refusal) {
        reading.problem = std::move(refusal.problem);
        reading.overLimit = refusal.overLimit;
    }
    reading.envelopeVersion = reader.EnvelopeVersion();
    reading.longestNamespaceUri = reader.LongestNamespaceUri();
    return reading;
}
