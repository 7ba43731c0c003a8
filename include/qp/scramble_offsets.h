/* The one table of byte offsets behind the reversible "~"-and-hex form of
 * stored texts (encrypt2 and its reverse). The engine and every component
 * that writes or reads such texts (the EWS connector's own reverse, the
 * console that hands scrambled proxy values) use this table, so they agree.
 *
 * The form only keeps a text from being read at a glance in a file; it is
 * not encryption and never makes a secret fit to be shown or logged. */
#ifndef QP_SCRAMBLE_OFFSETS_H
#define QP_SCRAMBLE_OFFSETS_H

#include <stdint.h>

/* Byte i of a text is shifted by the low 8 bits of entry i modulo 26. */
static const int32_t ScrambleOffsets[26] = {
    7, -3, 19, 42, -11, 5, 88, -27, 13, 61, -9, 34, 2, -58, 71, 17, -40, 23, 96, -14, 50, 9, -66, 31, 12, -5,
};

#endif
