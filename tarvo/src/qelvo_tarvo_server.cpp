// Command server and dispatcher: placeholders. The server does not start.

#include "qelvo_tarvo_api.h"

int g_port;
pthread_t g_TcpserverId;
volatile int g_running;
volatile int g_connect_running;
PTR_FUNC_TcpserverProc g_TcpserverProc;

int Tcpserver_init(void)
{
    return 0;
}

int Tcpserver_deInit(void)
{
    return 0;
}

int Tcpserver_registerCallback(PTR_FUNC_TcpserverProc)
{
    return 0;
}

int Tcpserver_start(int)
{
    return -1;
}

int Tcpserver_stop(void)
{
    return 0;
}

int read_cmdline(int, char *, int)
{
    return -1;
}

int cmd_analyze(char *, int)
{
    return -1;
}

int cmd_process(int, char *, int)
{
    return -1;
}

int task_process(int)
{
    return -1;
}

int Main_FUNC_TcpserverProc(int, char *, char *, int)
{
    return 0;
}
