// Console internals shared by its units: prompt input, error texts, the batch and flow commands
// the dispatcher calls.
#pragma once

#include <cstddef>

#include "zr_test.h"

// The routing error text of a result, rendered into g_test_errbuf.
const char *zr_test__error_text(kvo_error_t result);

// One answer line from the prompt input (the newline kept) into buf; false at end of input or on
// a read error (errno tells which).
bool zr_test__read_line(char *buf, size_t size);
// Reads one answer into g_input_buf (cleared first; empty at end of input). False at end of input.
bool zr_test__prompt_answer();

// Batch files ("S", "T", "R") and the interactive batch mode.
enum zr_test_batch_kind {
    ZR_TEST_BATCH_TXFLOW_DELETE = 1,
    ZR_TEST_BATCH_RXFLOW_DELETE = 2,
    ZR_TEST_BATCH_RXCHANNEL_RENAME = 3,
    ZR_TEST_BATCH_TXCHANNEL_RENAME = 4,
    ZR_TEST_BATCH_RXCHANNEL_SUBSCRIBE = 5
};
void zr_test__batch_subscribe_file(zr_test_t *console, const char *filename);
void zr_test__batch_txlabel_file(zr_test_t *console, const char *filename);
void zr_test__batch_rxlabel_file(zr_test_t *console, const char *filename);
kvo_error_t zr_test__batch_interactive(zr_test_t *console, zr_test_batch_kind kind);
kvo_error_t zr_test_batch_prompt(zr_test_t *console, zr_device_batch_config_t *config,
                                 zr_test_batch_kind kind);
kvo_error_t zr_test_batch_commit(zr_test_t *console, zr_device_batch_config_t *config,
                                 zr_test_batch_kind kind, kvo_error_t prompt_result);

// The "f" and "g" command families.
void zr_test__txflow_command(zr_test_t *console, const char *line);
void zr_test__rxflow_command(zr_test_t *console, const char *line);
