/* The port-6888 command server and the command layer: the accept thread, one thread per
 * connection, the command line reader, the dispatcher over the 48 command forms, the handlers and
 * the device listing. The chief header of the command layer.
 *
 * The command layer reaches the devices only through the operations and table functions declared
 * in qelvo_tarvo_routing.h, qelvo_tarvo_conmon.h and qelvo_tarvo_dev.h; a handler runs under the
 * network lock on its connection's thread. */
#ifndef QELVO_TARVO_API_H
#define QELVO_TARVO_API_H

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Command bytes per line, without the NUL. */
#define QELVO_TARVO_CMD_MAX 2047
/* Reply capacity handed to the handlers, without the NUL. */
#define QELVO_TARVO_REPLY_CAPACITY 1048570

/* The command callback: line is the cleaned command, reply the connection's buffer of size + 1
 * bytes. A non-zero result sends nothing. */
typedef int (*PTR_FUNC_TcpserverProc)(int fd, char *cmd, char *reply, int size);

/* ---- Server state (written before the accept thread starts) ---- */
extern int g_port;
extern pthread_t g_TcpserverId;
extern volatile int g_running;
extern volatile int g_connect_running;
extern PTR_FUNC_TcpserverProc g_TcpserverProc;

int Tcpserver_init(void);
int Tcpserver_deInit(void);
int Tcpserver_registerCallback(PTR_FUNC_TcpserverProc proc);
/* Starts the accept thread on port (once): 0, or -1 when the thread cannot be created. */
int Tcpserver_start(int port);
int Tcpserver_stop(void);

/* ---- Per connection ---- */
/* One command: bytes up to and including "!", at most size - 1: the count, 0 or below on end. */
int read_cmdline(int fd, char *buffer, int size);
/* Removes leading blanks and every CR and LF in place: the new length. */
int cmd_analyze(char *line, int length);
int cmd_process(int fd, char *line, int size);
int task_process(int fd);
void *task_process_pthread(void *arg);

/* The dispatcher: runs the first matching row's handler; always 0. */
int Main_FUNC_TcpserverProc(int fd, char *line, char *reply, int size);

/* ---- Handlers: a negative result turns the reply into the failure form ---- */
int qelvo_tarvo_api_help(int fd, char *line, char *reply, int size);
int qelvo_tarvo_api_get_devices(int fd, char *line, char *reply, int size, bool all);
int qelvo_tarvo_api_set_name(int fd, char *line, char *reply);
int qelvo_tarvo_api_ping(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_preferred(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_srate(int fd, char *line, char *reply);
int qelvo_tarvo_api_upgrade_query(int fd, char *line, char *reply);
int qelvo_tarvo_api_upgrade(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_enc(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_aud_tx_performance(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_aud_tx_delay(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_tx_chn_name(int fd, int media, char *line, char *reply);
int qelvo_tarvo_api_add_tx_chn_label(int fd, int media, char *line, char *reply);
int qelvo_tarvo_api_del_tx_chn_label(int fd, int media, char *line, char *reply);
int qelvo_tarvo_api_set_aud_tx_chn_mute(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_aud_tx_chn_enable(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_aud_tx_chn_reflevel(int fd, char *line, char *reply);
int qelvo_tarvo_api_clear_aud_tx_chn_reflevel(int fd, char *line, char *reply);
int qelvo_tarvo_api_add_tx_flow(int fd, int media, char *line, char *reply);
int qelvo_tarvo_api_replace_aud_tx_flow(int fd, char *line, char *reply);
int qelvo_tarvo_api_del_tx_flow(int fd, int media, char *line, char *reply);
int qelvo_tarvo_api_set_aud_rx_performance(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_rx_chn_sub_2(int fd, int media, char *line, char *reply);
int qelvo_tarvo_api_set_rx_chn_sub(int fd, int media, char *line, char *reply);
int qelvo_tarvo_api_set_rx_chn_name(int fd, int media, char *line, char *reply);
int qelvo_tarvo_api_set_aud_rx_chn_mute(int fd, char *line, char *reply);
int qelvo_tarvo_api_add_aud_rx_flow_unicast(int fd, char *line, char *reply);
int qelvo_tarvo_api_add_aud_rx_flow_multicast(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_aud_unicast_performance(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_aes67_prefix(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_aes67_onoff(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_reboot(int fd, char *line, char *reply);
int qelvo_tarvo_api_store_config(int fd, char *line, char *reply);
int qelvo_tarvo_api_clear_config(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_dynamic(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_static(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_network_loopback(int fd, char *line, char *reply);
int qelvo_tarvo_api_set_lock(int fd, char *line, char *reply);

/* "a.b.c.d" as (a << 24) | (b << 16) | (c << 8) | d; 0 for fewer than four numbers or one outside
 * 0..255. */
uint32_t parse_address(const char *text);

#ifdef __cplusplus
}
#endif

#endif
