#ifndef HALVE_IPTC_H
#define HALVE_IPTC_H

#include <string>
#include <vector>

// IPTC in a PNG, the way exiftool and ImageMagick read and write it: a zTXt
// chunk "Raw profile type iptc" whose text holds, in hex, Photoshop's
// resource blocks with the IPTC record.

// The keyword of that chunk.
extern const char iptc_profile_keyword[];
// The reason given for IPTC that cannot be read.
extern const char iptc_damaged[];

// The IPTC resource blocks (8BIM, 0x0404) of a JPEG's APP13 payloads, each
// from its "Photoshop 3.0\0" on, taken in order as one resource stream;
// empty when they hold none. Other resources, such as Photoshop's thumbnail
// of the whole picture, are not taken. A stream that cannot be read (a
// block cut short, or one not signed as Photoshop and its kin sign theirs)
// gives none, with reason set; reason is cleared otherwise. The last
// block's pad byte may be missing, as exiftool and Photoshop's readers
// take it, and zero bytes after the last block are padding; the block
// taken gets its pad.
std::string iptc_resources(const std::vector<std::string> &app13_payloads, std::string &reason);

// The APP13 payload that carries resource blocks.
std::string app13_for_resources(const std::string &resources);

// The chunk's text for resource blocks, and the blocks in such a text
// (empty when it is not one).
std::string raw_profile_text(const std::string &resources);
std::string raw_profile_data(const std::string &text);

#endif
