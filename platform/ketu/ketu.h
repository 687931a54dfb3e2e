/* KETU: the system log library.
 *
 * Each logged message is appended as one record (one line) to
 * ketu.<YYYY-MM-DD>.log in the log folder: the folder named by the variable
 * KETU_LOG_DIR, or else %APPDATA%\Ostrel\Logs. A record holds, separated by
 * tabs: the local time (YYYY-MM-DDThh:mm:ss.mmm), the process id, the
 * sender, the facility, the level and the text. In sender, facility and
 * text a backslash is written as \\, a tab as \t, a line feed as \n and a
 * carriage return as \r, so every text reads back exactly. Each record is
 * one write at the end of the file under a lock of the whole file, so
 * several processes can log at once. ketu_files.h offers the folder, the
 * file names and the reading of records, for code that reads them back. */
#ifndef KETU_H
#define KETU_H

#ifdef KETU_BUILDING
#define KETU_API __declspec(dllexport)
#else
#define KETU_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ketu_client ketu_client;
typedef struct ketu_msg ketu_msg;

/* Levels 0 (emergency) to 7 (debug), as syslog numbers them. */
enum { KETU_LEVEL_NOTICE = 5 };
/* Message types: 0 is a log message. */
enum { KETU_MSG_LOG = 0 };

/* A client; sender none means the program's file name. None when out of
 * memory. */
KETU_API ketu_client* ketu_open(const char* sender, const char* facility, unsigned int options);
KETU_API ketu_msg* ketu_new(int type);
/* Formats like printf and appends one record. 0 on success, -1 on failure
 * (no client or message, an unknown type, a level outside 0..7, a failed
 * write). */
KETU_API int ketu_log(ketu_client* client, ketu_msg* msg, int level, const char* format, ...);
KETU_API void ketu_free(ketu_msg* msg);
KETU_API void ketu_close(ketu_client* client);

#ifdef __cplusplus
}
#endif

#endif
