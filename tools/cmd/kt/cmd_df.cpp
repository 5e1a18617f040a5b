// df: a table of the mounted file systems, or of the file systems the operands live on, with
// sizes in blocks or human units, or inode counts, from the mount table reader and statfs.
// Entry point df_main; rows in tools/cmd/test/du_df_test.cpp.
#include <algorithm>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/text_rows.h"
#include "kivofind/mounts/mounts.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Gathers one row for each file system to show and prints the rows as an aligned table. df_options
// turns the options and the environment into a settings record, whose column list drives the
// headings and the cells alike. df_run reads the mount table, fills the rows from all mounts or
// from the operands, and stops with an error when no row is left. df_print adds up the totals, has
// size_text format each cell and measures the columns before it writes, so output starts only once
// the whole table is known.
constexpr char df_help[] =
    "Usage: df [OPTION]... [FILE]...\n"
    "Show information about the file system on which each FILE resides,\n"
    "or all file systems by default.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -a, --all             include pseudo, duplicate, inaccessible file systems\n"
    "  -B, --block-size=SIZE  scale sizes by SIZE before printing them; see SIZE format below;\n"
    "                           E.g., '-BM' prints sizes in units of 1,048,576 bytes\n"
    "  -h, --human-readable  print sizes in powers of 1024 (e.g., 1023M)\n"
    "  -H, --si              print sizes in powers of 1000 (e.g., 1.1G)\n"
    "  -i, --inodes          list inode information instead of block usage\n"
    "  -k                    like --block-size=1K\n"
    "  -l, --local           limit listing to local file systems\n"
    "      --no-sync         do not invoke sync before getting usage info (default)\n"
    "      --output[=FIELD_LIST]  use the output format defined by FIELD_LIST,\n"
    "                               or print all fields if FIELD_LIST is omitted\n"
    "  -P, --portability     use the POSIX output format\n"
    "      --sync            invoke sync before getting usage info\n"
    "      --total           elide all entries insignificant to available space,\n"
    "                          and produce a grand total\n"
    "  -t, --type=TYPE       limit listing to file systems of type TYPE\n"
    "  -T, --print-type      print file system type\n"
    "  -x, --exclude-type=TYPE   limit listing to file systems not of type TYPE\n"
    "  -v                    (ignored)\n"
    "      --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Display values are in units of the first available SIZE from --block-size,\n"
    "and the DF_BLOCK_SIZE, BLOCK_SIZE and BLOCKSIZE environment variables.\n"
    "Otherwise, units default to 1024 bytes (or 512 if POSIXLY_CORRECT is set).\n"
    "\n"
    "The SIZE argument is an integer and optional unit (example: 10K is 10*1024).\n"
    "Units are K,M,G,T,P,E,Z,Y,R,Q (powers of 1024) or KB,MB,... (powers of 1000).\n"
    "Binary prefixes can be used, too: KiB=K, MiB=M, and so on.\n"
    "\n"
    "FIELD_LIST is a comma-separated list of columns to be included.  Valid\n"
    "field names are: 'source', 'fstype', 'itotal', 'iused', 'iavail', 'ipcent',\n"
    "'size', 'used', 'avail', 'pcent', 'file' and 'target' (see info page).\n";

// F_V lets -v be accepted without effect, and F_No_Sync lets --no-sync cancel an earlier --sync.
enum Df_Opt : int {
    F_All = 1,
    F_Block,
    F_Human,
    F_Si,
    F_Inodes,
    F_K,
    F_Local,
    F_No_Sync,
    F_Output,
    F_Portable,
    F_Sync,
    F_Total,
    F_Type,
    F_Print_Type,
    F_Exclude,
    F_V,
};

// -k and -v have no long form, which is what their empty names mean.
constexpr Opt_Spec df_opts[] = {
    {'a', "all", Opt_Arg::None, F_All},
    {'B', "block-size", Opt_Arg::Required, F_Block},
    {'h', "human-readable", Opt_Arg::None, F_Human},
    {'H', "si", Opt_Arg::None, F_Si},
    {'i', "inodes", Opt_Arg::None, F_Inodes},
    {'k', "", Opt_Arg::None, F_K},
    {'l', "local", Opt_Arg::None, F_Local},
    {0, "no-sync", Opt_Arg::None, F_No_Sync},
    {0, "output", Opt_Arg::Optional, F_Output},
    {'P', "portability", Opt_Arg::None, F_Portable},
    {0, "sync", Opt_Arg::None, F_Sync},
    {0, "total", Opt_Arg::None, F_Total},
    {'t', "type", Opt_Arg::Required, F_Type},
    {'T', "print-type", Opt_Arg::None, F_Print_Type},
    {'x', "exclude-type", Opt_Arg::Required, F_Exclude},
    {'v', "", Opt_Arg::None, F_V},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// The order is part of the code: the values index field_names and min_widths, and a position found
// in field_names is cast back to a Field. A new field needs an entry at the same place in both
// tables, and a change to the count of 12 in df_options.
enum class Field : uint8_t {
    Source,
    Fstype,
    Itotal,
    Iused,
    Iavail,
    Ipcent,
    Size,
    Used,
    Avail,
    Pcent,
    File,
    Target
};
constexpr std::string_view field_names_source[] = {"source", "fstype", "itotal", "iused",
                                                   "iavail", "ipcent", "size",   "used",
                                                   "avail",  "pcent",  "file",   "target"};
constexpr auto field_names = base::text_rows<field_names_source, base::whole_row>();
// The starting width of each column, indexed by Field; df_print widens it to fit the cells. The 0
// for File and Target leaves their width to the heading and the text.
constexpr int min_widths[] = {14, 4, 5, 5, 5, 4, 5, 5, 5, 4, 0, 0};

// The full listing leaves these out unless -a is given. An operand that lies on one of them is
// still shown, because df_operand_rows does not consult this table.
constexpr std::string_view pseudo_types_source[] = {
    "proc",        "subfs",       "autofs",     "devpts",     "debugfs",   "fusectl",
    "fuse.portal", "mqueue",      "rpc_pipefs", "sysfs",      "devfs",     "kernfs",
    "ignore",      "binfmt_misc", "bpf",        "cgroup",     "cgroup2",   "configfs",
    "hugetlbfs",   "nsfs",        "pstore",     "securityfs", "selinuxfs", "tracefs"};
constexpr auto pseudo_types = base::text_rows<pseudo_types_source, base::whole_row>();
// Consulted under -l only. df_wanted also looks at the form of the source, so a type not listed
// here can still be recognised as remote.
constexpr std::string_view remote_types_source[] = {
    "afs",    "gfs",   "fhgfs", "acfs", "ceph",  "cifs",  "coda", "gfs2",  "gpfs", "ibrix",
    "lustre", "ncpfs", "nfs",   "nfs4", "ocfs2", "panfs", "smb3", "smbfs", "snfs", "9p"};
constexpr auto remote_types = base::text_rows<remote_types_source, base::whole_row>();

// `dev` is "major:minor", or empty when both numbers are 0; df_mount_rows uses it to find one
// device mounted in several places.
struct Df_Mount {
    std::string source, fstype, target, dev;
};

// `file` is the operand as given, or the mount point in the full listing. `failed` means that st
// holds no usable numbers: the row prints '-' in its number columns and adds nothing to the total.
// Without -a such a row is a placeholder, which df_run removes before printing.
struct Df_Row {
    std::string source, fstype, target, dev, file;
    Fs_Stat st;
    bool failed = false;
};

// The first three are in bytes, so file systems with different fragment sizes can be added
// together; the last three are plain inode counts.
struct Df_Totals {
    uint64_t size = 0, used = 0, avail = 0, inodes = 0, iused = 0, ifree = 0;
};

// block_chosen is set once an option picks the unit, and keeps the environment from being
// consulted. The columns are complete only when df_options returns -1.
struct Df_Settings {
    bool all = false, local = false, total = false, inodes = false, print_type = false,
         portable = false, output = false, sync = false, block_chosen = false;
    Size_Spec size;
    std::vector<std::string> types, excludes;
    std::vector<Field> columns;
};

std::vector<Df_Mount> df_mounts() {
    std::vector<Df_Mount> out;
    for (mounts::Mount_Info& m : mounts::read_self()) {
        Df_Mount d{m.source, m.fstype, m.mount_point, {}};
        // One nonzero half is enough, so 0:25 is a usable device number. Only 0:0 leaves dev
        // empty, which keeps such mounts from being merged with each other.
        if (m.major != 0 || m.minor != 0)
            d.dev = std::to_string(m.major) + ":" + std::to_string(m.minor);
        out.push_back(std::move(d));
    }
    return out;
}

template <class List>
bool contains(const List& list, std::string_view s) {
    for (std::string_view x : list)
        if (x == s) return true;
    return false;
}

// Reads just the source and the type of the row, so it can be called before statfs has filled in
// st.
bool df_wanted(const Df_Row& r, const Df_Settings& set) {
    if (set.local) {
        if (contains(remote_types, r.fstype)) return false;
        const std::string& s = r.source;
        // A colon marks a source as host:path unless the source starts with a slash: nas:/data is
        // remote, while /dev/disk:1 is not. Two leading slashes, as in //server/share, are caught
        // by the test that follows.
        if (s.find(':') != std::string::npos && (s.empty() || s[0] != '/') && s.size() >= 3)
            return false;
        if (s.starts_with("//")) return false;
    }
    // An empty list of types selects them all, whereas an empty list of excludes removes none.
    if (!set.types.empty() &&
        std::find(set.types.begin(), set.types.end(), r.fstype) == set.types.end())
        return false;
    return std::find(set.excludes.begin(), set.excludes.end(), r.fstype) == set.excludes.end();
}

// Rounds up, so a file system with anything in use does not show 0%: 1 used and 199 available
// gives (100 + 200 - 1) / 200 = 1. The base is used plus available, not the size, so space that is
// free but not available is left out of the share. With nothing to divide by, the result is '-'.
std::string df_percent(uint64_t used, uint64_t avail) {
    if (used + avail == 0) return "-";
    uint64_t pct = (100 * used + used + avail - 1) / (used + avail);
    return std::to_string(pct) + "%";
}

// Falls back to 1 when no positive fragment size is reported, so multiplying by it cannot turn the
// block counts into 0.
uint64_t frag(const Fs_Stat& st) { return st.frsize > 0 ? uint64_t(st.frsize) : 1; }

// Gives the text of one cell. With `total` set it formats the grand total instead, and `r` must
// still be a valid row although none of its figures reach the result.
std::string size_text(Field f, const Df_Row& r, const Df_Settings& set, const Df_Totals* total) {
    auto sz = [&](uint64_t bytes) {
        std::string out;
        format_size(out, bytes, set.size);
        return out;
    };
    uint64_t F = frag(r.st);
    // Negative counts become 0 before the conversion to unsigned; -1 would otherwise turn into an
    // enormous number of blocks.
    uint64_t blocks = uint64_t(std::max<int64_t>(r.st.blocks, 0));
    uint64_t bfree = uint64_t(std::max<int64_t>(r.st.bfree, 0));
    uint64_t bavail = uint64_t(std::max<int64_t>(r.st.bavail, 0));
    uint64_t files = uint64_t(std::max<int64_t>(r.st.files, 0));
    uint64_t ffree = uint64_t(std::max<int64_t>(r.st.ffree, 0));
    // With 1000 blocks of 4096 bytes, 400 free and 350 available, size is 4096000, used is 600 *
    // 4096 = 2457600 and avail is 1433600. The percentage is then 600 of 950, shown as 64%. Should
    // more be free than exists, used is 0 instead of wrapping around.
    uint64_t size = blocks * F, used = (blocks > bfree ? blocks - bfree : 0) * F,
             avail = bavail * F, iused = files > ffree ? files - ffree : 0;
    if (total) {
        size = total->size;
        used = total->used;
        avail = total->avail;
        files = total->inodes;
        iused = total->iused;
        ffree = total->ifree;
    }
    bool failed = r.failed && !total;
    switch (f) {
    case Field::Source: return total ? "total" : r.source;
    case Field::Fstype: return total ? "-" : r.fstype;
    case Field::File: return total ? "-" : r.file;
    case Field::Target: return total ? "-" : r.target;
    case Field::Itotal: return failed ? "-" : std::to_string(files);
    case Field::Iused: return failed ? "-" : std::to_string(iused);
    case Field::Iavail: return failed ? "-" : std::to_string(ffree);
    // A failed row passes two zeros, which df_percent turns into the same '-' as in the other
    // number columns.
    case Field::Ipcent: return df_percent(failed ? 0 : iused, failed ? 0 : ffree);
    case Field::Size: return failed ? "-" : sz(size);
    case Field::Used: return failed ? "-" : sz(used);
    case Field::Avail: return failed ? "-" : sz(avail);
    case Field::Pcent: return df_percent(failed ? 0 : used, failed ? 0 : avail);
    }
    return {};
}

std::string heading(Field f, const Df_Settings& set) {
    switch (f) {
    case Field::Source: return "Filesystem";
    case Field::Fstype: return "Type";
    case Field::Itotal: return "Inodes";
    case Field::Iused: return "IUsed";
    case Field::Iavail: return "IFree";
    case Field::Ipcent: return "IUse%";
    case Field::Used: return "Used";
    case Field::File: return "File";
    case Field::Target: return "Mounted on";
    case Field::Size: {
        // In the human and SI modes the heading names no fixed unit, as no single block size
        // applies to the column.
        if (set.size.mode != Size_Mode::Block) return "Size";
        uint64_t b = set.size.block;
        if (set.portable) return std::to_string(b) + "-blocks";
        static const char letters[] = "KMGTPE";
        // Goes from the largest power down and tries 1024 before 1000 at each step, so the largest
        // unit that divides the block size exactly is named. 1048576 gives 1M-blocks, 1000000
        // gives 1MB-blocks and 1024000 gives 1000K-blocks. A size such as 512, which no unit
        // divides, falls through to 512B-blocks.
        for (int k = 6; k >= 1; k--) {
            unsigned __int128 p1024 = 1, p1000 = 1;
            for (int i = 0; i < k; i++) {
                p1024 *= 1024;
                p1000 *= 1000;
            }
            if (b % p1024 == 0)
                return std::to_string(uint64_t(b / p1024)) + letters[k - 1] + "-blocks";
            if (b % p1000 == 0)
                return std::to_string(uint64_t(b / p1000)) + (k == 1 ? 'k' : letters[k - 1]) +
                       "B-blocks";
        }
        return std::to_string(b) + "B-blocks";
    }
    case Field::Avail:
        return set.output || set.size.mode != Size_Mode::Block ? "Avail" : "Available";
    case Field::Pcent:
        return set.portable && set.size.mode == Size_Mode::Block ? "Capacity" : "Use%";
    }
    return {};
}

// These columns hold text. The others hold numbers and are padded on the left, so that their last
// digits line up.
bool left_aligned(Field f) {
    return f == Field::Source || f == Field::Fstype || f == Field::File || f == Field::Target;
}

// Call it only with an error: a value that is neither Invalid nor Too_Large is reported as a bad
// suffix. The caller passes the option as it was written, so the message uses the same spelling.
void size_error(Tool_Ctx& cx, Spec_Error e, std::string_view option, std::string_view arg) {
    std::string opt(option);
    if (e == Spec_Error::Invalid)
        fail(cx, "invalid %s argument %s", opt.c_str(), quote(arg).data());
    else if (e == Spec_Error::Too_Large)
        fail(cx, "%s argument %s too large", opt.c_str(), quote(arg).data());
    else fail(cx, "invalid suffix in %s argument %s", opt.c_str(), quote(arg).data());
}

// The options and the environment into `set`; -1 to go on, otherwise the exit status.
int df_options(Tool_Ctx& cx, const Opt_Result& parsed, Df_Settings& set) {
    // -B, -h, -H and -k overwrite the same size, so the last one found wins, while -t and -x add
    // to their lists each time.
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: out_bytes(cx, df_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case F_Block: {
            Spec_Error e = parse_size_spec(f.value, true, &set.size);
            if (e != Spec_Error::Ok) {
                size_error(cx, e, f.as_written, f.value);
                return 1;
            }
            set.block_chosen = true;
            break;
        }
        case F_Human:
            set.size = {Size_Mode::Human, 1, {}};
            set.block_chosen = true;
            break;
        case F_Si:
            set.size = {Size_Mode::Si, 1, {}};
            set.block_chosen = true;
            break;
        case F_K:
            set.size = {Size_Mode::Block, 1024, {}};
            set.block_chosen = true;
            break;
        case F_All: set.all = true; break;
        case F_Local: set.local = true; break;
        case F_Total: set.total = true; break;
        case F_Inodes: set.inodes = true; break;
        case F_Print_Type: set.print_type = true; break;
        case F_Portable: set.portable = true; break;
        case F_Sync: set.sync = true; break;
        case F_No_Sync: set.sync = false; break;
        case F_V: break;
        case F_Type: set.types.emplace_back(f.value); break;
        case F_Exclude: set.excludes.emplace_back(f.value); break;
        case F_Output: {
            set.output = true;
            if (!f.has_value) {
                for (int k = 0; k < 12; k++) set.columns.push_back(Field(k));
                break;
            }
            size_t at = 0;
            // Takes one name for each round: "size,used" finds the comma at 4, adds size, moves to
            // 5 and ends with used. An empty name, as after a trailing comma, matches no field and
            // is refused as unknown.
            for (;;) {
                size_t comma = f.value.find(',', at);
                std::string name(f.value.substr(
                    at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
                size_t k = 0;
                while (k < field_names.size() && field_names[k] != name) k++;
                if (k == field_names.size()) {
                    fail_usage(cx, "option --output: field %s unknown", quote(name).data());
                    return 1;
                }
                Field fld = Field(k);
                if (std::find(set.columns.begin(), set.columns.end(), fld) != set.columns.end()) {
                    fail_usage(cx, "option --output: field %s used more than once",
                               quote(name).data());
                    return 1;
                }
                set.columns.push_back(fld);
                if (comma == std::string_view::npos) break;
                at = comma + 1;
            }
            break;
        }
        }
    }
    // Checked after the loop because the options may come in any order. When several clash with
    // --output, the message names one of them, -i before -T before -P.
    if (set.output && (set.inodes || set.print_type || set.portable)) {
        fail_usage(cx, "options %s and --output are mutually exclusive",
                   set.inodes       ? "-i"
                   : set.print_type ? "-T"
                                    : "-P");
        return 1;
    }
    for (const std::string& t : set.types)
        if (std::find(set.excludes.begin(), set.excludes.end(), t) != set.excludes.end()) {
            fail(cx, "file system type %s both selected and excluded", quote(t).data());
            return 1;
        }
    // The environment counts only when no option chose a unit. The default is put in place first:
    // 512 bytes if POSIXLY_CORRECT is set and not empty and --output is absent, otherwise 1024.
    if (!set.block_chosen) {
        auto posix = run_lookup_env(cx, "POSIXLY_CORRECT");
        set.size = {Size_Mode::Block, posix && !posix->empty() && !set.output ? 512u : 1024u, {}};
        // The first of these that is set and not empty settles the unit, even when its text cannot
        // be parsed; the default then stays, no message is given and the later names are not
        // tried.
        for (const char* name : {"DF_BLOCK_SIZE", "BLOCK_SIZE", "BLOCKSIZE"}) {
            auto v = run_lookup_env(cx, name);
            if (!v || v->empty()) continue;
            Size_Spec s;
            if (parse_size_spec(*v, true, &s) == Spec_Error::Ok) set.size = s;
            break;
        }
    }
    // The usual columns are chosen only now, so that -T and -i work wherever they stand on the
    // command line.
    if (!set.output) {
        set.columns.push_back(Field::Source);
        if (set.print_type) set.columns.push_back(Field::Fstype);
        if (set.inodes)
            for (Field f : {Field::Itotal, Field::Iused, Field::Iavail, Field::Ipcent})
                set.columns.push_back(f);
        else
            for (Field f : {Field::Size, Field::Used, Field::Avail, Field::Pcent})
                set.columns.push_back(f);
        set.columns.push_back(Field::Target);
    }
    return -1;
}

// A row for each mount worth showing: pseudo file systems only with -a, one row for a device
// mounted in several places (the shortest target), a mount hidden under a later one on the same
// point giving its place to that one.
void df_mount_rows(Tool_Ctx& cx, const Df_Settings& set, const std::vector<Df_Mount>& mounts,
                   std::vector<Df_Row>& rows) {
    // Both maps hold positions in `rows`. They stay valid because this function only appends rows
    // or replaces them in place; erasing here would make them point at the wrong rows.
    std::map<std::string, size_t> by_dev, by_target;
    for (size_t i = 0; i < mounts.size(); i++) {
        const Df_Mount& m = mounts[i];
        if (!set.all && contains(pseudo_types, m.fstype)) continue;
        Df_Row r{m.source, m.fstype, m.target, m.dev, m.target, {}, false};
        // The filters run before statfs, so a mount that -l or a type excludes is not queried.
        // That matters for network mounts, where statfs can block while the server does not
        // answer.
        if (!df_wanted(r, set)) continue;
        // A mount under a later mount on the same point cannot be reached on its own.
        bool covered = false;
        // Looks at all later mounts, including those the filters will drop, since what hides a
        // mount depends on the mount table and not on what is displayed.
        for (size_t j = i + 1; j < mounts.size() && !covered; j++)
            covered = mounts[j].target == m.target;
        if (covered && !set.all) {
            // Its place in the table goes to the mount on top.
            if (!by_target.count(r.target)) {
                // Holds the position for the mount on top. With three mounts on one point, the
                // first adds this row, the second finds the entry and adds nothing, and the third
                // replaces the row. If the top mount is filtered out or unreadable, the row stays
                // marked as failed.
                by_target[r.target] = rows.size();
                r.failed = true;
                rows.push_back(std::move(r));
            }
            continue;
        }
        // With -a it shows, without numbers: statfs would give the ones of the mount on top.
        auto st = covered ? base::Result<Fs_Stat, Error>(base::err(sys_err(ENOENT)))
                          : fs_statfs(cx, m.target);
        if (!st) {
            // An unreadable mount is passed over silently in the ordinary listing; with -a it
            // appears without numbers. Neither case changes the exit status.
            if (set.all) {
                r.failed = true;
                rows.push_back(std::move(r));
            }
            continue;
        }
        r.st = *st;
        if (!set.all) {
            // A file system that reports no blocks has no space to show, so it appears only with
            // -a.
            if (r.st.blocks == 0) continue;
            // The row of a mount hidden under this one is this one's.
            auto hidden = by_target.find(r.target);
            if (hidden != by_target.end()) {
                // Replacing by position keeps the table in mount order, as if the hidden mount had
                // been the visible one from the start.
                rows[hidden->second] = std::move(r);
                continue;
            }
            by_target[r.target] = rows.size();
            if (!r.dev.empty()) {
                auto it = by_dev.find(r.dev);
                if (it != by_dev.end()) {
                    // A device first seen on /mnt/data and then on /srv ends up as /srv, since 4
                    // characters are fewer than 9, and it keeps the first row's position. For
                    // equal lengths the earlier mount stays.
                    if (r.target.size() < rows[it->second].target.size())
                        rows[it->second] = std::move(r);
                    continue;
                }
                by_dev[r.dev] = rows.size();
            }
        }
        rows.push_back(std::move(r));
    }
}

// A row for the mount each operand is on; the status, with *operand_failed set when one could
// not be read.
int df_operand_rows(Tool_Ctx& cx, const Df_Settings& set, const std::vector<Df_Mount>& mounts,
                    std::span<const std::string_view> operands, std::vector<Df_Row>& rows,
                    bool* operand_failed) {
    int status = 0;
    for (std::string_view op : operands) {
        std::string name(op);
        // stat goes first and its error is carried into fst, so a missing operand and a failed
        // statfs share the one error path below. A failure skips that operand alone.
        auto st = fs_stat_at(fs_dir_fd(cx), name, true);
        base::Result<Fs_Stat, Error> fst =
            st ? fs_statfs(cx, name) : base::Result<Fs_Stat, Error>(base::err(st.error()));
        if (!fst) {
            fail(cx, "%s: %s", name.c_str(), err_text(fst.error()).data());
            status = 1;
            *operand_failed = true;
            continue;
        }
        // Mount points are absolute paths, so the operand is resolved to one before it is compared
        // with them. If that fails, the name is compared as given.
        auto canon = fs_realpath(cx, name);
        std::string p = canon ? *canon : name;
        const Df_Mount* best = nullptr;
        for (const Df_Mount& m : mounts) {
            std::string_view t = m.target;
            // Without its trailing slash the root becomes empty, and an empty target matches any
            // path, so the root serves as the fallback.
            if (!t.empty() && t.back() == '/') t.remove_suffix(1);
            // The character after the prefix must be a slash or the end of the path; otherwise
            // /home would claim /homework.
            bool match =
                t.empty() || (p.starts_with(t) && (p.size() == t.size() || p[t.size()] == '/'));
            // The longest target wins: for /home/a, "/home" beats "/". Because of >=, the later of
            // two mounts on the same point is chosen, which is the one on top.
            if (match && (!best || m.target.size() >= best->target.size())) best = &m;
        }
        Df_Row r;
        if (best) {
            r.source = best->source;
            r.fstype = best->fstype;
            r.target = best->target;
            r.dev = best->dev;
        } else {
            r.source = r.fstype = r.target = "-";
        }
        r.file = name;
        r.st = *fst;
        // A row the filters reject is dropped without a message. Operands on the same file system
        // each keep a row, since nothing is merged here.
        if (df_wanted(r, set)) rows.push_back(std::move(r));
    }
    return status;
}

// The table: headings, a line for each row and the total, each column as wide as its widest.
void df_print(Tool_Ctx& cx, const Df_Settings& set, const std::vector<Df_Row>& rows) {
    Df_Totals tot;
    // These formulas repeat the ones in size_text and have to change together with them, or the
    // total line would no longer be the sum of its columns. Bytes are added, not blocks: 10 blocks
    // of 4096 and 10 of 1024 make 51200.
    for (const Df_Row& r : rows) {
        if (r.failed) continue;
        uint64_t F = frag(r.st);
        uint64_t blocks = uint64_t(std::max<int64_t>(r.st.blocks, 0)),
                 bfree = uint64_t(std::max<int64_t>(r.st.bfree, 0));
        uint64_t files = uint64_t(std::max<int64_t>(r.st.files, 0)),
                 ffree = uint64_t(std::max<int64_t>(r.st.ffree, 0));
        tot.size += blocks * F;
        tot.used += (blocks > bfree ? blocks - bfree : 0) * F;
        tot.avail += uint64_t(std::max<int64_t>(r.st.bavail, 0)) * F;
        tot.inodes += files;
        tot.iused += files > ffree ? files - ffree : 0;
        tot.ifree += ffree;
    }
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> head;
    for (Field f : set.columns) head.push_back(heading(f, set));
    lines.push_back(std::move(head));
    for (const Df_Row& r : rows) {
        std::vector<std::string> cells;
        for (Field f : set.columns) cells.push_back(size_text(f, r, set, nullptr));
        lines.push_back(std::move(cells));
    }
    if (set.total) {
        std::vector<std::string> cells;
        // rows[0] is there only to satisfy size_text. It requires at least one row, which df_run
        // ensures by returning early when there are none.
        for (Field f : set.columns) cells.push_back(size_text(f, rows[0], set, &tot));
        lines.push_back(std::move(cells));
    }
    std::vector<size_t> widths;
    for (Field f : set.columns) widths.push_back(size_t(min_widths[int(f)]));
    // The headings are the first entry in `lines`, so they count toward the widths too. Every
    // width ends up at least as large as its widest cell, which keeps the subtraction for `pad`
    // below from wrapping.
    for (const auto& l : lines)
        for (size_t c = 0; c < l.size(); c++) widths[c] = std::max(widths[c], l[c].size());
    std::string text;
    for (const auto& l : lines) {
        for (size_t c = 0; c < l.size(); c++) {
            if (c) text.push_back(' ');
            size_t pad = widths[c] - l[c].size();
            if (left_aligned(set.columns[c])) {
                text += l[c];
                // The last column gets no padding after its text, so lines do not end in blanks.
                if (c + 1 < l.size()) text.append(pad, ' ');
            } else {
                text.append(pad, ' ');
                text += l[c];
            }
        }
        text.push_back('\n');
    }
    out_bytes(cx, text);
}

// The settings carried out: the rows gathered, then printed.
int df_run(Tool_Ctx& cx, const Df_Settings& set, std::span<const std::string_view> operands) {
    // Has to come before the statfs calls, so that data still waiting to be written can show up in
    // the figures.
    if (set.sync) sync();
    std::vector<Df_Mount> mounts = df_mounts();
    std::vector<Df_Row> rows;
    int status = 0;
    bool operand_failed = false;
    if (operands.empty()) df_mount_rows(cx, set, mounts, rows);
    else status = df_operand_rows(cx, set, mounts, operands, rows, &operand_failed);
    // Places kept for hidden mounts whose mount on top was left out.
    if (!set.all && operands.empty()) std::erase_if(rows, [](const Df_Row& r) { return r.failed; });
    // Filters can leave nothing to show, and that counts as an error. If an operand has already
    // failed, its own message is enough and no second one is added.
    if (rows.empty()) {
        if (!operand_failed) fail(cx, "no file systems processed");
        return 1;
    }
    df_print(cx, set, rows);
    return status;
}

int df_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    // A parse failure ends the run with status 1 before any settings are built or the mount table
    // is read.
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{df_opts, 0, false});
    if (!parsed.ok) return 1;
    Df_Settings set;
    int status = df_options(cx, parsed, set);
    if (status >= 0) return status;
    return df_run(cx, set, parsed.operands);
}

} // namespace

Tool_Cmd df_cmd() { return {"df", df_main, "show how full the file systems are", false, df_help}; }

} // namespace kt
