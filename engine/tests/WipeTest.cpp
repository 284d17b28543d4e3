// Observes what engine code leaves in memory it hands back to OpenSSL's allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include <openssl/rand.h>

#include "crypt_context.h"
#include "owned_string.h"

namespace {

// The bytes of every block freed while watching, captured just before the free.
struct FreedBlocks {
    bool watching = false;
    std::vector<std::vector<unsigned char>> blocks;
} freed;

// Sizes of live blocks, so that the free hook knows how many bytes to capture.
constexpr size_t kHeader = 16;

void *hook_malloc(size_t size, const char *, int)
{
    auto *raw = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (raw == nullptr)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return raw + kHeader;
}

void hook_free(void *block, const char *, int)
{
    if (block == nullptr)
        return;
    auto *raw = static_cast<unsigned char *>(block) - kHeader;
    if (freed.watching) {
        size_t size;
        std::memcpy(&size, raw, sizeof size);
        auto *bytes = static_cast<unsigned char *>(block);
        freed.blocks.emplace_back(bytes, bytes + size);
    }
    std::free(raw);
}

void *hook_realloc(void *block, size_t size, const char *file, int line)
{
    if (size == 0) {  // realloc to nothing frees, as CRYPTO_realloc does
        hook_free(block, file, line);
        return nullptr;
    }
    void *fresh = hook_malloc(size, file, line);
    if (fresh != nullptr && block != nullptr) {
        size_t old;
        std::memcpy(&old, static_cast<unsigned char *>(block) - kHeader, sizeof old);
        std::memcpy(fresh, block, old < size ? old : size);
        hook_free(block, file, line);
    }
    return fresh;
}

// Must run before OpenSSL allocates anything in this process.
const bool hooks_installed = CRYPTO_set_mem_functions(hook_malloc, hook_realloc, hook_free) == 1;

bool all_zero(const std::vector<unsigned char> &bytes)
{
    for (unsigned char b : bytes)
        if (b != 0)
            return false;
    return true;
}

class SecureStringWipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hooks_installed);
        freed = {};
    }
};

TEST_F(SecureStringWipe, ResizeKeepsThePrefixAndWipesTheOldBuffer)
{
    kv_eng_string s = kv_eng_secure_string_new(4096);
    ASSERT_NE(s.data, nullptr);
    for (size_t i = 0; i < 4096; ++i)
        s.ops->set(s, i, 'x');
    freed.watching = true;
    ASSERT_TRUE(s.ops->resize(s, 5));
    freed.watching = false;
    EXPECT_STREQ(s.ops->data(s), "xxxxx");
    ASSERT_EQ(freed.blocks.size(), 1u);
    EXPECT_EQ(freed.blocks[0].size(), 4097u);
    EXPECT_TRUE(all_zero(freed.blocks[0]));
    s.ops->release(s);
}

TEST_F(SecureStringWipe, ReleaseWipesEveryByte)
{
    kv_eng_string s = kv_eng_secure_string_from_view(kv_eng_string_view_from_text("123456"));
    ASSERT_NE(s.data, nullptr);
    freed.watching = true;
    s.ops->release(s);
    freed.watching = false;
    ASSERT_EQ(freed.blocks.size(), 2u);  // the buffer, then the data block
    EXPECT_EQ(freed.blocks[0].size(), 7u);
    EXPECT_TRUE(all_zero(freed.blocks[0]));
}

TEST_F(SecureStringWipe, PlainStringsAreNotWiped)
{
    kv_eng_string s = kv_eng_string_from_text("visible");
    freed.watching = true;
    s.ops->release(s);
    freed.watching = false;
    ASSERT_GE(freed.blocks.size(), 1u);
    EXPECT_EQ(std::memcmp(freed.blocks[0].data(), "visible", 7), 0);
}

}  // namespace

namespace {

int failingBytes(unsigned char *, int) { return 0; }
int failingStatus() { return 0; }

std::vector<unsigned char> bytesOf(const unsigned char (&key)[32]) { return {key, key + sizeof key}; }

}  // namespace

// Derived keys are overwritten with random bytes; when the generator fails they are zeroed instead
// of left as they were.
TEST(Scrub, DerivedKeyIsOverwrittenEvenWhenTheGeneratorFails)
{
    const std::vector<unsigned char> secret(32, 0xA5);
    unsigned char key[32];
    std::memset(key, 0xA5, sizeof key);
    kv_eng_scrub(key, sizeof key);
    EXPECT_NE(bytesOf(key), secret);

    RAND_METHOD failing{};
    failing.bytes = failingBytes;
    failing.status = failingStatus;
    const RAND_METHOD *previous = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);
    std::memset(key, 0xA5, sizeof key);
    kv_eng_scrub(key, sizeof key);
    RAND_set_rand_method(previous);
    EXPECT_EQ(bytesOf(key), std::vector<unsigned char>(32, 0));
}
