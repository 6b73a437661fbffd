// The members of KXFixedStringBase and the exported instance KXFixedString<4>.
// Calls nothing from the C runtime (the Windows libraries have none): every copy and scan is a plain loop,
// and no byte is ever written outside the storage the object was given.
#include "KXFixedString.h"

#include "KXFormatFixed.h"

namespace {

unsigned int measure(const char* text, unsigned int limit) {
    unsigned int n = 0;
    while (n < limit && text[n] != '\0')
        ++n;
    return n;
}

// NUL is never in a set; a null set is an empty one.
bool isInSet(char ch, const char* set) {
    if (ch == '\0' || set == nullptr) return false;
    for (; *set != '\0'; ++set)
        if (*set == ch) return true;
    return false;
}

// ASCII only, so that the host's locale can never change a result.
unsigned char lowerAscii(char ch) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

unsigned char upperAscii(char ch) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Stores what fits of count bytes from source at end, in order, and returns the new end. Reading each
// byte just before writing it keeps a source that lies inside the string's own text intact.
char* storeBytes(char* end, const char* full, const char* source, unsigned int count) {
    const unsigned int room = static_cast<unsigned int>(full - end);
    const unsigned int n = count < room ? count : room;
    for (unsigned int i = 0; i < n; ++i)
        end[i] = source[i];
    return end + n;
}

void appendSigned(KXFixedStringBase& text, long long value) {
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0) {
        text.append('-', 1);
        // Formed in unsigned arithmetic, so the most negative value has a magnitude too.
        magnitude = 0ULL - magnitude;
    }
    text.append_uint(magnitude, 10);
}

} // namespace

const unsigned int KXFixedStringBase::npos = 0xFFFFFFFFu;

KXFixedStringBase::KXFixedStringBase(char* const buffer, unsigned int capacity)
    : m_begin(buffer), m_capacity(capacity), m_end(buffer) {
    buffer[0] = '\0';
}

KXFixedStringBase::~KXFixedStringBase() {}

KXFixedStringBase& KXFixedStringBase::operator=(const KXFixedStringBase& other) {
    if (&other != this) assign(other.c_str());
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator=(const char* text) {
    assign(text);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator=(char ch) {
    m_end = m_begin;
    if (m_capacity > 0) *m_end++ = ch;
    *m_end = '\0';
    return *this;
}

void KXFixedStringBase::assign(const char* text) {
    if (text == nullptr) {
        clear();
        return;
    }
    // Measured before anything is written: the text may be this string's own.
    const unsigned int n = measure(text, m_capacity);
    m_end = storeBytes(m_begin, m_begin + m_capacity, text, n);
    *m_end = '\0';
}

void KXFixedStringBase::assign(const char* text, unsigned int count) {
    // No terminator at the start yet, so a source inside the storage is not cut short.
    m_end = m_begin;
    append(text, count);
}

char KXFixedStringBase::operator[](unsigned int index) const {
    return m_begin[index < m_capacity ? index : m_capacity];
}

char& KXFixedStringBase::operator[](unsigned int index) {
    return m_begin[index < m_capacity ? index : m_capacity];
}

char* KXFixedStringBase::peek() { return m_begin; }

const char* KXFixedStringBase::c_str() const {
    *m_end = '\0';
    return m_begin;
}

unsigned int KXFixedStringBase::length() const { return static_cast<unsigned int>(m_end - m_begin); }

unsigned int KXFixedStringBase::size() const { return static_cast<unsigned int>(m_end - m_begin); }

bool KXFixedStringBase::empty() const { return m_end == m_begin; }

unsigned int KXFixedStringBase::capacity() { return m_capacity; }

unsigned int KXFixedStringBase::max_size() { return m_capacity; }

unsigned int KXFixedStringBase::resize(unsigned int count) {
    const unsigned int n = count < m_capacity ? count : m_capacity;
    m_end = m_begin + n;
    *m_end = '\0';
    return n;
}

void KXFixedStringBase::clear() {
    m_end = m_begin;
    *m_end = '\0';
}

void KXFixedStringBase::reverse(char* first, char* last) {
    while (first < last) {
        --last;
        const char swapped = *first;
        *first = *last;
        *last = swapped;
        ++first;
    }
}

void KXFixedStringBase::reverse() { reverse(m_begin, m_end); }

void KXFixedStringBase::to_lower() {
    for (char* p = m_begin; p != m_end; ++p)
        *p = static_cast<char>(lowerAscii(*p));
}

void KXFixedStringBase::to_upper() {
    for (char* p = m_begin; p != m_end; ++p)
        *p = static_cast<char>(upperAscii(*p));
}

void KXFixedStringBase::append(char ch, unsigned int count) {
    const unsigned int room = m_capacity - length();
    const unsigned int n = count < room ? count : room;
    for (unsigned int i = 0; i < n; ++i)
        m_end[i] = ch;
    m_end += n;
    *m_end = '\0';
}

void KXFixedStringBase::append(const char* text) {
    if (text == nullptr) return;
    // Only what fits is measured, and before anything is stored, so that a text taken from this very
    // string is appended once rather than chasing its own growing end.
    const unsigned int n = measure(text, m_capacity - length());
    m_end = storeBytes(m_end, m_begin + m_capacity, text, n);
    *m_end = '\0';
}

void KXFixedStringBase::append(const char* first, const char* last) {
    const unsigned int count = first < last ? static_cast<unsigned int>(last - first) : 0;
    m_end = storeBytes(m_end, m_begin + m_capacity, first, count);
    *m_end = '\0';
}

void KXFixedStringBase::append(const char* text, unsigned int count) {
    m_end = storeBytes(m_end, m_begin + m_capacity, text, count);
    *m_end = '\0';
}

int KXFixedStringBase::compare(const char* other) const {
    if (other == nullptr) return 1;
    const char* own = c_str();
    for (unsigned int i = 0;; ++i) {
        const unsigned char a = static_cast<unsigned char>(own[i]);
        const unsigned char b = static_cast<unsigned char>(other[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == '\0') return 0;
    }
}

int KXFixedStringBase::compare(const KXFixedStringBase& other) const { return compare(other.c_str()); }

int KXFixedStringBase::case_insensitive_compare(const char* other) const {
    if (other == nullptr) return 1;
    const char* own = c_str();
    for (unsigned int i = 0;; ++i) {
        const int a = lowerAscii(own[i]);
        const int b = lowerAscii(other[i]);
        if (a != b || a == 0) return a - b;
    }
}

int KXFixedStringBase::case_insensitive_compare(const KXFixedStringBase& other) const {
    return case_insensitive_compare(other.c_str());
}

unsigned int KXFixedStringBase::find(char ch) const {
    const unsigned int len = length();
    for (unsigned int i = 0; i < len; ++i)
        if (m_begin[i] == ch) return i;
    return npos;
}

unsigned int KXFixedStringBase::find(const char* needle) const {
    if (needle == nullptr) return npos;
    unsigned int n = 0;
    while (needle[n] != '\0')
        ++n;
    const unsigned int len = length();
    if (n == 0 || len == 0 || n > len) return npos;
    for (unsigned int p = 0; p + n <= len; ++p) {
        unsigned int i = 0;
        while (i < n && m_begin[p + i] == needle[i])
            ++i;
        if (i == n) return p;
    }
    return npos;
}

// The set scans read the text as a terminated string from pos, and also stop at the length, so that an
// overwritten terminator never lets them leave the text.
unsigned int KXFixedStringBase::find_first_of(const char* set, unsigned int pos) const {
    const unsigned int len = length();
    for (unsigned int i = pos; i < len && m_begin[i] != '\0'; ++i)
        if (isInSet(m_begin[i], set)) return i;
    return npos;
}

unsigned int KXFixedStringBase::find_last_of(const char* set, unsigned int pos) const {
    const unsigned int len = length();
    unsigned int result = npos;
    while (pos < len) {
        const unsigned int found = find_first_of(set, pos);
        if (found == npos) break;
        result = found;
        pos = found + 1;
    }
    return result;
}

unsigned int KXFixedStringBase::find_first_not_of(const char* set, unsigned int pos) const {
    const unsigned int len = length();
    if (pos >= len) return npos;
    while (pos < len && isInSet(m_begin[pos], set))
        ++pos;
    return pos < len ? pos : npos;
}

unsigned int KXFixedStringBase::find_last_not_of(const char* set, unsigned int pos) const {
    const unsigned int len = length();
    unsigned int result = npos;
    while (pos < len) {
        const unsigned int found = find_first_not_of(set, pos);
        if (found == npos) break;
        result = found;
        pos = found + 1;
    }
    return result;
}

void KXFixedStringBase::erase(unsigned int pos, unsigned int count) {
    const unsigned int len = length();
    if (pos >= len || count == 0) return;
    const unsigned int n = count < len - pos ? count : len - pos;
    for (unsigned int i = pos; i + n < len; ++i)
        m_begin[i] = m_begin[i + n];
    m_end -= n;
    *m_end = '\0';
}

void KXFixedStringBase::erase_all_of(const char* set) {
    unsigned int pos = 0;
    for (;;) {
        pos = find_first_of(set, pos);
        if (pos == npos) return;
        erase(pos, 1);
    }
}

void KXFixedStringBase::erase_all_not_of(const char* set) {
    unsigned int pos = 0;
    for (;;) {
        pos = find_first_not_of(set, pos);
        if (pos == npos) return;
        erase(pos, 1);
    }
}

void KXFixedStringBase::append_uint(unsigned long long value, int base) {
    if (base < 2 || base > 36) return;
    const unsigned long long radix = static_cast<unsigned long long>(base);
    const char* const full = m_begin + m_capacity;
    char* const start = m_end;
    do {
        const unsigned int digit = static_cast<unsigned int>(value % radix);
        value /= radix;
        if (m_end < full) *m_end++ = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    } while (value != 0);
    reverse(start, m_end);
    *m_end = '\0';
}

void KXFixedStringBase::append_double_with_precision(double value, int precision) {
    char text[kx::kFormatFixedMaxLength + 1];
    kx::formatFixed(text, value, precision);
    append(text);
}

void KXFixedStringBase::append_hex_binary(const unsigned char* bytes, unsigned int count) {
    static const char hexdigits[17] = "0123456789ABCDEF";
    if (count == 0) return;
    const char* const full = m_begin + m_capacity;
    for (unsigned int i = count; i-- > 0 && m_end < full;) {
        // Read once: a byte lying where its own first digit goes would otherwise give its second digit
        // from that digit.
        const unsigned char byte = bytes[i];
        *m_end++ = hexdigits[byte >> 4];
        if (m_end < full) *m_end++ = hexdigits[byte & 15];
    }
    *m_end = '\0';
}

// The libraries export hexdigits as data, but g++ gives a table local to a non-inline function only a local
// symbol: make that symbol global, under its own mangled name.
#define KX_ASM_NAME2(prefix, name) #prefix name
#define KX_ASM_NAME(prefix, name) KX_ASM_NAME2(prefix, name)
__asm__(".globl " KX_ASM_NAME(__USER_LABEL_PREFIX__,
                              "_ZZN17KXFixedStringBase17append_hex_binaryEPKhjE9hexdigits"));

KXFixedStringBase& KXFixedStringBase::operator<<(char ch) {
    append(ch, 1);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(const char* const text) {
    append(text);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(unsigned long long value) {
    append_uint(value, 10);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(unsigned int value) {
    append_uint(value, 10);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(unsigned long value) {
    append_uint(value, 10);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(long long value) {
    appendSigned(*this, value);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(short value) {
    appendSigned(*this, value);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(int value) {
    appendSigned(*this, value);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(long value) {
    appendSigned(*this, value);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(double value) {
    append_double_with_precision(value, 10);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(float value) {
    append_double_with_precision(static_cast<double>(value), 5);
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(const KXFixedStringBase& other) {
    append(other.c_str());
    return *this;
}

KXFixedStringBase& KXFixedStringBase::operator<<(bool value) {
    append(value ? "true" : "false");
    return *this;
}

template class KXFixedString<4>;

#if defined(__i386__)
// The layout a host built separately relies on: three 32-bit fields, then the storage.
static_assert(sizeof(KXFixedStringBase) == 12, "KXFixedStringBase is three 32-bit words");
static_assert(sizeof(KXFixedString<4>) == 20, "KXFixedString<4> is the base part and 5 bytes, padded");
#endif
