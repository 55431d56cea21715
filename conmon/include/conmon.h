/* Control and monitoring (conmon) library: message head and shared types, the local IPC codec, the
 * vendor message codecs and the conmon client (conmon_client.h, with its own conventions and
 * thread rules). The codecs work on the caller's buffers and may be called from any thread.
 *
 * Error conventions: the IPC codec's readers and writers return a kvo_error_t and never log; its
 * receiver check, conmon_ipc_validate, returns an IPC status code. The vendor body accessors
 * report absence through defaults and the codes listed with each; none of them logs. Nothing here
 * allocates except the duplicate-message window.
 *
 * Reading rules. IPC datagrams are read through the platform's bounded cursor, never past their
 * _size or the 6940-byte buffer. Vendor bodies are offset-addressed and have their own resolver,
 * one rule for every accessor: a part is read only when it lies wholly inside the 1448-byte body
 * the accessor is given (offsets and counts are checked in 32-bit arithmetic), so no accessor
 * reads outside that body. Accessors get no body length; the receiver hands each body on zeroed
 * past its received length, so parts beyond it read as absent (their defaults). */
#ifndef CONMON_H
#define CONMON_H

#include "conmon_message.h"
#include "conmon_subscription.h"
#include "conmon_ipc.h"
#include "conmon_morvessa.h"
#include "conmon_morvessa_versions.h"
#include "conmon_morvessa_format.h"
#include "conmon_morvessa_interface.h"
#include "conmon_morvessa_routing.h"
#include "conmon_morvessa_upgrade.h"
#include "conmon_client.h"

#endif
