/*
 * Checks the generator of object ids and their conversion to and from hexadecimal text, which must
 * undo each other for every byte value.
 */
#include "corvane/ObjectId.h"

#include <boost/algorithm/hex.hpp>
#include <gtest/gtest.h>

using Corvane::ObjectId;

TEST(ObjectId, generatedIdsHaveEightBytesAndDiffer)
{
    const ObjectId first = Corvane::generateObjectId();
    const ObjectId second = Corvane::generateObjectId();
    EXPECT_EQ(first.size(), 8u);
    EXPECT_NE(first, second);
    const std::string text = Corvane::objectIdToHex(first);
    // Two digits stand for each byte, so eight bytes give 16 characters and a small byte such as
    // 0x0A keeps its leading zero.
    EXPECT_EQ(text.size(), 16u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ObjectId, textIsLowerCaseHexAndDecodingAcceptsEitherCase)
{
    const ObjectId bytes{0x0A, 0xFF};
    EXPECT_EQ(Corvane::objectIdToHex(bytes), "0aff");
    EXPECT_EQ(Corvane::objectIdFromHex("0aff"), bytes);
    EXPECT_EQ(Corvane::objectIdFromHex("0AFF"), bytes);
    EXPECT_EQ(Corvane::objectIdToHex({}), "");
    EXPECT_EQ(Corvane::objectIdFromHex(""), ObjectId{});
    const ObjectId all = [] {
        ObjectId id;
        for (int b = 0; b < 256; ++b)
            id.push_back(static_cast<unsigned char>(b));
        return id;
    }();
    EXPECT_EQ(Corvane::objectIdFromHex(Corvane::objectIdToHex(all)), all);
}

TEST(ObjectId, malformedTextRaisesBoostDecodingErrors)
{
    EXPECT_THROW(Corvane::objectIdFromHex("0af"), boost::algorithm::not_enough_input);
    // This text and the next have an even length, so it is the bad character that is refused here,
    // not a missing digit.
    EXPECT_THROW(Corvane::objectIdFromHex("0g"), boost::algorithm::non_hex_input);
    EXPECT_THROW(Corvane::objectIdFromHex("0a f"), boost::algorithm::non_hex_input);
}
