#pragma once

#include <cstddef>
#include <set>
#include <string>

namespace UtilsTest {

// While alive, every heap block released through the global operator delete of this test binary
// is searched for (a fragment of) the secret just before it is freed.
class FreedMemoryScanner {
public:
    // How a freed block is searched. AnyFourBytes finds a copy anywhere, but no leftover of three
    // bytes or fewer; InPlace compares each place of a block with the secret's byte at that place,
    // for a block that held the secret from its start (a string's heap buffer), so it sees a single
    // byte left, and a random byte only by a chance of 1 in 256 (repeat the run to rule chance out).
    enum class Match { AnyFourBytes, InPlace };

    explicit FreedMemoryScanner(std::string secret, Match match = Match::AnyFourBytes);
    ~FreedMemoryScanner();
    FreedMemoryScanner(const FreedMemoryScanner&) = delete;
    FreedMemoryScanner& operator=(const FreedMemoryScanner&) = delete;

    std::size_t blocksFreed() const;
    std::size_t blocksHoldingSecret() const;
    // InPlace: the places at which some freed block still held the secret's own byte.
    std::set<std::size_t> placesKept() const;

private:
    std::string secret_;
};

// True when the bytes hold any four consecutive bytes of the secret (all of it when shorter).
bool holdsSecret(const void* data, std::size_t size, const std::string& secret);

}  // namespace UtilsTest
