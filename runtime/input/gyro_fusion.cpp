// Sensor fusion of the gyro aiming.
#include "runtime/input/gyro_fusion.h"

#include <algorithm>
#include <cmath>

#include "runtime/log.h"

namespace rt::gyro {
namespace {

// Each gyro sample becomes one bias-corrected yaw and pitch rate in a ring of 64, and recentRates
// averages the newest of them. The accel method only stores its reading; the next gyro call uses
// it twice, to judge rest and to correct the up vector. Within gyro, rest detection comes first,
// so a new bias already applies to the sample that completed the window. The members carry no lock
// of their own.
constexpr float kDegrees = 57.29578f;
constexpr float kGravity = 9.80665f;
// The assumed step for the first sample, or when the stamp does not advance. The 50 ms cap below
// keeps a long gap from being integrated as one large rotation.
constexpr u64 kDefaultDtNs = 4'000'000;
constexpr u64 kMaxDtNs = 50'000'000;
constexpr float kStillGyroRange = 1.2f;   // deg/s
constexpr float kStillAccelRange = 0.3f;  // m/s²
constexpr u64 kStillWindowNs = 1'000'000'000;
constexpr int kStillSamples = 49;
constexpr float kMaxBias = 6.f;
constexpr float kBiasLogChange = 0.2f;
constexpr float kGravityBlendSeconds = 0.3f;
constexpr float kYawProjection = 1.41f;
constexpr u64 kAverageNs = 16'000'000;
constexpr u64 kStaleNs = 100'000'000;

float length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

void Fusion::accel(const float (&a)[3])
{
    std::copy(std::begin(a), std::end(a), m_accel);
    m_haveAccel = true;
}

// Clearing m_count is enough to make recentRates fail until the next gyro sample, so m_lastArrival
// may keep its old value.
void Fusion::reset()
{
    m_ring = {};
    m_head = m_count = 0;
    m_still = Still{};
    m_up = Vec3{0, 1, 0};
    m_haveUp = false;
    m_haveAccel = false;
    m_lastStamp = 0;
}

void Fusion::gyro(const float (&rates)[3], u64 stamp, u64 arrival)
{
    const u64 dtNs = m_lastStamp != 0 && stamp > m_lastStamp ? std::min(stamp - m_lastStamp, kMaxDtNs) : kDefaultDtNs;
    const float dt = float(dtNs) * 1e-9f;
    m_lastStamp = stamp;
    m_lastArrival = arrival;
    ++m_samples;
    const float g[3] = {rates[0] * kDegrees, rates[1] * kDegrees, rates[2] * kDegrees};

    restDetect(g, stamp);
    // Back to rad/s, because gravity integrates these rates as angles.
    const float corrected[3] = {(g[0] - m_bias.x) / kDegrees, (g[1] - m_bias.y) / kDegrees,
                                (g[2] - m_bias.z) / kDegrees};
    gravity(corrected, dt);

    // The turn is about gravity: the part of the y and z rates along "up",
    // its size capped so a tilted controller still turns at full rate.
    const float y = g[1] - m_bias.y, z = g[2] - m_bias.z;
    const float k = y * m_up.y + z * m_up.z;
    const float sign = k > 0 ? 1.f : (k < 0 ? -1.f : 0.f);
    RateSample& sample = m_ring[m_head];
    sample.stamp = stamp;
    // With y = 10, z = 0 and the controller level, k is 10 and the result is -10. Tilted by 60
    // degrees, k is 5 and the cap 7.05 applies.
    sample.yaw = -sign * std::min(std::sqrt(y * y + z * z), kYawProjection * std::fabs(k));
    sample.pitch = g[0] - m_bias.x;
    m_head = (m_head + 1) % kRing;
    m_count = std::min(m_count + 1, kRing);
}

void Fusion::restDetect(const float (&g)[3], u64 stamp)
{
    Still& w = m_still;
    bool breaks = false;
    if (w.count > 0) {
        for (int i = 0; i < 3; ++i) {
            // The new sample is tested against the window's range before it is added; one that
            // breaks the range opens the next window.
            breaks = breaks || std::max(w.gyroMax[i], g[i]) - std::min(w.gyroMin[i], g[i]) > kStillGyroRange;
            if (m_haveAccel)
                breaks = breaks ||
                         std::max(w.accelMax[i], m_accel[i]) - std::min(w.accelMin[i], m_accel[i]) > kStillAccelRange;
        }
    }
    if (w.count == 0 || breaks) {
        w = Still{};
        w.start = stamp;
    }
    const int before = w.count;
    for (int i = 0; i < 3; ++i) {
        w.sum[i] += g[i];
        w.gyroMin[i] = before ? std::min(w.gyroMin[i], g[i]) : g[i];
        w.gyroMax[i] = before ? std::max(w.gyroMax[i], g[i]) : g[i];
        w.accelMin[i] = before ? std::min(w.accelMin[i], m_accel[i]) : m_accel[i];
        w.accelMax[i] = before ? std::max(w.accelMax[i], m_accel[i]) : m_accel[i];
    }
    w.count = before + 1;
    // Both a second of time and 50 samples are needed, as `before` excludes the current one.
    if (stamp - w.start < kStillWindowNs || before < kStillSamples)
        return;
    const Vec3 mean{w.sum[0] / float(w.count), w.sum[1] / float(w.count), w.sum[2] / float(w.count)};
    // The window restarts even if the mean is refused below, so calibration repeats while rest
    // lasts.
    w = Still{};
    // A steady turn also has a small range; a mean of 6 deg/s or more on an axis is not taken as
    // bias.
    if (std::fabs(mean.x) >= kMaxBias || std::fabs(mean.y) >= kMaxBias || std::fabs(mean.z) >= kMaxBias)
        return;
    const float change = std::fabs(mean.x - m_bias.x) + std::fabs(mean.y - m_bias.y) + std::fabs(mean.z - m_bias.z);
    m_bias = mean;
    if (change > kBiasLogChange)
        logf("gyro", "calibrated at rest: bias %.2f %.2f %.2f deg/s", double(mean.x), double(mean.y), double(mean.z));
}

void Fusion::gravity(const float (&w)[3], float dt)
{
    const Vec3 a{m_accel[0], m_accel[1], m_accel[2]};
    const float magnitude = m_haveAccel ? length(a) : 0.f;
    // The first usable reading sets the direction outright instead of easing towards it from the
    // default.
    if (magnitude > 1.f && !m_haveUp) {
        m_up = Vec3{a.x / magnitude, a.y / magnitude, a.z / magnitude};
        m_haveUp = true;
        return;
    }
    // A direction fixed in the world turns against the controller: du/dt = u × w.
    const Vec3 u = m_up;
    m_up.x += (u.y * w[2] - u.z * w[1]) * dt;
    m_up.y += (u.z * w[0] - u.x * w[2]) * dt;
    m_up.z += (u.x * w[1] - u.y * w[0]) * dt;
    // Only a magnitude within 3 m/s² of gravity corrects the drift, since a shaken controller
    // measures its own motion too. A 4 ms step blends in about 1.3 percent.
    if (magnitude > 1.f && std::fabs(magnitude - kGravity) < 3.f) {
        const float blend = std::min(dt / kGravityBlendSeconds, 1.f);
        m_up.x += (a.x / magnitude - m_up.x) * blend;
        m_up.y += (a.y / magnitude - m_up.y) * blend;
        m_up.z += (a.z / magnitude - m_up.z) * blend;
    }
    const float l = length(m_up);
    if (l > 0.1f)
        m_up = Vec3{m_up.x / l, m_up.y / l, m_up.z / l};
}

bool Fusion::recentRates(u64 now, float& yaw, float& pitch) const
{
    // Staleness is judged by arrival time, as `now` is not on the sensor's clock.
    if (m_count == 0 || now > m_lastArrival + kStaleNs)
        return false;
    const RateSample& newest = m_ring[(m_head + kRing - 1) % kRing];
    float sumYaw = 0, sumPitch = 0;
    int n = 0;
    for (int i = 0; i < m_count; ++i) {
        const RateSample& s = m_ring[(m_head + kRing - 1 - i) % kRing];
        // With stamps 4 ms apart and the newest at 100 ms, those down to 84 ms count and 80 ends
        // the loop. The newest always passes, so n is at least 1.
        if (s.stamp + kAverageNs < newest.stamp)
            break;
        sumYaw += s.yaw;
        sumPitch += s.pitch;
        ++n;
    }
    yaw = sumYaw / float(n);
    pitch = sumPitch / float(n);
    return true;
}

}  // namespace rt::gyro
