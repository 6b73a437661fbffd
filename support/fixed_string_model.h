// A plain model of KXFixedString<N> and a run of every operation on the string and the model side by
// side: all N + 1 storage bytes, the length, every result, and guard bytes around the object. The
// operations are drawn from a seeded generator (the random tests) or from a fuzzer's bytes.
#pragma once

#include "KXFixedString.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__, Clang through __has_feature. The two
// #if lines stay nested because a preprocessor without __has_feature cannot parse the call even
// after a false defined().
#define KX_MODEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KX_MODEL_ASAN)
#include <sanitizer/asan_interface.h>
// Poisoned guards make a stray read stop the run at once; comparing bytes afterwards, as
// Guarded::intact() does, can only reveal writes.
#define GUARD_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define GUARD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer the arguments are still evaluated and then discarded, so they must stay
// free of side effects.
#define GUARD_POISON(p, n) ((void)(p), (void)(n))
#define GUARD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kxmodel {

// Stands for "not found" in the string's 32-bit results, and also serves below as an oversized
// count, index or position.
inline const unsigned int npos = 0xFFFFFFFFu;

// Brings a std::string result, whose npos is a size_t, to the string's own type. Real positions
// fit because a model's text is no longer than its capacity.
inline unsigned int toIndex(size_t found) {
    return found == std::string::npos ? npos : static_cast<unsigned int>(found);
}

// Touches only the 26 ASCII letters, whatever the locale: 'B' (66) becomes 'b' (98), while 0xE9
// stays. The unsigned type keeps bytes above 127 from comparing as negative.
inline unsigned char lowerAscii(unsigned char b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
}

// What the string must hold: every storage byte (stale ones included) and the length.
struct Model {
    // Keeps its size of capacity + 1 for good: every replacement puts in as many bytes as it takes
    // out. capacity() depends on that.
    std::string storage;
    // Kept apart from the bytes because the text may hold NULs and its terminator may be
    // overwritten by a raw write; a search for the first NUL would not give it. It stays at or
    // below capacity().
    unsigned int length;

    explicit Model(unsigned int capacity) : storage(capacity + 1, '\0'), length(0) {}

    unsigned int capacity() const { return static_cast<unsigned int>(storage.size() - 1); }
    // Includes NULs inside the text, unlike terminatedText(), which ends at the first one.
    std::string text() const { return storage.substr(0, length); }
    void terminate() { storage[length] = '\0'; }
    // The text as a terminated string, which is how a copy, a stream or a comparison reads it.
    std::string terminatedText() {
        // The terminator may have been overwritten by WriteIndex or WritePeek, so it is stored
        // first, in the model itself, as the string is expected to do to its own storage. The copy
        // then stops at the first NUL: a text of a, b, NUL, c with length 4 gives "ab".
        terminate();
        return std::string(storage.c_str());
    }
    // Cuts the text to the capacity and leaves the bytes after the new terminator alone. Setting
    // "ab" over "hello" leaves a, b, NUL, l, o, and those stale bytes are compared too.
    void setText(const std::string& text) {
        const std::string kept = text.substr(0, capacity());
        storage.replace(0, kept.size(), kept);
        length = static_cast<unsigned int>(kept.size());
        terminate();
    }
    // Keeps the front of what is added: with capacity 6 and length 4, "xyz" adds "xy". With no
    // room, or nothing to add, it still stores the terminator.
    void append(const std::string& more) {
        const std::string kept = more.substr(0, capacity() - length);
        storage.replace(length, kept.size(), kept);
        length += static_cast<unsigned int>(kept.size());
        terminate();
    }
    // A number keeps its least significant digits; a sign, if any, goes first.
    void appendNumber(bool negative, const std::string& digits) {
        // The sign has to go in before the room is measured, since it uses up one place. With
        // capacity 6 and "abc" in it, -1234 gives "abc-34": the sign takes the fourth place and
        // the last two digits fill the rest. In a full string both the sign and the digits are
        // dropped.
        if (negative) append("-");
        const size_t room = capacity() - length;
        append(digits.substr(digits.size() - std::min(room, digits.size())));
    }
    // Removes the bytes at the given indexes one at a time, each erase storing a terminator.
    void eraseEach(const std::vector<bool>& remove) {
        // Computes the end state of the single erases in one go. Each of them shortens the text by
        // one and puts a NUL at the new end, so every place from the new length up to the old one
        // ends as NUL. Removing both a's from "abcab" gives "bcb" with NULs at 3 and 4; the byte
        // at 5 is not written.
        std::string kept;
        for (unsigned int i = 0; i < length; ++i)
            if (!remove[i]) kept += storage[i];
        // With nothing to remove no erase happens, so not even the terminator is stored.
        if (kept.size() == length) return;
        const unsigned int oldLength = length;
        storage.replace(0, kept.size(), kept);
        length = static_cast<unsigned int>(kept.size());
        for (unsigned int i = length; i < oldLength; ++i)
            storage[i] = '\0';
    }
};

// Builds the digits from the least significant upwards: 255 in base 16 gives F, then F in front of
// it. The do loop makes zero come out as "0". The base must be 2 to 36; AppendUint checks that
// before calling.
inline std::string digitsOf(unsigned long long value, unsigned int base) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % base]);
        value /= base;
    } while (value != 0);
    return digits;
}

// The 32-byte buffer makes snprintf cut the text to 31 characters, the same limit as
// kFormatFixedMaxLength. A negative precision counts as omitted in printf and so gives 6 decimals.
inline std::string libcFixed(double value, int precision) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", precision, value);
    return text;
}

// std::string::compare promises only the sign of its result, so it is reduced to -1, 0 or 1 before
// it is compared.
inline int sign(int v) { return (v > 0) - (v < 0); }

// The object lives in a heap block between guard bytes that must never change.
template <unsigned int N> class Guarded {
public:
    // A multiple of 16, so that the object keeps the alignment the heap block starts with.
    static const size_t kFront = 16;
    // Rounds the object's size up to whole groups of 8 bytes, the unit in which AddressSanitizer
    // tracks memory, and adds 16 guard bytes behind. An object of 20 bytes takes 24, so the block
    // is 16 + 24 + 16 = 56 bytes.
    static const size_t kSize = kFront + (sizeof(KXFixedString<N>) + 7) / 8 * 8 + 16;

    Guarded() : m_block(new unsigned char[kSize]) {
        // The fill comes before the construction so that padding behind the storage holds the
        // pattern as well. It also means the zeros a new Model expects must come from the string's
        // constructor, not from fresh memory.
        std::memset(m_block, 0xA5, kSize);
        m_string = new (m_block + kFront) KXFixedString<N>();
        // Must follow the construction: storageEnd() asks the object where its storage lies.
        poison();
    }
    ~Guarded() {
        // The manual poison is lifted before the object is destroyed and the block goes back to
        // the heap.
        unpoison();
        // An object made with placement new needs its destructor called by hand; the block is then
        // released as the byte array it was allocated as.
        m_string->~KXFixedString<N>();
        delete[] m_block;
    }
    // A copy would share m_block and free it a second time.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    KXFixedString<N>& operator*() { return *m_string; }
    KXFixedString<N>* operator->() { return m_string; }

    // The guards are the block's bytes before the object and after its N + 1 storage bytes, including the
    // object's own padding.
    bool intact() {
        // The loop reads the guards itself, so they have to be readable while it runs; they are
        // poisoned again before the next step.
        unpoison();
        bool ok = true;
        for (size_t i = 0; i < kSize; ++i)
            if ((i < kFront || i >= storageEnd()) && m_block[i] != 0xA5) ok = false;
        poison();
        return ok;
    }

private:
    // Measured from peek() and not from sizeof, so that members in front of the storage count as
    // part of the object and only the bytes behind it as guard.
    size_t storageEnd() {
        return static_cast<size_t>(reinterpret_cast<unsigned char*>(m_string->peek()) - m_block) + N + 1;
    }
    void poison() {
        GUARD_POISON(m_block, kFront);
        // This range may begin inside a group of 8 bytes. AddressSanitizer can poison the tail of
        // a group, so even the first byte after the storage is covered, provided the range runs on
        // to the end of that group, which the rounding in kSize ensures.
        GUARD_POISON(m_block + storageEnd(), kSize - storageEnd());
    }
    void unpoison() { GUARD_UNPOISON(m_block, kSize); }

    // Owned by this object; m_string points into it and is not freed on its own.
    unsigned char* m_block;
    KXFixedString<N>* m_string;
};

// The choices of a run: from a seeded generator, or from a fuzzer's bytes, read in order (zeros once
// they run out).
class Sequence {
public:
    // Leaves m_data null, which is how bits() and exhausted() recognise the generator.
    explicit Sequence(uint64_t seed) : m_random(seed) {}
    // The bytes are read in place, not copied, so they must outlive the run.
    Sequence(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

    // Gives 0 to n - 1. For n == 0 it draws nothing, so no input bytes are used up. Any other call
    // takes up to eight of them.
    unsigned int below(unsigned int n) { return n == 0 ? 0 : static_cast<unsigned int>(bits() % n); }
    // With 5 percent, the draws 0 to 4 count as a hit. After a fuzzer's bytes run out each draw is
    // 0, so any chance above 0 percent then comes true.
    bool chance(unsigned int percent) { return below(100) < percent; }
    uint64_t bits() {
        if (m_data == nullptr) return m_random();
        uint64_t v = 0;
        // Puts the first byte lowest, whatever the host's byte order: 01 02 at the end of the
        // input gives 0x0201, or 513. Fewer than eight bytes left simply leave the upper ones
        // zero.
        for (int i = 0; i < 8 && m_left > 0; ++i, --m_left)
            v |= static_cast<uint64_t>(*m_data++) << (8 * i);
        return v;
    }
    // The generator never runs out. With a fuzzer's bytes, run() looks here only between steps, so
    // a step already begun finishes on zeros.
    bool exhausted() const { return m_data != nullptr && m_left == 0; }

    char byte(bool allowNul) {
        // A small alphabet makes repeats and hits likely. It has both letter cases, blanks, digits
        // and one byte above 127, which is negative where char is signed.
        static const char alphabet[] = "abAB \t09z\xE9";
        if (allowNul && chance(10)) return '\0';
        // The - 1 leaves out the literal's own terminator; a NUL comes only from the line above.
        return alphabet[below(sizeof alphabet - 1)];
    }
    std::string text(bool allowNul, unsigned int longest) {
        std::string t;
        // The + 1 makes the longest length possible too. Callers mostly pass a little more than
        // the capacity, so that cutting gets tested.
        const unsigned int n = below(longest + 1);
        for (unsigned int i = 0; i < n; ++i)
            t += byte(allowNul);
        return t;
    }
    std::string set() {
        // Includes the empty set and, last, one with the whole alphabet of byte().
        static const char* const sets[] = {"a",  "ab",   " \t", "0123456789",
                                           "zB", "\xE9", "",    "aAbB \t09z\xE9"};
        return sets[below(sizeof sets / sizeof sets[0])];
    }
    unsigned int position(unsigned int length) {
        if (chance(5)) return npos;
        // Reaches up to length + 2, so the end of the text and places just past it occur as well.
        return below(length + 3);
    }
    unsigned long long number() {
        // Values at the edge of a digit count: 9 and 10 in base 10, 35 and 36 in base 36, 255 in
        // base 16.
        static const unsigned long long small[] = {0, 1, 9, 10, 35, 36, 255, 65535};
        static const unsigned long long large[] = {UINT32_MAX, UINT32_MAX + 1ULL, INT64_MAX, INT64_MAX + 1ULL,
                                                   UINT64_MAX};
        if (chance(15)) return small[below(sizeof small / sizeof small[0])];
        if (chance(15)) return large[below(sizeof large / sizeof large[0])];
        // The shift of 0 to 63 spreads the values over all bit lengths; unshifted draws would
        // nearly all be of full length. C++17 evaluates the left side of >> first, so the draws
        // keep their order.
        return bits() >> below(64);
    }
    double real() {
        switch (below(4)) {
        case 0: {
            // Any bit pattern at all, which brings in infinities, NaNs, both zeros and very large
            // numbers.
            const uint64_t b = bits();
            double v;
            std::memcpy(&v, &b, sizeof v);
            return v;
        }
        case 1:
            // A 53-bit integer converts to double exactly, and scaling by 2^-100 to 2^19 keeps it
            // exact, so these are ordinary numbers with full mantissas.
            return std::ldexp(static_cast<double>(bits() >> 11), static_cast<int>(below(120)) - 100);
        case 2:
            // Values around the border between normal and subnormal doubles, 2^-1022, where ldexp
            // may have to round.
            return std::ldexp(static_cast<double>(bits() | 1), -1074 - static_cast<int>(below(11)));
        default:
            // Eighths from -125 to 125, which hit exact ties: a draw of 1001 gives 0.125, which at
            // two decimals must round to the even 0.12.
            return static_cast<double>(static_cast<int>(below(2001)) - 1000) / 8;
        }
    }
    int precision() {
        // 1074 decimals are enough to write any double exactly, so from there on more of them add
        // only zeros.
        if (chance(5)) return static_cast<int>(1074 + below(1100));
        // From -3 to 40: negative precisions, and ones longer than the 31 characters the text is
        // limited to.
        return static_cast<int>(below(44)) - 3;
    }

private:
    std::mt19937_64 m_random;
    const uint8_t* m_data = nullptr;
    size_t m_left = 0;
};

// The operations a step picks from, by their place in this list. A seed picks the same operations only
// while the list stays as it is; the corpus files that give one operation by its place (fuzz/write_seeds.cpp)
// keep theirs as long as new operations go at the end.
enum class Op : unsigned int {
    AssignText,
    AssignOperatorText,
    AssignOperatorChar,
    AssignCounted,
    AssignFromBase,
    CopyAssign,
    CopyAssignSelf,
    CopyConstruct,
    WriteIndex,
    ReadIndexConst,
    WritePeek,
    CStr,
    Resize,
    Clear,
    Reverse,
    ReverseRange,
    ToLower,
    ToUpper,
    AppendRepeated,
    AppendText,
    AppendRange,
    AppendCounted,
    CompareText,
    CompareObject,
    CaseInsensitiveCompareText,
    CaseInsensitiveCompareObject,
    FindChar,
    FindText,
    FindFirstOf,
    FindLastOf,
    FindFirstNotOf,
    FindLastNotOf,
    Erase,
    EraseAllOf,
    EraseAllNotOf,
    AppendUint,
    StreamUnsigned,
    StreamSigned,
    AppendDoubleWithPrecision,
    StreamDouble,
    StreamFloat,
    AppendHexBinary,
    StreamBool,
    StreamChar,
    StreamText,
    StreamBase,
    StreamSelf,
    AppendOwnTail,
    AssignOwnTail,
    OwnRange,
    ChangeSources,
    AppendHexOwnStorage,
    CopyIntoOther,
};
inline constexpr unsigned int kOperationCount = 53;
// For a failing step's message.
inline constexpr const char* kOperationNames[] = {
    "AssignText",
    "AssignOperatorText",
    "AssignOperatorChar",
    "AssignCounted",
    "AssignFromBase",
    "CopyAssign",
    "CopyAssignSelf",
    "CopyConstruct",
    "WriteIndex",
    "ReadIndexConst",
    "WritePeek",
    "CStr",
    "Resize",
    "Clear",
    "Reverse",
    "ReverseRange",
    "ToLower",
    "ToUpper",
    "AppendRepeated",
    "AppendText",
    "AppendRange",
    "AppendCounted",
    "CompareText",
    "CompareObject",
    "CaseInsensitiveCompareText",
    "CaseInsensitiveCompareObject",
    "FindChar",
    "FindText",
    "FindFirstOf",
    "FindLastOf",
    "FindFirstNotOf",
    "FindLastNotOf",
    "Erase",
    "EraseAllOf",
    "EraseAllNotOf",
    "AppendUint",
    "StreamUnsigned",
    "StreamSigned",
    "AppendDoubleWithPrecision",
    "StreamDouble",
    "StreamFloat",
    "AppendHexBinary",
    "StreamBool",
    "StreamChar",
    "StreamText",
    "StreamBase",
    "StreamSelf",
    "AppendOwnTail",
    "AssignOwnTail",
    "OwnRange",
    "ChangeSources",
    "AppendHexOwnStorage",
    "CopyIntoOther",
};
// Checks the number of names, not their order. A name in the wrong place still compiles and
// mislabels the failing step.
static_assert(std::size(kOperationNames) == kOperationCount);
// Names the last operation, so one added at the end has to replace it here, along with a new count
// and a new name.
static_assert(static_cast<unsigned int>(Op::CopyIntoOther) + 1 == kOperationCount);

inline const char* operationName(Op op) { return kOperationNames[static_cast<unsigned int>(op)]; }

template <unsigned int N> class ModelRun {
public:
    // The 6 must match the capacity of m_aux, just as N matches m_string and m_other; check()
    // compares the full storage of each pair.
    explicit ModelRun(uint64_t seed) : m_rng(seed), m_model(N), m_otherModel(N), m_auxModel(6) {}
    ModelRun(const uint8_t* data, size_t size)
        : m_rng(data, size), m_model(N), m_otherModel(N), m_auxModel(6) {}

    // Runs the steps; returns an empty string or the first disagreement.
    std::string run(unsigned int steps) {
        // Checking after each step ties a difference to the operation that caused it. The run ends
        // early when a fuzzer's bytes are used up.
        for (unsigned int step = 0; step < steps && !m_rng.exhausted(); ++step) {
            m_what.clear();
            step1();
            const std::string problem = check();
            if (!problem.empty()) return "step " + std::to_string(step) + " (" + m_what + "): " + problem;
        }
        return std::string();
    }

private:
    KXFixedString<N>& s() { return *m_string; }

    void expect(bool ok, const char* what) {
        // Keeps the first failure only. The step still runs to its end, and check() reports the
        // failure afterwards.
        if (!ok && m_failure.empty()) m_failure = what;
    }

    // Reads through peek() because c_str() stores a terminator, which would change the very bytes
    // being compared.
    static std::string storageOf(KXFixedStringBase& x, unsigned int capacity) {
        return std::string(x.peek(), capacity + 1);
    }

    std::string check() {
        // A wrong result is reported ahead of differing storage, as it says more about what went
        // wrong.
        if (!m_failure.empty()) return m_failure;
        if (storageOf(s(), N) != m_model.storage) return "storage differs";
        if (s().length() != m_model.length || s().size() != m_model.length) return "length differs";
        if (s().empty() != (m_model.length == 0)) return "empty differs";
        if (s().capacity() != N || s().max_size() != N) return "capacity changed";
        // The source strings are compared as well: reading from one may store its terminator but
        // must change nothing else.
        if (storageOf(m_other, N) != m_otherModel.storage || m_other.length() != m_otherModel.length)
            return "other string differs";
        if (storageOf(m_aux, 6) != m_auxModel.storage || m_aux.length() != m_auxModel.length)
            return "aux string differs";
        if (!m_string.intact()) return "guard bytes changed";
        return std::string();
    }

    // A pointer to a terminated text, or null now and then.
    const char* maybeNull(const std::string& text, bool& isNull) {
        // The pointer refers into text, so the caller's string has to outlive its use. isNull
        // tells the caller which model to apply.
        isNull = m_rng.chance(8);
        return isNull ? nullptr : text.c_str();
    }

    void step1() {
        Model& m = m_model;
        // The draw modulo the count is the operation's place in Op, so a fuzzer input whose first
        // value is 8 starts with WriteIndex. Each case then applies the same drawn arguments to
        // the string and to its model.
        const Op op = static_cast<Op>(m_rng.below(kOperationCount));
        m_what = operationName(op);
        switch (op) {
        case Op::AssignText: { // assign(const char*)
            const std::string t = m_rng.text(false, N + 3);
            bool isNull;
            s().assign(maybeNull(t, isNull));
            // Assigning null acts like assigning an empty text: length 0 and a terminator at the
            // front.
            m.setText(isNull ? std::string() : t);
            break;
        }
        case Op::AssignOperatorText: { // operator=(const char*)
            const std::string t = m_rng.text(false, N + 3);
            bool isNull;
            KXFixedStringBase& r = (s() = maybeNull(t, isNull));
            expect(&r == &s(), "operator= result");
            m.setText(isNull ? std::string() : t);
            break;
        }
        case Op::AssignOperatorChar: { // operator=(char)
            const char ch = m_rng.byte(true);
            s() = ch;
            m.length = 0;
            // A NUL counts as a character here: the length becomes 1, not 0.
            m.append(std::string(1, ch));
            break;
        }
        case Op::AssignCounted: { // assign(text, count)
            const std::string t = m_rng.text(true, N + 3);
            s().assign(t.data(), static_cast<unsigned int>(t.size()));
            m.length = 0;
            // The count decides, so NULs inside are kept and anything beyond N characters is
            // dropped.
            m.append(t);
            break;
        }
        case Op::AssignFromBase: { // base assignment from a string of another capacity
            // The cast picks the base class's assignment even when N is 6, where m_aux would
            // otherwise match copy assignment.
            KXFixedStringBase& r = (s() = static_cast<const KXFixedStringBase&>(m_aux));
            expect(&r == &s(), "operator= result");
            m.setText(m_auxModel.terminatedText());
            break;
        }
        case Op::CopyAssign: { // copy assignment
            s() = m_other;
            // The order matters. terminatedText() first puts the terminator into the source model,
            // and only then is the whole storage copied. The length comes from the text up to the
            // first NUL, but stale bytes come along: a source of a, b, NUL, c gives length 2 with
            // the c still behind the NUL.
            m.setText(m_otherModel.terminatedText());
            m.storage = m_otherModel.storage;
            break;
        }
        case Op::CopyAssignSelf: { // copy assignment from itself
            KXFixedString<N>& alias = s();
            // The model is left as it is: self-assignment must not change a byte, not even restore
            // an overwritten terminator. The reference hides the self-assignment from compiler
            // warnings.
            s() = alias;
            break;
        }
        case Op::CopyConstruct: { // copy construction, then the copy becomes the other string
            KXFixedString<N> copy(s());
            // Starts from zeros, so the copy must have zeros behind its text, whereas copy
            // assignment takes the source's stale bytes over.
            Model copyModel(N);
            copyModel.setText(m.terminatedText());
            expect(storageOf(copy, N) == copyModel.storage, "copy storage");
            expect(copy.peek() != s().peek(), "copy shares storage");
            m_other = copy;
            m_otherModel.setText(copyModel.terminatedText());
            m_otherModel.storage = copyModel.storage;
            break;
        }
        case Op::WriteIndex: { // write through operator[]
            const unsigned int index = m_rng.below(N + 4);
            const char ch = m_rng.byte(true);
            s()[index] = ch;
            // An index beyond N lands on the last storage byte: with N = 8, index 10 writes byte
            // 8. The length does not change, so this may overwrite the terminator or put a NUL
            // into the text.
            m.storage[std::min(index, N)] = ch;
            break;
        }
        case Op::ReadIndexConst: { // read through operator[] const
            const unsigned int index = m_rng.chance(5) ? npos : m_rng.below(N + 4);
            // The const reference selects the const operator[]; a read must leave the storage as
            // it is.
            const KXFixedString<N>& view = s();
            expect(view[index] == m.storage[std::min(index, N)], "operator[] const");
            break;
        }
        case Op::WritePeek: { // write through peek
            // A raw pointer has no clamping, so the index stays within the N + 1 storage bytes.
            const unsigned int index = m_rng.below(N + 1);
            const char ch = m_rng.byte(true);
            s().peek()[index] = ch;
            m.storage[index] = ch;
            break;
        }
        case Op::CStr: {
            const char* p = s().c_str();
            expect(p == s().peek(), "c_str result");
            m.terminate();
            break;
        }
        case Op::Resize: {
            const unsigned int count = m_rng.chance(5) ? npos : m_rng.below(N + 4);
            const unsigned int expected = std::min(count, N);
            expect(s().resize(count) == expected, "resize result");
            // Growing fills nothing in and exposes whatever the storage holds: "hello" resized to
            // 2 and back to 5 reads h, e, NUL, l, o.
            m.length = expected;
            m.terminate();
            break;
        }
        case Op::Clear:
            s().clear();
            m.length = 0;
            m.terminate();
            break;
        case Op::Reverse:
            s().reverse();
            // Only the text is turned round; no terminator is stored.
            std::reverse(m.storage.begin(), m.storage.begin() + m.length);
            break;
        case Op::ReverseRange: { // any range of the storage, the terminator's place included
            // Up to N + 1, the end pointer just past the storage. When a is not below b nothing
            // may change.
            const unsigned int a = m_rng.below(N + 2);
            const unsigned int b = m_rng.below(N + 2);
            s().reverse(s().peek() + a, s().peek() + b);
            if (a < b) std::reverse(m.storage.begin() + a, m.storage.begin() + b);
            break;
        }
        case Op::ToLower:
            s().to_lower();
            // Runs over the whole length, past any NUL in the text.
            for (unsigned int i = 0; i < m.length; ++i)
                m.storage[i] = static_cast<char>(lowerAscii(static_cast<unsigned char>(m.storage[i])));
            break;
        case Op::ToUpper:
            s().to_upper();
            for (unsigned int i = 0; i < m.length; ++i)
                if (m.storage[i] >= 'a' && m.storage[i] <= 'z')
                    m.storage[i] = static_cast<char>(m.storage[i] - 32);
            break;
        case Op::AppendRepeated: {
            const char ch = m_rng.byte(true);
            const unsigned int count = m_rng.chance(5) ? npos : m_rng.below(N + 3);
            s().append(ch, count);
            // The model caps the count at N + 1, still more than can fit, so that npos does not
            // build a text of four billion characters.
            m.append(std::string(std::min<unsigned int>(count, N + 1), ch));
            break;
        }
        case Op::AppendText: {
            const std::string t = m_rng.text(false, N + 3);
            bool isNull;
            s().append(maybeNull(t, isNull));
            // Null changes nothing at all, while an empty text still stores the terminator.
            if (!isNull) m.append(t);
            break;
        }
        case Op::AppendRange: { // range append, empty and reversed ranges included
            const std::string t = m_rng.text(true, N + 3);
            const unsigned int a = m_rng.below(static_cast<unsigned int>(t.size()) + 1);
            const unsigned int b = m_rng.below(static_cast<unsigned int>(t.size()) + 1);
            s().append(t.data() + a, t.data() + b);
            // A reversed range counts as empty, which still stores the terminator.
            m.append(a < b ? t.substr(a, b - a) : std::string());
            break;
        }
        case Op::AppendCounted: {
            const std::string t = m_rng.text(true, N + 3);
            s().append(t.data(), static_cast<unsigned int>(t.size()));
            m.append(t);
            break;
        }
        case Op::CompareText:
        case Op::CompareObject:
        case Op::CaseInsensitiveCompareText:
        case Op::CaseInsensitiveCompareObject: {
            const bool caseInsensitive =
                op == Op::CaseInsensitiveCompareText || op == Op::CaseInsensitiveCompareObject;
            const bool object = op == Op::CompareObject || op == Op::CaseInsensitiveCompareObject;
            // Reusing the own text makes equal comparisons common; random texts alone would rarely
            // match.
            const std::string t = m_rng.chance(30) ? m.text() : m_rng.text(false, N + 3);
            bool isNull = false;
            const char* other = object ? nullptr : maybeNull(t, isNull);
            int result;
            if (object)
                result = caseInsensitive ? s().case_insensitive_compare(m_aux) : s().compare(m_aux);
            else
                result = caseInsensitive ? s().case_insensitive_compare(other) : s().compare(other);
            int expected = 1; // a null text is answered before anything is read or written
            if (!isNull) {
                std::string a = m.terminatedText();
                std::string b = object ? m_auxModel.terminatedText() : std::string(t.c_str());
                if (caseInsensitive) {
                    // The added NUL lets the end of a text take part in the comparison: "ab"
                    // against "abc" ends at 0 - 99 = -99. It also stops the loop below before it
                    // passes the end of either text.
                    a += '\0';
                    b += '\0';
                    std::transform(a.begin(), a.end(), a.begin(), [](char c) {
                        return static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
                    });
                    std::transform(b.begin(), b.end(), b.begin(), [](char c) {
                        return static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
                    });
                    size_t i = 0;
                    while (i + 1 < a.size() && a[i] == b[i])
                        ++i;
                    // The result is the difference of the first unequal bytes after lowering, not
                    // just its sign: "aB" against "aZ" gives 98 - 122 = -24.
                    expected = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
                } else {
                    // The case-sensitive result must be exactly -1, 0 or 1. std::string orders
                    // bytes as unsigned, so 0xE9 comes after 'z'.
                    expected = sign(a.compare(b));
                }
            }
            expect(result == expected, "comparison result");
            break;
        }
        case Op::FindChar: {
            const char ch = m_rng.byte(true);
            // A NUL inside the text can be found, but the terminator behind it cannot.
            expect(s().find(ch) == toIndex(m.text().find(ch)), "find(char)");
            break;
        }
        case Op::FindText: {
            std::string needle = m_rng.text(false, 3);
            if (m_rng.chance(40) && m.length > 0) { // a piece of the text, so that there are hits
                const unsigned int at = m_rng.below(m.length);
                needle = std::string(m.text().c_str() + at).substr(0, 1 + m_rng.below(3));
            }
            bool isNull;
            const char* p = maybeNull(needle, isNull);
            // An empty needle is never found, although std::string::find would give 0 for it. The
            // search goes on past NULs in the text.
            const unsigned int expected = (isNull || needle.empty()) ? npos : toIndex(m.text().find(needle));
            expect(s().find(p) == expected, "find(const char*)");
            break;
        }
        case Op::FindFirstOf:
        case Op::FindLastOf:
        case Op::FindFirstNotOf:
        case Op::FindLastNotOf: {
            const std::string set = m_rng.set();
            bool isNull;
            const char* p = maybeNull(set, isNull);
            const std::string members = isNull ? std::string() : set;
            const unsigned int pos = m_rng.position(m.length);
            unsigned int expected = npos;
            // pos is where the scan begins for all four searches, the last-of pair included; in
            // std::string those take it as the last place to look. In "ab0a" with pos 1 and set
            // "a", the tail is "b0a", the last hit is at 2 there, and the result is 3.
            if (pos < m.length) {
                const std::string tail = m.text().substr(pos);
                // Without a NUL, find gives npos and substr keeps the whole tail. The two not-of
                // searches use the full tail, where a NUL counts as a character outside the set.
                const std::string scanned = tail.substr(0, tail.find('\0')); // up to a NUL in the text
                size_t found = std::string::npos;
                switch (op) {
                case Op::FindFirstOf:
                    found = scanned.find_first_of(members);
                    break;
                case Op::FindLastOf:
                    found = scanned.find_last_of(members);
                    break;
                case Op::FindFirstNotOf:
                    found = tail.find_first_not_of(members);
                    break;
                default:
                    found = tail.find_last_not_of(members);
                    break;
                }
                expected = found == std::string::npos ? npos : pos + static_cast<unsigned int>(found);
            }
            unsigned int result = 0;
            switch (op) {
            case Op::FindFirstOf:
                result = s().find_first_of(p, pos);
                break;
            case Op::FindLastOf:
                result = s().find_last_of(p, pos);
                break;
            case Op::FindFirstNotOf:
                result = s().find_first_not_of(p, pos);
                break;
            default:
                result = s().find_last_not_of(p, pos);
                break;
            }
            expect(result == expected, "set search");
            break;
        }
        case Op::Erase: {
            const unsigned int pos = m_rng.position(m.length);
            const unsigned int count = m_rng.chance(10) ? npos : m_rng.below(N + 2);
            s().erase(pos, count);
            // A position at or past the end, or a count of 0, leaves every byte alone, the
            // terminator included. A count past the end is cut to the tail.
            if (pos < m.length && count != 0) {
                std::string t = m.text();
                t.erase(pos, count);
                storageReplace(m, t);
            }
            break;
        }
        case Op::EraseAllOf:
        case Op::EraseAllNotOf: {
            const std::string set = m_rng.set();
            bool isNull;
            const char* p = maybeNull(set, isNull);
            const std::string members = isNull ? std::string() : set;
            std::vector<bool> remove(m.length, false);
            bool beforeNul = true;
            for (unsigned int i = 0; i < m.length; ++i) {
                const char c = m.storage[i];
                const bool inSet = c != '\0' && members.find(c) != std::string::npos;
                if (c == '\0') beforeNul = false;
                // The two differ at a NUL. For a, b, NUL, a, b and the set "a", erase_all_of stops
                // at the NUL and removes index 0 only; erase_all_not_of runs to the end, drops the
                // NUL too and leaves "aa". An empty or null set removes nothing in the first and
                // everything in the second.
                remove[i] = op == Op::EraseAllOf ? (beforeNul && inSet) : !inSet;
            }
            if (op == Op::EraseAllOf)
                s().erase_all_of(p);
            else
                s().erase_all_not_of(p);
            m.eraseEach(remove);
            break;
        }
        case Op::AppendUint: {
            const unsigned long long value = m_rng.number();
            const int base = m_rng.chance(5) ? static_cast<int>(m_rng.below(80)) - 40
                                             : static_cast<int>(2 + m_rng.below(35));
            s().append_uint(value, base);
            // An unsupported base must leave the string untouched, without even storing a
            // terminator.
            if (base >= 2 && base <= 36)
                m.appendNumber(false, digitsOf(value, static_cast<unsigned int>(base)));
            break;
        }
        case Op::StreamUnsigned: {
            const unsigned long long value = m_rng.number();
            KXFixedStringBase* r = nullptr;
            // Holds the value after the narrowing the chosen overload applies, so that the model
            // prints what the string receives.
            unsigned long long shown = value;
            switch (m_rng.below(3)) {
            case 0:
                r = &(s() << value);
                break;
            case 1:
                shown = static_cast<unsigned int>(value);
                r = &(s() << static_cast<unsigned int>(value));
                break;
            default:
                shown = static_cast<unsigned long>(value);
                r = &(s() << static_cast<unsigned long>(value));
                break;
            }
            expect(r == &s(), "operator<< result");
            m.appendNumber(false, std::to_string(shown));
            break;
        }
        case Op::StreamSigned: {
            const unsigned long long raw = m_rng.number();
            long long shown = 0;
            switch (m_rng.below(4)) {
            case 0:
                shown = static_cast<long long>(raw);
                s() << static_cast<long long>(raw);
                break;
            case 1:
                // Conversion to short keeps the low 16 bits: 65535 arrives as -1 and is printed as
                // "-1".
                shown = static_cast<short>(raw);
                s() << static_cast<short>(raw);
                break;
            case 2:
                shown = static_cast<int>(raw);
                s() << static_cast<int>(raw);
                break;
            default:
                shown = static_cast<long>(raw);
                s() << static_cast<long>(raw);
                break;
            }
            const std::string text = std::to_string(shown);
            // The sign is cut from the text and not removed by negating, since the smallest long
            // long has no positive counterpart.
            m.appendNumber(shown < 0, shown < 0 ? text.substr(1) : text);
            break;
        }
        case Op::AppendDoubleWithPrecision:
        case Op::StreamDouble:
        case Op::StreamFloat: {
            const double value = m_rng.real();
            if (op == Op::AppendDoubleWithPrecision) {
                const int precision = m_rng.precision();
                s().append_double_with_precision(value, precision);
                // Goes in as text, so a lack of room costs the last characters; integers lose
                // their leading digits instead.
                m.append(libcFixed(value, precision));
            } else if (op == Op::StreamDouble) {
                s() << value;
                m.append(libcFixed(value, 10));
            } else {
                const float f = static_cast<float>(value);
                s() << f;
                // The float is widened back to double, so the model formats the already rounded
                // value, with 5 decimals where a double gets 10.
                m.append(libcFixed(static_cast<double>(f), 5));
            }
            break;
        }
        case Op::AppendHexBinary: {
            std::string raw = m_rng.text(true, 5);
            // The drawn text only sets the size, 0 to 5; the bytes are replaced so that every
            // value can occur.
            for (char& c : raw)
                c = static_cast<char>(m_rng.bits());
            s().append_hex_binary(reinterpret_cast<const unsigned char*>(raw.data()),
                                  static_cast<unsigned int>(raw.size()));
            if (!raw.empty()) {
                std::string hex;
                // The last byte comes first, as when a little-endian number is written out: 01 AB
                // gives "AB01". With room for a single digit, only the upper one of a pair goes
                // in.
                for (size_t i = raw.size(); i-- > 0;) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(raw[i]));
                    hex += two;
                }
                m.append(hex);
            }
            break;
        }
        case Op::AppendHexOwnStorage: { // read one byte at a time as the digits go in
            const unsigned int from = m_rng.below(N + 1);
            // Keeps from + count within the N + 1 storage bytes, stale ones included.
            const unsigned int count = m_rng.below(N + 2 - from);
            s().append_hex_binary(reinterpret_cast<const unsigned char*>(s().peek()) + from, count);
            if (count > 0) {
                for (unsigned int i = count; i-- > 0;) {
                    // Must be read inside the loop, since digits already written may lie in the
                    // source range. In an empty, zeroed string with room for four, two bytes from
                    // 0 give "00" first; byte 0 then reads as '0', which is 0x30, and the result
                    // is "0030".
                    const unsigned char byte = static_cast<unsigned char>(m.storage[from + i]);
                    char two[3];
                    std::snprintf(two, sizeof two, "%02X", byte);
                    for (int d = 0; d < 2; ++d)
                        if (m.length < N) m.storage[m.length++] = two[d];
                }
                m.terminate();
            }
            break;
        }
        case Op::StreamBool: {
            const bool value = m_rng.chance(50);
            s() << value;
            m.append(value ? "true" : "false");
            break;
        }
        case Op::StreamChar: {
            const char ch = m_rng.byte(true);
            s() << ch;
            m.append(std::string(1, ch));
            break;
        }
        case Op::StreamText: {
            const std::string t = m_rng.text(false, N + 3);
            bool isNull;
            s() << maybeNull(t, isNull);
            if (!isNull) m.append(t);
            break;
        }
        case Op::StreamBase:
            s() << static_cast<const KXFixedStringBase&>(m_aux);
            m.append(m_auxModel.terminatedText());
            break;
        case Op::StreamSelf: // streaming into itself appends one copy
            s() << static_cast<const KXFixedStringBase&>(s());
            // terminatedText() returns a copy made before anything is added, so the source does
            // not grow during the append. A text with a NUL inside adds only the part before it.
            m.append(m.terminatedText());
            break;
        case Op::AppendOwnTail: { // append(own text + i)
            const unsigned int at = m_rng.below(m.length + 1);
            // p points into the storage being appended to, and the first character added
            // overwrites the terminator that ends p's text. From "abc" with at = 1 the result must
            // still be "abcbc".
            const char* p = s().c_str() + at;
            m.terminate();
            s().append(p);
            m.append(std::string(m.storage.c_str() + at));
            break;
        }
        case Op::AssignOwnTail: { // assign(own text + i)
            const unsigned int at = m_rng.below(m.length + 1);
            const char* p = s().c_str() + at;
            m.terminate();
            s().assign(p);
            // Source and target overlap here: "hello" from 3 becomes l, o, NUL, l, o, with the old
            // tail left behind the terminator.
            m.setText(std::string(m.storage.c_str() + at));
            break;
        }
        case Op::OwnRange: { // a range of the own text, appended or assigned
            const unsigned int a = m_rng.below(m.length + 1);
            const unsigned int b = a + m_rng.below(m.length - a + 1);
            // Copied before the string is touched, so the model shows what a range overlapping its
            // own target must give. NULs in it count as characters.
            const std::string piece = m.storage.substr(a, b - a);
            if (m_rng.chance(50)) {
                s().append(s().peek() + a, s().peek() + b);
                m.append(piece);
            } else {
                s().assign(s().peek() + a, b - a);
                m.length = 0;
                m.append(piece);
            }
            break;
        }
        case Op::ChangeSources: { // change the strings the operations read from
            if (m_rng.chance(50)) {
                const std::string t = m_rng.text(true, 8);
                m_aux.assign(t.data(), static_cast<unsigned int>(t.size()));
                m_auxModel.length = 0;
                m_auxModel.append(t);
            } else {
                // Covers all 7 storage bytes of m_aux. The byte written is not a NUL, so it may
                // destroy the terminator, and a later read of m_aux has to put it back.
                const unsigned int index = m_rng.below(7);
                const char ch = m_rng.byte(false);
                m_aux.peek()[index] = ch;
                m_auxModel.storage[index] = ch;
            }
            const std::string t = m_rng.text(true, N + 2);
            m_other.assign(t.data(), static_cast<unsigned int>(t.size()));
            m_otherModel.length = 0;
            m_otherModel.append(t);
            break;
        }
        case Op::CopyIntoOther: { // then a base assignment on the template
            m_other = s();
            m_otherModel.setText(m.terminatedText());
            // Taken after terminatedText() has stored the terminator in m, so the copied bytes
            // contain it.
            m_otherModel.storage = m.storage;
            // Changing the source right after the copy shows in check() whether m_other kept its
            // own bytes.
            s() = "xyz";
            m.setText("xyz");
            break;
        }
        }
    }

    // erase moves the tail down and stores one terminator; bytes after it stay.
    static void storageReplace(Model& m, const std::string& text) {
        // Unlike eraseEach(), this leaves a single NUL: erasing 2 characters at 1 from "abcde"
        // gives a, d, e, NUL, e.
        m.storage.replace(0, text.size(), text);
        m.length = static_cast<unsigned int>(text.size());
        m.terminate();
    }

    Sequence m_rng;
    // Only this string has guard bytes; m_other and m_aux are compared by content alone.
    Guarded<N> m_string;
    Model m_model;
    KXFixedString<N> m_other;
    Model m_otherModel;
    KXFixedString<6> m_aux;
    Model m_auxModel;
    std::string m_what;
    // Never cleared, so a ModelRun that has reported a failed expectation reports it again if it
    // is run further.
    std::string m_failure;
};

} // namespace kxmodel
