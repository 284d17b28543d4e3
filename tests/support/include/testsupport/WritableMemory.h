#pragma once

// Searches of the process's own memory, for tests that no copy of a secret stays behind.

#include <cstddef>
#include <ostream>
#include <string_view>

namespace TestSupport {

// Why no search of the process's memory can run in this build, or null when it can. Under
// AddressSanitizer each read of its poisoned red zones and released blocks is reported as a fault,
// and the released blocks it holds back keep whatever they held.
constexpr const char* whyMemoryCannotBeSearched()
{
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer reports reads of its poisoned memory and holds released blocks back as they were";
#else
    return nullptr;
#endif
}

// Whether the bytes lie anywhere in the process's writable memory (heap, stacks, anonymous
// mappings); read-only data, such as the literal a test searches for, is passed over.
bool inWritableMemory(std::string_view bytes);

// Copies of an ASCII secret in the process's writable memory, by form: UTF-8 (one byte a
// character, one after another), UTF-16 (two bytes a character, the high one zero) and spread out
// (one character every few bytes, as in an array of records that hold one character each: the
// records of a line edit's undo history).
struct SecretCopies {
    int utf8 = 0;
    int utf16 = 0;
    int spread = 0;
};
SecretCopies copiesInWritableMemory(std::string_view secret);
std::ostream& operator<<(std::ostream& out, const SecretCopies& copies);

// Bytes on a page of their own that is read-only once they are written, so that a search of
// writable memory does not find the copy the test holds.
class ReadOnlyBytes {
public:
    ReadOnlyBytes(const void* data, std::size_t size);
    ~ReadOnlyBytes();
    ReadOnlyBytes(const ReadOnlyBytes&) = delete;  // one mapping, unmapped once
    ReadOnlyBytes& operator=(const ReadOnlyBytes&) = delete;

    std::string_view view() const { return {static_cast<const char*>(page_), size_}; }

private:
    void* page_;
    std::size_t mappedSize_;
    std::size_t size_;
};

}  // namespace TestSupport
