// Text helpers of the file commands (ls, stat, and others later): names quoted in ten styles with
// their display widths, sizes in blocks or human units, the strftime-like time formatter with the
// time zone a job asks for, shell patterns, mode text, and user and group names.
// Covered by tools/cmd/test/ls_test.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil.h"
#include "tools/cmd/kt/lib/fs.h"

namespace kt {

struct Tool_Ctx;

// ---- Quoting ---------------------------------------------------------------------------------

enum class Ls_Quote : uint8_t {
    Literal = 0,
    Shell = 1,
    Shell_Always = 2,
    Shell_Escape = 3,
    Shell_Escape_Always = 4,
    C = 5,
    C_Maybe = 6,
    Escape = 7,
    Locale = 8,
    Clocale = 9,
};

struct Quote_Opts {
    Ls_Quote style = Ls_Quote::Literal;
    bool hide_control =
        false;         // a non-printable character shows as "?" where the style leaves it raw
    bool utf8 = false; // names are decoded as UTF-8
};

struct Char_Info {
    int width;  // display columns
    size_t len; // bytes, at least 1
    bool printable;
};

Char_Info char_info(std::string_view name, size_t at, bool utf8);
// The sum of the characters' widths (non-printable ones count 0).
int64_t name_width(std::string_view name, bool utf8);
void raw_text(std::string& out, std::string_view name, const Quote_Opts& o);
// Appends the name in the style; true when it put quotes around it.
bool quote_name(std::string& out, std::string_view name, const Quote_Opts& o);
// The names --quoting-style spells, in Ls_Quote order (i < Quoting_Styles).
constexpr int Quoting_Styles = 10;
std::string_view quoting_style_name(int i);

// ---- Sizes -----------------------------------------------------------------------------------

enum class Size_Mode : uint8_t { Block = 0, Human = 1, Si = 2 };

struct Size_Spec {
    Size_Mode mode = Size_Mode::Block;
    uint64_t block = 1;
    std::string suffix; // written after a block count ("K" for a bare unit)
};

enum class Spec_Error : uint8_t { Ok = 0, Invalid = 1, Invalid_Suffix = 2, Too_Large = 3 };

void put_num(std::string& out, int64_t value, int64_t width, char pad);
void format_size(std::string& out, uint64_t bytes, const Size_Spec& spec);
Spec_Error parse_size_spec(std::string_view text, bool allow_words, Size_Spec* out);

struct Int_Value {
    int64_t value = 0;
    bool ok = false;
    bool too_large = false;
};
Int_Value parse_int(std::string_view text);

// ---- Times -----------------------------------------------------------------------------------

struct Time_Fields {
    int64_t year, month, day, hour, minute, second, weekday, yday, nsec, utc_offset;
    std::string zone;
    int64_t epoch;
};

// The local time of the zone that TZ names: TZ as the job's environment has it (unset: the
// system's /etc/localtime; empty: UTC), read once per run. Never touches the process's zone.
class Time_Zone {
public:
    // Loads the zone for the calling command's job.
    void load(Tool_Ctx& cx);
    // Makes this UTC, whatever TZ says.
    void load_utc();
    // Offset east of UTC in seconds and the abbreviation at `epoch`.
    int64_t offset(int64_t epoch, std::string* abbrev) const;

private:
    struct Transition {
        int64_t at;
        int type;
    };
    struct Type {
        int64_t offset;
        bool dst;
        std::string abbrev;
    };
    bool load_file(Tool_Ctx& cx, const std::string& path);
    bool parse_rule(std::string_view text);
    int64_t rule_offset(int64_t epoch, std::string* abbrev) const;

    std::vector<Transition> transitions_;
    std::vector<Type> types_;
    bool have_rule_ = false;
    std::string std_name_, dst_name_;
    int64_t std_offset_ = 0, dst_offset_ = 0;
    bool has_dst_ = false;
    struct Change {
        char kind = 'M'; // 'J' (1-365, no leap day), 'N' (0-365), 'M' (month.week.day)
        int a = 0, b = 0, c = 0;
        int64_t time = 7200; // seconds after local midnight
    } start_, end_;
};

Time_Fields time_fields(int64_t epoch, int64_t nsec, const Time_Zone& tz);
using base::days_from_civil;
using base::leap_year;
void ls_strftime(std::string& out, std::string_view format, const Time_Fields& t);

// ---- Patterns, modes, names ------------------------------------------------------------------

bool glob_match(std::string_view pattern, std::string_view name, bool utf8);
// "-rwxr-xr-x": the kind letter and the nine permission characters with s, S, t, T.
std::string mode_string(const Stat_Info& st);
char kind_letter(File_Kind k);

// User and group names, looked up with the reentrant calls and kept for the run.
class Id_Names {
public:
    std::string_view user(uint32_t uid);
    std::string_view group(uint32_t gid);

private:
    std::deque<std::pair<uint32_t, std::string>> users_, groups_; // views stay valid as it grows
};

} // namespace kt
