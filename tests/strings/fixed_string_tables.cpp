// Hand-checked cases of the fixed-capacity string, in tables: truncation, access, search, comparison,
// erasure, the number, hexadecimal, boolean and floating-point appends, copying, and the chosen behaviour
// where it was open. Every row also checks that no byte beyond the string's storage was written.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "KXFixedString.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The searches return this value when nothing matches. As the largest unsigned int it also serves
// as a start position beyond the end of a text.
const unsigned int npos = 0xFFFFFFFFu;
const char kStale = '#'; // storage bytes never written by the string
const char kGuard = '!'; // bytes beyond the storage

// A string over a buffer of the test's own, with any capacity up to 70: the bytes it may use start out
// as kStale, and everything after them is a guard that must never change.
class Bounded : public KXFixedStringBase {
public:
    // The string may use capacity + 1 bytes, the extra one for the terminator: with capacity 4,
    // bytes 0 to 4 are its own and 5 to 79 are guards. A capacity of 79 or more would leave no
    // guard byte to check.
    explicit Bounded(unsigned int capacity, const std::string& text = std::string())
        : KXFixedStringBase(m_bytes, capacity), m_limit(capacity + 1) {
        // Starts at 1 so that byte 0 stays as the base constructor left it.
        for (unsigned int i = 1; i < sizeof m_bytes; ++i)
            m_bytes[i] = i < m_limit ? kStale : kGuard;
        // Passing data and size keeps NUL bytes inside the starting text; a text longer than the
        // capacity is cut here like any other append.
        append(text.data(), static_cast<unsigned int>(text.size()));
    }
    // Covers the tests that never look at the guards themselves. It has to be CHECK: a failing
    // REQUIRE throws, and an exception leaving a destructor ends the program.
    ~Bounded() { CHECK(guardsIntact()); }
    // Assigning a Bounded as a whole would copy the guards too; only the base assignments are wanted.
    Bounded& operator=(const Bounded&) = delete;
    using KXFixedStringBase::operator=;

    // Goes by the length, not by the terminator, so NUL bytes inside the text show up in
    // comparisons. It reads through peek(), which stores no terminator, while c_str() would.
    std::string text() { return std::string(peek(), length()); }
    // The capacity + 1 bytes as they stand, read straight from the buffer, so that looking at them
    // cannot change them. Stale bytes after the terminator are included.
    std::string storage() const { return std::string(m_bytes, m_limit); }
    // Looks through peek() because c_str() stores the terminator itself and would hide a missing
    // one.
    bool terminated() { return peek()[length()] == '\0'; }
    bool guardsIntact() const {
        for (unsigned int i = m_limit; i < sizeof m_bytes; ++i)
            if (m_bytes[i] != kGuard) return false;
        return true;
    }

private:
    char m_bytes[80];
    unsigned int m_limit;
};

// Building a std::string from a literal alone would stop at its first NUL. The count must match
// the literal by hand; it may include the literal's own terminator but nothing after it.
std::string bytes(const char* text, size_t count) { return std::string(text, count); }

// For the failure messages: doctest shows a const char* as its address, so names and expected texts are
// std::string and texts that may be null go through here.
std::string shown(const char* text) { return text ? '"' + std::string(text) + '"' : std::string("null"); }

// One case: a string of the given capacity holding before is changed by edit and must then hold
// after, compared over the full length, NUL bytes included.
struct EditRow {
    std::string what;
    unsigned int capacity;
    std::string before;
    std::function<void(Bounded&)> edit;
    std::string after;
};

// Each row gets a fresh string, so rows cannot influence one another and may be reordered or added
// freely. The text is read before the terminator is checked, which works only because text() does
// not repair it.
void runEdits(const std::vector<EditRow>& rows) {
    for (const EditRow& row : rows) {
        INFO(row.what);
        Bounded s(row.capacity, row.before);
        row.edit(s);
        CHECK(s.text() == row.after);
        CHECK(s.terminated());
        CHECK(s.guardsIntact());
    }
}

} // namespace

TEST_CASE("appends store what fits and drop the tail") {
    // Text appends fill the room left and lose their end: "abcdef" into capacity 4 gives "abcd",
    // and 'z' three times after "ab" gives "abzz". Assignments start from an empty string, so they
    // are cut by the whole capacity instead of the room left.
    runEdits({
        {"text longer than the room", 4, "", [](Bounded& s) { s.append("abcdef"); }, "abcd"},
        {"nothing more once full", 4, "abcd", [](Bounded& s) { s.append("x"); }, "abcd"},
        {"full string takes no char", 4, "abcd", [](Bounded& s) { s << 'x'; }, "abcd"},
        {"char repeated up to the room", 4, "ab", [](Bounded& s) { s.append('z', 3); }, "abzz"},
        {"char repeated a huge number of times", 4, "", [](Bounded& s) { s.append('z', 0xFFFFFFFFu); },
         "zzzz"},
        {"counted append keeps NUL bytes", 8, "", [](Bounded& s) { s.append("ab\0cd", 5); },
         bytes("ab\0cd", 5)},
        {"counted append truncates", 3, "a", [](Bounded& s) { s.append("bcd", 3); }, "abc"},
        {"range append", 8, "x",
         [](Bounded& s) {
             // The end pointer is exclusive: text + 3 points at the literal's terminator, which
             // must not become part of the string.
             const char text[] = "abc";
             s.append(text, text + 3);
         },
         "xabc"},
        {"reversed range adds nothing", 8, "x",
         [](Bounded& s) {
             // End minus start is -3 here. Taken as an unsigned count that would be huge and fill
             // the string from beyond the range, so the order of the pointers has to be tested
             // first.
             const char text[] = "abc";
             s.append(text + 3, text);
         },
         "x"},
        {"null text with count 0 reads nothing", 8, "x", [](Bounded& s) { s.append(nullptr, 0u); }, "x"},
        {"assign replaces", 4, "abcd", [](Bounded& s) { s.assign("xy"); }, "xy"},
        {"assign truncates", 4, "", [](Bounded& s) { s.assign("abcdef"); }, "abcd"},
        {"assign of null empties", 4, "ab", [](Bounded& s) { s.assign(nullptr); }, ""},
        {"operator= of null empties", 4, "ab", [](Bounded& s) { s = static_cast<const char*>(nullptr); }, ""},
        {"counted assign", 8, "abc", [](Bounded& s) { s.assign("x\0y", 3); }, bytes("x\0y", 3)},
        {"operator= of a char", 4, "abc", [](Bounded& s) { s = 'q'; }, "q"},
        {"operator= of NUL stores it", 4, "abc", [](Bounded& s) { s = '\0'; }, bytes("\0", 1)},
        {"capacity 0 ignores text", 0, "", [](Bounded& s) { s.append("abc"); }, ""},
        {"capacity 0 ignores a char", 0, "", [](Bounded& s) { s = 'x'; }, ""},
        {"capacity 0 ignores numbers", 0, "", [](Bounded& s) { s << 123 << -1 << true << 1.5 << 'c'; }, ""},
        {"capacity 0 ignores hex", 0, "",
         [](Bounded& s) {
             const unsigned char b[] = {0xAB};
             s.append_hex_binary(b, 1);
         },
         ""},
    });
}

TEST_CASE("a NUL inside the text counts in the length but ends it as a terminated string") {
    Bounded s(8, bytes("ab\0cd", 5));
    CHECK(s.length() == 5);
    CHECK(std::string(s.c_str()) == "ab");
    CHECK(s.compare("ab") == 0);
    Bounded copy(8);
    // The cast picks the base assignment, since the one taking a Bounded is deleted. That
    // assignment copies up to the first NUL, so the copy has 2 bytes where the source has 5.
    static_cast<KXFixedStringBase&>(copy) = s;
    CHECK(copy.text() == "ab");
    Bounded streamed(8, "x");
    streamed << s;
    CHECK(streamed.text() == "xab");
}

TEST_CASE("operations that add nothing leave the terminator alone") {
    // A terminator overwritten through peek() shows whether an operation stored one.
    const unsigned char none[] = {0};
    // The strings hold "ab" with a 'Z' where the terminator belongs, at index 2. These operations
    // must leave the 'Z' in place; the searches must also give the right result without a
    // terminator to stop them.
    const std::vector<std::pair<std::string, std::function<void(Bounded&)>>> untouched = {
        {"append of null", [](Bounded& s) { s.append(static_cast<const char*>(nullptr)); }},
        {"stream of null", [](Bounded& s) { s << static_cast<const char*>(nullptr); }},
        {"hex of no bytes", [&](Bounded& s) { s.append_hex_binary(none, 0); }},
        {"erase past the end", [](Bounded& s) { s.erase(2, 1); }},
        {"erase of nothing", [](Bounded& s) { s.erase(0, 0); }},
        {"erase_all_of without a match", [](Bounded& s) { s.erase_all_of("z"); }},
        {"erase_all_not_of when all match", [](Bounded& s) { s.erase_all_not_of("ab"); }},
        {"bad base", [](Bounded& s) { s.append_uint(5, 1); }},
        {"to_upper", [](Bounded& s) { s.to_upper(); }},
        {"to_lower", [](Bounded& s) { s.to_lower(); }},
        {"reverse", [](Bounded& s) { s.reverse(); }},
        {"find and the set searches",
         [](Bounded& s) {
             CHECK(s.find('b') == 1);
             CHECK(s.find("b") == 1);
             CHECK(s.find_first_of("b") == 1);
             // No byte is in an empty set, so the last byte of the text, index 1, is the answer.
             // The 'Z' at index 2 would be found if the scan went beyond the length.
             CHECK(s.find_last_not_of("") == 1);
         }},
    };
    for (const auto& row : untouched) {
        INFO(row.first);
        Bounded s(4, "ab");
        s.peek()[2] = 'Z';
        row.second(s);
        CHECK(s.peek()[2] == 'Z');
        CHECK(s.length() == 2);
    }
    // The counterpart: these store the terminator although the text stays the same. The line
    // between the two groups is fine: append of null belongs above, append of an empty text here.
    const std::vector<std::pair<std::string, std::function<void(Bounded&)>>> repaired = {
        {"c_str", [](Bounded& s) { s.c_str(); }},
        {"compare", [](Bounded& s) { CHECK(s.compare("ab") == 0); }},
        {"case_insensitive_compare", [](Bounded& s) { CHECK(s.case_insensitive_compare("AB") == 0); }},
        {"append of an empty text", [](Bounded& s) { s.append(""); }},
        {"append of an empty range", [](Bounded& s) { s.append("x", "x"); }},
        {"append of a char 0 times", [](Bounded& s) { s.append('x', 0); }},
        {"resize to the length", [](Bounded& s) { s.resize(2); }},
    };
    for (const auto& row : repaired) {
        INFO(row.first);
        Bounded s(4, "ab");
        s.peek()[2] = 'Z';
        row.second(s);
        // Read through peek(), as c_str() would put the terminator there by itself and make every
        // row pass.
        CHECK(s.peek()[2] == '\0');
        CHECK(s.text() == "ab");
    }
}

TEST_CASE("access clamps to the capacity and resize exposes the storage") {
    // With capacity 4 the storage now reads 'a', 'b', NUL, '#', '#'. The checks below depend on
    // this layout.
    Bounded s(4, "ab");
    const Bounded& view = s;
    CHECK(view[1] == 'b');
    CHECK(view[2] == '\0');
    CHECK(view[3] == kStale);
    // An index beyond the capacity lands on the last storage byte, index 4, and not on the end of
    // the text. Indexes between the length and the capacity reach bytes that are not part of the
    // text, such as the '#' at 3.
    CHECK(&s[10] == &s.peek()[4]);
    CHECK(&s[0xFFFFFFFFu] == &s.peek()[4]);
    s[1] = 'B';
    CHECK(s.text() == "aB");
    CHECK(s.capacity() == 4);
    CHECK(s.max_size() == 4);
    CHECK(s.size() == 2);
    CHECK_FALSE(s.empty());

    // The request of 10 is cut to 4, and the result is the new length. Growing fills nothing in:
    // the old terminator at 2 and the stale byte at 3 become text, and only the terminator at 4 is
    // new.
    CHECK(s.resize(10) == 4);
    CHECK(s.text() == bytes("aB\0#", 4));
    // Shrinking writes one NUL at the new end, index 1. The '#' at 3 survives this and also the
    // clear() below, which stores only a NUL at index 0.
    CHECK(s.resize(1) == 1);
    CHECK(s.text() == "a");
    CHECK(s.storage() == bytes("a\0\0#\0", 5));
    s.clear();
    CHECK(s.empty());
    CHECK(s.storage() == bytes("\0\0\0#\0", 5));
}

TEST_CASE("in-place changes touch only the text") {
    // Ranges are half open: peek() + 1 to peek() + 4 covers "bcd", which turns "abcdef" into
    // "adcbef". The neighbours of the letters, '{' and '`' above and '[' and '@' below, catch
    // range limits that are off by one.
    runEdits({
        {"reverse", 8, "abcde", [](Bounded& s) { s.reverse(); }, "edcba"},
        {"reverse of an even length", 8, "abcd", [](Bounded& s) { s.reverse(); }, "dcba"},
        {"reverse of a range", 8, "abcdef", [](Bounded& s) { s.reverse(s.peek() + 1, s.peek() + 4); },
         "adcbef"},
        {"reversed range is left alone", 8, "abcdef",
         [](Bounded& s) { s.reverse(s.peek() + 4, s.peek() + 1); }, "abcdef"},
        {"to_upper is ASCII only", 8, "a\xE9z{`", [](Bounded& s) { s.to_upper(); }, "A\xE9Z{`"},
        {"to_lower is ASCII only", 8, "A\xC9Z[@", [](Bounded& s) { s.to_lower(); }, "a\xC9z[@"},
    });
    // Runs through every byte value, NUL included, in a string of length 1. Bytes from 128 up must
    // come through unchanged whether char is signed or not, and the two ASCII cases lie 32 apart.
    for (int b = 0; b < 256; ++b) {
        CAPTURE(b);
        const char ch = static_cast<char>(b);
        Bounded upper(1, std::string(1, ch));
        Bounded lower(1, std::string(1, ch));
        upper.to_upper();
        lower.to_lower();
        CHECK(upper[0] == ((b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : ch));
        CHECK(lower[0] == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : ch));
    }
}

TEST_CASE("compare orders bytes as unsigned; case_insensitive_compare returns the difference") {
    // The two results differ in kind: compare gives only -1, 0 or 1, while the case-insensitive
    // one gives the difference of the first unequal bytes after folding.
    struct Row {
        std::string text;
        const char* other;
        int compare;
        int caseInsensitive;
    };
    // A text that ends early counts as having a 0 there: "ab" against "abc" gives 0 - 99 = -99.
    // Folding to lower case makes "Z" against "[" 122 - 91 = 31, although the plain order puts 'Z'
    // first. A NUL inside the text ends it for both comparisons.
    const std::vector<Row> rows = {
        {"ab", "abc", -1, -99},
        {"abd", "abc", 1, 1},
        {"abc", "abc", 0, 0},
        {"abc", "ab", 1, 99},
        {"abc", "abd", -1, -1},
        {"ABC", "abc", -1, 0},
        {"\xE9", "z", 1, 0xE9 - 'z'},
        {"\xC9", "\xE9", -1, 0xC9 - 0xE9}, // no folding outside ASCII
        {"Z", "[", -1, 'z' - '['},         // letters fold to lower case
        {"", "", 0, 0},
        {"", "a", -1, -'a'},
        {"a", "", 1, 'a'},
        {bytes("a\0b", 3), "a", 0, 0},
    };
    for (const Row& row : rows) {
        CAPTURE(row.text);
        INFO(shown(row.other));
        Bounded s(8, row.text);
        // Builds a std::string from the pointer, so a row must not hold a null text; null is
        // tested separately after the loop.
        Bounded other(8, row.other);
        CHECK(s.compare(row.other) == row.compare);
        CHECK(s.compare(other) == row.compare);
        CHECK(s.case_insensitive_compare(row.other) == row.caseInsensitive);
        CHECK(s.case_insensitive_compare(other) == row.caseInsensitive);
    }
    Bounded s(8, "ab");
    // Null is accepted and comes out as smaller than "ab", with exactly 1 from both functions and
    // not a byte difference.
    CHECK(s.compare(static_cast<const char*>(nullptr)) == 1);
    CHECK(s.case_insensitive_compare(static_cast<const char*>(nullptr)) == 1);

    // The object overloads store the other string's terminator before reading it.
    Bounded other(4, "ab");
    // The bytes after the 'c' are '#' and guards, none of them NUL, so reading other as a
    // terminated string would run on through the whole buffer if its terminator were not stored
    // first.
    other.peek()[2] = 'c';
    CHECK(s.compare(other) == 0);
    CHECK(other.peek()[2] == '\0');
}

TEST_CASE("find looks for a byte or a whole needle within the length") {
    struct Row {
        std::string text;
        const char* needle;
        unsigned int expected;
    };
    // An empty needle is not found, unlike in std::string, where it matches at the start. The
    // search runs past NUL bytes inside the length, so "ab" is found at 2 behind one. In "aab" the
    // partial match at 0 fails and the search must try again from 1.
    const std::vector<Row> rows = {
        {"abd", "d", 2},        {"ab", "abc", npos}, {"ab", "", npos},
        {"", "a", npos},        {"ab", "ab", 0},     {"abbc", "bc", 2},
        {"abc", "cd", npos},    {"aab", "ab", 1},    {bytes("a\0ab", 4), "ab", 2},
        {"abc", nullptr, npos},
    };
    for (const Row& row : rows) {
        CAPTURE(row.text);
        INFO(shown(row.needle));
        Bounded s(8, row.text);
        CHECK(s.find(row.needle) == row.expected);
    }
    Bounded s(8, bytes("a\0ab", 4));
    // A stored NUL is an ordinary byte for find because it lies within the length of 4.
    CHECK(s.find('\0') == 1);
    CHECK(s.find('b') == 3);
    CHECK(s.find('z') == npos);
    Bounded empty(8);
    CHECK(empty.find('\0') == npos); // the terminator is not part of the text
}

TEST_CASE("the set searches scan from pos to the first NUL, and the \"not\" ones see NUL bytes") {
    enum Kind { FirstOf, LastOf, FirstNotOf, LastNotOf };
    // pos is where the scan begins for all four kinds, also for the two that return the last
    // match.
    struct Row {
        std::string text;
        Kind kind;
        const char* set;
        unsigned int pos;
        unsigned int expected;
    };
    // Unlike in std::string, pos is a lower limit for the "last" searches: in "abcb" the last 'b'
    // from 2 is at 3, and there is no 'a' from 1. The plain searches stop at a NUL, so 'b' in "a",
    // NUL, "ab" is missed from 0 but found from 2. The "not" searches go on past it and may return
    // its index. A null set acts as an empty one.
    const std::vector<Row> rows = {
        {"abcb", LastOf, "b", 0, 3},
        {"abcb", LastOf, "b", 2, 3},
        {"abcb", LastOf, "a", 1, npos},
        {"abcb", FirstNotOf, "ab", 0, 2},
        {"   ", FirstNotOf, " ", 0, npos},
        {"a b ", LastNotOf, " ", 0, 2},
        {"abcb", FirstOf, "cb", 0, 1},
        {"abcb", FirstOf, "cb", 2, 2},
        {"abcb", FirstOf, "xyz", 0, npos},
        {"abc", FirstOf, "c", 3, npos},
        {"abc", FirstOf, "c", npos, npos},
        {"", FirstOf, "a", 0, npos},
        {"abcb", LastNotOf, "ab", 0, 2},
        {"abcb", LastNotOf, "b", 3, npos},
        {"abcb", FirstNotOf, "b", 3, npos},
        {"abcb", FirstNotOf, "", 1, 1},
        {"abcb", FirstOf, "", 0, npos},
        {bytes("a\0ab", 4), FirstOf, "b", 0, npos},
        {bytes("a\0ab", 4), FirstOf, "b", 2, 3},
        {bytes("a\0ab", 4), LastOf, "a", 0, 0},
        {bytes("a\0ab", 4), FirstNotOf, "a", 0, 1},
        {bytes("a\0ab", 4), LastNotOf, "a", 0, 3},
        {bytes("a\0ab", 4), LastNotOf, "ab", 0, 1},
        {"abc", FirstOf, nullptr, 0, npos},
        {"abc", LastOf, nullptr, 0, npos},
        {"abc", FirstNotOf, nullptr, 1, 1},
        {"abc", LastNotOf, nullptr, 0, 2},
    };
    for (const Row& row : rows) {
        CAPTURE(row.text);
        CAPTURE(row.kind);
        INFO(shown(row.set));
        CAPTURE(row.pos);
        Bounded s(8, row.text);
        unsigned int found = 0;
        // A new kind needs its own case here: without one, found stays 0 and a row expecting 0
        // would pass without any search having run.
        switch (row.kind) {
        case FirstOf:
            found = s.find_first_of(row.set, row.pos);
            break;
        case LastOf:
            found = s.find_last_of(row.set, row.pos);
            break;
        case FirstNotOf:
            found = s.find_first_not_of(row.set, row.pos);
            break;
        case LastNotOf:
            found = s.find_last_not_of(row.set, row.pos);
            break;
        }
        CHECK(found == row.expected);
    }
}

TEST_CASE("erase moves the tail down once; the set erasures compact in order") {
    // The count is limited to what follows pos, so erase(1, 100) on "abcd" leaves "a". The set
    // erasures treat NUL differently: erase_all_of ends its scan there and keeps all that follows,
    // while erase_all_not_of runs over the whole length and removes a NUL as a byte outside the
    // set.
    runEdits({
        {"count 0", 4, "abcd", [](Bounded& s) { s.erase(2, 0); }, "abcd"},
        {"pos at the length", 4, "abcd", [](Bounded& s) { s.erase(4, 1); }, "abcd"},
        {"count past the end", 4, "abcd", [](Bounded& s) { s.erase(1, 100); }, "a"},
        {"middle", 4, "abcd", [](Bounded& s) { s.erase(1, 2); }, "ad"},
        {"everything", 4, "abcd", [](Bounded& s) { s.erase(0, 0xFFFFFFFFu); }, ""},
        {"last byte", 4, "abcd", [](Bounded& s) { s.erase(3, 1); }, "abc"},
        {"spaces and tabs", 16, " a\tb  c\t", [](Bounded& s) { s.erase_all_of(" \t"); }, "abc"},
        {"keep digits", 16, "a1b22-3c", [](Bounded& s) { s.erase_all_not_of("0123456789"); }, "1223"},
        {"erase_all_of stops at a NUL", 8, bytes("a\0ab", 4), [](Bounded& s) { s.erase_all_of("a"); },
         bytes("\0ab", 3)},
        {"erase_all_not_of removes NUL bytes", 8, bytes("a\0ab", 4),
         [](Bounded& s) { s.erase_all_not_of("a"); }, "aa"},
        {"null set erases nothing", 8, "abc", [](Bounded& s) { s.erase_all_of(nullptr); }, "abc"},
        {"null set keeps nothing", 8, "abc", [](Bounded& s) { s.erase_all_not_of(nullptr); }, ""},
    });
    // The bytes after the new end are left as they were.
    Bounded s(4, "abcd");
    // The 'd' moves from index 3 to 1 and a terminator goes to 2. The old 'd' at 3 is not wiped,
    // which is why it shows again in the storage.
    s.erase(1, 2);
    CHECK(s.storage() == bytes("ad\0d\0", 5));
}

TEST_CASE("an overwritten terminator never lets a scan leave the text") {
    // Every byte of the storage, the terminator's place included, is a match candidate.
    Bounded s(4, "ab");
    // Fills index 2, where the terminator was, up to index 4, the last byte the string owns. No
    // NUL is left in the storage, so only the length can stop a scan.
    for (unsigned int i = 2; i <= 4; ++i)
        s.peek()[i] = 'b';
    CHECK(s.find('b') == 1);
    // The 'b' at index 1 is followed by another at 2, but that one is outside the text, so a
    // needle of two must not match across the end.
    CHECK(s.find("bb") == npos);
    CHECK(s.find_first_of("b", 0) == 1);
    CHECK(s.find_last_of("b", 0) == 1);
    CHECK(s.find_first_not_of("ab", 0) == npos);
    CHECK(s.find_last_not_of("a", 0) == 1);
    CHECK(s.find_first_of("b", 2) == npos);
    // Only the 'b' at index 1 is removed, and the terminator takes its place. The three after it
    // are not part of the text and stay as they are.
    s.erase_all_of("b");
    CHECK(s.text() == "a");
    CHECK(s.storage() == bytes("a\0bbb", 5));

    Bounded t(4, "ab");
    // The same for the opposite erasure: 'x' is not in the set to keep, so a scan beyond the
    // length would show up as changed bytes.
    for (unsigned int i = 2; i <= 4; ++i)
        t.peek()[i] = 'x';
    t.erase_all_not_of("a");
    CHECK(t.text() == "a");
    CHECK(t.storage() == bytes("a\0xxx", 5));
}

TEST_CASE("unsigned digits in every base, most significant first") {
    struct Row {
        unsigned long long value;
        int base;
        std::string expected;
    };
    // Digits above 9 are upper-case letters up to 'Z' for 35, so 1295 = 35 * 36 + 35 is "ZZ" in
    // base 36. The largest 64-bit value needs 64 digits in base 2, the longest result there is.
    const std::vector<Row> rows = {
        {0, 10, "0"},
        {255, 16, "FF"},
        {35, 36, "Z"},
        {36, 36, "10"},
        {1295, 36, "ZZ"},
        {5, 2, "101"},
        {0, 16, "0"},
        {8, 8, "10"},
        {18446744073709551615ULL, 10, "18446744073709551615"},
        {18446744073709551615ULL, 16, "FFFFFFFFFFFFFFFF"},
        {18446744073709551615ULL, 36, "3W5E11264SGSF"},
        {18446744073709551615ULL, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {9223372036854775808ULL, 2, "1000000000000000000000000000000000000000000000000000000000000000"},
        {4294967296ULL, 10, "4294967296"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.value);
        CAPTURE(row.base);
        // Capacity 70 leaves room for all 64 binary digits, so nothing is truncated in this table.
        Bounded s(70);
        s.append_uint(row.value, row.base);
        CHECK(s.text() == row.expected);
    }
    // Only bases 2 to 36 have digits to write. With any other the call must leave the text alone;
    // a base of 0 would otherwise divide by zero, and 1 would never use the value up.
    for (int base : {-2, 0, 1, 37, 100, INT_MIN}) {
        CAPTURE(base);
        Bounded s(8, "ab");
        s.append_uint(12345, base);
        CHECK(s.text() == "ab");
    }
}

TEST_CASE("numbers that do not fit keep their least significant digits") {
    // Integers lose their head and not their tail, the opposite of text: 12345 after "ab" in
    // capacity 4 gives "ab45". A minus sign takes the first free place and the digits share the
    // rest, so -12345 becomes "-345", and with room for one character only the sign remains.
    runEdits({
        {"unsigned", 4, "ab", [](Bounded& s) { s << 12345; }, "ab45"},
        {"negative keeps the sign", 4, "", [](Bounded& s) { s << -12345; }, "-345"},
        {"room for the sign only", 4, "abc", [](Bounded& s) { s << -5; }, "abc-"},
        {"exact fit", 4, "", [](Bounded& s) { s << 1234; }, "1234"},
        {"64-bit", 4, "a", [](Bounded& s) { s << 123456ULL; }, "a456"},
        {"hex digits", 2, "", [](Bounded& s) { s.append_uint(0xABCDEF, 16); }, "EF"},
        {"full string", 2, "ab", [](Bounded& s) { s << -7; }, "ab"},
    });
}

TEST_CASE("streaming writes each integer type in decimal, the extremes exactly") {
    // The magnitude of the smallest signed values does not fit their own type, so negating them
    // there would overflow. The width of long depends on the platform, which is why its expected
    // texts are computed and not written out.
    runEdits({
        {"zero int", 40, "", [](Bounded& s) { s << 0; }, "0"},
        {"zero of every type", 40, "",
         [](Bounded& s) { s << 0U << 0UL << 0ULL << 0LL << static_cast<short>(0) << 0L; }, "000000"},
        {"-1", 40, "", [](Bounded& s) { s << -1; }, "-1"},
        {"short min", 40, "", [](Bounded& s) { s << static_cast<short>(SHRT_MIN); }, "-32768"},
        {"short max", 40, "", [](Bounded& s) { s << static_cast<short>(SHRT_MAX); }, "32767"},
        {"int min", 40, "", [](Bounded& s) { s << INT_MIN; }, "-2147483648"},
        {"long long min", 40, "", [](Bounded& s) { s << LLONG_MIN; }, "-9223372036854775808"},
        {"long long max", 40, "", [](Bounded& s) { s << LLONG_MAX; }, "9223372036854775807"},
        {"long min", 40, "", [](Bounded& s) { s << LONG_MIN; }, std::to_string(LONG_MIN)},
        {"unsigned long max", 40, "", [](Bounded& s) { s << ULONG_MAX; }, std::to_string(ULONG_MAX)},
        {"unsigned int max", 40, "", [](Bounded& s) { s << UINT_MAX; }, "4294967295"},
        {"unsigned long long max", 40, "", [](Bounded& s) { s << ULLONG_MAX; }, "18446744073709551615"},
        {"small types come out as numbers", 40, "",
         [](Bounded& s) {
             // Only plain char is streamed as a character. The unsigned char 65 must give "65" and
             // not "A", so these types need to reach an integer overload.
             s << static_cast<unsigned char>(65) << ' ' << static_cast<signed char>(-5) << ' '
               << static_cast<unsigned short>(65535);
         },
         "65 -5 65535"},
        {"a char is a character", 40, "", [](Bounded& s) { s << 'A'; }, "A"},
        {"a NUL char counts", 40, "a", [](Bounded& s) { s << '\0'; }, bytes("a\0", 2)},
        {"chained", 40, "", [](Bounded& s) { s << "n=" << 3 << ',' << true; }, "n=3,true"},
    });
}

TEST_CASE("hex from the last byte to the first; booleans") {
    const unsigned char pair[] = {0x12, 0xAB};
    const unsigned char four[] = {0x01, 0x02, 0x03, 0x04};
    const unsigned char edges[] = {0x00, 0xFF, 0x0F, 0xF0};
    // The bytes are written from last to first but each with its high digit first, so 0x12, 0xAB
    // reads as "AB12". When room is short the start of this text is kept, unlike with integers,
    // and the cut may split a byte: three places take "AB1".
    runEdits({
        {"two bytes", 8, "", [&](Bounded& s) { s.append_hex_binary(pair, 2); }, "AB12"},
        {"keeps the head", 4, "", [&](Bounded& s) { s.append_hex_binary(four, 4); }, "0403"},
        {"half a byte fits", 3, "", [&](Bounded& s) { s.append_hex_binary(pair, 2); }, "AB1"},
        {"every nibble", 8, "", [&](Bounded& s) { s.append_hex_binary(edges, 4); }, "F00FFF00"},
        {"count 0", 8, "x", [&](Bounded& s) { s.append_hex_binary(pair, 0); }, "x"},
        {"true", 4, "", [](Bounded& s) { s << true; }, "true"},
        {"false truncated", 4, "", [](Bounded& s) { s << false; }, "fals"},
        {"false", 8, "", [](Bounded& s) { s << false; }, "false"},
    });
}

TEST_CASE("floating-point appends give the exact \"%.*f\" text, cut to 31 characters") {
    struct Row {
        double value;
        int precision;
        std::string expected;
    };
    // The next double below 1e-29 is about 1e-45 short of it. Rounded to 44 decimals it becomes
    // 1e-29 and the carry reaches the last kept character; at 45 decimals it stays below, and the
    // 29 decimals kept are all 0.
    const double belowTenToMinus29 = std::nextafter(1e-29, 0.0);
    // The limit of 31 counts the sign and the point: 1e20 with 10 decimals would take 21 + 1 + 10
    // = 32 characters and loses its last zero. A negative precision means 6, as in printf.
    // Rounding happens at the requested precision first and the cut comes afterwards, so the kept
    // text can differ from a rounding to fewer decimals.
    const std::vector<Row> rows = {
        {1e20, 10, "100000000000000000000.000000000"},
        {3.14159, 2, "3.14"},
        {2.0, 0, "2"},
        {1.5, -3, "1.500000"},
        {-0.0, -1, "-0.000000"},
        {0.0, 0, "0"},
        {0.0, 3, "0.000"},
        // Ties go to the even neighbour on the exact value; near-ties go the way the exact value says.
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {-1.5, 0, "-2"},
        {-0.5, 0, "-0"},
        {9.5, 0, "10"},
        {10.5, 0, "10"},
        {0.25, 1, "0.2"},
        {1.25, 1, "1.2"},
        {0.35, 1, "0.3"},
        {0.05, 1, "0.1"},
        {4.35, 1, "4.3"},
        {2.675, 2, "2.67"},
        {0.000244140625, 11, "0.00024414062"},
        {0.000244140625, 12, "0.000244140625"},
        {9.5367431640625e-7, 19, "0.0000009536743164062"},
        {9.5367431640625e-7, 18, "0.000000953674316406"},
        {1000000000000000.5, 0, "1000000000000000"},
        {999999999999999.875, 2, "999999999999999.88"},
        {999999999999999.875, 1, "999999999999999.9"},
        {999999999999999.875, 0, "1000000000000000"},
        {1.0 - 0x1p-53, 15, "1.000000000000000"},
        {1.0 - 0x1p-53, 16, "0.9999999999999999"},
        // Cut, not rounded, at 31 characters.
        {1.0 - 0x1p-53, 40, "0.99999999999999988897769753748"},
        {123.456, 30, "123.456000000000003069544618483"},
        {0.3, 30, "0.29999999999999998889776975374"},
        // A carry from the rounding beyond the cut still reaches the kept characters.
        {belowTenToMinus29, 44, "0.00000000000000000000000000001"},
        {belowTenToMinus29, 45, "0.00000000000000000000000000000"},
        {9007199254740992.0, 2, "9007199254740992.00"},
        {1e23, 0, "99999999999999991611392"},
        {1e23, 8, "99999999999999991611392.0000000"},
        {DBL_MAX, 0, "1797693134862315708145274237317"},
        {DBL_MAX, 40, "1797693134862315708145274237317"},
        {-DBL_MAX, 1, "-179769313486231570814527423731"},
        {DBL_MIN, 1074, "0.00000000000000000000000000000"},
        {0x1.fffffffffffffp-1022, 1074, "0.00000000000000000000000000000"},
        {0x1p-1074, 1074, "0.00000000000000000000000000000"},
        {0.1, 1000000, "0.10000000000000000555111512312"},
        {0.1, INT_MAX, "0.10000000000000000555111512312"},
        {0.1, INT_MIN, "0.100000"},
        {-2.5e-5, 5, "-0.00003"},
        {1e-5, 4, "0.0000"},
        {HUGE_VAL, 2, "inf"},
        {-HUGE_VAL, 2, "-inf"},
        {std::copysign(NAN, 1.0), 2, "nan"},
        {std::copysign(NAN, -1.0), 2, "-nan"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.value);
        CAPTURE(row.precision);
        // A capacity of 31 equals the limit of the formatted text, so the room takes nothing more
        // away and each row shows the formatter's own result.
        KXFixedString<31> s;
        s.append_double_with_precision(row.value, row.precision);
        CHECK(std::string(s.c_str()) == row.expected);
    }
}

TEST_CASE("the floating-point text is cut again by the room left") {
    // Streaming uses 10 decimals for a double and 5 for a float. The limit of 31 holds even when
    // there is more room: FLT_MAX has 39 digits and is cut in a capacity of 40. When room is short
    // the head is kept, so -3.25 after "ab" leaves "-3", not the last digits as with an integer.
    runEdits({
        {"double at precision 10", 16, "", [](Bounded& s) { s << 1.5; }, "1.5000000000"},
        {"float at precision 5", 16, "", [](Bounded& s) { s << 1.5f; }, "1.50000"},
        {"float widened exactly", 16, "", [](Bounded& s) { s << 0.1f; }, "0.10000"},
        {"float extreme", 40, "", [](Bounded& s) { s << FLT_MAX; }, "3402823466385288598117041834845"},
        {"float subnormal", 16, "", [](Bounded& s) { s << 1e-45f; }, "0.00000"},
        {"into capacity 4", 4, "", [](Bounded& s) { s << 1.5; }, "1.50"},
        {"after text", 4, "ab", [](Bounded& s) { s.append_double_with_precision(-3.25, 2); }, "ab-3"},
    });
}

TEST_CASE("streaming a string appends its text up to its first NUL") {
    Bounded source(8, bytes("ab\0c", 4));
    // Overwrites the source's terminator at index 4, behind the full length. The appended text
    // already ends at the NUL at index 2, so the check below shows that the terminator is stored
    // all the same.
    source.peek()[4] = 'Z';
    Bounded s(8, "x");
    s << source;
    CHECK(s.text() == "xab");
    CHECK(source.peek()[4] == '\0'); // the source's terminator was stored
}

TEST_CASE("a text taken from the string itself is read as it was before the call") {
    // Here the source lies inside the storage being written. Appending "ab" to itself puts an 'a'
    // over the terminator at index 2, so a copy that looks for the NUL while it writes would not
    // find the old end; the source's length has to be fixed first. Assigning an own tail moves
    // overlapping bytes to the front.
    runEdits({
        {"stream into itself", 8, "ab", [](Bounded& s) { s << s; }, "abab"},
        {"stream into itself, truncated", 3, "ab", [](Bounded& s) { s << s; }, "aba"},
        {"append own text", 8, "ab", [](Bounded& s) { s.append(s.c_str()); }, "abab"},
        {"append own tail", 8, "abc", [](Bounded& s) { s.append(s.c_str() + 1); }, "abcbc"},
        {"append own range", 8, "abc", [](Bounded& s) { s.append(s.peek(), s.peek() + 2); }, "abcab"},
        {"assign own text", 8, "abc", [](Bounded& s) { s.assign(s.c_str()); }, "abc"},
        {"assign own tail", 8, "abc", [](Bounded& s) { s.assign(s.c_str() + 1); }, "bc"},
        {"counted assign of own bytes", 8, "abc", [](Bounded& s) { s.assign(s.peek() + 1, 2); }, "bc"},
        {"operator= from itself", 8, "abc", [](Bounded& s) { static_cast<KXFixedStringBase&>(s) = s; },
         "abc"},
        // Hex of bytes in the storage beyond the text: each byte gives both digits of one value, also the
        // byte that its own first digit overwrites.
        {"hex of the byte at the end", 8, "ab",
         [](Bounded& s) {
             // 'Z' is 0x5A, and index 2 is both the byte to convert and the place of its first
             // digit. Reading it again for the second digit would find the '5' just written.
             s.peek()[2] = 'Z';
             s.append_hex_binary(reinterpret_cast<const unsigned char*>(s.peek()) + 2, 1);
         },
         "ab5A"},
        {"hex of bytes reached by the digits", 8, "ab",
         [](Bounded& s) {
             // The byte at 5 comes first and gives "C3" at indexes 2 and 3. Then the 'Z' at 4
             // gives '5' and 'A', with the '5' landing on the 'Z' itself, so the order of reading
             // and writing matters here as well.
             s.peek()[4] = 'Z';
             s.peek()[5] = '\xC3';
             s.append_hex_binary(reinterpret_cast<const unsigned char*>(s.peek()) + 4, 2);
         },
         "abC35A"},
        {"hex of the byte at the end, truncated", 3, "ab",
         [](Bounded& s) {
             // There is room for one digit only, so the high digit '5' is kept and the 'A' is
             // dropped.
             s.peek()[2] = 'Z';
             s.append_hex_binary(reinterpret_cast<const unsigned char*>(s.peek()) + 2, 1);
         },
         "ab5"},
    });
}

TEST_CASE("KXFixedString copies into its own storage") {
    KXFixedString<4> source;
    CHECK(source.capacity() == 4);
    CHECK(source.length() == 0);
    source << "xy";
    KXFixedString<4> copy(source);
    CHECK(std::string(copy.c_str()) == "xy");
    CHECK(std::string(copy.peek(), 5) == bytes("xy\0\0\0", 5));
    // The base works on a buffer handed to it, so a copy that took over the source's buffer would
    // change both strings. The different addresses and the 'Q' that does not reach the source rule
    // that out.
    CHECK(copy.peek() != source.peek());
    copy[0] = 'Q';
    CHECK(std::string(source.c_str()) == "xy");

    // Starts with a longer text, so the assignment has to shorten the string and not just
    // overwrite its first two bytes.
    KXFixedString<4> third;
    third << "pqrs";
    third = source;
    CHECK(std::string(third.c_str()) == "xy");
    CHECK(third.length() == 2);
}

TEST_CASE("KXFixedString copy assignment copies every storage byte") {
    KXFixedString<4> source;
    source << "wxyz";
    source.resize(2); // storage now "wx", NUL, "z", NUL
    KXFixedString<4> target;
    target << "pq";
    target = source;
    CHECK(target.length() == 2);
    // The 'z' at index 3 lies beyond the length of 2 and is copied all the same, so a later resize
    // of the target exposes the same bytes as one of the source.
    CHECK(std::string(target.peek(), 5) == bytes("wx\0z\0", 5));

    // The length comes from the base assignment, which reads up to the first NUL.
    KXFixedString<4> withNul;
    withNul.append("a\0bc", 4);
    // Copying can therefore change the length: the source has 4 and the target ends up with 1,
    // while the bytes behind the NUL still arrive in its storage.
    target = withNul;
    CHECK(target.length() == 1);
    CHECK(std::string(target.peek(), 5) == bytes("a\0bc\0", 5));

    KXFixedString<4>& alias = target;
    // Assigning a string to itself must keep both the length and the bytes beyond it.
    target = alias;
    CHECK(target.length() == 1);
    CHECK(std::string(target.peek(), 5) == bytes("a\0bc\0", 5));
}

TEST_CASE("KXFixedString starts with cleared storage and keeps the base assignments") {
    KXFixedString<4> s;
    // Growing a new string exposes its storage, which must be all NUL and not whatever the memory
    // held before.
    CHECK(s.resize(4) == 4);
    CHECK(std::string(s.peek(), 5) == bytes("\0\0\0\0\0", 5));

    KXFixedString<8> longer;
    longer << "abcdefgh";
    // A string of another capacity is a different type, so this goes through the base assignment,
    // which cuts the text to the 4 bytes that fit.
    s = longer;
    CHECK(std::string(s.c_str()) == "abcd");
    // The class has a copy assignment of its own, which would hide the base's overloads for text
    // and char unless they are brought back in.
    s = "hello";
    CHECK(std::string(s.c_str()) == "hell");
    s = 'c';
    CHECK(std::string(s.c_str()) == "c");

    // With capacity 0 the only storage byte is the terminator, so appends and assignments are
    // dropped and c_str() still gives a valid empty text.
    KXFixedString<0> none;
    none << "abc" << 'x';
    none = 'y';
    CHECK(none.length() == 0);
    CHECK(std::string(none.c_str()).empty());
}
