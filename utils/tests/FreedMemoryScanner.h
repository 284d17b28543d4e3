#pragma once

#include <cstddef>
#include <string>

namespace UtilsTest {

// While alive, every heap block released through the global operator delete of this test binary
// is searched for (a fragment of) the secret just before it is freed.
class FreedMemoryScanner {
public:
    explicit FreedMemoryScanner(std::string secret);
    ~FreedMemoryScanner();
    FreedMemoryScanner(const FreedMemoryScanner&) = delete;
    FreedMemoryScanner& operator=(const FreedMemoryScanner&) = delete;

    std::size_t blocksFreed() const;
    std::size_t blocksHoldingSecret() const;

private:
    std::string secret_;
};

// True when the bytes hold any four consecutive bytes of the secret (all of it when shorter).
bool holdsSecret(const void* data, std::size_t size, const std::string& secret);

}  // namespace UtilsTest
