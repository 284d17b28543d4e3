#include "utils/SecureString.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "FreedMemoryScanner.h"

using UtilsTest::FreedMemoryScanner;
using UtilsTest::holdsSecret;

namespace {

// Keeps the compiler from dropping a string whose only use is its destruction.
template <typename T>
void escape(T& object)
{
    asm volatile("" : : "r"(&object) : "memory");
}

// Builds a string of type S in raw storage, lets `use` work on it, destroys it and reports
// whether the storage that held the object still contains the secret.
template <typename S, typename Use>
bool objectStorageKeepsSecret(const std::string& secret, Use use)
{
    alignas(S) unsigned char storage[sizeof(S)];
    S* text = new (storage) S(secret.data(), secret.size());
    use(*text);
    escape(*text);
    text->~S();
    return holdsSecret(storage, sizeof storage, secret);
}

const auto leaveAsIs = [](auto&) {};

}  // namespace

TEST(SecureStringWipe, heapBufferIsWipedOnDestruction)
{
    const std::string secret(40, 'k');
    {
        FreedMemoryScanner scanner(secret);
        { std::string plain(secret); escape(plain); }
        EXPECT_EQ(scanner.blocksHoldingSecret(), 1u) << "the scanner sees an unwiped standard string";
    }
    FreedMemoryScanner scanner(secret);
    { SecureString pin(secret.data(), secret.size()); escape(pin); }
    EXPECT_GE(scanner.blocksFreed(), 1u);
    EXPECT_EQ(scanner.blocksHoldingSecret(), 0u);
}

// The four-byte search cannot see a wipe that spares one byte; the place-by-place search can. A
// wiped place matches its old byte by chance (1 in 256), so a place counts as spared only when
// it kept its byte in every one of three runs.
TEST(SecureStringWipe, releasedHeapBuffersKeepNoByteOfTheSecretInItsPlace)
{
    const std::string secret = "Tq4-vXw83rNb-Lm6zPk2Hd9s";
    const struct {
        const char* name;
        void (*release)(const std::string& secret);
    } releases[] = {
        {"destruction", [](const std::string& secret) {
             SecureString pin(secret.data(), secret.size());
             escape(pin);
         }},
        {"growth into a larger buffer", [](const std::string& secret) {
             SecureString pin(secret.data(), secret.size());
             pin.reserve(4 * secret.size());
             escape(pin);
             pin.clear();
         }},
    };
    for (const auto& release : releases) {
        SCOPED_TRACE(release.name);
        std::set<std::size_t> sparedInEveryRun;
        for (int run = 0; run < 3; ++run) {
            FreedMemoryScanner scanner(secret, FreedMemoryScanner::Match::InPlace);
            release.release(secret);
            ASSERT_GE(scanner.blocksFreed(), 1u);
            const std::set<std::size_t> kept = scanner.placesKept();
            if (run == 0)
                sparedInEveryRun = kept;
            std::erase_if(sparedInEveryRun, [&](std::size_t place) { return !kept.contains(place); });
        }
        EXPECT_TRUE(sparedInEveryRun.empty()) << "first spared place " << *sparedInEveryRun.begin();
    }
}

TEST(SecureStringWipe, shortStringBufferInsideTheObjectIsWiped)
{
    const std::string shortSecret = "pin1234";  // fits the inline buffer
    EXPECT_TRUE(objectStorageKeepsSecret<std::string>(shortSecret, leaveAsIs)) << "the rig sees an unwiped string";
    EXPECT_FALSE(objectStorageKeepsSecret<SecureString>(shortSecret, leaveAsIs));
    EXPECT_FALSE(objectStorageKeepsSecret<SecureString>(shortSecret, [](SecureString& s) { s.clear(); }));
}

TEST(SecureStringWipe, growthLeavesNoCopyBehind)
{
    const std::string secret = "short-secret";  // starts inline, then moves to the heap twice
    FreedMemoryScanner scanner(secret);
    EXPECT_FALSE(objectStorageKeepsSecret<SecureString>(secret, [](SecureString& s) {
        s.append(20, 'x');
        s.append(100, 'y');
        s.shrink_to_fit();
    }));
    EXPECT_GE(scanner.blocksFreed(), 2u);
    EXPECT_EQ(scanner.blocksHoldingSecret(), 0u);
}

TEST(SecureStringWipe, assignmentAndMovesWipeWhatTheyRelease)
{
    const std::string secret(32, 's');
    FreedMemoryScanner scanner(secret);
    {
        SecureString first(secret.data(), secret.size());
        SecureString second = first;
        first = "replaced with a text longer than the inline buffer";
        SecureString third = std::move(second);
        escape(first);
        escape(third);
    }
    // The secret's two buffers and the replacement's: a scan that saw none of them saw nothing.
    EXPECT_GE(scanner.blocksFreed(), 3u);
    EXPECT_EQ(scanner.blocksHoldingSecret(), 0u);
}

TEST(SecureStringUse, behavesAsAStandardString)
{
    SecureString pin("1234");
    pin += "56";
    pin.push_back('7');
    EXPECT_EQ(pin, "1234567");
    EXPECT_EQ(pin.size(), 7u);
    EXPECT_EQ(pin.find("45"), 3u);
    EXPECT_EQ(std::string(pin.c_str(), pin.size()), "1234567");

    static_assert(std::is_same_v<decltype(pin + pin), SecureString>);
    static_assert(std::is_same_v<decltype(pin + "x"), SecureString>);
    static_assert(std::is_same_v<decltype(pin.substr(1)), SecureString>);
    static_assert(!std::is_convertible_v<std::string, SecureString>);
    static_assert(!std::is_convertible_v<SecureString, std::string>);
    EXPECT_EQ("0" + pin + '8', "012345678");
    EXPECT_EQ(pin.substr(2, 3), "345");

    std::istringstream input("  secret rest");
    SecureString word;
    input >> word;
    EXPECT_EQ(word, "secret");
}

// Whatever yields a string from a SecureString yields a SecureString (or a SecureString& to
// itself), so no copy of a secret ends in a plain base string with an unwiped inline buffer.
TEST(SecureStringUse, everyOperationYieldingAStringYieldsASecureString)
{
    SecureString pin("1234");
    static_assert(std::is_same_v<decltype('0' + pin), SecureString>);
    static_assert(std::is_same_v<decltype(std::move(pin) + 'x'), SecureString>);
    static_assert(std::is_same_v<decltype(pin.append("5")), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.append("5").substr(1)), SecureString>);
    static_assert(std::is_same_v<decltype(pin += "5"), SecureString&>);
    static_assert(std::is_same_v<decltype(pin += '5'), SecureString&>);
    static_assert(std::is_same_v<decltype(pin = "5"), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.assign(3, '5')), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.insert(0, "5")), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.insert(pin.begin(), '5')), SecureString::iterator>);
    static_assert(std::is_same_v<decltype(pin.erase(0, 1)), SecureString&>);
    static_assert(std::is_same_v<decltype(pin.erase(pin.begin())), SecureString::iterator>);
    static_assert(std::is_same_v<decltype(pin.replace(0, 1, "5")), SecureString&>);

    EXPECT_EQ('0' + pin, "01234");
    EXPECT_EQ(pin.append("56").substr(4), "56");
    EXPECT_EQ(pin.insert(0, "x").erase(1, 2), "x3456");
    EXPECT_EQ(*pin.insert(pin.begin() + 1, 'y'), 'y');
    EXPECT_EQ(pin.replace(0, 2, "ab").assign(pin, 1, 3), "b34");
    pin = SecureString("z");
    pin += '9';
    EXPECT_EQ(pin, "z9");
}

// --- characters an operation drops while the string keeps its storage -----------------------

namespace {

constexpr const char* kLongSecret = "Tq4-vXw83rNb-Lm6zPk2Hd9s";  // on the heap
constexpr const char* kShortSecret = "7Hd9s-Lm6zPk2Qx";          // 15 characters: the inline buffer

// Whether storage the string still owns holds a piece of the secret beyond its characters: the
// rest of its buffer up to the capacity, and, while the characters lie on the heap, the object
// itself, whose inline buffer held them before.
bool ownedStorageKeepsSecret(const SecureString& text, const std::string& secret)
{
    if (holdsSecret(text.data() + text.size() + 1, text.capacity() - text.size(), secret))
        return true;
    const auto* object = reinterpret_cast<const char*>(&text);
    const bool charactersInline = text.data() >= object && text.data() < object + sizeof text;
    return !charactersInline && holdsSecret(object, sizeof text, secret);
}

struct DroppingCase {
    const char* name;
    const char* secret;
    // Works on the string holding the secret, with a second string at hand ("other", 20 'o's).
    void (*operation)(SecureString& text, SecureString& other);
};

const DroppingCase kDroppingCases[] = {
    {"clear", kLongSecret, [](SecureString& s, SecureString&) { s.clear(); }},
    {"assignShorterLiteral", kLongSecret, [](SecureString& s, SecureString&) { s = "abc"; }},
    {"assignShorterCopy", kLongSecret, [](SecureString& s, SecureString&) { s = SecureString("abc"); }},
    {"copyAssignShorter", kLongSecret, [](SecureString& s, SecureString&) {
         const SecureString shorter("abc");
         s = shorter;
     }},
    {"assignCharacters", kLongSecret, [](SecureString& s, SecureString&) { s.assign(3, 'x'); }},
    {"assignPointerAndLength", kLongSecret, [](SecureString& s, SecureString&) { s.assign("abcdef", 3); }},
    {"assignOwnPart", kLongSecret, [](SecureString& s, SecureString&) { s.assign(s, 0, 3); }},
    {"eraseTail", kLongSecret, [](SecureString& s, SecureString&) { s.erase(3); }},
    {"eraseRange", kLongSecret, [](SecureString& s, SecureString&) { s.erase(s.begin(), s.end() - 3); }},
    {"popBack", kLongSecret, [](SecureString& s, SecureString&) {
         while (s.size() > 3)
             s.pop_back();
     }},
    {"resizeDown", kLongSecret, [](SecureString& s, SecureString&) { s.resize(3); }},
    {"replaceWithShorter", kLongSecret, [](SecureString& s, SecureString&) { s.replace(0, s.size(), "ab"); }},
    {"readWordOverIt", kLongSecret, [](SecureString& s, SecureString&) {
         std::istringstream input("abc");
         input >> s;
     }},
    {"moveAssignFromHeap", kLongSecret, [](SecureString& s, SecureString& other) { other = std::move(s); }},
    {"moveAssignHeapOverIt", kLongSecret, [](SecureString& s, SecureString& other) { s = std::move(other); }},
    {"moveAssignInlineOverIt", kLongSecret, [](SecureString& s, SecureString&) {
         SecureString shorter("abc");
         s = std::move(shorter);
     }},
    {"swapWithHeap", kLongSecret, [](SecureString& s, SecureString& other) { s.swap(other); }},
    {"moveOutOfInline", kShortSecret, [](SecureString& s, SecureString&) {
         SecureString taken(std::move(s));
         escape(taken);
     }},
    {"moveAssignFromInline", kShortSecret, [](SecureString& s, SecureString& other) { other = std::move(s); }},
    {"moveAssignHeapOverInline", kShortSecret, [](SecureString& s, SecureString& other) { s = std::move(other); }},
    {"growByPushBack", kShortSecret, [](SecureString& s, SecureString&) {
         for (int i = 0; i < 20; ++i)
             s.push_back('x');
     }},
    {"growByAppend", kShortSecret, [](SecureString& s, SecureString&) { s.append(20, 'x'); }},
    {"growByInsert", kShortSecret, [](SecureString& s, SecureString&) { s.insert(0, 20, 'x'); }},
    {"growByReserve", kShortSecret, [](SecureString& s, SecureString&) { s.reserve(40); }},
    {"growByResize", kShortSecret, [](SecureString& s, SecureString&) { s.resize(40, 'x'); }},
    {"assignLonger", kShortSecret, [](SecureString& s, SecureString&) { s = "a text longer than the inline buffer"; }},
    {"swapWithHeapFromInline", kShortSecret, [](SecureString& s, SecureString& other) { s.swap(other); }},
};

void PrintTo(const DroppingCase& droppingCase, std::ostream* out) { *out << droppingCase.name; }

class SecureStringDropping : public testing::TestWithParam<DroppingCase> {};

}  // namespace

// Each operation may leave the secret where it legitimately went (another string's characters),
// but no storage either string still owns keeps a piece of it beyond the characters.
TEST_P(SecureStringDropping, wipesWhatItDropsFromStorageItKeeps)
{
    const std::string secret = GetParam().secret;
    SecureString text(secret.data(), secret.size());
    SecureString other(20, 'o');
    GetParam().operation(text, other);
    escape(text);
    escape(other);
    EXPECT_FALSE(ownedStorageKeepsSecret(text, secret)) << "the string itself";
    EXPECT_FALSE(ownedStorageKeepsSecret(other, secret)) << "the other string";
}

INSTANTIATE_TEST_SUITE_P(EveryDroppingOperation, SecureStringDropping, testing::ValuesIn(kDroppingCases),
                         [](const testing::TestParamInfo<DroppingCase>& info) { return std::string(info.param.name); });

// The places of the buffer that held the secret (from its start) that the string still owns and
// that still hold the secret's byte: the rest of that buffer beyond the new end when the string
// kept it, or its inline buffer inside the object once the characters moved to the heap. Place 0
// is left out: it holds the new end's terminator, or the heap buffer's bookkeeping.
std::set<std::size_t> placesKeepingTheSecret(const SecureString& text, const char* secretBuffer, const std::string& secret)
{
    const auto* object = reinterpret_cast<const char*>(&text);
    std::size_t from = 0;
    std::size_t end = 0;
    if (text.data() == secretBuffer) {
        from = text.size() + 1;
        end = text.capacity() + 1;
    } else if (secretBuffer >= object && secretBuffer < object + sizeof text) {
        from = 1;
        end = static_cast<std::size_t>(object + sizeof text - secretBuffer);
    }
    std::set<std::size_t> kept;
    for (std::size_t place = from; place < std::min(end, secret.size()); ++place)
        if (secretBuffer[place] == secret[place])
            kept.insert(place);
    return kept;
}

// A shortened content may leave one dropped character, which no four-byte search sees: each
// dropped place is compared with its old content. As a wiped byte equals the old one by chance
// (1 in 256), a place counts as kept only when it kept its byte in all of three runs.
TEST_P(SecureStringDropping, wipesEveryDroppedPlaceOfTheBufferItKeeps)
{
    const std::string secret = GetParam().secret;
    std::set<std::size_t> keptInEveryRun[2];
    for (int run = 0; run < 3; ++run) {
        SecureString text(secret.data(), secret.size());
        SecureString other(20, 'o');
        const char* secretBuffer = text.data();
        GetParam().operation(text, other);
        escape(text);
        escape(other);
        const std::set<std::size_t> kept[2] = {placesKeepingTheSecret(text, secretBuffer, secret),
                                               placesKeepingTheSecret(other, secretBuffer, secret)};
        for (int owner = 0; owner < 2; ++owner) {
            if (run == 0)
                keptInEveryRun[owner] = kept[owner];
            std::erase_if(keptInEveryRun[owner], [&](std::size_t place) { return !kept[owner].contains(place); });
        }
    }
    EXPECT_TRUE(keptInEveryRun[0].empty()) << "the string itself, place " << *keptInEveryRun[0].begin();
    EXPECT_TRUE(keptInEveryRun[1].empty()) << "the other string, place " << *keptInEveryRun[1].begin();
}

// The buffer that held the secret is the one still owned: the check reads where the secret was.
TEST(SecureStringDropping, clearAndShorterAssignmentKeepTheBufferTheyWipe)
{
    SecureString text(kLongSecret);
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    text.clear();
    ASSERT_EQ(text.data(), buffer);
    EXPECT_FALSE(holdsSecret(buffer + 1, capacity, kLongSecret));
    text.assign(kLongSecret);
    ASSERT_EQ(text.data(), buffer);
    text = "abc";
    ASSERT_EQ(text.data(), buffer);
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(holdsSecret(buffer + 4, capacity - 3, kLongSecret));
}

// --- reading a word --------------------------------------------------------------------------

namespace {

struct ReadingCase {
    const char* name;
    const char* input;
    std::streamsize width;
    bool skipsBlanks = true;  // the stream's skipws
    int throwsAt = -1;        // the character whose reading makes the stream buffer throw, once
    std::ios::iostate exceptions = std::ios::goodbit;
};

const ReadingCase kReadingCases[] = {
    {"aWordAlone", "word", 0},
    {"leadingBlanks", "   word rest", 0},
    {"tabsAndNewlines", "\t\n\v word\nrest", 0},
    {"wordThenBlank", "word ", 0},
    {"emptyInput", "", 0},
    {"onlyBlanks", " \t\n ", 0},
    {"widthOne", "  word rest", 1},
    {"widthThree", "word rest", 3},
    {"widthThreeOnThreeCharacters", "wor", 3},
    {"widthThreeOnTwoCharacters", "wo", 3},
    {"widthThreeOnOnlyBlanks", "   ", 3},
    {"widthThreeOnEmptyInput", "", 3},
    {"widthAboveTheWord", " word rest", 20},
    {"negativeWidth", "word rest", -1},
    {"noSkipOnALeadingBlank", " word", 0, false},
    {"noSkipOnEmptyInput", "", 0, false},
    {"noSkipOnAWord", "word rest", 0, false},
    {"bufferThrowsInTheWord", "word rest", 0, true, 2},
    {"bufferThrowsInTheWordWithAWidth", "word rest", 3, true, 2},
    {"bufferThrowsAtTheFirstCharacter", "word", 0, false, 0},
    {"bufferThrowsInTheWordWithBadbitExceptions", "word rest", 0, true, 2, std::ios::badbit},
    {"bufferThrowsAtTheFirstCharacterWithFailbitExceptions", "word", 0, false, 0, std::ios::failbit},
};

void PrintTo(const ReadingCase& readingCase, std::ostream* out) { *out << readingCase.name; }

// Hands out the input one character at a time, and throws once when first asked for the
// character at `throwsAt`, as a stream buffer over a device that fails does.
class ThrowingBuffer : public std::streambuf {
public:
    ThrowingBuffer(std::string input, int throwsAt) : input_(std::move(input)), throwsAt_(throwsAt) {}

protected:
    int_type underflow() override
    {
        if (throwsAt_ == int(next_)) {
            throwsAt_ = -1;
            throw std::runtime_error("the device failed");
        }
        if (next_ == input_.size())
            return traits_type::eof();
        char* at = input_.data() + next_++;
        setg(at, at, at + 1);
        return traits_type::to_int_type(*at);
    }

private:
    std::string input_;
    std::size_t next_ = 0;
    int throwsAt_;
};

struct ReadingOutcome {
    std::string word;
    std::ios::iostate state;
    std::streamsize width;
    std::string left;    // what the stream still holds
    std::string thrown;  // what reached the reader, if anything did
};

// Reads one word over an earlier content ("old"), which a read that finds no word keeps.
template <typename Word>
ReadingOutcome readOneWord(const ReadingCase& readingCase)
{
    std::stringbuf plain(readingCase.input);
    ThrowingBuffer throwing(readingCase.input, readingCase.throwsAt);
    std::istream in(readingCase.throwsAt < 0 ? static_cast<std::streambuf*>(&plain) : &throwing);
    in.width(readingCase.width);
    if (!readingCase.skipsBlanks)
        in.unsetf(std::ios::skipws);
    in.exceptions(readingCase.exceptions);
    Word word("old");
    std::string thrown;
    try {
        in >> word;
    } catch (const std::exception& e) {
        thrown = e.what();
    }
    return {std::string(word.data(), word.size()), in.rdstate(), in.width(),
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), thrown};
}

class SecureStringReading : public testing::TestWithParam<ReadingCase> {};

}  // namespace

TEST_P(SecureStringReading, extractsWhatTheStandardStringExtractorDoes)
{
    const ReadingOutcome expected = readOneWord<std::string>(GetParam());
    const ReadingOutcome read = readOneWord<SecureString>(GetParam());
    EXPECT_EQ(read.word, expected.word);
    EXPECT_EQ(read.state, expected.state)
        << "eof " << std::ios::eofbit << ", fail " << std::ios::failbit << ", bad " << std::ios::badbit;
    EXPECT_EQ(read.width, expected.width);
    EXPECT_EQ(read.left, expected.left);
    EXPECT_EQ(read.thrown, expected.thrown);
}

INSTANTIATE_TEST_SUITE_P(EveryInput, SecureStringReading, testing::ValuesIn(kReadingCases),
                         [](const testing::TestParamInfo<ReadingCase>& info) { return std::string(info.param.name); });

// A thread cancelled in the middle of a read unwinds on through the extractor (one that kept the
// unwinding would end the process), its stream marked bad.
TEST(SecureStringReading, aThreadCancelledDuringTheReadEndsThere)
{
    struct CancellingBuffer : std::streambuf {
        int_type underflow() override
        {
            ::pthread_cancel(::pthread_self());
            ::pthread_testcancel();
            return traits_type::eof();
        }
    } buffer;
    std::istream in(&buffer);
    in.unsetf(std::ios::skipws);  // the extractor, not the sentry, asks the buffer first
    pthread_t thread;
    ASSERT_EQ(::pthread_create(
                  &thread, nullptr,
                  [](void* stream) -> void* {
                      SecureString word;
                      *static_cast<std::istream*>(stream) >> word;
                      return nullptr;
                  },
                  &in),
              0);
    void* result = nullptr;
    ::pthread_join(thread, &result);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(in.bad());
}

namespace {

// A stack that the test owns: a thread run on it can be searched whole once it has ended.
class OwnStack {
public:
    static constexpr std::size_t kSize = std::size_t{1} << 20;

    OwnStack() : base_(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0))
    {
        if (base_ == MAP_FAILED)
            throw std::runtime_error("mmap failed");
    }
    ~OwnStack() { ::munmap(base_, kSize); }
    OwnStack(const OwnStack&) = delete;
    OwnStack& operator=(const OwnStack&) = delete;

    // Runs the function on this stack in a thread of its own and waits for that thread to end.
    void run(void* (*function)(void*), void* argument)
    {
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstack(&attributes, base_, kSize);
        pthread_t thread;
        const int created = ::pthread_create(&thread, &attributes, function, argument);
        ::pthread_attr_destroy(&attributes);
        if (created != 0)
            throw std::runtime_error("pthread_create failed");
        ::pthread_join(thread, nullptr);
    }

    bool holds(const std::string& secret) const
    {
        // The sanitizer leaves the ended frames' guard zones marked; the bytes are ours to read.
        ASAN_UNPOISON_MEMORY_REGION(base_, kSize);
        return holdsSecret(base_, kSize, secret);
    }

private:
    void* base_;
};

struct WordRead {
    std::istream* in;
    const std::string* secret;
    const char* earlier;  // the word's content before the read
    bool readTheSecret = false;
};

template <typename Word>
[[gnu::noinline]] void readWord(WordRead& read)
{
    Word word(read.earlier);
    *read.in >> word;
    read.readTheSecret = word.size() == read.secret->size() && word.compare(0, word.size(), read.secret->data()) == 0;
    escape(word);
}

// The read runs this far below the thread's first frame, out of reach of the frames that the
// end of the thread calls from there.
constexpr std::size_t kDepthOfTheRead = 64 * 1024;

template <typename Word>
[[gnu::noinline]] void readWordDeepDown(WordRead& read)
{
    char distance[kDepthOfTheRead];
    escape(distance);
    readWord<Word>(read);
}

template <typename Word>
void* readWordOnThisThread(void* argument)
{
    readWordDeepDown<Word>(*static_cast<WordRead*>(argument));
    return nullptr;
}

struct CopiesLeft {
    bool onStack;
    bool inFreedMemory;
    std::size_t blocksFreed;
};

// Whether reading the secret from a stream (that holds it on the heap) into a Word, which held
// the earlier text, leaves a copy on the stack of the read, or in a heap block freed during it.
template <typename Word>
CopiesLeft readLeavesACopy(const std::string& secret, const char* earlier)
{
    std::istringstream in("  " + secret + " rest of the input");
    WordRead read{&in, &secret, earlier};
    OwnStack stack;
    std::size_t heapCopies = 0, blocksFreed = 0;
    {
        FreedMemoryScanner scanner(secret);
        stack.run(readWordOnThisThread<Word>, &read);
        heapCopies = scanner.blocksHoldingSecret();
        blocksFreed = scanner.blocksFreed();
    }
    EXPECT_TRUE(read.readTheSecret);
    return {stack.holds(secret), heapCopies > 0, blocksFreed};
}

}  // namespace

// Each case with a secret of its own: the rig's plain strings leave theirs in freed memory, where
// no later search may find a piece of another case's secret. The plain string reads after the
// secure one and shows that the search covers the memory where the word was: the word's inline
// buffer on the stack, or its heap buffer (where a short word goes when the word held a longer
// text before), freed during the read.
TEST(SecureStringReading, readingASecretLeavesNoCopyOnTheStackOrInFreedMemory)
{
    const char* const longerText = "an earlier text longer than any of the secrets read here";
    const struct {
        const char* name;
        std::string secret;
        const char* earlier;
        bool onTheHeap;  // whether the word's buffer holding the secret is freed during the read
    } cases[] = {
        {"a word of the inline buffer", "Zq7#Wv2!Kp9$", "", false},
        {"a short word in a heap buffer", "Nb4&Tc8?Hs1@", longerText, true},
        {"a word on the heap", "Jd8%Qs3*Fm6(Ra1)Vh4_Xk9+Ez2{Yg7}Uc5|Ow0]", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CopiesLeft secure = readLeavesACopy<SecureString>(c.secret, c.earlier);
        EXPECT_FALSE(secure.onStack);
        EXPECT_FALSE(secure.inFreedMemory);
        const CopiesLeft plain = readLeavesACopy<std::string>(c.secret, c.earlier);
        if (c.onTheHeap) {
            EXPECT_GE(secure.blocksFreed, 1u) << "the search saw no buffer of the word freed";
            EXPECT_TRUE(plain.inFreedMemory) << "the rig sees no unwiped string in freed memory";
        } else {
            EXPECT_TRUE(plain.onStack) << "the rig sees no unwiped string on the stack";
        }
    }
}
