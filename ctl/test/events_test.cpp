// The event hub: lines, kinds and split filters, the bounded queue with its dropped count.
#include "ctl/events.h"

#include <gtest/gtest.h>

namespace {

// Drives the event hub from a single thread. events_listen registers a listener, event queues a
// line for each listener whose filter lets it through, events_take empties that queue, and
// events_stop ends the listener while its hub still exists. The line format is checked apart from
// the hub through event_line, which is given both times and so needs no clock.
TEST(Events, LineFormat) {
    EXPECT_EQ(ctl::event_line(2'500'000'000, 1'000'000'000, ctl::Event_Kind::Tab, 0,
                              "\"tab\":\"t3\",\"state\":\"shown\""),
              "{\"t\":1.5000,\"kind\":\"tab\",\"tab\":\"t3\",\"state\":\"shown\"}");
    EXPECT_EQ(ctl::event_line(1, 1, ctl::Event_Kind::Split, 4, "\"state\":\"opened\""),
              "{\"t\":0.0000,\"kind\":\"split\",\"split\":4,\"state\":\"opened\"}");
    // A caller that names the split itself is not given a second one.
    EXPECT_EQ(ctl::event_line(1, 1, ctl::Event_Kind::Notice, 4, "\"split\":4,\"text\":\"x\""),
              "{\"t\":0.0000,\"kind\":\"notice\",\"split\":4,\"text\":\"x\"}");
    EXPECT_EQ(ctl::event_line(1, 1, ctl::Event_Kind::Frame, 0, ""),
              "{\"t\":0.0000,\"kind\":\"frame\"}");
    // Names have to match whole: "tabs" is not taken for "tab" but gives -1.
    EXPECT_EQ(ctl::event_kind_by_name("notice"), 8);
    EXPECT_EQ(ctl::event_kind_by_name("tabs"), -1);
}

TEST(Events, KindsAndSplitFilter) {
    ctl::Event_Hub hub;
    // Nobody listens: nothing is built or kept.
    ctl::event(hub, ctl::Event_Kind::Frame, 0, "\"n\":1");
    // The mask has one bit per kind, at the kind's enum value; the last argument is the split, 0
    // for no split filter.
    ctl::Event_Listener* tabs = ctl::events_listen(hub, 1u << (int)ctl::Event_Kind::Tab, 0);
    // A split filter holds back events of other splits; those that belong to none, sent with 0,
    // still come through.
    ctl::Event_Listener* three = ctl::events_listen(hub, ctl::event_kinds_all, 3);
    ctl::event(hub, ctl::Event_Kind::Frame, 0, "\"n\":2");
    ctl::event(hub, ctl::Event_Kind::Split, 3, "\"state\":\"opened\"");
    ctl::event(hub, ctl::Event_Kind::Split, 4, "\"state\":\"opened\"");
    ctl::event(hub, ctl::Event_Kind::Tab, 0, "\"tab\":\"t1\"");
    ctl::Events_Taken t = ctl::events_take(*tabs, 0);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_NE(t.lines[0].find("\"t1\""), std::string::npos);
    t = ctl::events_take(*three, 0);
    ASSERT_EQ(t.lines.size(), 3u); // the frame, split 3 and the tab; not split 4
    EXPECT_NE(t.lines[0].find("\"n\":2"), std::string::npos);
    EXPECT_NE(t.lines[1].find("\"split\":3"), std::string::npos);
    // The take before this one emptied the queue, so no line is handed out twice.
    EXPECT_TRUE(ctl::events_take(*three, 0).lines.empty());
    ctl::events_stop(hub, tabs);
    ctl::events_stop(hub, three);
    EXPECT_EQ(hub.count.load(), 0);
}

TEST(Events, AFullQueueDropsTheOldest) {
    ctl::Event_Hub hub;
    ctl::Event_Listener* l = ctl::events_listen(hub, ctl::event_kinds_all, 0);
    for (int i = 0; i < 5000; ++i)
        ctl::event(hub, ctl::Event_Kind::Frame, 0, "\"n\":" + std::to_string(i));
    // Of 5000 events 4096 are kept, so 904 are lost: numbers 0 to 903. The oldest line left is
    // therefore 904 and the newest 4999.
    ctl::Events_Taken t = ctl::events_take(*l, 0);
    EXPECT_EQ(t.dropped, 5000 - 4096);
    ASSERT_EQ(t.lines.size(), 4096u);
    EXPECT_NE(t.lines.front().find("\"n\":904}"), std::string::npos);
    EXPECT_NE(t.lines.back().find("\"n\":4999}"), std::string::npos);
    // The dropped count starts again after each take, so a loss is reported once.
    EXPECT_EQ(ctl::events_take(*l, 0).dropped, 0);
    ctl::events_stop(hub, l);
}

} // namespace
