// Fuzzes the card-image tools on arbitrary card images and GCI files. Beyond
// not crashing: every listed file is a valid GCI file, a failed put leaves
// the image exactly as it was, and a GCI file put on a fresh card lists back.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mods/card_image.h"

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

std::vector<u8> oneBlockSave()
{
    std::vector<u8> gci(rt::card::kEntrySize + rt::card::kBlockSize, 0x5A);
    const char id[] = "GKVEQ9";
    std::copy(id, id + 6, gci.begin());
    std::fill(gci.begin() + 8, gci.begin() + 40, 0);
    gci[rt::card::kEntryBlockCount] = 0;
    gci[rt::card::kEntryBlockCount + 1] = 1;
    return gci;
}

// The save on the card: the same entry apart from its first block, the same blocks.
bool sameSave(const std::vector<u8>& listed, const std::vector<u8>& gci)
{
    const size_t length = rt::card::kEntrySize + size_t(rt::card::info(gci).blocks) * rt::card::kBlockSize;
    if (listed.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (listed[i] != gci[i] && i != rt::card::kEntryFirstBlock && i != rt::card::kEntryFirstBlock + 1)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<u8> input(data, data + size);
    std::string error;

    // The input as a card image.
    rt::card::isFormatted(input);
    std::vector<std::vector<u8>> files;
    if (rt::card::listFiles(input, files, error)) {
        for (const std::vector<u8>& f : files) {
            check(rt::card::validGci(f, error));
            rt::card::info(f);
        }
    }
    std::vector<u8> image = input;
    if (!rt::card::putFile(image, oneBlockSave(), error))
        check(image == input);

    // The input as a GCI file, put on a fresh card.
    if (rt::card::validGci(input, error)) {
        std::vector<u8> card(16 * rt::card::kBlockSize, 0xFF);
        rt::card::format(card, 0x1234);
        const std::vector<u8> fresh = card;
        if (rt::card::putFile(card, input, error)) {
            files.clear();
            check(rt::card::listFiles(card, files, error) && files.size() == 1 && sameSave(files[0], input));
        } else {
            check(card == fresh);
        }
    }
    return 0;
}
