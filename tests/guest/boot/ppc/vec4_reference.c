/* The instruction sequences of the boot program's four-float helpers, run
 * under qemu for the expected values of tests/guest/boot/vec4_test.cpp:
 *   powerpc-linux-gnu-gcc -O1 -static -o vec4_reference vec4_reference.c
 *   qemu-ppc -cpu 750cl ./vec4_reference
 * The paired-single adds, subtracts and multiplies of Vec4Add, Vec4Sub and
 * Vec4Scale, which qemu lacks, are the scalar single-precision ones per
 * element. Values are printed as the bits of each single. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint32_t u32;

/* Copying the bytes moves the exact pattern, so NaN payloads and the sign of zero can be written
   down and printed. */
static float f(u32 bits) { float x; memcpy(&x, &bits, 4); return x; }
static u32 bits(float x) { u32 b; memcpy(&b, &x, 4); return b; }

/* Inline assembly pins each step to one instruction, so the compiler cannot fuse, reorder or fold
   the arithmetic and change the last bit. */
static float fadds(float a, float b) { float r; __asm__("fadds %0,%1,%2" : "=f"(r) : "f"(a), "f"(b)); return r; }
static float fsubs(float a, float b) { float r; __asm__("fsubs %0,%1,%2" : "=f"(r) : "f"(a), "f"(b)); return r; }
static float fmuls(float a, float c) { float r; __asm__("fmuls %0,%1,%2" : "=f"(r) : "f"(a), "f"(c)); return r; }
static float fdivs(float a, float b) { float r; __asm__("fdivs %0,%1,%2" : "=f"(r) : "f"(a), "f"(b)); return r; }
static double fmul(double a, double c) { double r; __asm__("fmul %0,%1,%2" : "=f"(r) : "f"(a), "f"(c)); return r; }
/* Gives only an estimate, whose bits depend on the processor model. That is why the run has to
   name the CPU. */
static double frsqrte(double b) { double r; __asm__("frsqrte %0,%1" : "=f"(r) : "f"(b)); return r; }
/* Computes b - a * c with a single rounding at the end; a separate multiply and subtract could
   differ in the last bit. */
static double fnmsub(double a, double c, double b)
{
    double r;
    __asm__("fnmsub %0,%1,%2,%3" : "=f"(r) : "f"(a), "f"(c), "f"(b));
    return r;
}
static float frsp(double b) { float r; __asm__("frsp %0,%1" : "=f"(r) : "f"(b)); return r; }

/* The values that the guest code loads from memory. The first three are singles and the last two
   doubles, matching the precision of the steps that use them. */
struct Constants {
    float k0, k1, k2;
    double h, t;
};

/* A square root taken as v times the refined reciprocal root. Refinement runs in double precision
   and only the last step rounds to single. */
static float root(float v, const struct Constants* c)
{
    /* Written as a negated comparison so that a NaN also returns unchanged, as do values equal to
       or below the limit. */
    if (!(v > c->k0))
        return v;
    double y = frsqrte(v);
    /* A Newton step for 1/sqrt(v): y * h * (t - y * y * v). With v = 4 and y = 0.4 it gives 0.2 *
       (3 - 0.64) = 0.472, closer to 0.5. */
    for (int i = 0; i < 3; ++i)
        y = fmul(fmul(y, c->h), fnmsub(fmul(y, y), v, c->t));
    return frsp(fmul(v, y));
}

/* Turns the rotation part of a matrix into a quaternion with the scalar in out[3]. A trace above
   the limit takes the direct way; otherwise the largest diagonal element chooses the axis, which
   keeps the divisor away from zero for rotations near 180 degrees. */
static void quat(const float m[3][4], float out[4], const struct Constants* c)
{
    /* Gives the cyclic successor of an axis: for i = 2, j is 0 and k is 1. */
    static const int next[3] = {1, 2, 0};
    float tr = fadds(fadds(m[0][0], m[1][1]), m[2][2]);
    if (tr > c->k0) {
        float s = root(fadds(tr, c->k1), c);
        /* For the identity the trace is 3, so the root is that of 4, about 2. The scalar becomes
           1, and s turns into 0.25 for the three differences, which are all zero. */
        out[3] = fmuls(s, c->k2);
        s = fdivs(c->k2, s);
        out[0] = fmuls(s, fsubs(m[2][1], m[1][2]));
        out[1] = fmuls(s, fsubs(m[0][2], m[2][0]));
        out[2] = fmuls(s, fsubs(m[1][0], m[0][1]));
        return;
    }
    int i = 0;
    /* The comparisons are strict, so equal elements keep the lower axis. A NaN compares false as
       well and never displaces the current choice. */
    if (m[1][1] > m[0][0])
        i = 1;
    if (m[2][2] > m[i][i])
        i = 2;
    int j = next[i], k = next[j];
    float q[3];
    float s = root(fadds(fsubs(m[i][i], fadds(m[j][j], m[k][k])), c->k1), c);
    q[i] = fmuls(s, c->k2);
    /* The root may come back equal to the limit, and with a limit of 0 this test avoids dividing
       by zero. s is then used undivided in the three products below. */
    if (s != c->k0)
        s = fdivs(c->k2, s);
    out[3] = fmuls(s, fsubs(m[k][j], m[j][k]));
    q[j] = fmuls(s, fadds(m[i][j], m[j][i]));
    q[k] = fmuls(s, fadds(m[i][k], m[k][i]));
    out[0] = q[0];
    out[1] = q[1];
    out[2] = q[2];
}

static void print4(const char* name, const float v[4])
{
    printf("%s {0x%08X, 0x%08X, 0x%08X, 0x%08X}\n", name, bits(v[0]), bits(v[1]), bits(v[2]), bits(v[3]));
}

int main(void)
{
    /* Besides plain values the pairs cover ties in rounding (1 + 2^-24), overflow (the largest
       single added to itself), infinities that cancel, a NaN, signed zeros and denormals. */
    static const u32 kPairs[][2][4] = {
        {{0x3F800000, 0x40000000, 0x40400000, 0x40800000}, {0x3F000000, 0xC0000000, 0x3A83126F, 0x7149F2CA}},
        {{0x3F800000, 0x4B800000, 0x3DCCCCCD, 0x7F7FFFFF}, {0x33800000, 0x3F800000, 0x3E4CCCCD, 0x7F7FFFFF}},
        {{0x7F800000, 0xFF800000, 0x7FC00123, 0x80000000}, {0xFF800000, 0xFF800000, 0x3F800000, 0x00000000}},
        {{0x00000001, 0x00800000, 0x00000003, 0x80000002}, {0x00000001, 0x80000001, 0x3F800000, 0x00400000}},
    };
    for (unsigned n = 0; n < sizeof kPairs / sizeof kPairs[0]; ++n) {
        float sum[4], difference[4];
        for (int i = 0; i < 4; ++i) {
            sum[i] = fadds(f(kPairs[n][0][i]), f(kPairs[n][1][i]));
            difference[i] = fsubs(f(kPairs[n][0][i]), f(kPairs[n][1][i]));
        }
        printf("pair %u\n", n);
        print4("  add", sum);
        print4("  sub", difference);
    }

    /* The fifth value of each row is the factor for the four before it. */
    static const u32 kScaled[][5] = {
        {0x3F800000, 0xC0000000, 0x40600000, 0x7E967699, 0x41200000},
        {0x3DCCCCCD, 0x3F800000, 0x00800000, 0xFF800000, 0x3DCCCCCD},
        {0x3F800000, 0x7FC00001, 0x80000000, 0x40490FDB, 0x80000000},
    };
    for (unsigned n = 0; n < sizeof kScaled / sizeof kScaled[0]; ++n) {
        float out[4];
        for (int i = 0; i < 4; ++i)
            out[i] = fmuls(f(kScaled[n][i]), f(kScaled[n][4]));
        printf("scale %u\n", n);
        print4("  out", out);
    }

    const struct Constants game = {0.0f, 1.0f, 0.5f, 0.5, 3.0};
    /* Differs from the game's constants only in k0. A limit of 1 lets the root equal the limit
       with a nonzero value, so the skipped division shows in the result. */
    const struct Constants limitOne = {1.0f, 1.0f, 0.5f, 0.5, 3.0};
    static const struct {
        const char* name;
        int limitIsOne;
        /* Row by row, as bits. In "root equal to the limit" the trace is 0.5 + 0.25 + 0.25 = 1,
           which is not above 1, and the axis path then takes the root of 0.5 - 0.5 + 1 = 1, again
           the limit. */
        u32 m[3][3];
    } kMatrices[] = {
        {"identity", 0, {{0x3F800000, 0, 0}, {0, 0x3F800000, 0}, {0, 0, 0x3F800000}}},
        {"90 degrees about z", 0, {{0, 0xBF800000, 0}, {0x3F800000, 0, 0}, {0, 0, 0x3F800000}}},
        {"30 degrees about x", 0, {{0x3F800000, 0, 0}, {0, 0x3F5DB3D7, 0xBF000000}, {0, 0x3F000000, 0x3F5DB3D7}}},
        {"180 degrees about x", 0, {{0x3F800000, 0, 0}, {0, 0xBF800000, 0}, {0, 0, 0xBF800000}}},
        {"180 degrees about y", 0, {{0xBF800000, 0, 0}, {0, 0x3F800000, 0}, {0, 0, 0xBF800000}}},
        {"180 degrees about z", 0, {{0xBF800000, 0, 0}, {0, 0xBF800000, 0}, {0, 0, 0x3F800000}}},
        {"trace equal to the limit", 0, {{0, 0, 0x3F800000}, {0x3F800000, 0, 0}, {0, 0x3F800000, 0}}},
        {"NaN trace", 0, {{0x7FC00000, 0, 0}, {0, 0x3F800000, 0}, {0, 0, 0x3F800000}}},
        {"equal diagonal keeps axis 0", 0,
         {{0xBF000000, 0x3E800000, 0x3E000000}, {0x3D800000, 0xBF000000, 0x3D000000}, {0x3C800000, 0x3C000000, 0xBF000000}}},
        {"root equal to the limit", 1,
         {{0x3F000000, 0x3E800000, 0x3E000000}, {0x3D800000, 0x3E800000, 0x3D000000}, {0x3C800000, 0x3C000000, 0x3E800000}}},
        {"scaled rotation", 0, {{0x40000000, 0x3F000000, 0}, {0xBF000000, 0x40000000, 0}, {0, 0, 0x40000000}}},
    };
    for (unsigned n = 0; n < sizeof kMatrices / sizeof kMatrices[0]; ++n) {
        /* The fourth column stays zero, as the conversion never reads it; it is there for the 3 by
           4 layout. */
        float m[3][4] = {{0}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = f(kMatrices[n].m[r][c]);
        float q[4];
        /* The cast is needed because C does not convert a pointer to float rows into one to const
           float rows by itself. */
        quat((const float(*)[4])m, q, kMatrices[n].limitIsOne ? &limitOne : &game);
        printf("%s\n", kMatrices[n].name);
        print4("  q", q);
    }
    return 0;
}
