// The subset of GLSL's vector types and built-in functions that a program body shared between the
// GPU and its CPU twin is written in: the twin's source file includes the very GLSL text inside a
// struct (its functions become members, the scene block a member the struct's scn_v reads), so
// both compute the same steps in the same order in 32-bit floats. A body written for this keeps
// to: no swizzles (vec2(p.x, p.z) instead of p.xz), no out or inout parameters, no struct
// constructors, float literals everywhere (the twin's file is compiled with constants as
// floats). Used by the scene twins (render/fx/*_twin.cpp); covered by their tests
// (render/fx/test/deepsea_test.cpp and the others).
#pragma once

#include <cmath>

#include "render/ui/fx_lib.h"

// A build for processors with SSE4.1 compiles this layer differently: its own inline namespace
// keeps the two builds' functions apart.
#if defined(__SSE4_1__)
#define KIVO_GLSL_BUILD sse41
#else
#define KIVO_GLSL_BUILD plain
#endif

namespace fx::glsl {
inline namespace KIVO_GLSL_BUILD {

struct vec2 {
    float x, y;
    vec2() : x(0), y(0) {}
    explicit vec2(float s) : x(s), y(s) {}
    vec2(float a, float b) : x(a), y(b) {}
};
struct vec3 {
    float x, y, z;
    vec3() : x(0), y(0), z(0) {}
    explicit vec3(float s) : x(s), y(s), z(s) {}
    vec3(float a, float b, float c) : x(a), y(b), z(c) {}
    vec3(vec2 a, float c) : x(a.x), y(a.y), z(c) {}
};
struct vec4 {
    float x, y, z, w;
    vec4() : x(0), y(0), z(0), w(0) {}
    explicit vec4(float s) : x(s), y(s), z(s), w(s) {}
    vec4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
    vec4(vec3 a, float d) : x(a.x), y(a.y), z(a.z), w(d) {}
};

// Component-wise operators, with a scalar on either side.
#define KIVO_GLSL_OPS(T, EACH)                                                                     \
    inline T operator+(T a, T b) { EACH(a, +=, b) return a; }                                      \
    inline T operator-(T a, T b) { EACH(a, -=, b) return a; }                                      \
    inline T operator-(T a) { return T() - a; }                                                    \
    inline T operator*(T a, T b) { EACH(a, *=, b) return a; }                                      \
    inline T operator/(T a, T b) { EACH(a, /=, b) return a; }                                      \
    inline T operator+(T a, float s) { return a + T(s); }                                          \
    inline T operator-(T a, float s) { return a - T(s); }                                          \
    inline T operator*(T a, float s) { return a * T(s); }                                          \
    inline T operator/(T a, float s) { return a / T(s); }                                          \
    inline T operator+(float s, T a) { return T(s) + a; }                                          \
    inline T operator-(float s, T a) { return T(s) - a; }                                          \
    inline T operator*(float s, T a) { return T(s) * a; }                                          \
    inline T operator/(float s, T a) { return T(s) / a; }                                          \
    inline T& operator+=(T& a, T b) { return a = a + b; }                                          \
    inline T& operator-=(T& a, T b) { return a = a - b; }                                          \
    inline T& operator*=(T& a, T b) { return a = a * b; }                                          \
    inline T& operator/=(T& a, T b) { return a = a / b; }                                          \
    inline T& operator+=(T& a, float s) { return a = a + s; }                                      \
    inline T& operator-=(T& a, float s) { return a = a - s; }                                      \
    inline T& operator*=(T& a, float s) { return a = a * s; }                                      \
    inline T& operator/=(T& a, float s) { return a = a / s; }
#define KIVO_GLSL_EACH2(a, op, b)                                                                  \
    a.x op b.x;                                                                                    \
    a.y op b.y;
#define KIVO_GLSL_EACH3(a, op, b)                                                                  \
    a.x op b.x;                                                                                    \
    a.y op b.y;                                                                                    \
    a.z op b.z;
#define KIVO_GLSL_EACH4(a, op, b)                                                                  \
    a.x op b.x;                                                                                    \
    a.y op b.y;                                                                                    \
    a.z op b.z;                                                                                    \
    a.w op b.w;
KIVO_GLSL_OPS(vec2, KIVO_GLSL_EACH2)
KIVO_GLSL_OPS(vec3, KIVO_GLSL_EACH3)
KIVO_GLSL_OPS(vec4, KIVO_GLSL_EACH4)
#undef KIVO_GLSL_OPS
#undef KIVO_GLSL_EACH2
#undef KIVO_GLSL_EACH3
#undef KIVO_GLSL_EACH4

// Scalar built-ins.
inline float abs(float x) { return std::fabs(x); }
inline float sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }
#if defined(__SSE4_1__)
// One instruction where the processor has it; + 0 makes -0 the +0 fx_floor gives, so the answer
// is fx_floor's bit for bit.
inline float floor(float x) { return __builtin_floorf(x) + 0.0f; }
#else
inline float floor(float x) { return render::fx_floor(x); }
#endif
inline float fract(float x) { return x - floor(x); }
inline float min(float a, float b) { return b < a ? b : a; }
inline float max(float a, float b) { return a < b ? b : a; }
inline float clamp(float x, float lo, float hi) { return min(max(x, lo), hi); }
inline float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }
inline float step(float e, float x) { return x < e ? 0.0f : 1.0f; }
inline float smoothstep(float a, float b, float x) {
    float t = clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
inline float sqrt(float x) { return std::sqrt(x); }
inline float exp(float x) { return std::exp(x); }
inline float log(float x) { return std::log(x); }
inline float pow(float x, float y) { return std::pow(x, y); }
inline float sin(float x) { return std::sin(x); }
inline float cos(float x) { return std::cos(x); }
inline float tan(float x) { return std::tan(x); }

// Vector built-ins, component by component where GLSL's are.
#define KIVO_GLSL_MAP(name)                                                                        \
    inline vec2 name(vec2 v) { return vec2(name(v.x), name(v.y)); }                                \
    inline vec3 name(vec3 v) { return vec3(name(v.x), name(v.y), name(v.z)); }                     \
    inline vec4 name(vec4 v) { return vec4(name(v.x), name(v.y), name(v.z), name(v.w)); }
KIVO_GLSL_MAP(abs)
KIVO_GLSL_MAP(floor)
KIVO_GLSL_MAP(fract)
KIVO_GLSL_MAP(exp)
KIVO_GLSL_MAP(sqrt)
KIVO_GLSL_MAP(sin)
KIVO_GLSL_MAP(cos)
#undef KIVO_GLSL_MAP
inline vec2 max(vec2 a, float b) { return vec2(max(a.x, b), max(a.y, b)); }
inline vec3 max(vec3 a, float b) { return vec3(max(a.x, b), max(a.y, b), max(a.z, b)); }
inline vec3 min(vec3 a, float b) { return vec3(min(a.x, b), min(a.y, b), min(a.z, b)); }
inline vec2 min(vec2 a, vec2 b) { return vec2(min(a.x, b.x), min(a.y, b.y)); }
inline vec3 min(vec3 a, vec3 b) { return vec3(min(a.x, b.x), min(a.y, b.y), min(a.z, b.z)); }
inline vec3 clamp(vec3 v, float lo, float hi) {
    return vec3(clamp(v.x, lo, hi), clamp(v.y, lo, hi), clamp(v.z, lo, hi));
}
inline vec3 pow(vec3 v, vec3 e) { return vec3(pow(v.x, e.x), pow(v.y, e.y), pow(v.z, e.z)); }
inline vec2 mix(vec2 a, vec2 b, float t) { return a * (1.0f - t) + b * t; }
inline vec3 mix(vec3 a, vec3 b, float t) { return a * (1.0f - t) + b * t; }
inline float dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }
inline float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(vec2 v) { return sqrt(dot(v, v)); }
inline float length(vec3 v) { return sqrt(dot(v, v)); }
inline vec2 normalize(vec2 v) { return v / length(v); }
inline vec3 normalize(vec3 v) { return v / length(v); }
inline vec3 cross(vec3 a, vec3 b) {
    return vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

} // namespace KIVO_GLSL_BUILD
} // namespace fx::glsl
