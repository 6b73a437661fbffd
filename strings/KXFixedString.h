// A byte string over storage of fixed size (KXFixedStringBase) and a template that embeds that storage.
// Never allocates, never throws, never writes outside the capacity + 1 bytes it is bound to; text that does
// not fit is dropped silently. Every member is an out-of-line function, so that each can be exported.
#pragma once

// Choices where the behaviour is otherwise open:
// - A null needle or set counts as an empty one: find(const char*), find_first_of and find_last_of return
//   npos, find_first_not_of and find_last_not_of treat every byte as outside the set, erase_all_of removes
//   nothing and erase_all_not_of removes every byte.
// - A terminator overwritten through peek() or operator[] is never searched for: the searches and set
//   erasures look no further than the length (the set scans stop earlier at a NUL inside the text), and
//   every operation that stores a terminator writes it again.
// - A text taken from this string's own storage is read as it was when the call began: streaming a string
//   into itself appends one copy of its text ("ab" becomes "abab"), and assign(c_str() + i) keeps the tail.
//   A range or counted append whose source reaches past the current end reads the bytes as it writes them;
//   append_hex_binary reads each byte once, just before its two digits go in.
// - KXFixedString<N> clears its whole storage when constructed, so bytes that resize() or operator[] expose
//   beyond the text are 0 until something writes them.
// - KXFixedString<N> brings back the base class assignments from a text, a character and a string of any
//   capacity; a base part cannot be copy-constructed, since the copy would share the storage.
// - The set searches start at position 0 when no position is given.
// - append_uint with a base outside 2 to 36 appends nothing and leaves the string untouched.
// - The floating-point appends write what glibc's "%.*f" writes in the "C" locale, whatever locale and
//   rounding mode are set: "inf", "-inf", "nan", "-nan" (the sign bit decides), "-0.000000" for negative
//   zero, a full stop as the separator, rounding to nearest with ties to even on the exact binary value.

class KXFixedStringBase {
public:
    // The result of a search that finds nothing: all bits set.
    static const unsigned int npos;

    // The buffer must hold capacity + 1 bytes and outlive the object; only its first byte is written here.
    KXFixedStringBase(char* const buffer, unsigned int capacity);
    KXFixedStringBase(const KXFixedStringBase&) = delete;

    KXFixedStringBase& operator=(const KXFixedStringBase& other);
    KXFixedStringBase& operator=(const char* text);
    KXFixedStringBase& operator=(char ch);
    void assign(const char* text);
    void assign(const char* text, unsigned int count);

    // Indexes clamp to the capacity, not to the length.
    char operator[](unsigned int index) const;
    char& operator[](unsigned int index);
    char* peek();
    const char* c_str() const;
    unsigned int length() const;
    unsigned int size() const;
    bool empty() const;
    unsigned int capacity();
    unsigned int max_size();
    unsigned int resize(unsigned int count);
    void clear();

    void reverse(char* first, char* last);
    void reverse();
    void to_lower();
    void to_upper();

    void append(char ch, unsigned int count);
    void append(const char* text);
    void append(const char* first, const char* last);
    void append(const char* text, unsigned int count);

    // compare gives -1, 0 or +1; case_insensitive_compare the difference of the deciding bytes.
    int compare(const char* other) const;
    int compare(const KXFixedStringBase& other) const;
    int case_insensitive_compare(const char* other) const;
    int case_insensitive_compare(const KXFixedStringBase& other) const;

    unsigned int find(char ch) const;
    unsigned int find(const char* needle) const;
    // pos is where the scan starts, for the "last" searches too.
    unsigned int find_first_of(const char* set, unsigned int pos = 0) const;
    unsigned int find_last_of(const char* set, unsigned int pos = 0) const;
    unsigned int find_first_not_of(const char* set, unsigned int pos = 0) const;
    unsigned int find_last_not_of(const char* set, unsigned int pos = 0) const;

    void erase(unsigned int pos, unsigned int count);
    void erase_all_of(const char* set);
    void erase_all_not_of(const char* set);

    // Digits come least significant first, so a number that does not fit keeps its lowest digits.
    void append_uint(unsigned long long value, int base);
    void append_double_with_precision(double value, int precision);
    // Two upper-case digits per byte, from the last byte to the first.
    void append_hex_binary(const unsigned char* bytes, unsigned int count);

    KXFixedStringBase& operator<<(char ch);
    KXFixedStringBase& operator<<(const char* const text);
    KXFixedStringBase& operator<<(unsigned long long value);
    KXFixedStringBase& operator<<(unsigned int value);
    KXFixedStringBase& operator<<(unsigned long value);
    KXFixedStringBase& operator<<(long long value);
    KXFixedStringBase& operator<<(short value);
    KXFixedStringBase& operator<<(int value);
    KXFixedStringBase& operator<<(long value);
    // Precision 10 for double, 5 for float.
    KXFixedStringBase& operator<<(double value);
    KXFixedStringBase& operator<<(float value);
    KXFixedStringBase& operator<<(const KXFixedStringBase& other);
    KXFixedStringBase& operator<<(bool value);

protected:
    // Not virtual: a base part is only ever handled by reference, never deleted through it.
    ~KXFixedStringBase();

private:
    char* m_begin;           // first byte of the storage; fixed at construction
    unsigned int m_capacity; // characters the storage holds, not counting the terminator
    char* m_end;             // one past the text; the terminator goes here
};

template <unsigned int N> class KXFixedString : public KXFixedStringBase {
public:
    KXFixedString();
    // Copies the other's text into its own storage; the two never share bytes.
    KXFixedString(const KXFixedString& other);
    ~KXFixedString();
    // What the implicit copy assignment would do: the base assignment, then all N + 1 storage bytes.
    KXFixedString& operator=(const KXFixedString& other);
    using KXFixedStringBase::operator=;

private:
    char m_storage[N + 1];
};

template <unsigned int N> KXFixedString<N>::KXFixedString() : KXFixedStringBase(m_storage, N) {
    for (unsigned int i = 0; i <= N; ++i)
        m_storage[i] = '\0';
}

template <unsigned int N>
KXFixedString<N>::KXFixedString(const KXFixedString& other) : KXFixedStringBase(m_storage, N) {
    for (unsigned int i = 0; i <= N; ++i)
        m_storage[i] = '\0';
    append(other.c_str());
}

template <unsigned int N> KXFixedString<N>::~KXFixedString() {}

template <unsigned int N> KXFixedString<N>& KXFixedString<N>::operator=(const KXFixedString& other) {
    KXFixedStringBase::operator=(other);
    for (unsigned int i = 0; i <= N; ++i)
        m_storage[i] = other.m_storage[i];
    return *this;
}

// The capacity the library exports; its members are emitted once, in KXFixedString.cpp.
extern template class KXFixedString<4>;
