/* The stand-in service's one reply for the floors benchmark: "not listed",
 * with the verdict byte 'n' at offset 53 as the real service places it. */
#ifndef FLOOR_REPLY_H
#define FLOOR_REPLY_H

#define FLOOR_REPLY \
    "<response success=\"true\">\n\t<type>ip</type>\n\t<appears>no</appears>\n</response>\n"

#endif
