#!/usr/bin/python3
# The reference for the iCalendar tests: occurrences of every VEVENT of a file whose start lies
# in [FROM, TO) (UTC, YYYYMMDD), read with python3's icalendar and expanded with dateutil's
# rrule, time zones from the system's zoneinfo. One line per occurrence, sorted:
#   UID YYYYMMDD            (an all-day occurrence: its date)
#   UID YYYYMMDDTHHMMSSZ    (a timed one: its instant in UTC; floating times count as UTC)
# Usage: occurrences.py FILE FROM TO
import datetime as dt
import sys
from zoneinfo import ZoneInfo

import icalendar
from dateutil.rrule import rrulestr

UTC = dt.timezone.utc


def when(raw, tzid):
    raw = raw.strip()
    if len(raw) == 8:
        return dt.date(int(raw[0:4]), int(raw[4:6]), int(raw[6:8]))
    t = dt.datetime.strptime(raw[:15], "%Y%m%dT%H%M%S")
    if raw.endswith("Z"):
        return t.replace(tzinfo=UTC)
    if tzid:
        return t.replace(tzinfo=ZoneInfo(tzid))
    return t


def prop_times(prop):
    items = prop if isinstance(prop, list) else [prop]
    out = []
    for item in items:
        tzid = item.params.get("TZID")
        for raw in item.to_ical().decode().split(","):
            out.append(when(raw, tzid))
    return out


def as_naive_utc(t):
    if isinstance(t, dt.datetime):
        return t.astimezone(UTC).replace(tzinfo=None) if t.tzinfo else t
    return dt.datetime(t.year, t.month, t.day)


def main():
    path, lo, hi = sys.argv[1], sys.argv[2], sys.argv[3]
    lo = dt.datetime.strptime(lo, "%Y%m%d")
    hi = dt.datetime.strptime(hi, "%Y%m%d")
    with open(path, "rb") as f:
        cal = icalendar.Calendar.from_ical(f.read())
    lines = []
    for ev in cal.walk("VEVENT"):
        if "RECURRENCE-ID" in ev:
            continue
        uid = str(ev["UID"])
        ds = ev["DTSTART"]
        start = when(ds.to_ical().decode(), ds.params.get("TZID"))
        all_day = not isinstance(start, dt.datetime)
        rstart = dt.datetime(start.year, start.month, start.day) if all_day else start
        if "RRULE" in ev:
            rule = rrulestr(ev["RRULE"].to_ical().decode(), dtstart=rstart, forceset=True)
        else:
            from dateutil.rrule import rruleset
            rule = rruleset()
            rule.rdate(rstart)
        if "RDATE" in ev:
            for t in prop_times(ev["RDATE"]):
                rule.rdate(dt.datetime(t.year, t.month, t.day) if all_day else t)
        excluded = set()
        if "EXDATE" in ev:
            for t in prop_times(ev["EXDATE"]):
                excluded.add(t if all_day or not isinstance(t, dt.datetime) else as_naive_utc(t))
        for occ in rule:
            key = as_naive_utc(occ)
            if key >= hi + dt.timedelta(days=2):
                break
            if all_day:
                if occ.date() in excluded or not (lo <= dt.datetime(occ.year, occ.month, occ.day) < hi):
                    continue
                lines.append("%s %s" % (uid, occ.strftime("%Y%m%d")))
            else:
                if key in excluded or occ.date() in excluded or not (lo <= key < hi):
                    continue
                lines.append("%s %s" % (uid, key.strftime("%Y%m%dT%H%M%SZ")))
    for line in sorted(lines):
        print(line)


main()
