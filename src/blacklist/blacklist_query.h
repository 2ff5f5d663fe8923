/* The blacklist client: one HTTP request per address, over a new connection. */
#ifndef QV_BLACKLIST_QUERY_H
#define QV_BLACKLIST_QUERY_H

#include "types.h"

/* Sends the request for the address and returns the ReplyBuffer once the
 * server has closed the connection, or null when no connection was made
 * (after the user has dismissed the failure message). */
char *QueryBlacklist(const char *address);

/* Closes the connection of a query that was stopped from outside while it
 * had one open; a thread stopped that way cannot close it itself. Call it
 * only once the querying thread has ended. */
void CloseStoppedQuery(void);

#endif /* QV_BLACKLIST_QUERY_H */
