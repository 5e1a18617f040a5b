// The signed-in account's people: contacts, requests both ways, presence and invitations. Every
// change is made to the local list at once and sent; each answered change marks the list stale,
// and the whole list is fetched again ("contact.list"), which brings it back in line with the
// service. Main thread only.
//
// How to use it: People p; p.account = &account; per frame people_fetch(&p); each event
// people_event(&p, name, data); on sign-out people_reset(&p). Read p.persons (display names by
// person_name), p.invites, p.say (the last error code: show it, then empty it) and p.changed.
// Entry points: people_fetch, people_event, people_reset, people_request, contact_accept,
// contact_drop, block_set, contact_friend_set, contact_mute, people_nickname,
// people_invites_fetch, invite_new, invite_revoke, invite_use, people_match, presence_apply.
// Covered by kivocloud/test/people_test.cpp (against the loopback service).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivocloud/account.h"

namespace kivocloud {

enum class Person_State : uint8_t { Contact = 0, Asked_You = 1, Asked = 2 };
enum class Presence : uint8_t { Offline = 0, Online = 1, Away = 2, Busy = 3 };

inline constexpr size_t max_nickname_chars = 64;
inline constexpr size_t max_presence_accounts = 100;

struct Person {
    std::string account_id, email, kivo_name, name, nickname;
    Person_State state = Person_State::Contact;
    bool friend_ = false;
    Presence presence = Presence::Offline;
    int64_t last_seen = 0, since = 0;
    int64_t muted_until = 0; // 0 not muted, -1 for ever, else until that second
    uint8_t pub[32] = {};
    bool has_pub = false;
};

struct Invite {
    std::string id, kind;
    std::string token; // known only for invitations made here since sign-in; wiped when freed
    int64_t created = 0, expires = 0;
};

struct People;
using People_Hook = void (*)(People* p, void* data);
using Invite_Hook = void (*)(People* p, const Invite& made, void* data);
using Invite_Used_Hook = void (*)(People* p, std::string_view account_id, std::string_view name,
                                  void* data);

struct People {
    Account* account = nullptr;
    std::vector<Person> persons;
    std::vector<Invite> invites;
    bool stale = false, fetching = false, loaded = false, was_connected = false;
    uint32_t connection = 0; // the client's connection count at the last frame
    uint64_t generation = 0;
    int64_t pending = 0;
    std::string say;
    bool changed = false;
    int64_t presence_asked = 0;
    People_Hook on_change = nullptr;
    Invite_Hook on_invite_made = nullptr;
    Invite_Used_Hook on_invite_used = nullptr;
    void* hook_data = nullptr;
};

// The nickname, else the name, else the kivo name, else the e-mail.
const std::string& person_name(const Person& p);
Person* person_find(People* p, std::string_view account_id);

// Once per frame: a fresh list after every (re)connection and whenever it went stale.
void people_fetch(People* p);
// "contacts", "presence" and the contact notifications.
void people_event(People* p, std::string_view name, std::string_view data);
void people_reset(People* p);

void people_request(People* p, std::string_view account_id, std::string_view kivo_name);
void contact_accept(People* p, std::string_view account_id);
void contact_drop(People* p, std::string_view account_id);
void block_set(People* p, std::string_view account_id, bool block);
void contact_friend_set(People* p, std::string_view account_id, bool friend_);
void contact_mute(People* p, std::string_view account_id, int64_t until);
void people_nickname(People* p, std::string_view account_id, std::string_view nickname);

void people_invites_fetch(People* p);
void invite_new(People* p, std::string_view kind); // "link" or "code"
void invite_revoke(People* p, std::string_view id);
// A whole link or a bare code: what follows the last "#" or "/" is the token.
void invite_use(People* p, std::string_view text);

// Every word of the search (white space trimmed, lower case) is in the person's names.
bool people_match(const Person& person, std::string_view search);
// One presence object; false when it is not one or names nobody in the list.
bool presence_apply(People* p, const Json& v);

} // namespace kivocloud
