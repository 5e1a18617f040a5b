// The crash-report offer: once per start the terminal looks in its crash folder for the newest
// report not yet offered, and its "Crash report" page shows it whole; the person sends it or
// closes the page. Markers beside each report (".asked", ".send", ".sent"), a ledger of offered
// signatures ("asked.log") and an outbox of reports the person chose to send but that did not
// reach the server keep the offer from repeating itself. Nothing is sent without the person's
// yes: only offer_send (the page's button or the automatic answer the person configured) and
// the outbox of reports already marked ".send" ever send.
// Entry points: Offer, rep, offer_start, offer_run, offer_scan, outbox_flush, offer_shown,
// offer_send, offer_spawn, offer_stop, ledger_path, ledger_add, report_parse. Covered by
// crash/test/offer_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crash/build.h"

namespace spawn {
struct Thread;
}

namespace crashreport {

enum class Offer_State : uint8_t {
    None = 0,
    Scanning = 1,
    Ready = 2,
    Shown = 3,
    Sending = 4,
    Sent = 5,
    Failed = 6,
    Closed = 7,
};

struct Offer_Texts {
    std::string title, heading, body, contents, report_label, send_label, sending_label,
        later_label, send_hint, later_hint, sending_status, sent_status, failed_status,
        stuck_heading, stuck_body;
};

struct Offer;
// The whole exchange for one report; true when the server took it.
using Offer_Sender = bool (*)(const Offer& offer, const std::string& json);

// One per process. The chosen-report fields are written by the offer thread before it stores
// Ready and read by the others only after they saw Ready or later; `state` is the only field
// more than one thread writes.
struct Offer {
    std::string product, version, dir, api;
    Offer_Texts texts;
    std::string json_path, json, text, signature, kind;
    std::string crash_heading, crash_body;
    std::atomic<Offer_State> state{Offer_State::None};
    Offer_Sender sender = nullptr; // null: send_report
    // The offer's threads, joined by offer_stop: they hash with the crypto library and write
    // the folder, and neither may still be at it when the process's end takes the library down.
    std::mutex threads_lock;
    std::vector<spawn::Thread*> threads; // under threads_lock
    std::atomic<bool> stopping{false};   // set under threads_lock: no thread starts afterwards
};

// The page's texts, "{product}" replaced by `product`.
Offer_Texts rep(std::string_view product);

// From None: Scanning, and the offer thread started (finalize, scan, outbox); otherwise
// nothing. offer_run is the thread's body, on the calling thread.
void offer_start(Offer& offer);
void offer_run(Offer& offer, int64_t now);
// Chooses the report to offer (Ready) or finds none (None).
void offer_scan(Offer& offer, int64_t now);
// Retries reports the person chose to send that did not reach the server: at most one flush
// an hour, at most 3 reports a flush, none older than 30 days.
void outbox_flush(Offer& offer, int64_t now);
// On worker threads: the report marked as shown and its signature added to the ledger; the
// report marked ".send", sent, then marked ".sent" (state Sent) or left for the outbox (state
// Failed).
void offer_shown(Offer& offer);
void offer_send(Offer& offer);
// The same two on the calling thread.
void offer_shown_run(Offer& offer, int64_t now);
void offer_send_run(Offer& offer);
// Runs body on a thread of the offer's (named `name`), joined by offer_stop; false when no
// thread could be had or the offer is stopping.
bool offer_spawn(Offer& offer, const char* name, void (*body)(Offer&));
// At the program's end: the offer's threads stop at their next step (the raw records not yet
// made into reports, the outbox not yet sent, wait for the next start; a send under way ends
// first) and are joined. No thread of the offer starts afterwards.
void offer_stop(Offer& offer);

std::string ledger_path(const std::string& folder);
// Keeps the ledger's well-formed lines younger than 56 days and appends "SIGNATURE NOW".
void ledger_add(const std::string& folder, std::string_view signature, int64_t now);

// A report's JSON text back into a report; false when it is not one.
bool report_parse(std::string_view json, Report* out);

} // namespace crashreport
