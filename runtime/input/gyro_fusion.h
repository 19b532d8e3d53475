// The motion samples of one controller fused into the two rates aiming
// uses: the turn about the direction of gravity (positive to the right) and
// the pitch (positive up), in degrees per second; with the gyro's bias
// calibrated whenever the controller lies still.
#pragma once

#include <array>

#include "runtime/types.h"

namespace rt::gyro {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct RateSample {
    u64 stamp = 0;  // the sensor's clock, ns
    float yaw = 0, pitch = 0;
};

class Fusion {
public:
    static constexpr int kRing = 64;

    // m/s².
    void accel(const float (&a)[3]);
    // rad/s, with the sensor's time stamp; `arrival` is SDL's tick clock (ns).
    void gyro(const float (&rates)[3], u64 stamp, u64 arrival);
    // The ring, the rest window and the gravity direction start over; the
    // bias stays.
    void reset();

    // The mean rates of the newest samples back to 16 ms before the newest;
    // false without samples, or when the last one arrived over 100 ms before
    // `now` (SDL's tick clock, ns): a stalled sensor gives no drift.
    bool recentRates(u64 now, float& yaw, float& pitch) const;

    const Vec3& up() const { return m_up; }
    const Vec3& bias() const { return m_bias; }
    int count() const { return m_count; }
    u64 samples() const { return m_samples; }

private:
    struct Still {
        u64 start = 0;
        int count = 0;
        float sum[3] = {};
        float gyroMin[3] = {}, gyroMax[3] = {};
        float accelMin[3] = {}, accelMax[3] = {};
    };

    void restDetect(const float (&g)[3], u64 stamp);
    void gravity(const float (&rad)[3], float dt);

    float m_accel[3] = {};
    bool m_haveAccel = false;
    Vec3 m_up{0, 1, 0};
    bool m_haveUp = false;
    Vec3 m_bias;
    Still m_still;
    u64 m_lastStamp = 0;
    u64 m_lastArrival = 0;
    u64 m_samples = 0;
    std::array<RateSample, kRing> m_ring{};
    int m_head = 0;
    int m_count = 0;
};

}  // namespace rt::gyro
