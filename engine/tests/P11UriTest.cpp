/*
 * Tests the PKCS#11 URI parser and the functions that match tokens against its attributes. The
 * parser hands each decoded attribute to a callback with a context pointer, and the callbacks here
 * copy what they see so that it can be compared after the call. A result of 1 means success, 0 a
 * faulty URI with an error queued, and a callback's own refusal comes back unchanged. Tables of
 * accepted, refused and truncated URIs are followed by tests of PIN handling and of token
 * filtering.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/err.h>

#include "p11/uri.h"
#include "xteng_err.h"

namespace {

using kv_eng_uri::attribute;

// In the tables below the types are 1 manufacturer, 2 serial, 3 model, 4 token, 5 id, 6 object, 7
// pin-value and 8 pin-source.
struct Seen {
    int type;
    std::string value;
};

struct Collector {
    std::vector<Seen> seen;
    int stopAtType = 0;  // the callback refuses this type with -1
};

// Records the attribute before deciding, so a refused one is counted too. Types start at 1, so the
// default stopAtType of 0 refuses nothing.
int collect(const attribute &attr, void *context)
{
    auto *collector = static_cast<Collector *>(context);
    // Copied by pointer and size, because a value can hold zero bytes, as id=%00%ff%Fe does.
    collector->seen.push_back({attr.type, std::string(attr.value.view.data, attr.value.view.size)});
    return attr.type == collector->stopAtType ? -1 : 1;
}

int parse(const std::string &uri, Collector &collector)
{
    // Old errors are dropped so that whatever is queued afterwards comes from this call.
    ERR_clear_error();
    return kv_eng_uri::parse(collect, &collector, kv_eng_string_view_from_data(uri.data(), uri.size()));
}

// Gives one printable string for both comparison and failure messages, since Seen has no equality
// operator. Bytes outside printable ASCII appear as \x and their decimal value, so type 5 with
// byte 0xAB reads 5:\x171|.
std::string describe(const std::vector<Seen> &seen)
{
    std::string out;
    for (const Seen &s : seen) {
        out += std::to_string(s.type) + ":";
        // Read as unsigned char so that bytes from 0x80 up don't turn negative in the range test
        // and the number.
        for (unsigned char c : s.value)
            out += (c >= 0x20 && c < 0x7f) ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
        out += "|";
    }
    return out;
}

struct AcceptedCase {
    const char *uri;
    std::vector<Seen> expected;
};

class AcceptedUri : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedUri, YieldsDecodedAttributesInOrder)
{
    Collector collector;
    ASSERT_EQ(parse(GetParam().uri, collector), 1);
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(describe(collector.seen), describe(GetParam().expected));
}

// Splitting comes before decoding, so an escaped separator such as %3B or %26 stays part of the
// value. In the query a plain ; or a second ? is ordinary text. No attributes and an empty value
// are both valid, and hex digits may be of either case.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedUri,
    testing::Values(
        AcceptedCase{"pkcs11:", {}},
        AcceptedCase{"pkcs11:token=My%20Token;id=%01%02", {{4, "My Token"}, {5, std::string("\x01\x02", 2)}}},
        AcceptedCase{"pkcs11:object=a%3Bb", {{6, "a;b"}}},
        AcceptedCase{"pkcs11:object=a%3fb%26c", {{6, "a?b&c"}}},
        AcceptedCase{"pkcs11:id=%00%ff%Fe", {{5, std::string("\x00\xff\xfe", 3)}}},
        AcceptedCase{"pkcs11:manufacturer=Maker;serial=0042;model=M1;token=T;id=%AB;object=key",
                     {{1, "Maker"}, {2, "0042"}, {3, "M1"}, {4, "T"}, {5, "\xab"}, {6, "key"}}},
        AcceptedCase{"pkcs11:token=",  {{4, ""}}},
        AcceptedCase{"pkcs11:token=T?pin-value=12;34", {{4, "T"}, {7, "12;34"}}},
        AcceptedCase{"pkcs11:object=k?pin-value=1%262&pin-source=file:/run/pin",
                     {{6, "k"}, {7, "1&2"}, {8, "file:/run/pin"}}},
        AcceptedCase{"pkcs11:object=k?pin-source=file:/a%20b", {{6, "k"}, {8, "file:/a b"}}},
        AcceptedCase{"pkcs11:token=a?pin-value=x?y", {{4, "a"}, {7, "x?y"}}}));

struct RefusedCase {
    const char *uri;
    size_t callbacks;  // attributes handed over before the fault was found
};

class RefusedUri : public testing::TestWithParam<RefusedCase> {};

// Attributes are delivered as parsing goes, so the callback may already have run when 0 is
// returned, and a caller must then discard what it collected.
TEST_P(RefusedUri, FailsWithWrongUri)
{
    Collector collector;
    EXPECT_EQ(parse(GetParam().uri, collector), 0);
    const unsigned long code = ERR_get_error();
    EXPECT_EQ(ERR_GET_LIB(code), kv_eng_err_lib_code());
    EXPECT_EQ(ERR_GET_REASON(code), XTENG_R_WRONG_URI);
    EXPECT_EQ(ERR_get_error(), 0u) << "exactly one error is recorded";
    EXPECT_EQ(collector.seen.size(), GetParam().callbacks);
}

// The count shows where parsing stopped. A trailing separator fails after the attribute before it,
// while a bad escape or a repeated name fails before its own callback, so id, object, id gives 2.
// The bytes C1 B1 are "A1" with the top bit set, which a decoder that ignores that bit would
// accept.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedUri,
    testing::Values(
        RefusedCase{"pkcs11", 0}, RefusedCase{"PKCS11:token=a", 0}, RefusedCase{"", 0},
        RefusedCase{"pkcs11:label=a", 0},              // unknown attribute
        RefusedCase{"pkcs11:Token=a", 0},              // names are case-sensitive
        RefusedCase{"pkcs11:token=a;slot-id=1", 1},    // unknown attribute after a known one
        RefusedCase{"pkcs11:token=a;", 1}, RefusedCase{"pkcs11:token=a?", 1},
        RefusedCase{"pkcs11:token=a?pin-value=1&", 2},
        RefusedCase{"pkcs11:pin-value=1", 0},          // query attribute in the path
        RefusedCase{"pkcs11:token=a?object=b", 1},     // path attribute in the query
        RefusedCase{"pkcs11:?", 0}, RefusedCase{"pkcs11:?pin-value=1", 0},
        RefusedCase{"pkcs11:;token=a", 0},
        RefusedCase{"pkcs11:id=%4", 0}, RefusedCase{"pkcs11:id=%G1", 0}, RefusedCase{"pkcs11:id=%1G", 0},
        RefusedCase{"pkcs11:id=%", 0}, RefusedCase{"pkcs11:id=ab%", 0}, RefusedCase{"pkcs11:id=a%1", 0},
        RefusedCase{"pkcs11:id=%%%", 0}, RefusedCase{"pkcs11:object=abcdef%", 0},
        RefusedCase{"pkcs11:object=abcdef%4", 0}, RefusedCase{"pkcs11:object=abc%41%", 0}, RefusedCase{"pkcs11:id=%\xc1\xb1", 0},
        RefusedCase{"pkcs11:token=a;id=%4;object=b", 1},  // an escape cut short by a separator
        RefusedCase{"pkcs11:token=a;token=b", 1},         // an attribute given twice
        RefusedCase{"pkcs11:id=%01;object=o;id=%02", 2},
        RefusedCase{"pkcs11:token=a?pin-value=1&pin-value=2", 2},
        RefusedCase{"pkcs11:object=o?pin-source=file:/a&pin-source=file:/b", 2}));

// A view that stops inside an escape, over memory that goes on with the digits that would complete
// it. Each value is long enough for its count of "%", so only the escape's own bound check can
// refuse it; read past the view, the escape would decode.
struct CutEscapeCase {
    const char *memory;
    size_t viewLength;
    const char *wholeValue;  // what the whole memory decodes to
};

// GoogleTest finds this overload by argument type and uses it to name the case in its messages.
void PrintTo(const CutEscapeCase &c, std::ostream *out)
{
    *out << '"' << std::string(c.memory, c.viewLength) << "\" of \"" << c.memory << '"';
}

class CutEscape : public testing::TestWithParam<CutEscapeCase> {};

TEST_P(CutEscape, EscapeAtTheVeryEndIsNotReadPastTheValue)
{
    const CutEscapeCase &c = GetParam();
    const std::string memory = c.memory;
    // The view must be shorter than the memory, or there would be nothing beyond it to read by
    // mistake.
    ASSERT_LT(c.viewLength, memory.size());
    Collector collector;
    ERR_clear_error();
    EXPECT_EQ(kv_eng_uri::parse(collect, &collector, kv_eng_string_view_from_data(memory.data(), c.viewLength)), 0)
        << describe(collector.seen);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), XTENG_R_WRONG_URI);

    // Parsing the whole text proves that it is valid, so the refusal above came from the cut
    // alone.
    Collector whole;
    ASSERT_EQ(parse(memory, whole), 1);
    ASSERT_FALSE(whole.seen.empty());
    EXPECT_EQ(whole.seen.back().value, c.wholeValue);
}

// The first text has 15 characters: a view of 14 ends in "%4" and one of 13 in a bare "%". The
// last case cuts an escape inside a query value.
INSTANTIATE_TEST_SUITE_P(UriParse, CutEscape,
                         testing::Values(CutEscapeCase{"pkcs11:id=ab%41", 14, "abA"},
                                         CutEscapeCase{"pkcs11:id=ab%41", 13, "abA"},
                                         CutEscapeCase{"pkcs11:object=x%41%42", 20, "xAB"},
                                         CutEscapeCase{"pkcs11:token=t?pin-value=12%34", 29, "124"}));

TEST(UriParse, CallbackRefusalStopsParsingWithItsResult)
{
    Collector collector;
    collector.stopAtType = kv_eng_uri::ID;
    // The id is refused, so token and id are the two attributes seen. The malformed model=%zz lies
    // beyond that point: had parsing gone on, the result would be 0 with an error queued.
    EXPECT_EQ(parse("pkcs11:token=a;id=%01;object=b;model=%zz", collector), -1);
    EXPECT_EQ(collector.seen.size(), 2u);
    EXPECT_EQ(ERR_peek_error(), 0u) << "the parser adds nothing to a callback's refusal";
}

// Keeps the raw pointer past the callback on purpose, so the test can look at the buffer after its
// release. The copy is taken while the value is still valid.
struct PinProbe {
    const char *data = nullptr;
    size_t size = 0;
    std::string copy;
};

int probe_pin(const attribute &attr, void *context)
{
    auto *probe = static_cast<PinProbe *>(context);
    if (attr.type == kv_eng_uri::PIN_VALUE) {
        probe->data = attr.value.view.data;
        probe->size = attr.value.view.size;
        probe->copy.assign(attr.value.view.data, attr.value.view.size);
    }
    return 1;
}

TEST(UriParse, PinValueLivesInSecureMemoryWipedAfterTheCallback)
{
    // With a secure heap the released PIN buffer stays mapped, so its wiping can be observed.
    if (CRYPTO_secure_malloc_initialized() == 0) {
        // The secure heap is global to the process, so it is set up only if nothing has done so
        // yet.
        ASSERT_EQ(CRYPTO_secure_malloc_init(1 << 16, 16), 1);
    }
    const std::string pin = "s3cret-PIN-long-enough-to-span-list-links";
    // One letter is escaped (%63 is "c"), so the value has to be decoded and can't simply point
    // into the URI.
    const std::string uri = "pkcs11:token=T?pin-value=" + pin.substr(0, 2) + "%63" + pin.substr(3);
    PinProbe probe;
    ASSERT_EQ(kv_eng_uri::parse(probe_pin, &probe, kv_eng_string_view_from_data(uri.data(), uri.size())), 1);
    // This must stop the test on failure: if no PIN was delivered, probe.data is null and the
    // reads below would crash.
    ASSERT_EQ(probe.copy, pin);
    EXPECT_EQ(CRYPTO_secure_allocated(probe.data), 1) << "the decoded PIN is on the secure heap";
    // The secure heap keeps its free-list links in the first 16 bytes of a freed block.
    const std::string after(probe.data, probe.size);
    EXPECT_EQ(after.find("PIN"), std::string::npos);
    // The PIN has 41 characters, so 25 bytes lie beyond the links and must all be zero. "PIN"
    // itself sits at offset 7, where the links alone could hide it.
    EXPECT_EQ(after.substr(16), std::string(probe.size - 16, '\0')) << "the PIN bytes were wiped";
}

TEST(UriParse, RefusedUriKeepsThePinOutOfTheErrorText)
{
    Collector collector;
    // Repeating pin-value forces the failure after the parser has already handled a PIN.
    EXPECT_EQ(parse("pkcs11:token=T?pin-value=hunter2&pin-value=hunter2", collector), 0);
    const char *file = nullptr;
    const char *data = nullptr;
    int flags = 0;
    int line = 0;
    const unsigned long code = ERR_get_error_all(&file, &line, nullptr, &data, &flags);
    // Without a recorded error the searches below would pass without checking anything.
    ASSERT_NE(code, 0u);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    EXPECT_EQ(std::string(text).find("hunter2"), std::string::npos);
    EXPECT_TRUE(data == nullptr || std::string(data).find("hunter2") == std::string::npos);
}

// Token fields are padded with blanks and have no terminator. The label and serial are copied
// without a length check, so they must fit their fields.
kv_eng_uri::device tokenWith(const std::string &label, const std::string &serial)
{
    kv_eng_uri::device token{};
    std::memset(token.info.label, ' ', sizeof(token.info.label));
    std::memset(token.info.manufacturerID, ' ', sizeof(token.info.manufacturerID));
    std::memset(token.info.model, ' ', sizeof(token.info.model));
    std::memset(token.info.serialNumber, ' ', sizeof(token.info.serialNumber));
    std::memcpy(token.info.label, label.data(), label.size());
    std::memcpy(token.info.serialNumber, serial.data(), serial.size());
    std::memcpy(token.info.manufacturerID, "Maker", 5);
    std::memcpy(token.info.model, "Model 1", 7);
    return token;
}

// The result only points into value. With a literal argument the temporary string dies at the end
// of the full expression, so the result must be used within the same statement.
attribute attr(kv_eng_uri::attribute_type type, const std::string &value)
{
    return {type, kv_eng_string_view_from_data(value.data(), value.size())};
}

TEST(UriTokens, ATokenFieldMatchesWithoutItsPaddingAndCaseSensitively)
{
    const kv_eng_uri::device token = tokenWith("ABC", "0001");
    EXPECT_EQ(kv_eng_uri::match_token(token, attr(kv_eng_uri::TOKEN, "ABC")), 1);
    EXPECT_EQ(kv_eng_uri::match_token(token, attr(kv_eng_uri::TOKEN, "abc")), 0);
    // Padding is dropped from the token's side only, so a trailing blank in the URI value counts.
    EXPECT_EQ(kv_eng_uri::match_token(token, attr(kv_eng_uri::TOKEN, "ABC ")), 0);
    EXPECT_EQ(kv_eng_uri::match_token(token, attr(kv_eng_uri::SERIAL, "0001")), 1);
    EXPECT_EQ(kv_eng_uri::match_token(token, attr(kv_eng_uri::MANUFACTURER, "Maker")), 1);
    EXPECT_EQ(kv_eng_uri::match_token(token, attr(kv_eng_uri::MODEL, "Model 1")), 1);
    EXPECT_EQ(kv_eng_uri::match_token(tokenWith("", "1"), attr(kv_eng_uri::TOKEN, "")), 1);
    ERR_clear_error();
    // An id doesn't describe a token, so the answer is -1 with an error, distinct from 0 for a
    // plain mismatch.
    EXPECT_EQ(kv_eng_uri::match_token(token, attr(kv_eng_uri::ID, "x")), -1);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), XTENG_R_UNSUPPORTED_ATTR_TYPE);
}

TEST(UriTokens, TheFilterKeepsTheMatchesInTheirOrder)
{
    kv_eng_uri::device devices[] = {tokenWith("A", "1"), tokenWith("B", "2"), tokenWith("A", "3")};
    kv_eng_uri::device_list list{devices, 3};
    ASSERT_EQ(kv_eng_uri::filter_devices(&list, attr(kv_eng_uri::TOKEN, "A")), 1);
    ASSERT_EQ(list.count, 2u);
    // The filter compacts the caller's array in place: the token with serial 3 moves from index 2
    // to 1.
    EXPECT_EQ(devices[1].info.serialNumber[0], '3');
    // An object name doesn't describe a token, so this gives 0 although both remaining labels are
    // "A".
    EXPECT_EQ(kv_eng_uri::filter_devices(&list, attr(kv_eng_uri::OBJECT, "A")), 0);
}

}  // namespace
