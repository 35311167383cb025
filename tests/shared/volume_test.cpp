/*
 * Volume states, volume keys and the application's display name.
 */
#include "app_name.h"
#include "volume.h"

#include "image.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(VolumeState, RawValues)
{
    // The position of each entry is the raw value the state must have, so the order of this list
    // is itself the expectation. A new state needs its entry at its own number and a higher bound
    // in the loop below.
    const VolumeState all[] = {
        VolumeState::unknown, VolumeState::readWrite, VolumeState::readOnlyRequested,
        VolumeState::readOnlyDirty, VolumeState::readOnlyHibernated, VolumeState::readOnlyDevice,
        VolumeState::readOnlyUnsupported, VolumeState::writeError, VolumeState::readOnlyDamaged,
        VolumeState::lockedBitLocker,
    };
    for (uint64_t raw = 0; raw < 10; raw++) {
        ASSERT_TRUE(volumeStateFromRaw(raw).has_value()) << raw;
        EXPECT_EQ(*volumeStateFromRaw(raw), all[raw]);
        EXPECT_EQ(rawValue(all[raw]), raw);
    }
    EXPECT_EQ(volumeStateFromRaw(9), VolumeState::lockedBitLocker);
    // 10 is the first value past the last state. 2^32 has 32 zero low bits, so a conversion that
    // narrowed its argument before the range check would take it for 0 and answer a state.
    for (uint64_t raw : {uint64_t(10), uint64_t(11), uint64_t(1) << 32, UINT64_MAX})
        EXPECT_FALSE(volumeStateFromRaw(raw).has_value()) << raw;
}

TEST(VolumeKey, UuidElseNameAndSize)
{
    EXPECT_EQ(volumeKey("6F1D2C3B-0000-4A4A-8B8B-0123456789AB", "DATA", 64000000000),
              "6F1D2C3B-0000-4A4A-8B8B-0123456789AB");
    EXPECT_EQ(volumeKey("", "DATA", 64000000000), "DATA|64000000000");
    // The separator stays even with nothing before it, so the key of a nameless volume of size 0
    // is still not empty.
    EXPECT_EQ(volumeKey("", "", 0), "|0");

    EXPECT_EQ(upperCasedKey("6f1d-ab|data"), "6F1D-AB|DATA");
    // Letters outside ASCII must change too: é is the bytes C3 A9 and É is C3 89, so upper-casing
    // byte by byte with ASCII rules would fail here.
    EXPECT_EQ(upperCasedKey("clé été|1000"), "CLÉ ÉTÉ|1000");
    // The literal is split because a \x escape takes in all hex digits that follow, and "ab" are
    // hex digits.
    EXPECT_EQ(upperCasedKey("\xFF" "ab"), "\xFF" "AB"); /* odd bytes kept */
    EXPECT_EQ(gateKeyList({"b-2", "A-1", "c|3", "a-0"}), (std::vector<std::string>{"A-0", "A-1", "B-2", "C|3"}));
    EXPECT_TRUE(gateKeyList({}).empty());
}

TEST(AppDisplayName, OnlyOurOwnNamesAreTaken)
{
    struct Case {
        const char *what;
        std::optional<plist_value> value;
        const char *expected;
    };
    // "Pro" is kept while "File System" falls back to the default, so a test for the leading words
    // alone would not pass.
    const Case cases[] = {
        {"the plain name", plist_value::make_string("Corvane Lumbra"), "Corvane Lumbra"},
        {"an edition", plist_value::make_string("Corvane Lumbra Pro"), "Corvane Lumbra Pro"},
        {"the extension's", plist_value::make_string("Corvane Lumbra File System"), "Corvane Lumbra"},
        {"another product", plist_value::make_string("Disk Tool"), "Corvane Lumbra"},
        {"other case", plist_value::make_string("corvane lumbra"), "Corvane Lumbra"},
        {"not text", plist_value::make_integer(7), "Corvane Lumbra"},
        {"missing", std::nullopt, "Corvane Lumbra"},
    };
    for (const auto &c : cases) {
        memory_bundle_info bundle;
        if (c.value)
            bundle.info.dictionary.emplace_back("CFBundleDisplayName", *c.value);
        EXPECT_EQ(makeAppDisplayName(bundle), c.expected) << c.what;
    }
}

TEST(AppDisplayName, InfoFileBesideTheProgram)
{
    TempDir dir;
    plist_value info = plist_value::make_dictionary();
    info.dictionary.emplace_back("CFBundleDisplayName", plist_value::make_string("Corvane Lumbra Beta"));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plist_encode_binary(info, &bytes));
    {
        // The inner scope closes the stream, which flushes the bytes to disk before
        // plist_bundle_info opens the same file.
        std::ofstream f(dir.file("Info.plist"), std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    plist_bundle_info found(dir.file("Info.plist"));
    EXPECT_EQ(makeAppDisplayName(found), "Corvane Lumbra Beta");
    plist_bundle_info missing(dir.file("nothing.plist"));
    EXPECT_EQ(makeAppDisplayName(missing), "Corvane Lumbra");
    /* the test program has no info file: the default, kept for the process */
    EXPECT_EQ(appDisplayName(), "Corvane Lumbra");
    // Equal addresses show that both calls refer to one stored string and not to a fresh copy.
    EXPECT_EQ(&appDisplayName(), &appDisplayName());
}

} // namespace
