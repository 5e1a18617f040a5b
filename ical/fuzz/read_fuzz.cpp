// iCalendar files as the calendar reads them: the reader, then every event's occurrences over
// two years (recurrence rules, exceptions, time zones from the file's own observances) with
// their alarms' moments, within the reader's limits. Seeds in ical/test/fuzz/ical_read_fuzz/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ical/ical.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ical::Calendar cal;
    std::string err;
    if (!ical::ical_read(std::string_view(reinterpret_cast<const char*>(data), size), &cal, &err))
        return 0;
    const int64_t from = ical::days_from_civil(2027, 1, 1) * 86400;
    size_t n = 0;
    for (const ical::Event& e : cal.events) {
        std::vector<ical::Occurrence> occ =
            ical::occurrences(cal, e, from, from + 2 * 366 * 86400, 3600, 2000);
        n += occ.size();
        for (size_t i = 0; i < occ.size() && i < 50; i++)
            for (const ical::Alarm& a : e.alarms) ical::alarm_times(cal, a, occ[i], 3600);
        if (n > 200000) break;
    }
    ical::ical_write(cal.events, "20270101T000000Z");
    return 0;
}
