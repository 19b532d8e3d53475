// Writes the fuzzers' starting inputs: a plain disc, its WIA and RVZ forms
// (zstd, stored, packed junk), a module, a memory card and a GCI file, all
// made by the test fixtures.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/rel_builder.h"
#include "tests/disc/fixtures/wia_writer.h"
#include "tests/runtime/mods/card_fixture.h"

// Turns a few small plans into seed files, using one subdirectory of the given root for each of
// four fuzzers. The single disc built first supplies both the plain image and the bytes that
// writeWia packs, so all the disc seeds hold the same content in different containers. Objects are
// reused on the way down: the junk ranges go from the plan to the RVZ options, and those options
// are altered once for the stored form, so the order of the writes matters. Any argument count but
// one ends with status 2 before anything is written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    // mkdir makes one level only, so the root itself must exist already. Its result is ignored,
    // which lets a second run reuse the directories.
    for (const char* t : {"fuzz_disc_image", "fuzz_file_table", "fuzz_rel_link", "fuzz_card_image"})
        ::mkdir((root + "/" + t).c_str(), 0755);

    fixtures::DiscPlan plan;
    plan.text.push_back({.address = 0x80003100, .bytes = fixtures::pattern(0x100, 1)});
    plan.data.push_back({.address = 0x80200000, .bytes = fixtures::text(0x80, 2)});
    plan.files.push_back({.path = "shared/vtro.rel", .bytes = fixtures::text(0x300, 3)});
    plan.files.push_back({.path = "stream/a.dat", .bytes = fixtures::pattern(0x40, 4)});
    plan.minSize = 0x30000;
    plan.junk.push_back({0x12345, 0x9000, fixtures::junkSeed(5)});
    const fixtures::Disc disc = fixtures::buildDisc(plan);
    fixtures::writeFile(root + "/fuzz_disc_image/disc.iso", disc.bytes);
    fixtures::writeFile(root + "/fuzz_file_table/disc.iso", disc.bytes);
    // The walker takes its input as a bare table, so it gets the disc's table cut out on its own;
    // the whole disc above serves the readers that open an image.
    fixtures::writeFile(root + "/fuzz_file_table/fst.bin",
                        std::vector<u8>(disc.bytes.begin() + disc.fstOffset,
                                        disc.bytes.begin() + disc.fstOffset + disc.fstSize));

    fixtures::WiaOptions rvz;
    rvz.chunkSize = 0x8000;
    rvz.junk = plan.junk;
    fixtures::writeFile(root + "/fuzz_disc_image/disc.rvz", fixtures::writeWia(disc.bytes, rvz).bytes);
    // Only the compression changes: chunk size and junk ranges stay as they were for disc.rvz.
    rvz.compression = 0;
    fixtures::writeFile(root + "/fuzz_disc_image/stored.rvz", fixtures::writeWia(disc.bytes, rvz).bytes);
    fixtures::WiaOptions wia;
    wia.rvz = false;
    wia.regions = {{0x80, 0x10000}, {0x20000, 0x8000}};
    fixtures::writeFile(root + "/fuzz_disc_image/disc.wia", fixtures::writeWia(disc.bytes, wia).bytes);

    fixtures::RelPlan rel;
    rel.sections = {fixtures::RelSection{},
                    fixtures::RelSection{.bytes = fixtures::pattern(0x40, 6), .executable = true},
                    fixtures::RelSection{.bytes = fixtures::pattern(0x20, 7)},
                    fixtures::RelSection{.size = 0x40, .bss = true}};
    const u8 kTypes[] = {1, 2, 3, 4, 5, 6, 10, 11};
    // Eight pairs at offsets 0 to 28. For i = 6 the first is {1, 1, 24, 10, 1, 48}; the second
    // swaps type 10 for 1 and carries the address 0x80001006.
    for (u32 i = 0; i < 8; ++i) {
        rel.relocs.push_back({1, 1, 4 * i, kTypes[i], u8(1 + i % 3), 8 * i});
        rel.relocs.push_back({0, 2, 4 * i, kTypes[i] == 10 || kTypes[i] == 11 ? u8(1) : kTypes[i], 0, 0x80001000 + i});
    }
    rel.entrySection[0] = 1;
    fixtures::writeFile(root + "/fuzz_rel_link/module.rel", fixtures::buildRel(rel));

    const std::vector<u8> save = fixtures::makeGci("GKVEQ9", "story", 1000, 2, 1);
    fixtures::writeFile(root + "/fuzz_card_image/card.raw",
                        fixtures::makeCard({save, fixtures::makeGci("GKVEQ9", "other", 5, 1, 2)}, 8 * 0x2000));
    fixtures::writeFile(root + "/fuzz_card_image/save.gci", save);
    return 0;
}
