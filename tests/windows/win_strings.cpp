// Calls the string class through the exports of every library of the later release, as a client without
// the header would: mangled names, thiscall member pointers, the data exports read as data.
// Works on storage of its own with guard bytes around it; never writes into a library.
// Usage: win_strings <dist dir>
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "failures.h"
#include "family_members.h"
#include "fpu_control.h"
#include "later_exports.h"
#include "member_loader.h"

namespace {

// Member functions of the i686 g++ ABI: this in ECX, the rest on the stack, removed by the callee.
template <typename R, typename... A> using Method = R(__attribute__((thiscall)) *)(void*, A...);

// The objects as the class lays them out: m_begin, m_capacity, m_end, and for KXFixedString<4> the five
// bytes of m_storage. Guard bytes on both sides catch a write outside the object.
struct Base {
    // In a KXFixedString<4> this points at the object's own storage, so a copy has to set its own
    // pointer; taking over the source's would leave two strings on one buffer.
    char* begin;
    // Counts characters without the terminator, so the buffer behind begin is one byte larger:
    // capacity 4 goes with five bytes.
    unsigned capacity;
    // Points at the terminator, not at the end of the buffer. The length is end - begin, which
    // lets a text hold NUL bytes.
    char* end;
};
// The base part sits at offset 0, so the address of a String4 also serves where a member of the
// base class expects its object.
struct String4 {
    Base base;
    char storage[5];
};
// Holds with 4-byte pointers: three fields make 12 bytes, and 12 + 5 = 17 is rounded up to 20 by
// the 4-byte alignment. If it fails, the offsets read here no longer match the class.
static_assert(sizeof(Base) == 12 && sizeof(String4) == 20);

constexpr unsigned char kGuardByte = 0x5A;

// The guards are 16 bytes each, a multiple of the object's alignment, so they touch it on both
// sides with no gap. T has to be a plain struct, because the constructor fills it bytewise.
template <typename T> struct Guarded {
    unsigned char before[16];
    T object;
    unsigned char after[16];
    // The object is filled too, not just the guards. A field that the constructor under test
    // forgets to set then holds the guard pattern instead of a zero that might pass by luck.
    Guarded() { std::memset(this, kGuardByte, sizeof *this); }
    bool intact() const {
        return std::all_of(before, before + 16, [](unsigned char b) { return b == kGuardByte; }) &&
               std::all_of(after, after + 16, [](unsigned char b) { return b == kGuardByte; });
    }
};

// A library of the later release, loaded as a host loads it.
class Library {
public:
    // A library that does not load becomes a reported failure and a null member_ instead of an
    // exception leaving checkLibrary, so main goes on to the next library.
    explicit Library(const std::string& path) : path_(path) {
        try {
            member_ = std::make_unique<members::LoadedMember>(path);
        } catch (const std::exception& e) {
            fail("%s", e.what());
        }
    }

    // The lookups below use member_ without a check, so this has to be true before any of them is
    // called.
    bool loaded() const { return member_ != nullptr; }
    const std::string& path() const { return path_; }

    // Reports a missing name itself and returns null, so callers need not report it but must not
    // use the result unchecked.
    void* address(const char* name) const {
        void* p = member_->exportNamed(name);
        if (p == nullptr) fail("%s: no export %s", path_.c_str(), name);
        return p;
    }
    void* address(unsigned ordinal) const { return member_->exportAt(ordinal); }
    // Silent counterpart of address(name), for the comparison with the ordinals, which words its
    // own message.
    void* addressIfAny(const char* name) const { return member_->exportNamed(name); }
    // The caller spells out the return type first, then the arguments without the object pointer.
    // Nothing checks them against the mangled name. As the callee removes its arguments from the
    // stack, a wrong list would unbalance the stack as well as pass wrong values. The result is
    // null if the export is missing.
    template <typename R, typename... A> Method<R, A...> method(const char* name) const {
        return reinterpret_cast<Method<R, A...>>(address(name));
    }

private:
    std::string path_;
    std::unique_ptr<members::LoadedMember> member_;
};

// Takes the length from the two pointers, so NUL bytes inside the text are kept. Needs an object
// whose constructor has already run.
std::string text(const Base& s) { return std::string(s.begin, s.end); }

// Compares content and length together. A want given as a literal ends at its first NUL, so texts
// with a NUL inside are checked with memcmp instead.
void expectText(const Library& lib, const char* what, const Base& s, const std::string& want) {
    if (text(s) != want)
        fail("%s: %s gives \"%s\", not \"%s\"", lib.path().c_str(), what, text(s).c_str(), want.c_str());
    if (*s.end != '\0') fail("%s: %s leaves no terminator", lib.path().c_str(), what);
}

// Both sides widen to long long, so an unsigned 0xFFFFFFFF arrives as 4294967295 and does not
// match a signed -1.
void expectValue(const Library& lib, const char* what, long long got, long long want) {
    if (got != want) fail("%s: %s gives %lld, not %lld", lib.path().c_str(), what, got, want);
}

// Looks everything up first and calls afterwards. The calls on the 40-character string build on
// each other: unless fresh is called, a group starts from the text the previous one left, so
// moving or removing a call changes the expected texts after it.
void checkLibrary(const std::string& path) {
    const Library lib(path);
    if (!lib.loaded()) return;

    // Every name of the export definition and its ordinal lead to the same address.
    for (const LaterExport& e : kLaterExports)
        if (lib.address(e.ordinal) != lib.addressIfAny(e.name))
            fail("%s: ordinal %u is not %s", lib.path().c_str(), e.ordinal, e.name);

    // The data exports hold the values themselves.
    const void* npos = lib.address("_ZN17KXFixedStringBase4nposE");
    // The name is that of a static variable local to append_hex_binary, exported as data, so the
    // address leads to the characters and not to a pointer to them.
    const void* hexdigits = lib.address("_ZZN17KXFixedStringBase17append_hex_binaryEPKhjE9hexdigits");
    if (npos != nullptr) {
        unsigned value;
        std::memcpy(&value, npos, 4);
        expectValue(lib, "npos", value, 0xFFFFFFFFu);
    }
    // 17 bytes are the sixteen digits and the terminator.
    if (hexdigits != nullptr && std::memcmp(hexdigits, "0123456789ABCDEF", 17) != 0)
        fail("%s: hexdigits is not \"0123456789ABCDEF\" with its NUL", lib.path().c_str());

    // Taken here so that a wrong ordinal or data export above does not prevent the calls; a lookup
    // failing from here on does.
    const int failuresBefore = GFailures;
    const auto construct4 = lib.method<void>("_ZN13KXFixedStringILj4EEC1Ev");
    const auto copy4 = lib.method<void, const void*>("_ZN13KXFixedStringILj4EEC1ERKS0_");
    const auto destroy4 = lib.method<void>("_ZN13KXFixedStringILj4EED1Ev");
    // A reference is passed and returned as an address in this ABI, so void* stands for it and the
    // result can be compared with the object's address.
    const auto assign4 = lib.method<void*, const void*>("_ZN13KXFixedStringILj4EEaSERKS0_");
    // C2 and D2 name the base-object constructor and destructor, C1 and D1 above the
    // complete-object ones. All take the object's address like any other member.
    const auto constructBase = lib.method<void, char*, unsigned>("_ZN17KXFixedStringBaseC2EPcj");
    const auto destroyBase = lib.method<void>("_ZN17KXFixedStringBaseD2Ev");
    const auto appendText = lib.method<void, const char*>("_ZN17KXFixedStringBase6appendEPKc");
    const auto appendRange =
        lib.method<void, const char*, const char*>("_ZN17KXFixedStringBase6appendEPKcS1_");
    const auto appendCounted = lib.method<void, const char*, unsigned>("_ZN17KXFixedStringBase6appendEPKcj");
    const auto appendRepeated = lib.method<void, char, unsigned>("_ZN17KXFixedStringBase6appendEcj");
    const auto assignText = lib.method<void, const char*>("_ZN17KXFixedStringBase6assignEPKc");
    const auto assignCounted = lib.method<void, const char*, unsigned>("_ZN17KXFixedStringBase6assignEPKcj");
    const auto assignFromText = lib.method<void*, const char*>("_ZN17KXFixedStringBaseaSEPKc");
    const auto assignFromBase = lib.method<void*, const void*>("_ZN17KXFixedStringBaseaSERKS_");
    const auto assignFromChar = lib.method<void*, char>("_ZN17KXFixedStringBaseaSEc");
    // Returns a reference, so the test can assign through the result; the const overload below
    // returns the character by value.
    const auto at = lib.method<char&, unsigned>("_ZN17KXFixedStringBaseixEj");
    const auto atConst = lib.method<char, unsigned>("_ZNK17KXFixedStringBaseixEj");
    const auto peek = lib.method<char*>("_ZN17KXFixedStringBase4peekEv");
    const auto cStr = lib.method<const char*>("_ZNK17KXFixedStringBase5c_strEv");
    const auto length = lib.method<unsigned>("_ZNK17KXFixedStringBase6lengthEv");
    const auto size = lib.method<unsigned>("_ZNK17KXFixedStringBase4sizeEv");
    const auto empty = lib.method<bool>("_ZNK17KXFixedStringBase5emptyEv");
    const auto capacity = lib.method<unsigned>("_ZN17KXFixedStringBase8capacityEv");
    const auto maxSize = lib.method<unsigned>("_ZN17KXFixedStringBase8max_sizeEv");
    const auto resize = lib.method<unsigned, unsigned>("_ZN17KXFixedStringBase6resizeEj");
    const auto clear = lib.method<void>("_ZN17KXFixedStringBase5clearEv");
    const auto reverseRange = lib.method<void, char*, char*>("_ZN17KXFixedStringBase7reverseEPcS0_");
    const auto reverse = lib.method<void>("_ZN17KXFixedStringBase7reverseEv");
    const auto toLower = lib.method<void>("_ZN17KXFixedStringBase8to_lowerEv");
    const auto toUpper = lib.method<void>("_ZN17KXFixedStringBase8to_upperEv");
    const auto compareText = lib.method<int, const char*>("_ZNK17KXFixedStringBase7compareEPKc");
    const auto compareBase = lib.method<int, const void*>("_ZNK17KXFixedStringBase7compareERKS_");
    const auto caselessText =
        lib.method<int, const char*>("_ZNK17KXFixedStringBase24case_insensitive_compareEPKc");
    const auto caselessBase =
        lib.method<int, const void*>("_ZNK17KXFixedStringBase24case_insensitive_compareERKS_");
    const auto findChar = lib.method<unsigned, char>("_ZNK17KXFixedStringBase4findEc");
    const auto findText = lib.method<unsigned, const char*>("_ZNK17KXFixedStringBase4findEPKc");
    const auto findFirstOf =
        lib.method<unsigned, const char*, unsigned>("_ZNK17KXFixedStringBase13find_first_ofEPKcj");
    const auto findLastOf =
        lib.method<unsigned, const char*, unsigned>("_ZNK17KXFixedStringBase12find_last_ofEPKcj");
    const auto findFirstNotOf =
        lib.method<unsigned, const char*, unsigned>("_ZNK17KXFixedStringBase17find_first_not_ofEPKcj");
    const auto findLastNotOf =
        lib.method<unsigned, const char*, unsigned>("_ZNK17KXFixedStringBase16find_last_not_ofEPKcj");
    const auto erase = lib.method<void, unsigned, unsigned>("_ZN17KXFixedStringBase5eraseEjj");
    const auto eraseAllOf = lib.method<void, const char*>("_ZN17KXFixedStringBase12erase_all_ofEPKc");
    const auto eraseAllNotOf = lib.method<void, const char*>("_ZN17KXFixedStringBase16erase_all_not_ofEPKc");
    const auto appendUint =
        lib.method<void, unsigned long long, int>("_ZN17KXFixedStringBase11append_uintEyi");
    const auto appendDouble =
        lib.method<void, double, int>("_ZN17KXFixedStringBase28append_double_with_precisionEdi");
    const auto appendHex =
        lib.method<void, const unsigned char*, unsigned>("_ZN17KXFixedStringBase17append_hex_binaryEPKhj");
    const auto putChar = lib.method<void*, char>("_ZN17KXFixedStringBaselsEc");
    const auto putText = lib.method<void*, const char*>("_ZN17KXFixedStringBaselsEPKc");
    // The last letter of these names encodes the argument type. int and long are both 4 bytes here
    // but mangle differently (i and l, j and m), so each overload has an export of its own and is
    // tested separately.
    const auto putULongLong = lib.method<void*, unsigned long long>("_ZN17KXFixedStringBaselsEy");
    const auto putUInt = lib.method<void*, unsigned int>("_ZN17KXFixedStringBaselsEj");
    const auto putULong = lib.method<void*, unsigned long>("_ZN17KXFixedStringBaselsEm");
    const auto putLongLong = lib.method<void*, long long>("_ZN17KXFixedStringBaselsEx");
    const auto putShort = lib.method<void*, short>("_ZN17KXFixedStringBaselsEs");
    const auto putInt = lib.method<void*, int>("_ZN17KXFixedStringBaselsEi");
    const auto putLong = lib.method<void*, long>("_ZN17KXFixedStringBaselsEl");
    const auto putDouble = lib.method<void*, double>("_ZN17KXFixedStringBaselsEd");
    const auto putFloat = lib.method<void*, float>("_ZN17KXFixedStringBaselsEf");
    const auto putBase = lib.method<void*, const void*>("_ZN17KXFixedStringBaselsERKS_");
    const auto putBool = lib.method<void*, bool>("_ZN17KXFixedStringBaselsEb");
    if (GFailures != failuresBefore) return; // a member is missing: nothing to call

    // KXFixedString<4>: binds to its own five bytes, keeps the head of what does not fit.
    Guarded<String4> a;
    construct4(&a.object);
    // A reference, not a copy: later checks through it see what the calls did to the object.
    const Base& as = a.object.base;
    if (as.begin != a.object.storage || as.capacity != 4 || as.end != as.begin || a.object.storage[0] != '\0')
        fail("%s: the constructor binds to %p (capacity %u), not to its storage at %p", lib.path().c_str(),
             static_cast<void*>(as.begin), as.capacity, static_cast<void*>(a.object.storage));
    // Six characters meet a capacity of 4: abcd stays, the terminator takes the fifth byte, and ef
    // is dropped without touching the guard bytes behind.
    appendText(&a.object, "abcdef");
    expectText(lib, "appending abcdef to KXFixedString<4>", as, "abcd");
    if (cStr(&a.object) != a.object.storage) fail("%s: c_str is not the storage", lib.path().c_str());
    expectValue(lib, "length", length(&a.object), 4);
    expectValue(lib, "size", size(&a.object), 4);
    expectValue(lib, "empty", empty(&a.object), 0);
    expectValue(lib, "capacity", capacity(&a.object), 4);
    expectValue(lib, "max_size", maxSize(&a.object), 4);

    Guarded<String4> b;
    copy4(&b.object, &a.object);
    if (b.object.base.begin != b.object.storage) fail("%s: a copy shares storage", lib.path().c_str());
    expectText(lib, "the copy constructor", b.object.base, "abcd");
    // Writes into the copy through the returned reference; if the two shared a buffer, the source
    // would now read Xbcd.
    at(&b.object, 0) = 'X';
    expectText(lib, "the source after changing the copy", as, "abcd");
    // Copy assignment takes all five storage bytes, also those beyond the terminator.
    Guarded<String4> c;
    construct4(&c.object);
    appendText(&c.object, "xy");
    std::memcpy(a.object.storage, "pq\0rs", 5);
    // With end at offset 2 the text is pq, while r and s lie behind its terminator. A copy that
    // stopped at the terminator would miss them, and the five-byte comparison below would show it.
    a.object.base.end = a.object.storage + 2;
    // b holds the four characters Xbcd and receives two, so this also shows that end moves back.
    if (assign4(&b.object, &c.object) != &b.object)
        fail("%s: operator= does not return *this", lib.path().c_str());
    expectText(lib, "copy assignment", b.object.base, "xy");
    assign4(&c.object, &a.object);
    if (std::memcmp(c.object.storage, "pq\0rs", 5) != 0)
        fail("%s: copy assignment does not copy the whole storage", lib.path().c_str());
    // Guarded does not run the class's destructor, so it is called by hand, and before the guard
    // bytes are checked so that its writes are covered as well.
    destroy4(&a.object);
    destroy4(&b.object);
    destroy4(&c.object);
    if (!a.intact() || !b.intact() || !c.intact())
        fail("%s: KXFixedString<4> wrote outside itself", lib.path().c_str());

    // A base part bound to storage of capacity 40, through the base constructor.
    struct Bound {
        Base base;
        // One byte more than the capacity of 40, for the terminator.
        char storage[41];
    };
    Guarded<Bound> g;
    Base& s = g.object.base;
    // The object pointer for the calls below; s views the same bytes as fields.
    void* const self = &s;
    constructBase(self, g.object.storage, 40);
    if (s.begin != g.object.storage || s.capacity != 40 || s.end != s.begin || *s.begin != '\0')
        fail("%s: the base constructor does not bind to the buffer it is given", lib.path().c_str());
    expectValue(lib, "empty on a new string", empty(self), 1);

    // Each group of calls starts from a string holding start.
    auto fresh = [&](const char* start) {
        clear(self);
        appendText(self, start);
    };

    fresh("");
    putChar(self, 'x');
    putText(self, "yz");
    // Booleans are appended as words, not as 1 and 0.
    putBool(self, true);
    putBool(self, false);
    expectText(lib, "streaming a char, a text and two booleans", s, "xyztruefalse");
    fresh("");
    // The smallest value has no positive counterpart in its own type: 32768 does not fit a short.
    // Digits produced by plain negation in that type would go wrong here.
    putShort(self, -32768);
    putChar(self, ' ');
    putInt(self, -2147483647 - 1);
    expectText(lib, "streaming the smallest short and int", s, "-32768 -2147483648");
    fresh("");
    putLongLong(self, -9223372036854775807LL - 1);
    expectText(lib, "streaming the smallest long long", s, "-9223372036854775808");
    fresh("");
    putULongLong(self, 18446744073709551615ULL);
    expectText(lib, "streaming the largest unsigned long long", s, "18446744073709551615");
    fresh("");
    putUInt(self, 4294967295u);
    putChar(self, ',');
    putULong(self, 7ul);
    putChar(self, ',');
    putLong(self, -8l);
    expectText(lib, "streaming unsigned int, unsigned long and long", s, "4294967295,7,-8");
    fresh("");
    // The second argument is the base: 255 gives FF, 35 gives Z, 5 gives 101, and 0 still gives
    // one digit, 0. Digits above 9 are upper case.
    appendUint(self, 255, 16);
    appendUint(self, 35, 36);
    appendUint(self, 5, 2);
    appendUint(self, 0, 16);
    expectText(lib, "append_uint in bases 16, 36, 2 and 16", s, "FFZ1010");
    fresh("");
    const unsigned char bytes[] = {0x12, 0xAB};
    // The last byte comes first: 0xAB, then 0x12, each with its high digit in front.
    appendHex(self, bytes, 2);
    expectText(lib, "append_hex_binary", s, "AB12");
    // A byte at the string's end, where its own first digit goes, still gives both digits of its value.
    fresh("ab");
    // Z is 0x5A and takes the terminator's place. The first digit, 5 (0x35), overwrites it; code
    // that then read the byte again would take the low half of 0x35 and give ab55.
    s.begin[2] = 'Z';
    appendHex(self, reinterpret_cast<const unsigned char*>(s.begin) + 2, 1);
    expectText(lib, "append_hex_binary of the byte at the end", s, "ab5A");

    // The floating-point appends give the same text whatever precision and rounding the caller runs with.
    const uint16_t x87Words[] = {0x027F, 0x037F, 0x0A7F, 0x0F7F};
    const uint32_t mxcsrs[] = {0x1F80, 0x7F80};
    // Four x87 words with two MXCSR values make eight runs, each expected to give the same text.
    for (uint16_t x87 : x87Words)
        for (uint32_t mxcsr : mxcsrs) {
            fresh("");
            // Saved before the change and restored before snprintf and the comparison, so the
            // test's own code and later checks run with the usual settings.
            const uint16_t savedX87 = readX87Control();
            const uint32_t savedMxcsr = readMxcsr();
            writeX87Control(x87);
            writeMxcsr(mxcsr);
            // A streamed double has ten decimals, a streamed float five.
            putDouble(self, 1.5);
            putChar(self, ' ');
            putFloat(self, 1.5f);
            putChar(self, ' ');
            appendDouble(self, 3.14159, 2);
            putChar(self, ' ');
            // Precision 0 leaves out the decimal point as well.
            appendDouble(self, 2.0, 0);
            putChar(self, ' ');
            // 0.125 is exact in binary and so a true tie between 0.12 and 0.13. The expected 0.12
            // would change if the caller's rounding mode reached the conversion.
            appendDouble(self, 0.125, 2);
            writeMxcsr(savedMxcsr);
            writeX87Control(savedX87);
            char what[80];
            std::snprintf(what, sizeof what, "floating-point appends (x87 0x%04X, MXCSR 0x%04X)", x87, mxcsr);
            expectText(lib, what, s, "1.5000000000 1.50000 3.14 2 0.12");
        }
    fresh("");
    // The expected text has nine decimals, not the ten asked for: 21 digits, the point and nine
    // zeros are 31 characters. The string has room for 40, so its capacity is not what shortens
    // the text.
    appendDouble(self, 1e20, 10);
    expectText(lib, "append_double_with_precision(1e20, 10)", s, "100000000000000000000.000000000");

    // Comparison and search.
    fresh("abcb");
    // A longer string is greater than its own prefix. The result is 1 or -1 here, not a difference
    // of characters, and a null text compares as smaller.
    expectValue(lib, "compare(abcb, abc)", compareText(self, "abc"), 1);
    expectValue(lib, "compare(abcb, abcz)", compareText(self, "abcz"), -1);
    expectValue(lib, "compare(abcb, null)", compareText(self, nullptr), 1);
    // Unlike compare, this gives the difference itself: after three equal letters b meets the
    // terminator, and 'b' - 0 is 98.
    expectValue(lib, "case_insensitive_compare(abcb, ABC)", caselessText(self, "ABC"), 'b');
    expectValue(lib, "find('c')", findChar(self, 'c'), 2);
    expectValue(lib, "find(cb)", findText(self, "cb"), 2);
    // An empty text is not found, whereas std::string::find would return 0.
    expectValue(lib, "find(empty)", findText(self, ""), 0xFFFFFFFFu);
    // b stands at 1 and 3; starting at 2 skips the first.
    expectValue(lib, "find_first_of(b, 2)", findFirstOf(self, "b", 2), 3);
    // The second argument is the lowest index looked at, not the highest as in std::string: the b
    // at 3 is found with 0, and the a at 0 is out of reach with 1.
    expectValue(lib, "find_last_of(b, 0)", findLastOf(self, "b", 0), 3);
    expectValue(lib, "find_last_of(a, 1)", findLastOf(self, "a", 1), 0xFFFFFFFFu);
    expectValue(lib, "find_first_not_of(ab, 0)", findFirstNotOf(self, "ab", 0), 2);
    expectValue(lib, "find_last_not_of(b, 0)", findLastNotOf(self, "b", 0), 2);
    Guarded<String4> other;
    construct4(&other.object);
    appendText(&other.object, "ABCB");
    // Case counts here: a (97) is greater than A (65). The caseless comparison of the same two
    // strings gives 0.
    expectValue(lib, "compare with another string", compareBase(self, &other.object), 1);
    expectValue(lib, "case_insensitive_compare with another string", caselessBase(self, &other.object), 0);
    putBase(self, &other.object);
    expectText(lib, "streaming another string", s, "abcbABCB");

    // Changes in place, erasure, assignment.
    toUpper(self);
    expectText(lib, "to_upper", s, "ABCBABCB");
    toLower(self);
    expectText(lib, "to_lower", s, "abcbabcb");
    reverse(self);
    expectText(lib, "reverse", s, "bcbabcba");
    // The range bcb reads the same both ways, so the text must stay as it is. If last were
    // included, bcba would turn into abcb, so this pins last as exclusive; the two-byte call below
    // shows that characters do move.
    reverseRange(self, s.begin, s.begin + 3);
    expectText(lib, "reverse(first, last)", s, "bcbabcba");
    reverseRange(self, s.begin, s.begin + 2);
    expectText(lib, "reverse of two bytes", s, "cbbabcba");
    // Index 1, then a count of 2: the two b after the leading c go.
    erase(self, 1, 2);
    expectText(lib, "erase(1, 2)", s, "cabcba");
    eraseAllOf(self, "a");
    expectText(lib, "erase_all_of(a)", s, "cbcb");
    eraseAllNotOf(self, "c");
    expectText(lib, "erase_all_not_of(c)", s, "cc");
    appendRepeated(self, 'z', 3);
    appendRange(self, "0123", "0123" + 2);
    // The count decides, not the NUL, so all three bytes are appended. Together with cc, zzz and
    // 01 that makes 2 + 3 + 2 + 3 = 10.
    appendCounted(self, "x\0y", 3);
    expectValue(lib, "length after counted appends", length(self), 10);
    if (std::memcmp(s.begin, "cczzz01x\0y", 10) != 0) fail("%s: the counted appends", lib.path().c_str());
    expectValue(lib, "operator[] const at 7", atConst(self, 7), 'x');
    // An index past the capacity is held at the capacity, so 1000 reads byte 40, the last of the
    // storage. The expected value is read from the buffer because no fixed content is set there.
    expectValue(lib, "operator[] const beyond the capacity", atConst(self, 1000), s.begin[40]);
    if (peek(self) != s.begin) fail("%s: peek is not the storage", lib.path().c_str());
    // Returns the resulting length: 3 cuts the text, while 100 below is held at the capacity of
    // 40.
    expectValue(lib, "resize(3)", resize(self, 3), 3);
    expectText(lib, "resize(3)", s, "ccz");
    expectValue(lib, "resize(100)", resize(self, 100), 40);
    assignText(self, "hello");
    expectText(lib, "assign(text)", s, "hello");
    assignCounted(self, "world", 3);
    expectText(lib, "assign(text, count)", s, "wor");
    if (assignFromText(self, "text") != self)
        fail("%s: operator=(text) does not return *this", lib.path().c_str());
    expectText(lib, "operator=(text)", s, "text");
    assignFromChar(self, 'q');
    expectText(lib, "operator=(char)", s, "q");
    // other still holds ABCB, since the calls above only read it.
    assignFromBase(self, &other.object);
    expectText(lib, "operator=(another string)", s, "ABCB");
    destroy4(&other.object);
    destroyBase(self);
    if (!g.intact() || !other.intact()) fail("%s: a string wrote outside itself", lib.path().c_str());
}

} // namespace

// Exit code 0 means that all checks passed, 1 that at least one failed, 2 a wrong command line.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: win_strings <dist dir>\n");
        return 2;
    }
    int libraries = 0;
    for (const members::Row* row : members::ownRows())
        if (row->stringExport) {
            checkLibrary(members::memberPath(argv[1], *row));
            ++libraries;
        }
    // Without this, a table in which no row exports the class would pass with nothing tested.
    if (libraries == 0) fail("no member of the table exports the string class");
    if (GFailures) {
        std::printf("%d failure(s)\n", GFailures);
        return 1;
    }
    std::printf("the string class works through the exports of all %d libraries that export it\n", libraries);
    return 0;
}
