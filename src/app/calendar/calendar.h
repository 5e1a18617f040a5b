// The calendar: the iCalendar files of the calendar folder read into the coming week's rows
// (a heading per day, then its events), events added in words (quick add) to the file of our
// own and removed from it, the calendar thread that does that work and publishes the rows
// under the calendar lock with the coming day's alarms, and the `cal` sub-command. Entry
// points: cal_folder, cal_week_rows, cal_alarms, cal_add, cal_remove, cal_start, cal_ask,
// cal_alarms_due, cal_main. Covered by
// src/app/calendar/test/calendar_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quickadd/quickadd.h"

namespace app {

// One row of the card: a day heading (heading set) or an event.
struct Cal_Row {
    std::string title, right, time, heading;
    std::string uid;   // an event's own id
    bool ours = false; // it lies in our own file, so it can be changed here
    int64_t start_utc = 0, end_utc = 0;
};

// The calendar folder: the data folder joined with "calendar"; empty when there is none.
std::string cal_folder();
// Our own file in it, where added events go.
inline constexpr const char* cal_own_file = "kivoterm.ics";
// The days the card and `cal` show.
inline constexpr int cal_days = 7;

// The rows of the days from the local day of now_utc on, from every ".ics" file of the folder.
std::vector<Cal_Row> cal_week_rows(const std::string& folder, int64_t now_utc,
                                   std::string* error = nullptr);
// Adds an event typed in words to our own file, its dates in digits read in that order; the
// message to show ("Added ..." or why not).
bool cal_add(const std::string& folder, std::string_view text, int64_t now_utc,
             std::string* message, quickadd::Date_Order order = quickadd::Date_Order::Dmy);
// The order of dates typed by the calendar_date_order setting's value: "dmy", "mdy", "ymd", or
// for "auto" (and anything else) the order of the country KIVOTERM_COUNTRY names, else the
// locale's (LC_ALL, LC_TIME, LANG).
quickadd::Date_Order cal_date_order(std::string_view setting);
// The setting's value as the settings file writes it ("auto" when it has no line for it).
std::string cal_date_order_in_file();
// Removes an event of our own file by its id.
bool cal_remove(const std::string& folder, std::string_view uid, std::string* message);

// An alarm going off: an event's VALARM, or for a timed event of our own file without one the
// calendar's default, at the event's start.
struct Cal_Alarm {
    std::string key; // the event and the moment: one notice each
    std::string title, body;
    int64_t fire_utc = 0;
};
inline constexpr int64_t cal_default_alarm_s = 0;
// How far ahead the thread lists alarms, and how late one still goes off.
inline constexpr int64_t cal_alarm_ahead_s = 86400;
inline constexpr int64_t cal_alarm_late_s = 300;

// The alarms of every ".ics" file of the folder that go off in (from_utc, to_utc], in order.
// E-mail alarms are left to the program that sends mail.
std::vector<Cal_Alarm> cal_alarms(const std::string& folder, int64_t from_utc, int64_t to_utc);

// The calendar thread's state; the card reads it under the lock.
struct Calendar_State {
    std::mutex lock;
    std::vector<Cal_Row> rows;
    int64_t selected = -1;
    float scroll = 0;
    bool field_open = false;
    std::string field_text;
    std::string editing_uid; // the field replaces this event when it is set
    bool delete_armed = false;
    std::string status;
    int64_t status_ns = 0; // monotonic raw
    // The alarms of the coming day as the thread last listed them, and the moment up to which
    // they have gone off (0 until the first look: nothing from before the start goes off).
    std::vector<Cal_Alarm> alarms;
    int64_t alarms_done_utc = 0;
    // The thread.
    std::string folder;
    std::thread worker;
    std::condition_variable wake;
    std::deque<std::pair<int, std::string>> jobs; // 0 add text, 1 remove uid, 2 read again
    bool stopping = false;
    std::atomic<uint8_t> fresh{0};
    std::atomic<bool> open{false};
    // The order of the dates typed, and the setting's value it was found for (main thread).
    std::atomic<quickadd::Date_Order> date_order{quickadd::Date_Order::Dmy};
    std::string date_order_for = "-";
    void (*wake_main)() = nullptr;
    ~Calendar_State();
};

// Starts the calendar thread once (it reads the folder at once, then every 30 s and after
// each job).
void cal_start(Calendar_State& c, std::string folder, void (*wake_main)());
// Hands a job to the thread: 0 add the text, 1 remove the event of that id, 2 read again.
void cal_ask(Calendar_State& c, int kind, std::string text);

// The alarms whose moment has come by now_utc and that have not gone off yet.
std::vector<Cal_Alarm> cal_alarms_due(Calendar_State& c, int64_t now_utc);

// `kivoterm cal [add WORDS...]`.
int cal_main(const std::vector<std::string>& args);

} // namespace app
