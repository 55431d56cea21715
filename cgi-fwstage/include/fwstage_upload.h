/* Firmware upload flow of fwstage: stages uploaded packs under /tmp, joins and classifies the
 * firmware and hands it to the update program through its FIFO. */
#ifndef FWSTAGE_UPLOAD_H
#define FWSTAGE_UPLOAD_H

#include <dirent.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the encoder and decoder version lists (127 characters and the terminator). */
#define FWSTAGE_LIST_SIZE 128

/* Request handler: "text/plain" header and one JSON reply. Returns 0. */
int cgiMain(void);
void UpLoad_HandleSubmit(void);
void UpLoad_File(void);

/* Removes trailing blanks in place; 1 when longer than 256 characters, 2 when it holds a
 * forbidden character, else 0. */
int CheckNameHaveIllegal(char *name);
/* 1 when every path the flow derives from the name stays inside the staging area: neither the
 * name nor, for an archive, its directory (the name cut at ".tar.gz") is "", "." or "..". */
int fwstage_name_stays_inside(const char *name);
/* 1 when a firmware version may name a file: it holds no "/". */
int fwstage_version_is_safe(const char *version);

/* Classifies and renames one firmware file; 0, or -1 when its version trailer is unusable. */
int upload_get_fwtype(const char *path, char *encoderList, char *decoderList);
/* Scans a directory; 0, or -1 after writing the error reply. */
int upload_get_file(const char *directory, char *encoderList, char *decoderList);
int is_regular_entry(int directoryFd, const struct dirent *entry);
/* Sends the notice "cfg:fwupload:<fileName>" into /tmp/web2ser; 0, or -1 after writing the
 * failure reply (the FIFO could not be made, opened or written). */
int notify_seravin_to_update_fw_json(const char *fileName);

#ifdef __cplusplus
}
#endif

#endif
