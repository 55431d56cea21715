// The device table and the AES67 list: lookups of the five kinds, deletion, the walk, what the
// table leaves to its records' owner, flow ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qelvo_tarvo_dev.h"
#include "qelvo_tarvo_state.h"

namespace {

// Exercises the global lists behind g_pTarvoDev and g_pAes67Dev through their add, find, delete
// and snapshot calls. The lists and the timer set in test outlive a single test, so every test
// starts with a fresh set of eight timers and ends with both lists emptied. Device tests put
// records in through add() and read the table back by lookup, by following next from the head, or
// through table_order(), which works on a snapshot. A device record holds an event of the timer
// set until it is deleted, so the set has to exist for as long as the records do.
struct Tables : ::testing::Test {
    void SetUp() override { test.timers = qelvo_tarvo_zapi_simple_timer_new(8); }
    void TearDown() override
    {
        // An owner given in a test is a local of that test, which has ended by now. Clearing it
        // first keeps the deletions below from calling its release.
        qelvo_tarvo_dev_set_owner(nullptr);
        // Deletion goes by name, and the loop ends only if every call removes a record.
        while (g_pTarvoDev != nullptr) {
            qelvo_tarvo_dev_del(g_pTarvoDev->name);
        }
        while (g_pAes67Dev != nullptr) {
            qelvo_aes67_dev_del(g_pAes67Dev);
        }
        // Goes last, because deleting a device record gives its connect timer back to this set.
        qelvo_tarvo_zapi_simple_timer_delete(test.timers);
        test.timers = nullptr;
    }
    static tarvo_dev_t *add(const char *name, const char *defname, const char *mac = "")
    {
        tarvo_dev_t *d = qelvo_tarvo_dev_add(name, defname, nullptr);
        EXPECT_NE(d, nullptr);
        // The MAC is written straight into the record's first network, where the lookups read it;
        // the text has to fit that array.
        std::strcpy(d->stIntfStatus.stNet[0].azMAC, mac);
        return d;
    }
};

TEST_F(Tables, LookupsOfEachKind)
{
    tarvo_dev_t *stage = add("Stage", "Stage-001dc1aabbcc", "001dc1aabbcc");
    tarvo_dev_t *empty = add("", "", "");
    tarvo_dev_t *mix = add("Mix", "Desk-A-001dc10C0D0E", "001dc10c0d0e");
    const int token = 0;
    // A request is matched by the address of token, not by its value. A null id finds nothing,
    // although two records were given no request id.
    stage->requests.cm_subscribe.req_id = &token;
    conmon_instance_id_t iid{};
    // 0C 0D 0E are the last six hex digits of Mix's MAC. Mix is found although the other bytes
    // stay zero.
    iid.device_id.data[5] = 0x0C;
    iid.device_id.data[6] = 0x0D;
    iid.device_id.data[7] = 0x0E;
    conmon_instance_id_t other{};

    struct Case {
        const char *key;
        const void *id;
        dev_find_e kind;
        tarvo_dev_t *expect;
    };
    // Case matters differently by kind: 001DC1AABBCC finds Stage by name, but by MAC only the
    // lower-case form does. Names and default names must match in case, and both of these lookups
    // also accept a MAC.
    const Case cases[] = {
        {"Stage", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME, stage},
        {"stage", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME, nullptr},
        {"001DC1AABBCC", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME, stage},
        {"001dc10c0d0e", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME, mix},
        {"", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME, nullptr},
        {"001dc1aabbcc", nullptr, QELVO_TARVO_DEV_FIND_BY_MAC, stage},
        {"001DC1AABBCC", nullptr, QELVO_TARVO_DEV_FIND_BY_MAC, nullptr},
        {"", nullptr, QELVO_TARVO_DEV_FIND_BY_MAC, nullptr},
        {"Stage-001dc1aabbcc", nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME, stage},
        {"stage-001dc1aabbcc", nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME, nullptr},
        {"001dc10c0d0e", nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME, mix},
        {"001DC10C0D0E", nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME, nullptr},
        {"", nullptr, QELVO_TARVO_DEV_FIND_BY_DEFNAME, nullptr},
        {nullptr, &token, QELVO_TARVO_DEV_FIND_BY_REQID, stage},
        {nullptr, nullptr, QELVO_TARVO_DEV_FIND_BY_REQID, nullptr},
        {nullptr, &iid, QELVO_TARVO_DEV_FIND_BY_INSTANCE_ID, mix},
        {nullptr, &other, QELVO_TARVO_DEV_FIND_BY_INSTANCE_ID, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qelvo_tarvo_dev_find(c.key, c.id, c.kind), c.expect)
            << (c.key != nullptr ? c.key : "(id)") << " kind " << c.kind;
    }
    EXPECT_NE(empty, nullptr);
}

TEST_F(Tables, NewestFirstAndDeletionAtHeadAndMiddle)
{
    add("A", "a");
    add("Twin", "t1");
    tarvo_dev_t *newer = add("Twin", "t2");
    add("C", "c");
    EXPECT_EQ(qelvo_tarvo_dev_find("Twin", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME), newer);
    // The list is C, t2, t1, A here. Deletion takes the first match just as the lookup does, so t2
    // goes from the middle and the older t1 becomes the one found.
    EXPECT_EQ(qelvo_tarvo_dev_del("Twin"), 0);
    EXPECT_STREQ(qelvo_tarvo_dev_find("Twin", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME)->defname, "t1");
    EXPECT_EQ(qelvo_tarvo_dev_del("C"), 0);
    EXPECT_EQ(qelvo_tarvo_dev_del("missing"), -1);
    std::string order;
    for (tarvo_dev_t *d = g_pTarvoDev; d != nullptr; d = d->next) {
        order += d->name;
        order += ",";
    }
    EXPECT_EQ(order, "Twin,A,");
}

std::vector<std::string> table_order()
{
    // Room for one record makes any longer table take the second call: with three records the
    // first call returns 3, the vector grows to 3 and the repeat fills it.
    std::vector<tarvo_dev_t *> records(1);
    size_t n = qelvo_tarvo_dev_snapshot(records.data(), records.size());
    if (n > records.size()) {
        records.resize(n);
        n = qelvo_tarvo_dev_snapshot(records.data(), records.size());
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) {
        names.push_back(records[i]->name);
    }
    return names;
}

TEST_F(Tables, TheWalkIsInTableOrderAndSaysWhenItNeedsMoreRoom)
{
    EXPECT_EQ(qelvo_tarvo_dev_snapshot(nullptr, 0), 0u);
    add("A", "a");
    add("B", "b");
    add("C", "c");
    tarvo_dev_t *two[2] = {};
    // The result is the number of records in the table, not the number written: 3 with room for 2,
    // and the two newest are filled in.
    EXPECT_EQ(qelvo_tarvo_dev_snapshot(two, 2), 3u);
    EXPECT_STREQ(two[0]->name, "C");
    EXPECT_STREQ(two[1]->name, "B");
    EXPECT_EQ(table_order(), (std::vector<std::string>{"C", "B", "A"}));
}

// The table calls no glue: a new record's connect timer fires what the owner gave, and a deleted
// record is handed to the owner's release, still whole, before it is freed.
std::vector<std::string> g_owner_calls;

TEST_F(Tables, WhatARecordHoldsIsBoundAndReleasedThroughItsOwner)
{
    // The callbacks capture nothing and report through this global, which keeps its content
    // between tests and so is cleared first.
    g_owner_calls.clear();
    const qelvo_tarvo_dev_owner_t owner = {
        [](zapi_simple_timer_event_t *, const kvo_utime_t *, void *context) {
            // The context is the record's timer struct, whose own context leads back to the
            // record.
            auto *timer = static_cast<qelvo_tarvo_timer_t *>(context);
            g_owner_calls.push_back(std::string("fired ") + static_cast<tarvo_dev_t *>(timer->context)->name);
        },
        [](tarvo_dev_t *dev) { g_owner_calls.push_back(std::string("release ") + dev->name); },
    };
    tarvo_dev_t *before = add("Before", "b"); // added before the owner was set: nothing bound
    qelvo_tarvo_dev_set_owner(&owner);
    tarvo_dev_t *stage = add("Stage", "s");
    // Both events are scheduled for time zero, so the single process call below finds them due.
    const kvo_utime_t now{0, 0};
    ASSERT_EQ(qelvo_tarvo_zapi_simple_timer_event_schedule_once(stage->timer.connect_timer, nullptr, &now),
              KVO_SUCCESS);
    ASSERT_EQ(qelvo_tarvo_zapi_simple_timer_event_schedule_once(before->timer.connect_timer, nullptr, &now),
              KVO_SUCCESS);
    ASSERT_EQ(qelvo_tarvo_zapi_simple_timer_process(test.timers, nullptr), KVO_SUCCESS);
    EXPECT_EQ(qelvo_tarvo_dev_del("Stage"), 0);
    // The second deletion finds no record and must not call release again; the list checked below
    // holds one release.
    EXPECT_EQ(qelvo_tarvo_dev_del("Stage"), -1);
    EXPECT_EQ(g_owner_calls, (std::vector<std::string>{"fired Stage", "release Stage"}));
    EXPECT_EQ(table_order(), (std::vector<std::string>{"Before"}));
}

TEST_F(Tables, ADeviceWithoutAFreeTimerIsLeftOut)
{
    for (int i = 0; i < 8; ++i) {
        std::string name = "d";
        name += std::to_string(i);
        ASSERT_NE(add(name.c_str(), "x"), nullptr);
    }
    // The eight records hold all eight timers. The add fails as a whole: it returns null and
    // leaves no record behind in the table.
    EXPECT_EQ(qelvo_tarvo_dev_add("ninth", "x", nullptr), nullptr);
    EXPECT_EQ(qelvo_tarvo_dev_find("ninth", nullptr, QELVO_TARVO_DEV_FIND_BY_NAME), nullptr);
    qelvo_tarvo_dev_del("d3");
    EXPECT_NE(qelvo_tarvo_dev_add("ninth", "x", nullptr), nullptr) << "the released timer is reused";
}

TEST_F(Tables, Aes67FlowIdsFromOneAndRecordsFoundByName)
{
    aes67_dev_t *first = qelvo_aes67_dev_add("Stage Box 1");
    aes67_dev_t *second = qelvo_aes67_dev_add("Talkback");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The counter is not reset by deletions, so the first id depends on what ran earlier in the
    // process; just the step of one is checked.
    const uint16_t base = first->u16FlowId;
    EXPECT_EQ(second->u16FlowId, base + 1);
    EXPECT_EQ(qelvo_aes67_dev_find("Talkback"), second);
    EXPECT_EQ(qelvo_aes67_dev_find("talkback"), nullptr);
    EXPECT_EQ(qelvo_aes67_dev_find("Stage Box 1"), first);

    qelvo_aes67_dev_del(second);
    EXPECT_EQ(g_pAes67Dev, first);
    // Checks that the deleted record is unlinked, whichever end of the list new records join.
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(qelvo_aes67_dev_find("Talkback"), nullptr);
    qelvo_aes67_dev_del(first);
    EXPECT_EQ(g_pAes67Dev, nullptr);
    EXPECT_EQ(qelvo_aes67_dev_find("Stage Box 1"), nullptr);
}

// The flow ids come from a 16-bit counter: the session after the one given 65535 gets 0.
TEST_F(Tables, Aes67FlowIdCounterWrapsAfter65535)
{
    aes67_dev_t *rec = qelvo_aes67_dev_add("s");
    // Each round frees the record and adds another, moving the counter on by one while the list
    // stays at one record. From an id of 3 it takes 65532 rounds; 0x10000 rounds cover any start
    // and stop the loop if 65535 never comes.
    for (int i = 0; rec != nullptr && rec->u16FlowId != 0xFFFF && i < 0x10000; ++i) {
        qelvo_aes67_dev_del(rec);
        rec = qelvo_aes67_dev_add("s");
    }
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->u16FlowId, 0xFFFF);
    aes67_dev_t *next = qelvo_aes67_dev_add("t");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->u16FlowId, 0);
}

} // namespace
