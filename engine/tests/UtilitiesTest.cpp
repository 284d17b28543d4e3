/*
 * Exercises the helpers for string views, owned strings, copy-on-write buffers, mutexes and shared
 * libraries. Apart from the library functions, the helpers are small values whose operations are
 * called through an ops table, with the value itself passed as the first argument. Views own
 * nothing, while strings, buffers and mutexes are released by the test that made them. Tests of
 * failures clear OpenSSL's error queue first, because it outlives a single test and an older entry
 * would be read instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ErrorQueue.h"
#include "cow_buffer.h"
#include "dl.h"
#include "mtx.h"
#include "owned_string.h"
#include "string_view.h"

namespace {

using EngineTest::takeReason;

// Copies by explicit length, since a view need not end in a null byte.
std::string text(kv_eng_string_view v) { return std::string(v.view.data, v.view.size); }

TEST(StringView, PaddedFieldDropsTrailingBlanks)
{
    unsigned char field[32];
    std::memset(field, ' ', sizeof field);
    // A field of blanks alone must give an empty view, not one that keeps a last blank.
    EXPECT_TRUE(kv_eng_string_view_from_padded(field, sizeof field).ops->empty(
        kv_eng_string_view_from_padded(field, sizeof field)));
    // Copies no terminator: the 29 blanks left after the text are all that marks its end.
    std::memcpy(field, "ABC", 3);
    kv_eng_string_view v = kv_eng_string_view_from_padded(field, sizeof field);
    EXPECT_EQ(v.ops->size(v), 3u);
    EXPECT_EQ(text(v), "ABC");
}

TEST(StringView, FindSubstringAndPrefixes)
{
    kv_eng_string_view v = kv_eng_string_view_from_text("pkcs11:token=a");
    EXPECT_EQ(v.ops->find(v, '=', 0), 12);
    EXPECT_EQ(v.ops->find(v, ';', 0), -1);
    // The text has 14 characters with its 'a' at index 13, so a search from 14 starts at the end
    // and finds nothing.
    EXPECT_EQ(v.ops->find(v, 'a', 14), -1);
    // The count of 100 is cut to the one character left after index 13.
    kv_eng_string_view last = v.ops->substr(v, v.ops->size(v) - 1, 100);
    EXPECT_EQ(text(last), "a");
    EXPECT_TRUE(v.ops->starts_with_text(v, "pkcs11:"));
    EXPECT_FALSE(v.ops->starts_with_text(v, "PKCS11:"));
    EXPECT_FALSE(last.ops->starts_with(last, v));
    // Passed by address because the view itself changes. Dropping the 7 characters of "pkcs11:"
    // leaves "token=a", whose index 6 is the final 'a'.
    v.ops->remove_prefix(&v, 7);
    EXPECT_TRUE(v.ops->equals(v, kv_eng_string_view_from_text("token=a")));
    EXPECT_FALSE(v.ops->equals(v, kv_eng_string_view_from_text("token=b")));
    EXPECT_EQ(v.ops->front(v), 't');
    EXPECT_EQ(v.ops->at(v, 6), 'a');
}

// Views of nothing (null data, length 0) compare without handing memcmp a null pointer; the
// sanitizer build reports such a call.
TEST(StringView, NullViewsOfLengthZeroCompare)
{
    kv_eng_string_view none = kv_eng_string_view_from_data(nullptr, 0);
    kv_eng_string_view text = kv_eng_string_view_from_text("abc");
    EXPECT_TRUE(none.ops->equals(none, none));
    EXPECT_TRUE(none.ops->equals(none, kv_eng_string_view_from_text("")));
    EXPECT_FALSE(none.ops->equals(none, text));
    EXPECT_TRUE(text.ops->starts_with(text, none));
    EXPECT_TRUE(none.ops->starts_with(none, none));
}

TEST(OwnedString, ConstructorsCopyAndTerminate)
{
    kv_eng_string s = kv_eng_string_from_text("hello");
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.ops->size(s), 5u);
    EXPECT_STREQ(s.ops->data(s), "hello");
    s.ops->set(s, 0, 'j');
    // The handle is passed by value, yet later calls through s see the new length, so the state
    // lies behind its data pointer.
    ASSERT_TRUE(s.ops->resize(s, 2));
    EXPECT_STREQ(s.ops->data(s), "je");
    ASSERT_TRUE(s.ops->resize(s, 4000));
    // Index 4000 is one past the last character, so the block must have room for 4001 bytes.
    EXPECT_EQ(s.ops->data(s)[4000], '\0');
    s.ops->release(s);
}

TEST(CowBuffer, CloneIsUnaffectedByAppendsToTheOther)
{
    kv_eng_cow_buffer a = kv_eng_cow_buffer_new();
    ASSERT_TRUE(kv_eng_cow_buffer_add(a, "abc", 3));
    kv_eng_cow_buffer b = a.ops->clone(a);
    EXPECT_EQ(b.ops->data(b), a.ops->data(a));  // shared until written
    // The append must give b a block of its own before writing, or a would change too.
    ASSERT_TRUE(b.ops->append(b, "def", 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.ops->data(a)), a.ops->size(a)), "abc");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.ops->data(b)), b.ops->size(b)), "abcdef");
    b.ops->release(b);
    const unsigned char *before = a.ops->data(a);
    // With b released, a may write in place. Its 4 bytes also fit the first capacity of 16, so
    // growth cannot move the block either.
    ASSERT_TRUE(a.ops->append(a, "g", 1));
    EXPECT_EQ(a.ops->data(a), before);  // sole owner again: no copy
    a.ops->release(a);
}

TEST(CowBuffer, CapacityDoublesFromSixteen)
{
    kv_eng_cow_buffer a = kv_eng_cow_buffer_new();
    EXPECT_EQ(a.ops->size(a), 0u);
    // A new buffer has no block until something is added.
    EXPECT_EQ(a.ops->data(a), nullptr);
    unsigned char bytes[40] = {};
    // 17 bytes do not fit in 16, so the capacity becomes 32; 40 more make 57, which needs 64.
    ASSERT_TRUE(kv_eng_cow_buffer_add(a, bytes, 17));
    EXPECT_EQ(kv_eng_cow_buffer_capacity(a), 32u);
    ASSERT_TRUE(kv_eng_cow_buffer_add(a, bytes, 40));
    EXPECT_EQ(kv_eng_cow_buffer_capacity(a), 64u);
    EXPECT_EQ(a.ops->size(a), 57u);
    a.ops->release(a);
}

// Requests no block can hold are refused at once, before any allocation, and the buffer keeps its
// content: doubling must not wrap (an endless loop) and length + count must not overflow.
TEST(CowBuffer, ImpossibleSizesAreRefused)
{
    kv_eng_cow_buffer a = kv_eng_cow_buffer_new();
    const unsigned char bytes[10] = {1, 2, 3};
    ASSERT_TRUE(kv_eng_cow_buffer_add(a, bytes, sizeof bytes));
    // With 10 bytes held, the first count gives a sum that fits size_t but exceeds its highest
    // power of two. The others wrap: SIZE_MAX - 4 plus 10 is 5, which would seem to fit the
    // present block.
    for (size_t count : {SIZE_MAX / 2 + 1, SIZE_MAX - 4, SIZE_MAX}) {
        ERR_clear_error();
        EXPECT_FALSE(kv_eng_cow_buffer_add(a, bytes, count)) << count;
        EXPECT_EQ(takeReason(), "passed invalid argument");
    }
    EXPECT_EQ(a.ops->size(a), sizeof bytes);
    EXPECT_EQ(a.ops->data(a)[2], 3);
    a.ops->release(a);
}

TEST(Mutex, LocksAndUnlocks)
{
    kv_eng_mtx m = kv_eng_mtx_init();
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ(m.ops->lock(m), 1);
    EXPECT_EQ(m.ops->unlock(m), 1);
    m.ops->release(m);
    // The empty mutex has null data but still carries an ops table, so release can be called
    // through it.
    kv_eng_mtx empty = kv_eng_mtx_empty();
    EXPECT_EQ(empty.data, nullptr);
    empty.ops->release(empty);  // releasing the empty mutex does nothing
}

TEST(SharedLibrary, MissingFileIsReported)
{
    ERR_clear_error();
    EXPECT_EQ(kv_eng_dl_open("/nonexistent/libmissing.so"), nullptr);
    // Peeking leaves the entry in the queue, hence the clear that follows.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), 106);  // could_not_load_library
    ERR_clear_error();
}

TEST(SharedLibrary, SymbolsAreFoundAndMissingOnesReported)
{
    // This is the C library's name on Linux with glibc, so the test needs no library of its own.
    void *libc = kv_eng_dl_open("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(kv_eng_dl_sym(libc, "strlen"), nullptr);
    ERR_clear_error();
    EXPECT_EQ(kv_eng_dl_sym(libc, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), 104);  // could_not_find_symbol_in_library
    ERR_clear_error();
    EXPECT_EQ(kv_eng_dl_close(libc), 1);
}

}  // namespace
