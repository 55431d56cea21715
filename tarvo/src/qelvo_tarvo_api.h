/* The port-6888 command server and the command layer: the accept thread, one thread per
 * connection, the command line reader, the dispatcher over the 48 command forms, the handlers and
 * the device listing. The chief header of the command layer.
 *
 * The command layer reaches the devices only through the operations and table functions declared
 * in qelvo_tarvo_routing.h, qelvo_tarvo_conmon.h and qelvo_tarvo_dev.h, and the network lock
 * through qelvo_tarvo_net_lock.h. The server is transport only: it reads commands and writes replies
 * and knows neither the library nor its lock. A handler runs on its connection's thread under the
 * network lock, which the dispatcher takes for it; the listing takes it itself, only while it copies
 * the tables, and builds its reply after releasing it. Lock order: the listing's own lock, then the
 * network lock. */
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
/* Reply capacity handed to the listing, without the NUL. */
#define QELVO_TARVO_REPLY_CAPACITY 1048570
/* Connections served at once. When all are taken, the one idle longest (nothing to run, for at
 * least a second) is closed for a further client, which meanwhile waits in the listen queue. */
#define QELVO_TARVO_MAX_CONNECTIONS 64
/* The server listens on the board's loopback only: the product's application runs beside it, and
 * the commands (factory reset, firmware from any server) must not be open to the network. */
#define QELVO_TARVO_LISTEN_ADDRESS "127.0.0.1"

/* The command callback, called without the network lock (it takes it for what needs it): line is
 * the cleaned command, reply a buffer of size + 1 bytes. A non-zero result sends nothing. */
typedef int (*PTR_FUNC_TcpserverProc)(int fd, char *cmd, char *reply, int size);
/* The reply capacity a command needs (at most QELVO_TARVO_REPLY_CAPACITY), so that only the
 * commands that need it use a connection's large reply buffer. */
typedef int (*PTR_FUNC_TcpserverReplySize)(const char *cmd);

/* ---- Server state (written before the accept thread starts; g_port is the bound port once
 * g_connect_running is set) ---- */
extern int g_port;
extern pthread_t g_TcpserverId;
extern volatile int g_running;
extern volatile int g_connect_running;
extern PTR_FUNC_TcpserverProc g_TcpserverProc;

int Tcpserver_init(void);
int Tcpserver_deInit(void);
int Tcpserver_registerCallback(PTR_FUNC_TcpserverProc proc);
/* Without one, every command gets QELVO_TARVO_REPLY_CAPACITY. */
int Tcpserver_registerReplySize(PTR_FUNC_TcpserverReplySize proc);
/* Starts the accept thread on port (once; 0 picks a free port): 0, or -1 when the thread cannot be
 * created. */
int Tcpserver_start(int port);
/* Ends the accept thread; connection threads end within a second. */
int Tcpserver_stop(void);
/* Connections being served now (each with its thread). */
int Tcpserver_served(void);

/* ---- Per connection ---- */
/* The bytes received on a connection and not yet taken as commands. */
typedef struct tcpserver_reader {
    int fd;
    int len;
    char data[2 * (QELVO_TARVO_CMD_MAX + 1)];
} tcpserver_reader_t;

void tcpserver_reader_init(tcpserver_reader_t *reader, int fd);
/* The next command among the buffered bytes: the bytes up to and including the first "!" within
 * QELVO_TARVO_CMD_MAX bytes, or QELVO_TARVO_CMD_MAX bytes without one. Moved into buffer (at least
 * QELVO_TARVO_CMD_MAX + 1 bytes) with a NUL: its length, or 0 while no command is complete. */
int tcpserver_reader_take(tcpserver_reader_t *reader, char *buffer);
/* The next command, receiving what has arrived without waiting: its length; 0 while none is
 * complete (the bytes stay buffered: call again once the socket is readable); -1 when the peer
 * closed or a read failed (a partial command is dropped). */
int read_cmdline(tcpserver_reader_t *reader, char *buffer);
/* Removes leading blanks and every CR and LF in place: the new length. */
int cmd_analyze(char *line, int length);
/* True for a line that closes the connection without a reply: one that begins with the telnet
 * interrupt FF F4 FF FD 06 or contains "exit". */
int cmd_closes(const char *line, int length);
/* Runs one command in a reply buffer of its own (a connection reuses its own) and sends its reply:
 * 0, or -1 when the reply was not sent whole within a few seconds (the client has gone or does not
 * read), which ends the connection. */
int cmd_process(int fd, char *line, int size);
int task_process(int fd);
void *task_process_pthread(void *arg);

/* The dispatcher: runs the first matching row's handler under the network lock (the listing takes
 * it itself); always 0. */
int Main_FUNC_TcpserverProc(int fd, char *line, char *reply, int size);
/* The listing's capacity for the two listing rows, a small one for every other line. */
int Main_FUNC_TcpserverReplySize(const char *line);

/* ---- Handlers: a negative result turns the reply into the failure form ---- */
int qelvo_tarvo_api_help(int fd, char *line, char *reply, int size);
/* Called without the network lock: takes it only while it copies the tables. */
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

#ifdef __cplusplus
}
#endif

#endif
