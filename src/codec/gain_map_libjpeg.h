#ifndef HALVE_GAIN_MAP_LIBJPEG_H
#define HALVE_GAIN_MAP_LIBJPEG_H

#include <csetjmp>
#include <cstdio>
#include <string_view>

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
#include <jpeglib.h>

// What the gain map's decoder and encoder share of libjpeg.

// Where libjpeg leaves a codec to, and its words for why. As for the
// picture, a warning that says the data is corrupt or cut short stops the
// codec; only those about a header's oddities pass.
struct gain_map_errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

jpeg_error_mgr *use_gain_map_errors(gain_map_errors &errors);

bool is_memory_error_code(int code);

// What a gain map's header says of it, and how it was coded, which its
// halves keep.
struct gain_map_header {
    int width = 0;
    int height = 0;
    int components = 0;
    bool multiple_scans = false;
    bool has_table[NUM_QUANT_TBLS] = {};
    unsigned tables[NUM_QUANT_TBLS][DCTSIZE2] = {}; // in natural order
    int table_of[MAX_COMPONENTS] = {};
    int across[MAX_COMPONENTS] = {}; // sampling factors
    int down[MAX_COMPONENTS] = {};
};

// Reads the header of the gain map in jpeg; false, with libjpeg's error
// code in code, when it cannot be read.
bool read_gain_map_header(std::string_view jpeg, gain_map_header &header, int &code);

#endif
