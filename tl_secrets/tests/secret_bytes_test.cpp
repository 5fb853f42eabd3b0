#include "tl_secrets/secret_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace tl {
namespace {

TEST(SecretBytes, ARoomStartsZeroedIsFilledInPlaceAndShrinksToWhatWasFilled)
{
    SecretBytes room = SecretBytes::zeroed(8);
    ASSERT_EQ(room.size(), 8u);
    EXPECT_TRUE(std::all_of(room.data(), room.data() + room.size(), [](unsigned char b) { return b == 0; }));
    room.writableData()[0] = 0x5a;
    room.shrink(3);
    room.shrink(6); // never grows back
    ASSERT_EQ(room.bytes().size(), 3u);
    EXPECT_EQ(room.bytes()[0], 0x5a);

    const SecretBytes empty = SecretBytes::zeroed(0);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_NE(empty.data(), nullptr); // libsodium's calls refuse a null room
    EXPECT_EQ(SecretBytes().data(), nullptr);
}

TEST(SecretBytes, ACopyMovesOwnershipAndAReadOnlyOneIsStillReleased)
{
    const std::array<unsigned char, 4> raw {1, 2, 3, 4};
    SecretBytes key(raw);
    key.makeReadOnly();
    EXPECT_EQ(key.bytes()[3], 4);
    SecretBytes moved(std::move(key));
    EXPECT_TRUE(key.isEmpty());
    EXPECT_EQ(key.data(), nullptr);
    ASSERT_EQ(moved.size(), 4u);
    // Releasing a read-only block must lift its guard first, or this faults.
    moved = SecretBytes::zeroed(2);
    EXPECT_EQ(moved.size(), 2u);
}

} // namespace
} // namespace tl
