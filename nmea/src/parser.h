/* The parser object: a sentence buffer and a queue of parsed sentence records. */
#ifndef RTU_NMEA_PARSER_H
#define RTU_NMEA_PARSER_H

#include <assert.h>
#include <stddef.h>

#include "nmea/src/info.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NmeaParserNode {
    int type;     /* NmeaPackType code under which it is queued */
    void *record; /* the parsed sentence record, owned by the node */
    struct NmeaParserNode *next;
} NmeaParserNode;

typedef struct NmeaParserContext {
    NmeaParserNode *firstNode; /* oldest; NULL when empty */
    NmeaParserNode *lastNode;  /* newest; NULL when empty */
    unsigned char *buffer;     /* NULL before init and after destroy */
    int bufferSize;
    int bufferUsed; /* received bytes not yet consumed */
} NmeaParserContext;

/* Fields in this order on every target; pointers take 4 bytes on the board, 8 on a
 * 64-bit build machine. */
#define NMEA_PTR sizeof(void *)
static_assert(offsetof(NmeaParserNode, record) == NMEA_PTR &&
                  offsetof(NmeaParserNode, next) == 2 * NMEA_PTR && sizeof(NmeaParserNode) == 3 * NMEA_PTR,
              "NmeaParserNode layout");
static_assert(offsetof(NmeaParserContext, lastNode) == NMEA_PTR &&
                  offsetof(NmeaParserContext, buffer) == 2 * NMEA_PTR &&
                  offsetof(NmeaParserContext, bufferSize) == 3 * NMEA_PTR &&
                  offsetof(NmeaParserContext, bufferUsed) == 3 * NMEA_PTR + 4 &&
                  sizeof(NmeaParserContext) == 3 * NMEA_PTR + 8,
              "NmeaParserContext layout");
#undef NMEA_PTR

/* Clears the object and allocates its buffer: 1, or 0 without memory. */
int nmea_parser_init(NmeaParserContext *parser);
/* Releases buffer and queue and clears the object. */
void nmea_parser_destroy(NmeaParserContext *parser);
/* Pushes the bytes and applies every queued record to info: sentences applied. */
int nmea_parse(NmeaParserContext *parser, const char *data, int length, NmeaInfo *info);

/* Feeds the bytes in chunks of at most bufferSize: sum of the chunk results. */
int nmea_parser_push(NmeaParserContext *parser, const char *data, int length);
/* Appends one chunk and queues its complete sentences: bytes consumed, or -1. */
int nmea_parser_real_push(NmeaParserContext *parser, const char *data, int length);
/* Code of the oldest queued record, 0 when empty. */
int nmea_parser_top(NmeaParserContext *parser);
/* Hands out the oldest record without removing it: its code, 0 when empty. */
int nmea_parser_peek(NmeaParserContext *parser, void **record);
/* Removes the oldest node; the caller owns the record (free()): its code, 0 when empty. */
int nmea_parser_pop(NmeaParserContext *parser, void **record);
/* Removes the oldest node with its record: its code, 0 when empty. */
int nmea_parser_drop(NmeaParserContext *parser);
/* Empties the sentence buffer: 1. */
int nmea_parser_buff_clear(NmeaParserContext *parser);
/* Drops every queued node: 1. */
int nmea_parser_queue_clear(NmeaParserContext *parser);

#ifdef __cplusplus
}
#endif

#endif
