/* A loop-heavy workload in the shape of console library code: a bitwise
 * CRC, an insertion sort, byte copies and single-precision matrix work.
 * Linked flat at a fixed guest address; it uses no library and no data of
 * its own besides constants. */
#include <stdint.h>

/* Runs four small workloads per round over one caller-supplied buffer and adds values from their
   results to the returned sum. The buffer holds 16384 source bytes, their copy, 1024 integers and
   three 4 by 4 matrices, 37056 bytes in all. The seed runs on from round to round but restarts
   with each call, so a call with the same round count repeats the same data. */
enum { kBytes = 16384, kInts = 1024, kMatrices = 256 };

static uint32_t crc32(const uint8_t* p, uint32_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        crc ^= p[i];
        /* The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
           applied without a branch. */
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static void insertionSort(int32_t* a, uint32_t n)
{
    for (uint32_t i = 1; i < n; ++i) {
        const int32_t v = a[i];
        uint32_t j = i;
        while (j > 0 && a[j - 1] > v) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = v;
    }
}

static void copyBytes(uint8_t* d, const uint8_t* s, uint32_t n)
{
    while (n--)
        *d++ = *s++;
}

/* out must not overlap a or b: its elements are stored while later ones still read the inputs. */
static void multiply(float* out, const float* a, const float* b)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * r + k] * b[4 * k + c];
            out[4 * r + c] = sum;
        }
}

/* Its own section lets it be linked first, which matters because the interpreter runs start at the
   image's first byte. */
__attribute__((section(".text.entry"))) uint32_t benchKernel(uint8_t* work, uint32_t rounds)
{
    uint8_t* bytes = work;
    uint8_t* copy = work + kBytes;
    int32_t* ints = (int32_t*)(work + 2 * kBytes);
    float* mats = (float*)(work + 2 * kBytes + 4 * kInts);
    uint32_t seed = 12345, sum = 0;
    for (uint32_t round = 0; round < rounds; ++round) {
        for (uint32_t i = 0; i < kBytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes[i] = (uint8_t)(seed >> 16);
        }
        sum += crc32(bytes, kBytes);
        copyBytes(copy, bytes, kBytes);
        sum += crc32(copy, 1024);
        for (uint32_t i = 0; i < kInts; ++i) {
            seed = seed * 1103515245u + 12345u;
            ints[i] = (int32_t)seed >> 8;
        }
        insertionSort(ints, kInts);
        sum += (uint32_t)ints[kInts / 2];
        for (int i = 0; i < 16; ++i)
            mats[i] = mats[16 + i] = (float)((i * 7 + (int)round) % 5) * 0.25f;
        /* Each product goes through the scratch matrix at mats + 32, since multiply can't write
           over its input. */
        for (uint32_t m = 0; m < kMatrices; ++m)
            multiply(mats + 32, mats, mats + 16), multiply(mats, mats + 32, mats + 16);
        sum += (uint32_t)(mats[5] * 1000.0f);
    }
    return sum;
}
