// The bridge's texture identity: loads that differ in any part are different textures.
#include "lumen/texture/texture_identity.h"

#include <absl/container/flat_hash_map.h>
#include <gtest/gtest.h>

namespace {

using lumen::texture::TextureIdentityKey;

TEST(TextureIdentity, LoadsThatDifferAnywhereAreDifferentTextures)
{
    const TextureIdentityKey base{0x00100000, 0x4007F07F, 3, true};
    struct Case {
        const char* name;
        TextureIdentityKey other;
    };
    // In the first case both keys would pack to 0x0310000000000000: 0x00100000 with 3 levels, and
    // 0x02100000 with 1.
    const Case kCases[] = {
        // Packed as (address << 32) ^ (levels << 56), these two met.
        {"address bit 25 against the level count", {0x02100000, 0x4007F07F, 1, true}},
        {"another address", {0x00100020, 0x4007F07F, 3, true}},
        {"another size or format", {0x00100000, 0x5007F07F, 3, true}},
        {"another level count", {0x00100000, 0x4007F07F, 2, true}},
        {"not mipmapped", {0x00100000, 0x4007F07F, 3, false}},
    };
    absl::flat_hash_map<TextureIdentityKey, int> ids;
    ids[base] = 1;
    int next = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.other == base);
        // The insert succeeds only if no equal key is present, so each case is checked against the
        // earlier cases as well as the base.
        EXPECT_TRUE(ids.emplace(c.other, next++).second);
    }
    // A key built afresh from the base's values must find its entry; operator[] would insert 0 on
    // a miss.
    EXPECT_EQ(ids[(TextureIdentityKey{0x00100000, 0x4007F07F, 3, true})], 1);
}

}  // namespace
