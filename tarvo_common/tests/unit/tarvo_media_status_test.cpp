// Unit tests of the media status vocabulary.
#include <gtest/gtest.h>

#include <string>

#include "tarvo_media_status.h"

namespace {

// Goes through every value of a byte and requires that each code with a name reads back as itself:
// 7 prints "IDLE", and "IDLE" parses to 7. One code prints a text its parser refuses, so it has a
// branch of its own.
TEST(RxStatus, All49CodesRoundTrip)
{
    int named = 0;
    // The counter is a plain unsigned because a one-byte counter would wrap from 255 to 0 and the
    // loop would never end.
    for (unsigned v = 0; v <= 255; ++v) {
        const auto code = static_cast<tarvo_rxstatus_t>(v);
        const std::string text = tarvo_rxstatus_to_string(code);
        // "?" stands for a value without a name, so gaps such as 6 and 40 are skipped and stay out
        // of the count.
        if (text == "?")
            continue;
        ++named;
        // Declared inside the loop, so a value parsed for an earlier code can't satisfy the check
        // for this one.
        tarvo_rxstatus_t back = 0;
        if (v == TARVO_RXSTATUS_HDCP_NEGOTIATION_ERROR) {
            // Written one way, read the other.
            EXPECT_EQ(text, "HDCP_NEGOTIATION_FAILED");
            // The printed spelling must be refused, so the next call parses the accepted spelling
            // to fill back, and the shared comparison below still holds for this code.
            EXPECT_EQ(tarvo_rxstatus_from_string(text.c_str(), &back), KVO_ERR_INVALIDDATA);
            ASSERT_EQ(tarvo_rxstatus_from_string("HDCP_NEGOTIATION_ERROR", &back), KVO_SUCCESS);
        } else {
            ASSERT_EQ(tarvo_rxstatus_from_string(text.c_str(), &back), KVO_SUCCESS) << text;
        }
        EXPECT_EQ(back, code) << text;
    }
    // Pins the size of the vocabulary: a name lost from the printing side would just be skipped
    // above, and only this count would show it.
    EXPECT_EQ(named, 49);
}

// The rows sit on the edges of the named ranges: 39 has a text and 40 has none, 114 has one and
// 115 has none, and 255 is named although 254 is not.
TEST(RxStatus, TextTable)
{
    struct Case {
        tarvo_rxstatus_t code;
        const char *text;
    } cases[] = {
        {0, "NONE"},
        {6, "?"},
        {7, "IDLE"},
        {39, "TX_RESPONSE_UNEXPECTED"},
        {40, "?"},
        {70, "TX_UNSUPPORTED_SUB_MODE"},
        {112, "HDCP_NEGOTIATION_FAILED"},
        {114, "RX_TRANSPORT_UNSUPPORTED"},
        {115, "?"},
        {254, "?"},
        {255, "SYSTEM_FAIL"},
    };
    // The cast to int makes a failure print the code as a number, even if the code type is a
    // character type.
    for (const auto &c : cases)
        EXPECT_STREQ(tarvo_rxstatus_to_string(c.code), c.text) << int(c.code);

    tarvo_rxstatus_t s = 200;
    EXPECT_EQ(tarvo_rxstatus_from_string("idle", &s), KVO_SUCCESS);
    EXPECT_EQ(s, 7);
    // Set back to 200 so that the check after the two failed parses proves that a failure leaves
    // the output alone. "IDLEX" also shows that the whole text must match, not only its start.
    s = 200;
    EXPECT_EQ(tarvo_rxstatus_from_string("IDLEX", &s), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(tarvo_rxstatus_from_string("", &s), KVO_ERR_INVALIDDATA);
    EXPECT_EQ(s, 200);
    // A null argument is reported as a parameter error, apart from the data error for unknown
    // text.
    EXPECT_EQ(tarvo_rxstatus_from_string(nullptr, &s), KVO_ERR_INVALIDPARAMETER);
    EXPECT_EQ(tarvo_rxstatus_from_string("IDLE", nullptr), KVO_ERR_INVALIDPARAMETER);
}

// A status has three separate texts that needn't agree: 513 is "DISCON" in brief, "NOT_CONNECTED"
// in the model and "Not connected" as description, while 517 has no brief text but has the other
// two.
TEST(MediaStatus, ExternalStatusTexts)
{
    struct Case {
        tarvo_extstatus_t s;
        const char *brief, *model, *desc;
    } cases[] = {
        {0, "NONE", "NONE", "Unsupported external status"},
        {1, "READY", "READY", "Ready"},
        {513, "DISCON", "NOT_CONNECTED", "Not connected"},
        {516, "INVALID_CONF", "INVALID_CONFIGURATION", "Invalid configuration"},
        {517, "?", "SYSTEM_FAILURE", "System failure"},
        {528, "NO_SIGNAL", "NO_SIGNAL", "Missing signal"},
        {546, "HDCP_INCOMPATIBLE_HDCP", "HDCP_INCOMPATIBLE_HDCP", "Incompatible HDCP signal"},
        {2, "?", "?", "Unidentified external status"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_STREQ(tarvo_extstatus_to_string(c.s), c.brief);
        EXPECT_STREQ(tarvo_model_extstatus_to_string(c.s), c.model);
        EXPECT_STREQ(tarvo_extstatus_to_desc(c.s), c.desc);
        // Only the model text is parsed back. "?" is left out because it names no single status.
        if (std::string(c.model) != "?") {
            EXPECT_EQ(tarvo_model_extstatus_from_string(c.model), c.s);
        }
    }
    EXPECT_EQ(tarvo_model_extstatus_from_string("system_failure"), 517);
    // "DISCON" is the brief text of 513, and the model parser doesn't take it. "R" on the next
    // line shows that the start of "READY" isn't enough either.
    EXPECT_EQ(tarvo_model_extstatus_from_string("DISCON"), TARVO_EXTSTATUS__UNKNOWN);
    EXPECT_EQ(tarvo_model_extstatus_from_string("R"), TARVO_EXTSTATUS__UNKNOWN);
    EXPECT_EQ(tarvo_model_extstatus_from_string(nullptr), TARVO_EXTSTATUS__UNKNOWN);
}

// Text and description are checked separately because a status can have one without the other: 3
// and 19 have a text but get the fallback description, and 68 gets the fallback for both.
TEST(MediaStatus, ProcessingStatusTexts)
{
    struct Case {
        tarvo_media_processing_status_t s;
        const char *text, *desc;
    } cases[] = {
        {0, "NONE", "No processing status"},
        {3, "INACTIVE", "Unidentified processing status"},
        {16, "ERROR_UNKNOWN", "Unknown error"},
        {19, "HDCP_NEGOTIATION_FAILURE", "Unidentified processing status"},
        {67, "BUFFER_OVERFLOW", "Buffer overflow"},
        {68, "?", "Unidentified processing status"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_STREQ(tarvo_media_processing_status_to_string(c.s), c.text);
        EXPECT_STREQ(tarvo_media_processing_status_to_desc(c.s), c.desc);
    }
    EXPECT_EQ(tarvo_media_processing_status_from_string("ok"), TARVO_MEDIA_PROCESS_STATUS__OK);
    EXPECT_EQ(tarvo_media_processing_status_from_string("sync_fail"), TARVO_MEDIA_PROCESS_STATUS__SYNC_FAIL);
    // The parser returns the status itself, so a failure shows as UNKNOWN and not as an error
    // code. A mere prefix of "OK" counts as a failure.
    EXPECT_EQ(tarvo_media_processing_status_from_string("O"), TARVO_MEDIA_PROCESS_STATUS__UNKNOWN);
    EXPECT_EQ(tarvo_media_processing_status_from_string("nope"), TARVO_MEDIA_PROCESS_STATUS__UNKNOWN);
}

TEST(MediaStatus, NegotiationFlowDataAndEncryptionTexts)
{
    EXPECT_STREQ(tarvo_negotiation_status_to_string(302), "RESOURCE_UNAVILABLE");
    EXPECT_STREQ(tarvo_negotiation_status_to_string(303), "TX_RESPONE_INVALID");
    EXPECT_STREQ(tarvo_negotiation_status_to_string(322), "STACK_ERROR");
    EXPECT_STREQ(tarvo_negotiation_status_to_string(1), "UNKNOWN");
    EXPECT_STREQ(tarvo_flow_data_status_to_string(0), "none");
    EXPECT_STREQ(tarvo_flow_data_status_to_string(7), "invalid_data");
    EXPECT_STREQ(tarvo_flow_data_status_to_string(8), "???");
    EXPECT_STREQ(tarvo_encryption_scheme_to_string(TARVO_ENCRYPTION__AES_CTR256), "AES_CTR256");
    EXPECT_STREQ(tarvo_encryption_scheme_to_string(static_cast<tarvo_encryption_scheme_t>(3)), "?");
    EXPECT_EQ(tarvo_encryption_scheme_from_string("hdcp"), TARVO_ENCRYPTION__HDCP);
    EXPECT_EQ(tarvo_encryption_scheme_from_string("aes_ctr256"), TARVO_ENCRYPTION__AES_CTR256);
    // Unknown text gives NONE with no separate error. Both a shortened and a lengthened "hdcp" are
    // refused, so the match covers the whole text.
    EXPECT_EQ(tarvo_encryption_scheme_from_string("H"), TARVO_ENCRYPTION__NONE);
    EXPECT_EQ(tarvo_encryption_scheme_from_string("hdcp2"), TARVO_ENCRYPTION__NONE);
}

} // namespace
