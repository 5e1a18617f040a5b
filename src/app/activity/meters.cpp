// The texts of the status line's load meters and the disks' rate: what the meters draw, the
// width they ask for and the `activity` command's state text share.
// Entry points in activity.h; covered by src/app/activity/test/activity_test.cpp.
#include <algorithm>
#include <cstdio>

#include "src/app/activity/activity.h"

namespace app {

namespace {

constexpr std::string_view dash = "\u2013";

std::string pct(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f%%", v);
    return buf;
}

} // namespace

std::string rate_text(double read, double write) {
    if (read < 0 || write < 0) return std::string(dash);
    const double r = read + write, mib = 1048576.0, gib = 1073741824.0;
    char buf[32];
    if (r >= gib) std::snprintf(buf, sizeof buf, "%.1fG/s", r / gib);
    else if (r >= 10 * mib) std::snprintf(buf, sizeof buf, "%.0fM/s", r / mib);
    else if (r >= mib) std::snprintf(buf, sizeof buf, "%.1fM/s", r / mib);
    else std::snprintf(buf, sizeof buf, "%.0fK/s", r / 1024);
    return buf;
}

Meter_Texts meter_texts(const sysmon::Sample& s) {
    Meter_Texts m;
    double mem = (double)s.mem_used / (double)std::max<uint64_t>(s.mem_total, 1) * 100;
    m.text[0] = pct(s.cpu);
    m.text[1] = pct(mem);
    m.text[2] = s.gpu < 0 ? std::string(dash) : pct(s.gpu);
    m.text[3] = rate_text(s.disk_read, s.disk_write);
    m.value[0] = s.cpu;
    m.value[1] = (float)mem;
    m.value[2] = s.gpu;
    m.value[3] = s.disk_busy;
    return m;
}

std::string bytes_text(uint64_t bytes) {
    const double b = (double)bytes;
    char buf[32];
    if (bytes >= (uint64_t(1) << 30)) std::snprintf(buf, sizeof buf, "%.1f GB", b / 1073741824.0);
    else if (bytes >= (uint64_t(1) << 20)) std::snprintf(buf, sizeof buf, "%.0f MB", b / 1048576.0);
    else std::snprintf(buf, sizeof buf, "%.0f KB", b / 1024.0);
    return buf;
}

int load_level(float v) {
    if (v < 0) return 0;
    if (v >= 85) return 3;
    if (v >= 60) return 2;
    return 1;
}

std::string meters_look(const sysmon::Sample& s) {
    // The disks' bar and colour follow how busy they are, not the rate written beside them,
    // and a text of "85%" is amber below 85 and red from it.
    const Meter_Texts m = meter_texts(s);
    std::string out;
    char buf[48];
    for (int i = 0; i < 4; ++i) {
        const float v = m.value[i];
        std::snprintf(buf, sizeof buf, " %d %.0f\n", load_level(v), v < 0 ? -1.0 : (double)v);
        out += m.text[i] + buf;
    }
    return out;
}

} // namespace app
