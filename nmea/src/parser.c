/* The parser object: sentence buffer, framing loop and the queue of parsed records. */
#include "nmea/src/parser.h"

#include <stdlib.h>
#include <string.h>

#include "nmea/src/check.h"
#include "nmea/src/context.h"
#include "nmea/src/parse.h"
#include "nmea/src/sentence.h"

#define PARSER_FILE "nmea/src/parser"
#define CHECK(condition) NMEA_CHECK(PARSER_FILE, condition)
#define CHECK_READY(parser) CHECK(parser && parser->buffer)

/* Floor for the buffer size: nmea_parser_init raises any smaller configured parseBufferSize to
   this, e.g. 100 becomes 256. */
enum { NMEA_MIN_PARSEBUFF = 256 };

/* Common signature so one table can hold every typed nmea_parse_ function; each returns 1 when the
   record is filled and 0 when the sentence is rejected. */
typedef int (*SentenceParser)(const char *text, int length, void *record);

/* How each recognised sentence is parsed, stored and queued. */
typedef struct {
    /* Type code that nmea_pack_type returns for the sentence's header. */
    int code;
    /* Type stored in the queued node, which is the code nmea_parse dispatches on. */
    int queuedAs;
    /* Bytes malloc'd for the record that the parser fills in place. */
    size_t recordSize;
    SentenceParser parse;
} SentenceKind;

/* The parsers take their own record type; the table holds them behind one signature. */
#define RECORD_PARSER(header, record)                                     \
    static int parse_##header(const char *text, int length, void *pack) { \
        return nmea_parse_##header(text, length, (record *)pack);         \
    }
RECORD_PARSER(GPGGA, NmeaGGA)
RECORD_PARSER(GPGSA, NmeaGSA)
RECORD_PARSER(GPGSV, NmeaGSV)
RECORD_PARSER(GPRMC, NmeaRMC)
RECORD_PARSER(GPVTG, NmeaVTG)
RECORD_PARSER(GNGGA, NmeaGGA)
RECORD_PARSER(GNGSA, NmeaGSA)
RECORD_PARSER(BDGSV, NmeaGSV)
RECORD_PARSER(GNRMC, NmeaRMC)

/* GN sentences are queued, and so applied, as their GP twins; BeiDou GSV keeps its code. */
static const SentenceKind kKinds[] = {
    {NMEA_GPGGA, NMEA_GPGGA, sizeof(NmeaGGA), parse_GPGGA},
    {NMEA_GPGSA, NMEA_GPGSA, sizeof(NmeaGSA), parse_GPGSA},
    {NMEA_GPGSV, NMEA_GPGSV, sizeof(NmeaGSV), parse_GPGSV},
    {NMEA_GPRMC, NMEA_GPRMC, sizeof(NmeaRMC), parse_GPRMC},
    {NMEA_GPVTG, NMEA_GPVTG, sizeof(NmeaVTG), parse_GPVTG},
    {NMEA_GNGGA, NMEA_GPGGA, sizeof(NmeaGGA), parse_GNGGA},
    {NMEA_GNGSA, NMEA_GPGSA, sizeof(NmeaGSA), parse_GNGSA},
    {NMEA_BDGSV, NMEA_BDGSV, sizeof(NmeaGSV), parse_BDGSV},
    {NMEA_GNRMC, NMEA_GPRMC, sizeof(NmeaRMC), parse_GNRMC},
};

/* Linear search of kKinds; returns NULL for any code not in the table, so queue_sentence drops
   those sentences. */
static const SentenceKind *find_kind(int code) {
    for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
        if (kKinds[i].code == code) return &kKinds[i];
    }
    return NULL;
}

/* The memset happens before malloc, so a failed allocation leaves buffer NULL and later calls fail
   their CHECK_READY. */
int nmea_parser_init(NmeaParserContext *parser) {
    CHECK(parser);
    int size = nmea_property()->parseBufferSize;
    if (size < NMEA_MIN_PARSEBUFF) size = NMEA_MIN_PARSEBUFF;
    memset(parser, 0, sizeof *parser);
    parser->buffer = malloc((size_t)size);
    if (!parser->buffer) {
        nmea_error("Insufficient memory!");
        return 0;
    }
    parser->bufferSize = size;
    return 1;
}

/* The queue is cleared after the buffer is freed; this works because nmea_parser_queue_clear
   checks only parser, not buffer. */
void nmea_parser_destroy(NmeaParserContext *parser) {
    CHECK_READY(parser);
    free(parser->buffer);
    parser->buffer = NULL;
    nmea_parser_queue_clear(parser);
    memset(parser, 0, sizeof *parser);
}

/* Drains the whole queue in arrival order, including records left by earlier pushes, and frees
   each record. The return value counts every record popped, even those with no converter. */
int nmea_parse(NmeaParserContext *parser, const char *data, int length, NmeaInfo *info) {
    CHECK_READY(parser);
    nmea_parser_push(parser, data, length);
    int applied = 0;
    void *record = NULL;
    int code;
    while ((code = nmea_parser_pop(parser, &record)) != NMEA_PACK_NONE) {
        ++applied;
        switch (code) {
            case NMEA_GPGGA:
                nmea_GPGGA2info(record, info);
                break;
            case NMEA_GPGSA:
                nmea_GPGSA2info(record, info);
                break;
            case NMEA_GPGSV:
                nmea_GPGSV2info(record, info);
                break;
            case NMEA_GPRMC:
                nmea_GPRMC2info(record, info);
                break;
            case NMEA_GPVTG:
                nmea_GPVTG2info(record, info);
                break;
            case NMEA_BDGSV:
                nmea_BDGSV2info(record, info);
                break;
            /* Types without a converter are still counted in applied and freed. */
            default:
                break;
        }
        free(record);
    }
    return applied;
}

/* Splits data into chunks of at most bufferSize bytes so real_push never has to drop bytes. For
   example, with a buffer of 256 and 600 bytes, the chunks are 256, 256 and 88. The do-while runs
   once even for zero bytes, so an empty push still rescans the buffer. */
int nmea_parser_push(NmeaParserContext *parser, const char *data, int length) {
    CHECK_READY(parser);
    if (length < 0 || !data) length = 0;
    int consumed = 0;
    do {
        int chunk = length < parser->bufferSize ? length : parser->bufferSize;
        int r = nmea_parser_real_push(parser, data, chunk);
        consumed += r;
        data += chunk;
        length -= chunk;
    } while (length > 0);
    return consumed;
}

/* Cuts the sentence of length len at offset and queues its record: 0, or -1 without memory. */
static int queue_sentence(NmeaParserContext *parser, int offset, int len) {
    /* nmea_pack_type is given the bytes left in the buffer after the '$', not just len. */
    const char *text = (const char *)parser->buffer + offset;
    /* Unknown types (GSV of other systems, ZDA, TXT...) are common: no node for them. */
    const SentenceKind *kind = find_kind(nmea_pack_type(text + 1, parser->bufferUsed - offset - 1));
    if (!kind) return 0;
    NmeaParserNode *node = malloc(sizeof *node);
    if (!node) {
        nmea_error("Insufficient memory!");
        return -1;
    }
    /* The record is allocated before parsing so the parser can write straight into it. */
    node->record = malloc(kind->recordSize);
    if (!node->record) {
        free(node);
        nmea_error("Insufficient memory!");
        return -1;
    }
    node->type = kind->queuedAs;
    node->next = NULL;
    /* A rejected sentence returns 0 rather than -1, so framing goes on; only an allocation failure
       stops the push. */
    if (!kind->parse(text, len, node->record)) {
        free(node->record);
        free(node);
        return 0;
    }
    /* Appending at the tail keeps the queue in arrival order for pop. */
    if (parser->lastNode) {
        parser->lastNode->next = node;
    } else {
        parser->firstNode = node;
    }
    parser->lastNode = node;
    return 0;
}

/* Appends the data, then asks nmea_find_tail for one sentence or stretch of garbage at a time
   until it reports nothing complete. Only sentences whose checksum matches are queued. The
   unfinished rest is moved to the buffer's front. */
int nmea_parser_real_push(NmeaParserContext *parser, const char *data, int length) {
    CHECK_READY(parser);
    if (length < 0 || !data) length = 0;
    if (length > parser->bufferSize) {
        /* More than the buffer holds: it would be emptied anyway, keep the newest bytes. */
        data += length - parser->bufferSize;
        length = parser->bufferSize;
    }
    /* With >=, the buffer is reset before it can become exactly full. For example, with size 256,
       200 bytes used and 56 arriving, the held bytes are discarded and the new data starts at 0. */
    if (parser->bufferUsed + length >= parser->bufferSize) parser->bufferUsed = 0;
    if (length > 0) memcpy(parser->buffer + parser->bufferUsed, data, (size_t)length);
    parser->bufferUsed += length;

    int offset = 0;
    for (;;) {
        int crc;
        int len = nmea_find_tail((const char *)parser->buffer + offset, parser->bufferUsed - offset, &crc);
        if (len == 0) break;
        if (crc >= 0 && queue_sentence(parser, offset, len) < 0) return -1;
        offset += len;
    }
    if (offset > 0) {
        /* Keeps the incomplete sentence for the next push to finish. */
        memmove(parser->buffer, parser->buffer + offset, (size_t)(parser->bufferUsed - offset));
        parser->bufferUsed -= offset;
    }
    return offset;
}

int nmea_parser_top(NmeaParserContext *parser) {
    CHECK_READY(parser);
    return parser->firstNode ? parser->firstNode->type : NMEA_PACK_NONE;
}

/* The record stays owned by the queue; a later pop, drop or clear frees it. */
int nmea_parser_peek(NmeaParserContext *parser, void **record) {
    CHECK_READY(parser);
    NmeaParserNode *node = parser->firstNode;
    if (!node) return NMEA_PACK_NONE;
    if (record) *record = node->record;
    return node->type;
}

/* Unlinks the oldest node; NULL when the queue is empty. */
static NmeaParserNode *unlink_first(NmeaParserContext *parser) {
    NmeaParserNode *node = parser->firstNode;
    if (!node) return NULL;
    parser->firstNode = node->next;
    if (!parser->firstNode) parser->lastNode = NULL;
    return node;
}

/* When record is non-NULL, the caller takes ownership and must free it; otherwise the record is
   freed here. */
int nmea_parser_pop(NmeaParserContext *parser, void **record) {
    CHECK_READY(parser);
    NmeaParserNode *node = unlink_first(parser);
    if (!node) return NMEA_PACK_NONE;
    int type = node->type;
    if (record) {
        *record = node->record;
    } else {
        free(node->record);
    }
    free(node);
    return type;
}

/* Has no CHECK_READY, so queue clearing still works after destroy has freed the buffer. */
static int drop_first(NmeaParserContext *parser) {
    NmeaParserNode *node = unlink_first(parser);
    if (!node) return NMEA_PACK_NONE;
    int type = node->type;
    free(node->record);
    free(node);
    return type;
}

int nmea_parser_drop(NmeaParserContext *parser) {
    CHECK_READY(parser);
    return drop_first(parser);
}

/* Discards only partial bytes; queued records stay. */
int nmea_parser_buff_clear(NmeaParserContext *parser) {
    CHECK_READY(parser);
    parser->bufferUsed = 0;
    return 1;
}

int nmea_parser_queue_clear(NmeaParserContext *parser) {
    CHECK(parser);
    while (drop_first(parser) != NMEA_PACK_NONE) {
    }
    return 1;
}
