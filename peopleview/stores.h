// What the people and chat views read of the cloud's people and conversation stores: people with
// their requests, presence and mutes, invitations, conversations with their members, messages
// and the outbox. The views change nothing here themselves: every action goes through the
// store operations (Store_Ops) the host fills, from the signed-in account's client or, for
// demonstrations, from edits made in place. Entry points: display_name, find_person, find_conv.
// Covered by peopleview/test/peopleview_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivocloud/conv.h"
#include "kivocloud/people.h"

namespace peopleview {

// The cloud's own records of people, invitations and group members.
using kivocloud::Invite;
using kivocloud::Member;
using kivocloud::Person;
using kivocloud::Person_State;
using kivocloud::Presence;

struct People {
    std::vector<Person> people;
    std::vector<Invite> invites;
    bool want_list = false; // the contact list is stale: the host asks for it again
    std::string say;        // a message for the user, taken by the host's frame
    bool changed = false;
};

struct Message {
    int64_t seq = 0;
    std::string sender, text;
    bool readable = true, taken_back = false, mine = false;
    bool again = false; // its writer sent it again after the service lost it
};

struct Conversation {
    std::string id;
    bool direct = false, is_self = false, gone = false;
    std::string peer; // direct conversations: the other account
    std::string title;
    std::vector<Member> members;
    std::vector<Message> messages;
    int64_t read_seq = 0, last_seq = 0;
    int64_t generation = 1;
    bool key_held = false;
};

struct Outbox_Item {
    int64_t id = 0;
    std::string conv_id, text;
    bool failed = false;
    std::string error;
};

struct Public_Key {
    std::string account_id;
    uint8_t key[32] = {};
};

struct Convs {
    std::string own_id; // the signed-in account
    std::vector<Conversation> list;
    std::vector<Outbox_Item> outbox;
    std::vector<Public_Key> pubs; // keys seen for accounts, members included
    std::string error;            // the last failed operation's code
    bool changed = false;
    int64_t next_out_id = 1;
};

// What the views ask of the stores. Each operation may be absent (the action then does
// nothing); every one runs on the main thread.
struct Store_Ops {
    void* user = nullptr;
    bool (*online)(void* user) = nullptr; // signed in and connected
    void (*contact_accept)(void* user, std::string_view account_id) = nullptr;
    void (*contact_drop)(void* user, std::string_view account_id) = nullptr;
    void (*contact_mute)(void* user, std::string_view account_id, int64_t until) = nullptr;
    // Blocking takes the person off the list; unblocking asks the service only.
    void (*block_set)(void* user, std::string_view account_id, bool on) = nullptr;
    void (*friend_set)(void* user, std::string_view account_id, bool on) = nullptr;
    void (*nickname)(void* user, std::string_view account_id, std::string_view nick) = nullptr;
    void (*request)(void* user, std::string_view account_id, std::string_view kivo_name) = nullptr;
    void (*invites_list)(void* user) = nullptr;
    void (*invite_new)(void* user, std::string_view kind) = nullptr;
    void (*invite_revoke)(void* user, std::string_view invite_id) = nullptr;
    void (*invite_use)(void* user, std::string_view text) = nullptr;
    // Looks a Kivo name up; the answer calls back once, with ok false and the service's error
    // code when it refused, else with the account id found (empty: none).
    void (*find_name)(void* user, std::string_view kivo_name,
                      void (*answer)(void* data, bool ok, std::string_view account_id),
                      void* data) = nullptr;
    void (*group_make)(void* user, std::string_view title,
                       const std::vector<Public_Key>& members) = nullptr;
    void (*group_rename)(void* user, std::string_view conv_id, std::string_view title) = nullptr;
    void (*group_add)(void* user, std::string_view conv_id, const Public_Key& member) = nullptr;
    void (*group_remove)(void* user, std::string_view conv_id,
                         std::string_view account_id) = nullptr;
    void (*group_leave)(void* user, std::string_view conv_id) = nullptr;
    // The chat's sending and reading.
    void (*conv_send)(void* user, std::string_view conv_id, std::string_view text) = nullptr;
    // Makes the direct conversation with a person whose key is known, the text its first message.
    void (*conv_start)(void* user, const Person& person, std::string_view text) = nullptr;
    // Sends a failed outbox item again; false when there is none of that id to send.
    bool (*out_retry)(void* user, int64_t item_id) = nullptr;
    void (*out_drop)(void* user, int64_t item_id) = nullptr;
    void (*conv_read)(void* user, std::string_view conv_id, int64_t seq) = nullptr;
};

// Nickname, else name, else Kivo name, else e-mail.
std::string_view display_name(const Person& p);
Person* find_person(People* people, std::string_view account_id);
Conversation* find_conv(Convs* convs, std::string_view id);
const Public_Key* find_pub(const Convs* convs, std::string_view account_id);

} // namespace peopleview
