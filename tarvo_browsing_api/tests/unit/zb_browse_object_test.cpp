// The browse object on a library instance whose domain a test source plays: type checks, the
// socket budget, the domain policy, domain changes with their events, and domain browsing of
// devices and SDP sessions through the lookup clients with the manager's packets fed back.

#include "zb_browse.h"

#include "../../../brenna_core/lookup/tests/support/zdm_peer.h"
#include "../support/txt_builder.h"
#include "fake_dns_sd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zdm_peer::Packet;
using zdm_peer::Sent;

// Fills the whole id with one byte. The tests use 0xff for the ad hoc domain and 0x42 for a
// managed one.
tarvo_domain_uuid_t uuid_of(uint8_t v)
{
    tarvo_domain_uuid_t u;
    std::memset(u.data, v, sizeof u.data);
    return u;
}

const char *kSdp = "v=0\r\no=- 7 1 IN IP4 10.0.0.9\r\ns=Desk\r\nc=IN IP4 239.0.0.1/32\r\nt=0 0\r\n"
                   "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n";

// Tests change the fields of src and then call the matching zapi_on_ function, which makes the
// library look at them. The manager's side is played by packets fed into zapi, and what the browse
// object reports ends up in journal.
struct BrowseObject : ::testing::Test {
    BrowseObject()
    {
        // The fake is reset before the instance is created, so nothing the library does with
        // DNS-SD can meet settings left by an earlier test.
        fake::Settings s;
        s.create_connection = kDNSServiceErr_Unsupported; // like Avahi's
        fake::reset(s);
        EXPECT_EQ(zapi_new(&zapi), KVO_SUCCESS);
        use_source();
    }
    ~BrowseObject() override
    {
        // The browse object goes before the instance it was made on. It may be null here, either
        // because the test made none or because it deleted the object itself.
        zb_browse_delete(browse);
        zapi_delete(zapi);
    }

    // A function of its own because ASSERT_EQ returns from the enclosing function, which a
    // constructor does not allow.
    void use_source()
    {
        const zapi_domain_source_t s = src.source();
        ASSERT_EQ(zapi_set_domain_source(zapi, &s), KVO_SUCCESS);
    }

    // Leaves the object unstarted, so a test can still set a delay, a domain or a policy that has
    // to be in place before the start.
    void make(zb_browse_types_t types)
    {
        ASSERT_EQ(zb_browse_new_zapi(zapi, types, &browse), KVO_SUCCESS);
        // Both callbacks get back to the fixture through this context. They are plain function
        // pointers and cannot capture it, so it is set before they are.
        zb_browse_set_context(browse, this);
        zb_browse_set_event_callback(browse, [](const zb_browse_event_t *ev) {
            auto *self = static_cast<BrowseObject *>(zb_browse_get_context(zb_browse_event_get_browse(ev)));
            self->journal.push_back(zb_browse_event_get_type(ev) == ZB_BROWSE_EVENT_TYPE_DOMAIN_CHANGING
                                        ? "CHANGING"
                                        : "CHANGED");
        });
        zb_browse_set_node_changed_callback(
            browse, [](zb_browse_t *b, const zb_node_t *node, zb_node_change_t c) {
                // Indexed by the change value, so the names must stay in the order of
                // zb_node_change_t.
                static const char *const names[] = {"ADDED", "MODIFIED", "REMOVED", "CONFIRMED"};
                auto *self = static_cast<BrowseObject *>(zb_browse_get_context(b));
                // Any node that is not a device is read as an SDP node. A test that makes the tree
                // report another kind of node needs a branch of its own here.
                std::string line = node->type == ZB_NODE_TYPE_DEVICE
                                       ? std::string("device ") + zb_browse_get_node_device_name(node)
                                       : std::string("sdp ") + zb_browse_sdp_get_id(node->sdp);
                self->journal.push_back(line + " " + names[c]);
            });
    }

    // The source reports a managed domain with the given policies and a connected manager.
    void go_managed(uint32_t domain_policy, uint32_t access = ZAPI_CORE_ACCESS_POLICY_FLAG__BROWSE)
    {
        // All fields are filled before the first notification, so the library cannot read a
        // half-changed domain. The connection is reported first, so the manager is already known
        // when the domain change is handled.
        src.current.uuid = uuid_of(0x42);
        src.current.domain_policy = domain_policy;
        src.current.access_policy = access;
        src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
        zapi_on_zdm_connection_changed(zapi);
        zapi_on_active_domain_changed(zapi);
    }

    void go_adhoc()
    {
        // The policies keep what go_managed set. Tests that come here from a managed domain thus
        // also show that ad hoc browsing does not need those flags.
        src.current.uuid = uuid_of(0xff);
        src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
        zapi_on_zdm_connection_changed(zapi);
        zapi_on_active_domain_changed(zapi);
    }

    // The captured register requests of one opcode.
    std::vector<Sent> sent_with(zdp_opcode_t opcode) const
    {
        // Requests are kept in the order they were sent, so the last element is the newest.
        // Buffers that do not parse as a message are skipped.
        std::vector<Sent> out;
        for (const auto &b : src.sent) {
            Sent s(b);
            if (s.ok && s.msg.opcode == opcode)
                out.push_back(s);
        }
        return out;
    }

    kvo_error_t device_update(domain_lookup_id_t id, const zdp_domain_lookup_device_t &d,
                              bool complete = false)
    {
        // The request header is written before the payload, since both go into the same message,
        // and then the whole is fed in as if the manager had sent it. The TXT pointers in d must
        // stay valid until this returns.
        Packet p;
        EXPECT_EQ(p.request_to(zapi_component_id(), ZDP_OP_DOMAIN_DEVICE_BROWSE_UPDATE, 3), KVO_SUCCESS);
        zdp_domain_device_lookup_update_t u{};
        u.lookup_id = id;
        // A set flag tells the library that the manager has closed this lookup; the device in the
        // same packet is still delivered.
        u.lookup_complete = complete;
        u.device_valid = 1;
        u.device = d;
        EXPECT_EQ(zdp_domain_device_lookup_update_payload_write(&p.m, &u), KVO_SUCCESS);
        return p.feed(zapi);
    }

    kvo_error_t sdp_update(domain_lookup_id_t id, const char *sdp_id, const char *text, bool complete = false)
    {
        Packet p;
        EXPECT_EQ(p.request_to(zapi_component_id(), ZDP_OP_DOMAIN_SDP_BROWSE_UPDATE, 4), KVO_SUCCESS);
        zdp_domain_sdp_lookup_update_t u{};
        u.lookup_id = id;
        u.lookup_complete = complete;
        // Without an id the packet carries only the lookup state. An id with an empty text is
        // different: it tells the library that this session is gone.
        if (sdp_id) {
            u.sdp_valid = 1;
            u.sdp.id = sdp_id;
            u.sdp.descriptor = text;
        }
        EXPECT_EQ(zdp_domain_sdp_lookup_update_payload_write(&p.m, &u), KVO_SUCCESS);
        return p.feed(zapi);
    }

    uint16_t zapi_component_id() const { return 2; }

    // Gives the id of the latest register request, so after a new registration it is the new one.
    // The result is 0 when none was sent or its payload cannot be read, and tests take 0 as "no
    // lookup".
    domain_lookup_id_t registered_id(zdp_opcode_t opcode) const
    {
        const auto regs = sent_with(opcode);
        if (regs.empty())
            return 0;
        zdp_domain_device_lookup_query_t q{};
        zdp_domain_sdp_lookup_query_t sq{};
        if (opcode == ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER &&
            zdp_domain_device_lookup_query_register_payload_read(&regs.back().msg, &q) == KVO_SUCCESS)
            return q.lookup_id;
        if (opcode == ZDP_OP_DOMAIN_SDP_BROWSE_REGISTER &&
            zdp_domain_sdp_lookup_query_register_payload_read(&regs.back().msg, &sq) == KVO_SUCCESS)
            return sq.lookup_id;
        return 0;
    }

    // The instance is given this source, so it has to live longer than zapi. It does: members are
    // destroyed after the destructor body, which deletes zapi.
    zdm_peer::Source src;
    zapi_t *zapi = nullptr;
    zb_browse_t *browse = nullptr;
    std::vector<std::string> journal;
};

// The three service records get their type name but no text. A flag without text stands for an
// empty advert, so a test that wants a device in the tree must fill in the record it flags.
zdp_domain_lookup_device_t device(const char *name, const char *default_name, uint32_t flags)
{
    zdp_domain_lookup_device_t d{};
    std::strcpy(d.device_name, name);
    d.device_info_valid = 1;
    std::strcpy(d.device_info.default_name, default_name);
    d.device_info.domain_addr = {0x0a000009, 1, 0};
    d.flags = flags;
    d.router_record = {"_davoruzi-zrc._udp", nullptr, 0, 0};
    d.conmon_record = {"_davoruzi-cmc._udp", nullptr, 0, 0};
    d.via_record = {"_davoruzi-via._tcp", nullptr, 0, 0};
    return d;
}

TEST_F(BrowseObject, TypesAndSocketBudget)
{
    zb_browse_t *b = nullptr;
    // 0x100 lies outside the 0xFF of known types, and 0 asks for nothing. Every refused call must
    // leave b null, which is checked after the last one.
    EXPECT_EQ(zb_browse_new_zapi(zapi, 0x100, &b), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zb_browse_new_zapi(zapi, 0, &b), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zb_browse_new_zapi(nullptr, ZB_BROWSE_TYPE_MEDIA_DEVICE, &b), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zb_browse_new(zapi_get_env(zapi), 0x100, &b), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(b, nullptr);

    struct Case {
        zb_browse_types_t types;
        uint32_t n;
        kvo_error_t rc;
    };
    const zb_browse_types_t two = ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_CONMON_DEVICE;
    // The limits fit one socket for each type and one more: two types need 3, three types need 4.
    // One below that is refused, and SDP alone is fine with 2.
    const Case cases[] = {
        {two, 2, KVO_ERR_INVALIDPARAMETER},
        {two, 3, KVO_SUCCESS},
        {two | ZB_BROWSE_TYPE_AES67_FLOW, 3, KVO_ERR_INVALIDPARAMETER},
        {two | ZB_BROWSE_TYPE_AES67_FLOW, 4, KVO_SUCCESS},
        {ZB_BROWSE_TYPE_SDP, 0, KVO_ERR_INVALIDPARAMETER},
        {ZB_BROWSE_TYPE_SDP, 2, KVO_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "types " << c.types << " n " << c.n);
        ASSERT_EQ(zb_browse_new_zapi(zapi, c.types, &b), KVO_SUCCESS);
        EXPECT_EQ(zb_browse_set_max_sockets(b, c.n), c.rc);
        // The minimum does not depend on whether the limit above was taken. It is 9, and one more
        // if either of the bits 0xC0 is asked for, so 10 for the AES67 and SDP cases.
        EXPECT_EQ(zb_browse_get_min_sockets(b), 9u + ((c.types & 0xC0) ? 1 : 0)) << "event-loop mode";
        zb_browse_delete(b);
    }

    make(two);
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    // The budget is fixed once browsing runs, and a second start is refused instead of being
    // ignored.
    EXPECT_EQ(zb_browse_set_max_sockets(browse, 5), KVO_ERR_INVALIDSTATE);
    EXPECT_EQ(zb_browse_start(browse), KVO_ERR_INVALIDSTATE);
    tarvo_sockets_t sockets{};
    // With an event loop the caller does not poll sockets itself, so both calls are refused and
    // the set stays empty.
    EXPECT_EQ(zb_browse_get_sockets(browse, &sockets), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(zb_browse_process(browse, &sockets, nullptr), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(sockets.n, 0);
}

TEST_F(BrowseObject, WithoutTheBrowseAccessBitTheTreeStaysEmpty)
{
    // The domain policy is generous but the access policy is 0, so whatever is held back below is
    // held back by the missing access bit.
    go_managed(0xF, 0);
    make(0xFF);
    // The start succeeds and the state is RUNNING even though nothing browses: there is no ad hoc
    // browser and no lookup was registered.
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    EXPECT_EQ(zb_browse_get_state(browse), ZB_BROWSE_STATE_RUNNING);
    EXPECT_EQ(zb_browse_get_adhoc(browse), nullptr);
    EXPECT_TRUE(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).empty());
    EXPECT_EQ(zb_browse_network_get_num_devices(zb_browse_get_network(browse)), 0u);
    EXPECT_EQ(zb_browse_rediscover(browse, 0), KVO_ERR_NOTSUPPORTED);
    EXPECT_EQ(zb_browse_set_subtype(browse, "x"), KVO_ERR_INVALIDSTATE);
}

TEST_F(BrowseObject, PinnedToAdhocBrowsesAdhoc)
{
    // The instance itself stays in a managed domain with a connected manager. Only the domain set
    // on the browse object, before its start, turns it to ad hoc browsing.
    go_managed(0xA);
    make(ZB_BROWSE_TYPE_MEDIA_DEVICE);
    const tarvo_domain_uuid_t adhoc = uuid_of(0xff);
    ASSERT_EQ(zb_browse_set_domain(browse, &adhoc), KVO_SUCCESS);
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    EXPECT_NE(zb_browse_get_adhoc(browse), nullptr);
    EXPECT_TRUE(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).empty());
}

TEST_F(BrowseObject, StartConfigThenStartUsesDefaultsAndRestartKeepsTheConfiguration)
{
    make(ZB_BROWSE_TYPE_MEDIA_DEVICE);
    zb_browse_config_t cfg;
    zb_browse_config_init_defaults(&cfg);
    // The default is true, as the last check shows, so false is a value that a lost configuration
    // would give away.
    cfg.localhost = false;
    ASSERT_EQ(zb_browse_start_config(browse, &cfg), KVO_SUCCESS);
    EXPECT_FALSE(zb_browse_using_localhost(browse));
    // A restart goes on with the configuration of the last start. A stop followed by a plain start
    // does not: it goes back to the defaults.
    ASSERT_EQ(zb_browse_restart(browse), KVO_SUCCESS);
    EXPECT_FALSE(zb_browse_using_localhost(browse));
    ASSERT_EQ(zb_browse_stop(browse), KVO_SUCCESS);
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    EXPECT_TRUE(zb_browse_using_localhost(browse));
}

// Needs an ad hoc browser to exist, so tests first check that it is not null wherever a domain
// change or a start may have removed it.
zb_adhoc_browse_state_t adhoc_state(const zb_browse_t *b)
{
    return zb_adhoc_browse_get_state(zb_browse_get_adhoc(b));
}

zb_browse_config_t config_on(uint32_t interface_index)
{
    zb_browse_config_t cfg;
    zb_browse_config_init_defaults(&cfg);
    cfg.interface_indexes[0] = interface_index;
    return cfg;
}

// The SAP socket cannot be opened on it (no such device; under qemu-arm the option itself is refused).
constexpr uint32_t kNoInterface = 999999;

// A failed start leaves the object READY and what it started running, until the next stop or
// delete; a later start begins afresh.
TEST_F(BrowseObject, AFailedStartLeavesWhatItStartedRunningUntilTheNextStop)
{
    // The AES67 type is there to make the start fail: it needs the SAP socket, while the media
    // type starts its own browsing before that and gets through.
    make(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_AES67_FLOW);
    const zb_browse_config_t bad = config_on(kNoInterface);
    EXPECT_NE(zb_browse_start_config(browse, &bad), KVO_SUCCESS);
    // The two states part here: the object is READY while its ad hoc browser runs. A caller that
    // looks only at the object's state would miss that.
    EXPECT_EQ(zb_browse_get_state(browse), ZB_BROWSE_STATE_READY);
    ASSERT_NE(zb_browse_get_adhoc(browse), nullptr);
    EXPECT_EQ(adhoc_state(browse), ZB_ADHOC_BROWSE_STATE_RUNNING);
    // A stop has to work on a READY object too, or there would be no way to halt what the failed
    // start left behind.
    ASSERT_EQ(zb_browse_stop(browse), KVO_SUCCESS);
    EXPECT_EQ(adhoc_state(browse), ZB_ADHOC_BROWSE_STATE_READY);

    // Interface index 0 (the default) does not stop the start.
    EXPECT_NE(zb_browse_start_config(browse, &bad), KVO_SUCCESS);
    // No stop comes between the failed start and this one, so the start itself must deal with the
    // ad hoc browser that still runs.
    EXPECT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    EXPECT_EQ(zb_browse_get_state(browse), ZB_BROWSE_STATE_RUNNING);
    ASSERT_EQ(zb_browse_stop(browse), KVO_SUCCESS);

    // Deleting after a failed start stops and frees what runs.
    EXPECT_NE(zb_browse_start_config(browse, &bad), KVO_SUCCESS);
    EXPECT_EQ(adhoc_state(browse), ZB_ADHOC_BROWSE_STATE_RUNNING);
    zb_browse_delete(browse);
    // Cleared so that the fixture's destructor does not delete the object a second time.
    browse = nullptr;
}

// Without a core the sub-browsers are not made anew at a start: the ones a failed start left
// running start again from the beginning.
TEST_F(BrowseObject, WithoutACoreAStartAfterAFailedOneStartsAfresh)
{
    kvo_env_t *env = nullptr;
    ASSERT_EQ(kvo_env_new(KVO_ENV_ADOPT_ALL, &env), KVO_SUCCESS);
    zb_browse_t *b = nullptr;
    ASSERT_EQ(zb_browse_new(env, ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_AES67_FLOW, &b), KVO_SUCCESS);
    // Without a core there is no domain to wait for, and the ad hoc browser exists before the
    // first start.
    ASSERT_NE(zb_browse_get_adhoc(b), nullptr);
    const zb_browse_config_t bad = config_on(kNoInterface);
    EXPECT_NE(zb_browse_start_config(b, &bad), KVO_SUCCESS);
    EXPECT_EQ(adhoc_state(b), ZB_ADHOC_BROWSE_STATE_RUNNING);
    // The same ad hoc browser object, still running, has to be started again here, without a stop
    // in between.
    EXPECT_EQ(zb_browse_start(b), KVO_SUCCESS);
    EXPECT_EQ(zb_browse_get_state(b), ZB_BROWSE_STATE_RUNNING);
    EXPECT_EQ(adhoc_state(b), ZB_ADHOC_BROWSE_STATE_RUNNING);
    // The browse object goes first, since it was made on this environment.
    zb_browse_delete(b);
    kvo_env_delete(env);
}

// A domain change whose start fails leaves the object READY with what started running.
TEST_F(BrowseObject, ADomainChangeWhoseStartFailsLeavesWhatItStartedRunning)
{
    go_managed(ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES);
    make(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_AES67_FLOW);
    const zb_browse_config_t bad = config_on(kNoInterface);
    // The bad interface index goes unnoticed for now, but it is kept as the configuration that the
    // next domain change starts with.
    ASSERT_EQ(zb_browse_start_config(browse, &bad), KVO_SUCCESS) << "no SAP browsing in this domain";
    journal.clear();
    // The change to ad hoc starts browsing again with the kept configuration. This time SAP is
    // wanted, so the missing interface makes the start fail.
    go_adhoc();
    // Both events come even though the start between them fails. The notification has no result to
    // return, so a program learns of the failure from the state, which is READY instead of
    // RUNNING.
    EXPECT_EQ(journal, (std::vector<std::string>{"CHANGING", "CHANGED"}));
    EXPECT_EQ(zb_browse_get_state(browse), ZB_BROWSE_STATE_READY);
    ASSERT_NE(zb_browse_get_adhoc(browse), nullptr);
    EXPECT_EQ(adhoc_state(browse), ZB_ADHOC_BROWSE_STATE_RUNNING);
    ASSERT_EQ(zb_browse_stop(browse), KVO_SUCCESS);
    EXPECT_EQ(adhoc_state(browse), ZB_ADHOC_BROWSE_STATE_READY);
}

TEST_F(BrowseObject, DomainChangesReconfigureBrowsingAndArmTheAdhocDelay)
{
    make(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_VIA_DEVICE | ZB_BROWSE_TYPE_SDP);
    // The delay is for a later change from a managed domain to ad hoc. The first start is not held
    // back, which the RUNNING state below shows.
    zb_browse_set_adhoc_startup_delay(browse, 30);
    int sockets_changed = 0;
    // The callback takes no context and a lambda without captures cannot reach a local variable,
    // so the count is reached through a static pointer.
    static int *counter;
    counter = &sockets_changed;
    zb_browse_set_sockets_changed_callback(browse, [](zb_browse_t *) { ++*counter; });
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    ASSERT_NE(zb_browse_get_adhoc(browse), nullptr);
    EXPECT_EQ(zb_adhoc_browse_get_state(zb_browse_get_adhoc(browse)), ZB_ADHOC_BROWSE_STATE_RUNNING);

    // Ad hoc -> managed: domain device and SDP browsing only.
    go_managed(ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES |
               ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_SDP);
    EXPECT_EQ(journal, (std::vector<std::string>{"CHANGING", "CHANGED"}));
    EXPECT_EQ(zb_browse_get_state(browse), ZB_BROWSE_STATE_RUNNING);
    EXPECT_EQ(zb_browse_get_adhoc(browse), nullptr);
    // One call for each domain change, not one for each socket that opens or closes.
    EXPECT_EQ(sockets_changed, 1);
    const domain_lookup_id_t dev_id = registered_id(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    const domain_lookup_id_t sdp_id = registered_id(ZDP_OP_DOMAIN_SDP_BROWSE_REGISTER);
    // Devices and SDP sessions have separate lookups that both begin at this number. An id is
    // therefore unique only within its kind, and the opcode of an update decides which lookup it
    // belongs to.
    ASSERT_EQ(dev_id, 0x20000u);
    ASSERT_EQ(sdp_id, 0x20000u);
    journal.clear();

    // Records of the manager land in the tree; updates apply.
    const auto via = txt({"id=0011223344556677", "process=2", "vers_min=1.0.0", "vers_curr=1.2.3"});
    auto d = device("desk", "desk-01", ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD);
    // The record only points into via, which has to stay alive until the last update that uses d.
    d.via_record = {"_davoruzi-via._tcp", via.data(), uint16_t(via.size()), 4455};
    ASSERT_EQ(device_update(dev_id, d), KVO_SUCCESS);
    ASSERT_EQ(sdp_update(sdp_id, "flow-1", kSdp), KVO_SUCCESS);
    EXPECT_EQ(journal, (std::vector<std::string>{"device desk ADDED", "sdp flow-1 ADDED"}));
    EXPECT_EQ(zb_browse_get_num_sdp_descriptors(browse), 1u) << "the text's last line end is kept";
    EXPECT_EQ(zb_browse_get_num_aes67_descriptors(browse), 0u) << "managed domain";
    zb_browse_device_t *dev = zb_browse_network_device_with_name(zb_browse_get_network(browse), "desk");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(zb_browse_device_get_via_port(dev), 4455);
    journal.clear();

    // Router flag with an empty TXT record removes nothing it does not have; empty default name: ignored.
    ASSERT_EQ(device_update(dev_id, device("other", "", ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD)), KVO_SUCCESS);
    EXPECT_TRUE(journal.empty());
    // A device with no flags and no valid device info, only a name, is how the manager says that
    // it has gone.
    zdp_domain_lookup_device_t gone{};
    std::strcpy(gone.device_name, "desk");
    ASSERT_EQ(device_update(dev_id, gone), KVO_SUCCESS);
    // The empty text removes the session known under this id, just as the bare name removed the
    // device.
    ASSERT_EQ(sdp_update(sdp_id, "flow-1", ""), KVO_SUCCESS);
    EXPECT_EQ(journal, (std::vector<std::string>{"device desk REMOVED", "sdp flow-1 REMOVED"}));
    journal.clear();

    // Managed -> ad hoc: the lookups are deregistered and the ad-hoc start waits.
    go_adhoc();
    EXPECT_EQ(journal, (std::vector<std::string>{"CHANGING", "CHANGED"}));
    // One deregister for each lookup: the manager must not go on sending updates for a domain that
    // was left.
    EXPECT_EQ(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER).size(), 1u);
    EXPECT_EQ(sent_with(ZDP_OP_DOMAIN_SDP_BROWSE_DEREGISTER).size(), 1u);
    ASSERT_NE(zb_browse_get_adhoc(browse), nullptr);
    // The ad hoc browser is there at once but waits in START_DELAY, since the delay set at the top
    // applies to this change.
    EXPECT_EQ(zb_adhoc_browse_get_state(zb_browse_get_adhoc(browse)), ZB_ADHOC_BROWSE_STATE_START_DELAY);
    EXPECT_EQ(sockets_changed, 2);

    // A report that changes nothing restarts nothing.
    journal.clear();
    // The source still reports the same domain, so this must not give even a CHANGING event;
    // otherwise each repeated report would empty the tree and browse anew.
    zapi_on_active_domain_changed(zapi);
    EXPECT_TRUE(journal.empty());
}

TEST_F(BrowseObject, DomainBrowsingFollowsTheManagerConnection)
{
    make(ZB_BROWSE_TYPE_MEDIA_DEVICE);
    // The fields are set by hand instead of through go_managed, because that would also report a
    // connected manager, and here the start has to come first.
    src.current.uuid = uuid_of(0x42);
    src.current.domain_policy = ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES;
    src.current.access_policy = ZAPI_CORE_ACCESS_POLICY_FLAG__BROWSE;
    zapi_on_active_domain_changed(zapi);
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    EXPECT_TRUE(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).empty()) << "no manager yet";

    src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__CONNECTED;
    // The connection alone sends the waiting registration; neither a domain change nor a restart
    // is needed.
    zapi_on_zdm_connection_changed(zapi);
    ASSERT_EQ(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).size(), 1u);
    const domain_lookup_id_t id = registered_id(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    ASSERT_EQ(device_update(id, device("amp", "amp-1", ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD)), KVO_SUCCESS);

    src.state = ZAPI_CORE_ZDM_CONNECTION_STATE__DISCONNECTED;
    zapi_on_zdm_connection_changed(zapi);
    // Losing the manager closes the lookup with one deregister request, although the domain itself
    // stays the same.
    EXPECT_EQ(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_DEREGISTER).size(), 1u);
}

TEST_F(BrowseObject, ALookupClosedByTheManagerIsRegisteredAgainAfterABackOff)
{
    make(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_VIA_DEVICE);
    go_managed(ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES);
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    const domain_lookup_id_t id = registered_id(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    ASSERT_NE(id, 0u);
    const auto via = txt({"id=0011223344556677", "process=2", "vers_min=1.0.0", "vers_curr=1.2.3"});
    auto d = device("desk", "desk-01", ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD);
    d.via_record = {"_davoruzi-via._tcp", via.data(), uint16_t(via.size()), 4455};
    journal.clear();
    // The packet carries a device and closes the lookup at the same time. The device is added
    // first and then removed with the lookup's results, so both lines appear within this one call.
    ASSERT_EQ(device_update(id, d, true), KVO_SUCCESS);
    EXPECT_EQ(journal, (std::vector<std::string>{"device desk ADDED", "device desk REMOVED"}));
    EXPECT_EQ(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).size(), 1u) << "not at once";

    // The clock starts only after the close was handled, so the time measured is a little shorter
    // than the real wait. The lower bound of 900 milliseconds leaves room for that.
    const auto start = std::chrono::steady_clock::now();
    kvo_event_loop_t *loop = zapi_get_env(zapi)->events;
    // Runs the loop until the second request is out. The limit of five seconds turns a
    // registration that never comes into a failed check instead of a hang.
    while (sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).size() < 2 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        // Set again for every pass and kept short, so that the loop condition is looked at even
        // when no event arrives.
        kvo_utime_t wait{0, 100000};
        kvo_event_loop_process(loop, &wait, nullptr);
    }
    ASSERT_EQ(sent_with(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER).size(), 2u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The new lookup gets the next id and not the old one, so a late update for the closed lookup
    // cannot be taken for one of the new.
    EXPECT_EQ(registered_id(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER), id + 1);
}

} // namespace

namespace {

TEST_F(BrowseObject, DeviceRecordsAddAndRemoveTypesByAdvert)
{
    make(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_CONMON_DEVICE | ZB_BROWSE_TYPE_VIA_DEVICE);
    go_managed(ZAPI_CORE_DOMAIN_POLICY_FLAG__BROWSE_DOMAIN_DEVICES);
    ASSERT_EQ(zb_browse_start(browse), KVO_SUCCESS);
    const domain_lookup_id_t id = registered_id(ZDP_OP_DOMAIN_DEVICE_BROWSE_REGISTER);
    // This one entry is enough for the router record to decode and give the device its media type.
    const auto router = txt({"txtvers=1"});
    const auto via = txt({"id=0011223344556677", "process=2", "vers_min=1.0.0", "vers_curr=1.2.3"});
    const uint32_t both = ZB_DOMAIN_LOOKUP_HAS_ROUTER_RECORD | ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD;

    auto d = device("desk", "desk-01", both);
    d.router_record.txt_record = router.data();
    d.router_record.txt_record_len = uint16_t(router.size());
    d.via_record = {"_davoruzi-via._tcp", via.data(), uint16_t(via.size()), 4455};
    journal.clear();
    ASSERT_EQ(device_update(id, d), KVO_SUCCESS);
    zb_browse_device_t *dev = zb_browse_network_device_with_name(zb_browse_get_network(browse), "desk");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(zb_browse_device_get_browse_types(dev),
              uint32_t(ZB_BROWSE_TYPE_MEDIA_DEVICE | ZB_BROWSE_TYPE_VIA_DEVICE));
    // Only the first line is compared. One update applies two adverts here, and the second may add
    // a line of its own.
    EXPECT_EQ(journal.front(), "device desk ADDED");

    // An empty router TXT record removes the media type; the via advert stays.
    d.router_record.txt_record = nullptr;
    // The router flag stays set. A flagged record without text means that this advert is gone, so
    // only the media type is taken away and the via type keeps the device alive.
    d.router_record.txt_record_len = 0;
    journal.clear();
    ASSERT_EQ(device_update(id, d), KVO_SUCCESS);
    // Looked up again after the update instead of trusting the earlier pointer, which also proves
    // that the device is still in the tree.
    dev = zb_browse_network_device_with_name(zb_browse_get_network(browse), "desk");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(zb_browse_device_get_browse_types(dev), uint32_t(ZB_BROWSE_TYPE_VIA_DEVICE));
    EXPECT_EQ(journal.front(), "device desk MODIFIED");

    // A via TXT record that does not decode is logged and changes nothing.
    const auto bad = txt({"process=2"});
    // Only the via record is flagged now, so the router record is not looked at and the outcome
    // depends on the bad text alone.
    d.flags = ZB_DOMAIN_LOOKUP_HAS_VIA_RECORD;
    d.via_record.txt_record = bad.data();
    d.via_record.txt_record_len = uint16_t(bad.size());
    journal.clear();
    // The packet itself is well formed, so feeding it succeeds even though the record inside
    // cannot be used.
    ASSERT_EQ(device_update(id, d), KVO_SUCCESS);
    EXPECT_TRUE(journal.empty());
    // The text lacks the id and both versions, but it is not empty, so it does not count as a
    // removal: the device keeps the via advert it had.
    EXPECT_EQ(zb_browse_network_get_num_devices(zb_browse_get_network(browse)), 1u);
}

} // namespace
