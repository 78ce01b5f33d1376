/* Key=value records, 'name = value', in a caller's text buffer (sw_str_) and in a
 * configuration file, optionally below a section (sw_file_...CfgString).
 *
 * A text buffer is `length` bytes holding a text followed by NUL bytes: those trailing
 * NULs are the spare room a set may grow the text into (a buffer of NULs only holds the
 * empty text and length - 1 spare bytes). Records end with `separator` (0 stands for
 * '\n'; otherwise any ASCII punctuation but '='), the last one may end with the text.
 * Blanks (0x00-0x20, 0x7F) around names and values are ignored; records starting with
 * '#' or "//" are comments; names and values compare case-insensitively; the first
 * matching record wins. A name or value holding '=' or the separator makes the call
 * fail. No call reads or writes outside [buffer, buffer + length) or past a
 * destination's capacity, and a failed call leaves the buffer as it was.
 * `delta`, when not NULL, receives how many bytes the text grew (negative: shrank). */
#ifndef SWAPI_SWCFG_H
#define SWAPI_SWCFG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the first record matching name and/or value (either may be NULL, not both):
 * 1 with its start, the offset of its '=' and its end (the separator's offset, or just
 * past the last non-NUL byte), each stored when its pointer is not NULL; 0 otherwise. */
int sw_str_findField(const char* buffer, int length, char separator, const char* name, const char* value,
                     int* start, int* equal, int* end);
/* Value of the record named name into value (capacity bytes, terminated); value, or
 * NULL when nothing matches or it does not fit. */
char* sw_str_getFieldValue(const char* buffer, int length, char separator, const char* name, char* value,
                           int capacity);
/* Name of the first record whose value is value into name (capacity bytes); name or NULL. */
char* sw_str_getFieldName(const char* buffer, int length, char separator, char* name, int capacity,
                          const char* value);
/* Rewrites the record found by name (mode 0) or by value (mode 1) as name=value, or
 * appends it when none matches and append is 1; 1 when written, else 0. */
int sw_str_setField(char* buffer, int length, char separator, const char* name, const char* value, int mode,
                    int append, int* delta);
/* sw_str_setField by name. */
int sw_str_setFieldValue(char* buffer, int length, char separator, const char* name, const char* value,
                         int append, int* delta);
/* sw_str_setField by value. */
int sw_str_setFieldName(char* buffer, int length, char separator, const char* name, const char* value,
                        int append, int* delta);
/* Deletes the first record matching name and/or value, its separator included; 1 when
 * deleted or when nothing matches (delta then not written), 0 on bad arguments. */
int sw_str_delField(char* buffer, int length, char separator, const char* name, const char* value, int* delta);
/* sw_str_delField by name. */
int sw_str_delFieldByName(char* buffer, int length, char separator, const char* name, int* delta);
/* sw_str_delField by value. */
int sw_str_delFieldByValue(char* buffer, int length, char separator, const char* value, int* delta);

/* Reads from the file at path (records below the first case-insensitive occurrence of
 * section, or the whole file for NULL). mode "GetFieldValue": name searched, value
 * receives; "GetFieldName": value searched, name receives. The receiver, or NULL. */
char* sw_file_getCfgString(const char* path, const char* section, const char* mode, char* name, char* value,
                           int capacity);
/* mode "SetFieldValue" / "SetFieldName" as the text-buffer sets, appending the section
 * ("\r\n<section>\r\n", at most 188 characters) when missing and append is 1. Name and
 * value together at most 192 characters. 1 when the file was written in full, else 0. */
int sw_file_setCfgString(const char* path, const char* section, const char* mode, const char* name,
                         const char* value, int append);
/* mode "DelFieldByName" / "DelFieldByValue"; 1 when the file was rewritten in full or
 * there was nothing to delete (empty file, missing section), else 0. */
int sw_file_delCfgString(const char* path, const char* section, const char* mode, const char* name,
                         const char* value);

#ifdef __cplusplus
}
#endif

#endif
