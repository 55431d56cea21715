// The command-token dispatcher of the shared utilities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zapi_cmd_dispatcher.h"

namespace {

// Checks a command dispatcher by having one handler write down every call it receives. Each test
// starts with a new dispatcher from the fixture, sizes its table, adds tokens and then dispatches.
// The recorded strings land in this shared vector, which the fixture empties first, so comparing
// it checks order and arguments as well as the number of calls.
std::vector<std::string> g_calls;

kvo_error_t record(const zapi_cmd_dispatch_info_t *info)
{
    // Both contexts are read as C strings, so an entry that gets dispatched needs a non-null one.
    g_calls.push_back(std::string(zapi_cmd_dispatch_info__command_token(info)) + ":" +
                      zapi_cmd_dispatch_info__arg_string(info) + ":" +
                      static_cast<const char *>(zapi_cmd_dispatch_info__cmd_context(info)) + ":" +
                      static_cast<const char *>(zapi_cmd_dispatch_info__context(info)));
    EXPECT_EQ(zapi_cmd_dispatch__get_dispatcher(info), info->dispatcher);
    // This result ends a string dispatch at the first match and becomes its return value, while
    // help carries on past it.
    return KVO_ERR_DONE;
}

struct Dispatcher : ::testing::Test {
    zapi_cmd_dispatch_t *d = zapi_cmd_dispatch_new();
    // A member, so the pointer handed over in SetUp is still valid when the handler reads it.
    char ctx[4] = "ctx";
    void SetUp() override
    {
        g_calls.clear();
        ASSERT_NE(d, nullptr);
        zapi_cmd_dispatch__set_context(d, ctx);
    }
    void TearDown() override { zapi_cmd_dispatch_delete(d); }
};

TEST_F(Dispatcher, TableIsMadeOnceAndRefusesBadOrTooManyEntries)
{
    EXPECT_EQ(zapi_cmd_dispatch__add_command_token(d, "a", record, nullptr), KVO_ERR_NOMEMORY);
    ASSERT_EQ(zapi_cmd_dispatch_set_max_entries(d, 2), KVO_SUCCESS);
    EXPECT_EQ(zapi_cmd_dispatch_set_max_entries(d, 5), KVO_ERR_ALREADY);
    // Refused entries take no slot: "a" and "b" still fill both places, and only "c" finds the
    // table full.
    EXPECT_EQ(zapi_cmd_dispatch__add_command_token(d, "", record, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zapi_cmd_dispatch__add_command_token(d, nullptr, record, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zapi_cmd_dispatch__add_command_token(d, "a", nullptr, nullptr), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zapi_cmd_dispatch__add_command_token(d, "a", record, nullptr), KVO_SUCCESS);
    EXPECT_EQ(zapi_cmd_dispatch__add_command_token(d, "b", record, nullptr), KVO_SUCCESS);
    EXPECT_EQ(zapi_cmd_dispatch__add_command_token(d, "c", record, nullptr), KVO_ERR_NOMEMORY);
    EXPECT_EQ(zapi_cmd_dispatch__num_commands(d), 2u);
}

TEST_F(Dispatcher, DispatchMatchesWholeTokensAndHelpSkipsTheQuestionMark)
{
    char one[] = "one";
    char two[] = "two";
    char help[] = "help";
    ASSERT_EQ(zapi_cmd_dispatch_set_max_entries(d, 4), KVO_SUCCESS);
    zapi_cmd_dispatch__add_command_token(d, "open", record, one);
    zapi_cmd_dispatch__add_command_token(d, "open", record, two);
    zapi_cmd_dispatch__add_command_token(d, "?", record, help);
    EXPECT_EQ(zapi_cmd_dispatch__dispatch_string(d, "open", "dev1"), KVO_ERR_DONE);
    EXPECT_EQ(zapi_cmd_dispatch__dispatch_string(d, "ope", "x"), KVO_ERR_NOTFOUND);
    EXPECT_EQ(zapi_cmd_dispatch__dispatch_string(d, "opened", "x"), KVO_ERR_NOTFOUND);
    EXPECT_EQ(zapi_cmd_dispatch__help(d), KVO_SUCCESS);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"open:dev1:one:ctx", "open:?:one:ctx", "open:?:two:ctx"}));
}

} // namespace
