#pragma once

// Searches of the process's own memory, for tests that no copy of a secret stays behind.

#include <cstddef>
#include <string_view>

namespace TestSupport {

// Whether the bytes lie anywhere in the process's writable memory (heap, stacks, anonymous
// mappings); read-only data, such as the literal a test searches for, is passed over.
bool inWritableMemory(std::string_view bytes);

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
