// The account's notifications inbox (taking items live and by the "notify.list" catch-up,
// acknowledging them) and the dispatcher of the service's events: the account's own handling
// ("notify", "doc.updated", "keys.reset"), the inbox, then the host's handlers.
// Covered by kivocloud/test/account_test.cpp.
#include <algorithm>

#include "base/text.h"
#include "kivocloud/account.h"

namespace kivocloud {

namespace {

// Travels as the user_data of one "notify.list" request and is deleted by answer_list. The account
// is a plain pointer, so it must outlive the request.
struct Inbox_Ask {
    Account* account;
    uint64_t generation;
};

void answer_list(Request* r, void*) {
    auto* ask = static_cast<Inbox_Ask*>(r->user_data);
    Account* a = ask->account;
    Inbox& in = a->inbox;
    // An answer asked for before inbox_clear is dropped: sent at generation 3 and answered at 4,
    // it adds no items and leaves the fetching flag of a newer request alone.
    if (ask->generation == in.generation) {
        in.fetching = false;
        Json res;
        if (r->ok && result(r, &res) && res.kind == Json::Kind::Array) {
            for (const Json& item : res.items) inbox_take(&in, item, false);
            // Asks again from the since that inbox_take has raised, until an empty array ends the
            // catch-up.
            if (!res.items.empty()) inbox_fetch(a);
            a->changed = true;
        }
    }
    delete ask;
}

// ids is already joined by commas: "4,7" is sent as {"ids":[4,7]}. No callback is given, so the
// outcome is not looked at here.
void send_ack(Account* a, const std::string& ids) {
    if (a->client)
        call(a->client, "notify.ack", "{\"ids\":[" + ids + "]}", nullptr, nullptr, false, true);
}

} // namespace

void inbox_take(Inbox* in, const Json& v, bool live) {
    if (v.kind != Json::Kind::Object) return;
    int64_t id = json_int(&v, "id");
    std::string kind = json_str(&v, "kind");
    if (id < 1 || kind.empty()) return;
    // The same item can come both live and in the catch-up; the second copy is ignored and gives
    // no second notice.
    for (const Inbox_Item& it : in->items)
        if (it.id == id) return;
    Inbox_Item item;
    item.id = id;
    item.kind = std::move(kind);
    if (const Json* d = v.member("data")) item.data = json_text(*d);
    item.created = json_int(&v, "created");
    // Never moves back: after item 12, taking item 9 leaves since at 12.
    in->since = std::max(in->since, id);
    in->items.push_back(std::move(item));
    // Called after the item is stored, so the handler finds it in the inbox already.
    if (in->notice) in->notice(in, in->items.back(), live, in->notice_data);
}

void inbox_fetch(Account* a) {
    if (!a->client) return;
    a->inbox.fetching = true;
    call(a->client, "notify.list", base::str_printf("{\"since\":%lld}", (long long)a->inbox.since),
         answer_list, new Inbox_Ask{a, a->inbox.generation}, false, false);
}

bool inbox_ack(Account* a, int64_t id) {
    // Acknowledged even when this computer holds no such item: another may still show it.
    send_ack(a, std::to_string(id));
    auto& items = a->inbox.items;
    auto it = std::find_if(items.begin(), items.end(), [&](auto& x) { return x.id == id; });
    if (it == items.end()) return false;
    items.erase(it);
    a->changed = true;
    return true;
}

void inbox_ack_all(Account* a) {
    std::string ids;
    size_t in_batch = 0;
    for (const Inbox_Item& it : a->inbox.items) {
        if (in_batch) ids += ',';
        ids += std::to_string(it.id);
        // A full batch goes out at once and the remainder after the loop; an inbox of ack_batch +
        // 1 items sends two requests, an empty one none.
        if (++in_batch == ack_batch) {
            send_ack(a, ids);
            ids.clear();
            in_batch = 0;
        }
    }
    if (in_batch) send_ack(a, ids);
    a->inbox.items.clear();
    a->changed = true;
}

void inbox_clear(Inbox* in) {
    in->items.clear();
    in->since = 0;
    // Reset here because the outstanding answer, made stale by the new generation, will no longer
    // do it.
    in->fetching = false;
    ++in->generation;
}

void account_event(Account* a, std::string_view name, std::string_view data) {
    if (name == "notify" || name == "doc.updated") account_ask_me(a);
    if (name == "keys.reset" && a->keys_read && has_account(a))
        forget_from_service(a, Note::Keys_Reset);
    if (name == "notify") {
        Json v;
        if (json_parse(data, &v)) {
            inbox_take(&a->inbox, v, true);
            a->changed = true;
        }
    }
    // Runs last, so the host sees the inbox already updated; it gets the raw data even when that
    // did not parse.
    if (a->event_hook) a->event_hook(a, name, data, a->hook_data);
}

} // namespace kivocloud
