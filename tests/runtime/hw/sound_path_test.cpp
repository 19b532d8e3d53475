// The whole sound path, heard through sox: a 1 kHz sine voice in ARAM is
// mixed by the AX program on the game's list mails, played block by block by
// the AI DMA, and written to the WAV dump, whose levels sox measures.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "runtime/events.h"
#include "runtime/hw/ai.h"
#include "tests/runtime/hw/fake_audio_device.h"
#include "tests/runtime/hw/sound_fixture.h"

namespace {

// sox's "stat" of one channel of a WAV file, by its labels.
std::map<std::string, double> soxStat(const std::string& path, int channel)
{
    std::map<std::string, double> stat;
    const std::string command = "sox '" + path + "' -n remix " + std::to_string(channel) + " stat 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return stat;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        const std::string text = line;
        const size_t colon = text.find(':');
        if (colon == std::string::npos)
            continue;
        std::string label = text.substr(0, colon);
        std::string squeezed;
        for (char ch : label)
            if (ch != ' ' || (!squeezed.empty() && squeezed.back() != ' '))
                squeezed += ch;
        stat[squeezed] = std::atof(text.c_str() + colon + 1);
    }
    pclose(p);
    return stat;
}

TEST(SoundPath, AnAxVoiceHeardThroughTheDump)
{
    GuestFixture fx;
    SoundBus bus;
    const std::string path = testing::TempDir() + "sound_path_test_" + std::to_string(getpid()) + ".wav";
    AudioOutput out(1, {{"QX_AUDIO_DUMP", path.c_str()}, {"QX_NO_AUDIO", "1"}});
    bootDsp();

    // One period of a 1 kHz sine at 32 kHz, half of full scale, looped.
    std::vector<s16> sine(32);
    for (int k = 0; k < 32; ++k)
        sine[size_t(k)] = s16(std::lround(16384 * std::sin(2 * M_PI * k / 32)));
    aramPcm16(0x10000, sine);
    const u32 voice = fx.alloc(256, 32);
    VoiceBlock::pcm16(0x10000, 0x10000 + 31)
        .set(rt::voice::kSrcType, 0)  // the polyphase converter at ratio 1
        .set(rt::voice::kLooping, 1)
        .set(9, 0x8000)   // left at unity
        .set(11, 0x4000)  // right at half
        .write(fx, voice);
    const u32 table = fx.alloc(64, 32), surround = fx.alloc(640, 32), list = fx.alloc(64, 32);
    const u32 buffers[2] = {fx.alloc(640, 32), fx.alloc(640, 32)};

    rt::aiWriteAt(0x00, 0x40, rt::tbNow());  // the DMA plays at 32 kHz
    for (int frame = 0; frame < 200; ++frame) {
        const u32 buffer = buffers[frame & 1];
        CommandList().h(0).w(table).h(2).w(voice).h(14).w(surround).w(buffer).h(15).write(fx, list);
        sendMailToDsp(0xBABE0000 | 36);
        sendMailToDsp(list);
        ASSERT_EQ(readMailFromDsp(), 0xDCD10001u);
        dspWrite16(0x0A, 0x0080);
        dspWrite16(0x30, buffer >> 16);
        dspWrite16(0x32, buffer & 0xFFFF);
        if (frame == 0)
            dspWrite16(0x36, 0x8000 | 20);  // 20 blocks of 32 bytes: one 160-frame mix
        else
            rt::onAiAt(rt::aiDueTb());
    }
    dspWrite16(0x36, 0);

    // Left: the sine through phase 0 of the converter, (32767·x) >> 15,
    // so its peak is 16383. Right: half of that.
    const double peak = 16383.0 / 32768, rms = 16384.0 / std::sqrt(2.0) / 32768;
    struct Case {
        const char* name;
        int channel;
        double peak, rms;
    };
    const Case kCases[] = {{"left", 1, peak, rms}, {"right", 2, peak / 2, rms / 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, double> stat = soxStat(path, c.channel);
        ASSERT_TRUE(stat.count("Samples read")) << "sox did not read " << path << " (is sox installed?)";
        EXPECT_EQ(stat["Samples read"], 200 * 160);
        EXPECT_EQ(stat["Length (seconds)"], 1.0);
        EXPECT_NEAR(stat["Maximum amplitude"], c.peak, 1e-4);
        EXPECT_NEAR(stat["RMS amplitude"], c.rms, 2e-4);
        EXPECT_NEAR(stat["Rough frequency"], 1000, 10);
    }
}

}  // namespace
