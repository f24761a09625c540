#ifndef HALVE_IPTC_H
#define HALVE_IPTC_H

#include <string>
#include <vector>

// IPTC in a PNG, the way exiftool and ImageMagick read and write it: a zTXt
// chunk "Raw profile type iptc" whose text holds, in hex, Photoshop's
// resource blocks with the IPTC record.

// The keyword of that chunk.
extern const char iptc_profile_keyword[];

// The IPTC resource blocks (8BIM, 0x0404) of a JPEG's APP13 payloads, each
// from its "Photoshop 3.0\0" on, taken in order as one resource stream;
// empty when they hold none or are cut short. Other resources, such as
// Photoshop's thumbnail of the whole picture, are not taken.
std::string iptc_resources(const std::vector<std::string> &app13_payloads);

// The APP13 payload that carries resource blocks.
std::string app13_for_resources(const std::string &resources);

// The chunk's text for resource blocks, and the blocks in such a text
// (empty when it is not one).
std::string raw_profile_text(const std::string &resources);
std::string raw_profile_data(const std::string &text);

#endif
