/* The offline IP location database, qqwry.dat, held whole in memory. */
#ifndef QV_LOCATION_DB_H
#define QV_LOCATION_DB_H

#include "types.h"

/* The image of the file, or null while none is held. */
extern unsigned char *LocationDbImage;

/* How the last load of the file ended. */
typedef enum LocationDbStatus {
    LOCDB_LOADED,
    LOCDB_MISSING,        /* no such file (a folder or a device counts as none) */
    LOCDB_NO_MEMORY,      /* no block for the image, or the system ran out of memory */
    LOCDB_NO_DESCRIPTORS, /* too many files are open */
    LOCDB_UNREADABLE,     /* the open or a read failed */
    LOCDB_TOO_LARGE       /* larger than 1 GiB: no database, never read */
} LocationDbStatus;

/* Reads qqwry.dat from the working directory into a new image, unless one
 * is held. */
LocationDbStatus LoadLocationDb(void);
/* LOCDB_LOADED while an image is held, else how the last load failed. */
LocationDbStatus LocationDbLoadStatus(void);
/* Releases the file and block of a load whose thread was stopped in the
 * middle; a stopped thread cannot. Call it only once that thread has ended. */
void ReleaseStoppedLoad(void);
/* Loads the image if none is held and derives the index bounds from it. */
void PrepareLocationDb(void);
/* Nonzero when an image is held. */
int LocationDbLoaded(void);
/* Fills result with the country and area texts of the address. Without an
 * image both are still set: an empty country and the area "Unknown". */
void LookupLocation(const char *address, LocationResult *result);
/* Releases the image (at program end). */
void ReleaseLocationDb(void);

#endif /* QV_LOCATION_DB_H */
