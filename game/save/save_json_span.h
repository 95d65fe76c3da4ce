#pragma once
// Byte spans of the members of a JSON object in a text that cJSON has already parsed
// whole: what cJSON cannot keep (an escaped NUL cuts its strings short, number spellings
// change when printed) is taken from the text itself.

struct save_json_member_t {
    const char* key;        // the key token, quotes included
    const char* key_end;
    const char* value;      // the value token
    const char* value_end;
    bool key_nul;           // the key holds the escape of a NUL character
    bool value_nul;         // so does some string inside the value
};

// The text after a leading UTF-8 byte-order mark, if any.
const char* save_json_skip_bom(const char* text);
// The text after white space as cJSON counts it (any byte from 1 to 32).
const char* save_json_skip_space(const char* text);
// Steps to the next member of the object whose '{' or previous member *cursor is at;
// false at the object's end. Start with *cursor at the object's '{'.
bool save_json_next_member(const char** cursor, save_json_member_t* out);
// Whether the member's key is exactly name (a key spelled with escapes never is).
bool save_json_key_is(const save_json_member_t* member, const char* name);
