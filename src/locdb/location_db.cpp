/* The offline IP location database: qqwry.dat read whole into one zero-filled
 * block, searched by its index and decoded in place. The file is read with
 * the system's file calls, a piece at a time, so that a worker stopped by
 * Close ends at the next piece rather than after the whole file.
 *
 * The file comes from outside, so every read of the image is checked against
 * the block: a byte outside it reads as zero, exactly as the zero bytes
 * after the file's end do. A text therefore always starts inside the block
 * (one outside it is the block's last byte, which is always a zero after the
 * file) and ends there too. */
#include <winsock2.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "locdb/location_db.h"

/* The smallest block; a larger file gets a block one byte longer than itself
 * so that at least one zero byte follows it. */
#define MIN_IMAGE_SIZE 10485760u
#define INDEX_RECORD_SIZE 7u
/* The largest file taken for the database, and the most read at once. */
#define MAX_DB_FILE_SIZE 1073741824u
#define LOAD_PIECE_SIZE 1048576u

unsigned char *LocationDbImage;
static size_t ImageSize;

/* Offset in the image of IndexRecord 0, and the number of the last record,
 * both derived from the header by every PrepareLocationDb. The offset is kept
 * rather than a pointer, since a damaged header may point past the block. */
static DWORD FirstIndexRecord;
static DWORD LastIndex;

static const char UnknownArea[] = "Unknown";
static const char NoText[] = "";

/* ---- bounds-checked reads of the image ---- */

static DWORD LittleEndian32(const unsigned char *p)
{
    DWORD v;

    memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

static unsigned char ReadU8(unsigned long long offset)
{
    return offset < ImageSize ? LocationDbImage[offset] : 0;
}

/* Reads bytes [offset, offset + width) as a little-endian number; bytes
 * outside the block count as zero. */
static DWORD ReadPartial(unsigned long long offset, unsigned width)
{
    DWORD v = 0;
    unsigned i;

    for (i = 0; i < width; i++)
        v |= (DWORD)ReadU8(offset + i) << (8 * i);
    return v;
}

static DWORD ReadU32(unsigned long long offset)
{
    if (offset + 4 <= ImageSize)
        return LittleEndian32(LocationDbImage + offset);
    return ReadPartial(offset, 4);
}

static DWORD ReadU24(unsigned long long offset)
{
    /* A 4-byte read that stays inside the block is cheaper than three
     * single bytes; the fourth byte is dropped. */
    if (offset + 4 <= ImageSize)
        return LittleEndian32(LocationDbImage + offset) & 0xFFFFFFu;
    return ReadPartial(offset, 3);
}

/* The text at offset, or the block's last byte (always zero) when the offset
 * lies outside the block. */
static const char *TextAt(unsigned long long offset)
{
    if (offset >= ImageSize)
        offset = ImageSize - 1;
    return (const char *)LocationDbImage + offset;
}

/* Where the field after the text at offset starts. Outside the block the
 * text is empty, so the field follows at offset + 1. */
static unsigned long long AfterText(unsigned long long offset)
{
    if (offset >= ImageSize)
        return offset + 1;
    return offset + strlen((const char *)LocationDbImage + offset) + 1;
}

/* ---- the index ---- */

static unsigned long long IndexRecordOffset(DWORD k)
{
    return (unsigned long long)FirstIndexRecord + (unsigned long long)INDEX_RECORD_SIZE * k;
}

static DWORD StartAddress(DWORD k)
{
    return ReadU32(IndexRecordOffset(k));
}

static DWORD LocationRecordOffset(DWORD k)
{
    return ReadU24(IndexRecordOffset(k) + 4);
}

static DWORD EndAddress(DWORD k)
{
    return ReadU32(LocationRecordOffset(k));
}

/* ---- loading ---- */

/* The load in progress: its file and its block, kept where the results
 * window's Close finds them once it has stopped the worker in the middle of
 * a read (ReleaseStoppedLoad); a stopped thread releases nothing itself.
 * Both are forgotten before they are released, so a stop in between leaves
 * one thing unreleased rather than releasing one twice. */
static HANDLE LoadingFile = INVALID_HANDLE_VALUE;
static unsigned char *LoadingBlock;
static LocationDbStatus LastLoadStatus = LOCDB_MISSING;

static void CloseLoadingFile(void)
{
    HANDLE file = LoadingFile;

    LoadingFile = INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

static void FreeLoadingBlock(void)
{
    unsigned char *block = LoadingBlock;

    LoadingBlock = NULL;
    free(block);
}

void ReleaseStoppedLoad(void)
{
    CloseLoadingFile();
    FreeLoadingBlock();
}

/* What a failed call's error says about the database. */
static LocationDbStatus StatusOfError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return LOCDB_MISSING;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return LOCDB_NO_MEMORY;
    case ERROR_TOO_MANY_OPEN_FILES:
        return LOCDB_NO_DESCRIPTORS;
    default:
        return LOCDB_UNREADABLE;
    }
}

static LocationDbStatus EndFailedLoad(LocationDbStatus status)
{
    ReleaseStoppedLoad();
    return status;
}

/* Reads the open file's size bytes into the block, a piece at a time; each
 * read is a point where a stop can end the worker. */
static LocationDbStatus ReadWholeFile(DWORD size)
{
    DWORD done = 0;

    while (done < size) {
        DWORD piece = size - done < LOAD_PIECE_SIZE ? size - done : LOAD_PIECE_SIZE;
        DWORD got = 0;

        if (!ReadFile(LoadingFile, LoadingBlock + done, piece, &got, NULL))
            return StatusOfError(GetLastError());
        /* The file has become shorter than it was: it cannot be read whole. */
        if (got == 0)
            return LOCDB_UNREADABLE;
        done += got;
    }
    return LOCDB_LOADED;
}

static LocationDbStatus LoadImage(void)
{
    DWORD attributes;
    DWORD size;
    DWORD sizeHigh = 0;
    size_t blockSize;
    LocationDbStatus status;

    /* Only a file can be the database. Opening anything else could block
     * the worker for good (a pipe with no writer), and Close would wait with
     * it; such a name counts as a missing database. */
    attributes = GetFileAttributesA("qqwry.dat");
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return StatusOfError(GetLastError());
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return LOCDB_MISSING;

    LoadingFile = CreateFileA("qqwry.dat", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (LoadingFile == INVALID_HANDLE_VALUE)
        return StatusOfError(GetLastError());

    size = GetFileSize(LoadingFile, &sizeHigh);
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return EndFailedLoad(StatusOfError(GetLastError()));
    /* The real file is about 11 MB. One far larger is no database, and is
     * never read: it would only take the memory of its size. */
    if (sizeHigh != 0 || size > MAX_DB_FILE_SIZE)
        return EndFailedLoad(LOCDB_TOO_LARGE);

    blockSize = (size_t)size + 1;
    if (blockSize < MIN_IMAGE_SIZE)
        blockSize = MIN_IMAGE_SIZE;
    /* Only the bytes after the file need zeroing: the reads fill the rest,
     * and zeroing all of it first would cost as much as the reads. */
    LoadingBlock = (unsigned char *)malloc(blockSize);
    if (LoadingBlock == NULL)
        return EndFailedLoad(LOCDB_NO_MEMORY);

    status = ReadWholeFile(size);
    CloseLoadingFile();
    if (status != LOCDB_LOADED)
        return EndFailedLoad(status);

    /* The block becomes the image only once the whole file is in it, so a
     * load cut short never leaves a half-read image behind. */
    memset(LoadingBlock + size, 0, blockSize - (size_t)size);
    ImageSize = blockSize;
    LocationDbImage = LoadingBlock;
    LoadingBlock = NULL;
    return LOCDB_LOADED;
}

LocationDbStatus LoadLocationDb(void)
{
    /* Texts of earlier lookups point into the image held; never replace it. */
    if (LocationDbImage != NULL)
        return LOCDB_LOADED;
    LastLoadStatus = LoadImage();
    return LastLoadStatus;
}

LocationDbStatus LocationDbLoadStatus(void)
{
    return LocationDbImage != NULL ? LOCDB_LOADED : LastLoadStatus;
}

void PrepareLocationDb(void)
{
    DWORD first;
    DWORD last;

    if (LocationDbImage == NULL)
        LoadLocationDb();
    if (LocationDbImage == NULL)
        return;

    first = ReadU32(0);
    last = ReadU32(4);
    FirstIndexRecord = first;
    LastIndex = (DWORD)(last - first) / INDEX_RECORD_SIZE;
}

int LocationDbLoaded(void)
{
    return LocationDbImage != NULL;
}

void ReleaseLocationDb(void)
{
    free(LocationDbImage);
    LocationDbImage = NULL;
    ImageSize = 0;
    FirstIndexRecord = 0;
    LastIndex = 0;
}

/* ---- lookup ---- */

/* A hint to the cache that the image byte at offset will be read soon; it
 * reads nothing and cannot fault, and is dropped outside the block. */
static void Prefetch(unsigned long long offset)
{
#if defined(__GNUC__)
    if (offset < ImageSize)
        __builtin_prefetch(LocationDbImage + offset);
#else
    (void)offset;
#endif
}

/* The number of the IndexRecord whose range holds the address, or 0 when no
 * range does. The end address is read only for probed records whose start
 * is not above the address.
 *
 * Each probe costs a cache miss or two in a large index. Two steps ahead,
 * the four index records the probe after next may look at are asked for;
 * one step ahead, the location records of the two the next probe may look
 * at (their offsets are in records asked for a step earlier). The misses
 * then overlap instead of following one another. */
static void PrefetchProbe(LONG lo, LONG hi, int depth)
{
    LONG mid;

    if (lo > hi)
        return;
    mid = (lo + hi) / 2;
    if (depth == 0) {
        Prefetch(IndexRecordOffset((DWORD)mid));
        return;
    }
    Prefetch(LocationRecordOffset((DWORD)mid));
    PrefetchProbe(lo, mid - 1, depth - 1);
    PrefetchProbe(mid + 1, hi, depth - 1);
}

static DWORD FindIndexRecord(DWORD address)
{
    LONG lo = 0;
    LONG hi = (LONG)LastIndex;

    while (lo <= hi) {
        LONG mid = (lo + hi) / 2;

        PrefetchProbe(lo, mid - 1, 1);
        PrefetchProbe(mid + 1, hi, 1);
        if (address < StartAddress((DWORD)mid))
            hi = mid - 1;
        else if (address <= EndAddress((DWORD)mid))
            return (DWORD)mid;
        else
            lo = mid + 1;
    }
    return 0;
}

static const char *DecodeArea(unsigned long long at)
{
    unsigned char mode = ReadU8(at);

    if (mode == 0x00)
        return UnknownArea;
    if (mode == 0x01 || mode == 0x02)
        return TextAt(ReadU24(at + 1));
    return TextAt(at);
}

static void DecodeLocation(DWORD record, LocationResult *result)
{
    unsigned long long field = (unsigned long long)record + 4;
    unsigned char mode = ReadU8(field);
    unsigned long long areaField;

    if (mode == 0x01) {
        DWORD target = ReadU24(field + 1);

        if (ReadU8(target) == 0x02) {
            result->country = TextAt(ReadU24((unsigned long long)target + 1));
            areaField = (unsigned long long)target + 4;
        } else {
            result->country = TextAt(target);
            areaField = AfterText(target);
        }
    } else if (mode == 0x02) {
        result->country = TextAt(ReadU24(field + 1));
        areaField = (unsigned long long)record + 8;
    } else {
        result->country = TextAt(field);
        areaField = AfterText(field);
    }
    result->area = DecodeArea(areaField);
}

void LookupLocation(const char *address, LocationResult *result)
{
    DWORD number;

    if (LocationDbImage == NULL) {
        result->country = NoText;
        result->area = UnknownArea;
        return;
    }
    number = htonl(inet_addr(address));
    DecodeLocation(LocationRecordOffset(FindIndexRecord(number)), result);
}
